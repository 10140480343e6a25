// The memo and one-line text dialogs: texts in and out, OK, Cancel, Enter and Escape, and
// the widths they take.

#include "ui/MemoDlg.h"
#include "DialogDriver.h"
#include "ui/InputString.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace sl;
using sltest::PressKey;
using sltest::WithDialog;

TEST(MemoDlg, WidthIsTheWidestLineWithinHalfTheWorkArea) {
    EXPECT_EQ(MemoClientWidth(301, 200, 1920), 301); // fits already
    EXPECT_EQ(MemoClientWidth(301, 400, 1920), 440); // 110 % of the line
    EXPECT_EQ(MemoClientWidth(301, 1000, 1920), 960);
}

TEST(MemoDlg, EditsPlainTextAndCommaText) {
    std::string text = "first line\r\nsecond";
    EXPECT_TRUE(WithDialog<TMemoDialog>(
        [](TMemoDialog& dlg) {
            EXPECT_EQ(dlg.windowTitle(), "Notes");
            EXPECT_EQ(dlg.Descriptor->text(), "Write here");
            EXPECT_EQ(dlg.Memo->toolTip(), "Write here");
            EXPECT_EQ(dlg.Memo->toPlainText(), "first line\nsecond");
            EXPECT_EQ(dlg.focusWidget(), dlg.Memo);
            QTest::keyClicks(dlg.Memo, "!");
            dlg.OKBtn->click();
        },
        [&] { return InputMemo(QPoint(100, 100), "Notes", "Write here", text); }));
    EXPECT_EQ(text, "first line\r\nsecond!\r\n");

    TMemoDialog dialog;
    std::string comma = "a,\"b c\"";
    EXPECT_TRUE(WithDialog<TMemoDialog>(
        [](TMemoDialog& dlg) {
            EXPECT_EQ(dlg.Memo->toPlainText(), "a\nb c");
            dlg.Memo->appendPlainText("d,e");
            dlg.OKBtn->click();
        },
        [&] { return dialog.Execute(DefaultPos, "T", "D", comma, true); }));
    EXPECT_EQ(comma, "a,\"b c\",\"d,e\"");
}

TEST(MemoDlg, CancelAndEscapeKeepTheText) {
    std::string text = "keep";
    for (bool escape : {false, true}) {
        EXPECT_FALSE(WithDialog<TMemoDialog>(
            [&](TMemoDialog& dlg) {
                dlg.Memo->setPlainText("changed");
                if (escape)
                    PressKey(dlg, Qt::Key_Escape);
                else
                    dlg.CancelBtn->click();
            },
            [&] { return InputMemo(DefaultPos, "T", "D", text); }));
        EXPECT_EQ(text, "keep");
    }
}

// The memo takes Enter as a line break, so the keyboard confirms with Ctrl+Enter, or Tab
// leaves the text for the buttons; neither puts a character into the text.
TEST(MemoDlg, ConfirmedFromTheKeyboard) {
    for (Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
        std::string text = "one";
        EXPECT_TRUE(WithDialog<TMemoDialog>(
            [&](TMemoDialog& dlg) {
                QTest::keyClicks(dlg.Memo, "!");
                QTest::keyClick(dlg.Memo, enter, Qt::ControlModifier);
            },
            [&] { return InputMemo(DefaultPos, "T", "D", text); }));
        EXPECT_EQ(text, "one!\r\n");
    }
    std::string text = "one";
    EXPECT_TRUE(WithDialog<TMemoDialog>(
        [&](TMemoDialog& dlg) {
            QTest::keyClick(dlg.Memo, Qt::Key_Tab);
            EXPECT_EQ(dlg.focusWidget(), dlg.OKBtn);
            PressKey(dlg, Qt::Key_Return);
        },
        [&] { return InputMemo(DefaultPos, "T", "D", text); }));
    EXPECT_EQ(text, "one\r\n");
}

// The number of screen lines the memo shows a paragraph in.
static int ShownLines(const QPlainTextEdit& memo, int block) {
    return memo.document()->findBlockByNumber(block).layout()->lineCount();
}

TEST(MemoDlg, LongLineWidensTheMemoUpToHalfTheScreen) {
    std::string text = "short\r\n" + std::string(60, 'W');
    WithDialog<TMemoDialog>(
        [](TMemoDialog& dlg) {
            const int widest = QFontMetrics(dlg.Memo->font()).horizontalAdvance(QString(60, 'W'));
            EXPECT_GE(dlg.width(), MemoClientWidth(301, widest, 1920));
            EXPECT_GT(dlg.width(), 301);
            // Widened for it, the memo shows the longest line unbroken.
            EXPECT_EQ(ShownLines(*dlg.Memo, 1), 1);
            dlg.CancelBtn->click();
        },
        [&] { return InputMemo(QPoint(50, 50), "T", "D", text); });
    // A line just wider than the design width: the margins beside it count too.
    text = std::string(285 / QFontMetrics(QApplication::font()).horizontalAdvance('W'), 'W');
    WithDialog<TMemoDialog>(
        [](TMemoDialog& dlg) {
            EXPECT_EQ(ShownLines(*dlg.Memo, 0), 1);
            dlg.CancelBtn->click();
        },
        [&] { return InputMemo(QPoint(50, 50), "T", "D", text); });
    text = std::string(400, 'W');
    WithDialog<TMemoDialog>(
        [](TMemoDialog& dlg) {
            EXPECT_EQ(dlg.width(), 960); // half of the first screen's work area
            dlg.CancelBtn->click();
        },
        [&] { return InputMemo(QPoint(50, 50), "T", "D", text); });
}

TEST(InputString, EnterConfirmsAndTheTitleStaysWhenEmpty) {
    std::string text = "old";
    EXPECT_TRUE(WithDialog<TInputStringDialog>(
        [](TInputStringDialog& dlg) {
            EXPECT_EQ(dlg.windowTitle(), "Edit text");
            EXPECT_EQ(dlg.Descriptor->text(), "Size");
            EXPECT_EQ(dlg.SuffixText->text(), "MB");
            EXPECT_EQ(dlg.TextFeld->toolTip(), "Size");
            EXPECT_EQ(dlg.focusWidget(), dlg.TextFeld);
            EXPECT_EQ(dlg.width(), 301);
            dlg.TextFeld->setText("new");
            PressKey(dlg, Qt::Key_Return);
        },
        [&] { return InputStringEx(QPoint(100, 100), "", "Size", "MB", text); }));
    EXPECT_EQ(text, "new");
}

TEST(InputString, CancelEscapeAndALongText) {
    std::string text(200, 'x');
    EXPECT_FALSE(WithDialog<TInputStringDialog>(
        [&](TInputStringDialog& dlg) {
            EXPECT_EQ(dlg.windowTitle(), "Name");
            // The start of a long text is in view, not scrolled away behind the caret.
            EXPECT_EQ(dlg.TextFeld->cursorPosition(), 0);
            // The field is widened until the whole text shows in it.
            const int textWidth =
                dlg.TextFeld->fontMetrics().horizontalAdvance(QString::fromStdString(text));
            EXPECT_GT(dlg.width(), 301);
            EXPECT_GE(dlg.TextFeld->width(), textWidth + 4);
            dlg.TextFeld->setText("other");
            PressKey(dlg, Qt::Key_Escape);
        },
        [&] { return InputSingleString(QPoint(10, 10), "Name", "D", text); }));
    EXPECT_EQ(text, std::string(200, 'x'));
    EXPECT_FALSE(WithDialog<TInputStringDialog>(
        [](TInputStringDialog& dlg) { dlg.CancelBtn->click(); },
        [&] { return InputSingleString(QPoint(10, 10), "Name", "D", text); }));
}
