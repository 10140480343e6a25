// What every dialog of the suite shares: translation of its texts, keys seen before the
// focused control, and F11 showing the focused control's hint.

#include "ui/BaseDlg.h"
#include "MsgBoxDriver.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace sl;
using sltest::WithBox;

namespace {

// Checks what TBaseDialog gives its dialogs: F11 hints, a first look at the keys, and the
// translation of a whole widget tree. TNameDialog is a small dialog that logs each key in
// FormKeyDown and then hands it to the base class, whose result it returns unchanged, so logging
// does not alter the handling. Its controls have a plain hint, a hint with a title and none, one
// for each case of the F11 test. The translation test needs no dialog and works on a bare form.
struct TNameDialog : TBaseDialog {
    QLineEdit* edName;
    QPushButton* btOk;
    QPushButton* btPlain;
    std::vector<int> Keys;

    TNameDialog() {
        setWindowTitle("Name");
        auto* layout = new QVBoxLayout(this);
        edName = new QLineEdit(this);
        edName->setToolTip("The name of the new task");
        btOk = new QPushButton("OK", this);
        btOk->setToolTip("Title|Saves the task");
        btPlain = new QPushButton("Plain", this);
        layout->addWidget(edName);
        layout->addWidget(btOk);
        layout->addWidget(btPlain);
    }

protected:
    bool FormKeyDown(QKeyEvent* key) override {
        Keys.push_back(key->key());
        return TBaseDialog::FormKeyDown(key);
    }
};

} // namespace

TEST(BaseDlg, F11ShowsTheFocusedControlsHint) {
    TNameDialog dialog;
    dialog.show();
    dialog.edName->setFocus();
    // The first function acts on the box once it is up; the second presses the key that brings it
    // up. Closing the box in the first lets the key press return.
    WithBox(
        [](TShowMsgDialog& box) {
            EXPECT_EQ(box.DlgType(), mdtCustom);
            EXPECT_TRUE(box.Timed());
            EXPECT_EQ(box.stInfo->text().toStdString(), "The name of the new task");
            box.close();
        },
        [&] {
            QTest::keyClick(dialog.edName, Qt::Key_F11);
            return 0;
        });
    dialog.btOk->setFocus();
    WithBox(
        [](TShowMsgDialog& box) {
            // In a hint with a bar, the part before it becomes the box's title and the part after
            // it the text: "Title|Saves the task" gives "Title" and "Saves the task".
            EXPECT_EQ(box.windowTitle().toStdString(), "Title");
            EXPECT_EQ(box.stInfo->text().toStdString(), "Saves the task");
            box.close();
        },
        [&] {
            QTest::keyClick(dialog.btOk, Qt::Key_F11);
            return 0;
        });
    // A control without a hint: nothing is shown, and F11 reaches no control.
    dialog.btPlain->setFocus();
    // It starts as true, so the false expected below can only come from WithBox.
    bool shown = true;
    WithBox([](TShowMsgDialog& box) { box.close(); },
            [&] {
                QTest::keyClick(dialog.btPlain, Qt::Key_F11);
                return 0;
            },
            &shown);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(dialog.isVisible());
}

TEST(BaseDlg, KeysReachTheDialogFirstAndOnce) {
    TNameDialog dialog;
    dialog.show();
    dialog.edName->setFocus();
    QTest::keyClicks(dialog.edName, "ab");
    // Two letters must leave exactly two entries: a key that the edit field passes on to its
    // parent must not be logged a second time.
    EXPECT_EQ(dialog.Keys, (std::vector<int>{Qt::Key_A, Qt::Key_B}));
    EXPECT_EQ(dialog.edName->text(), "ab"); // not handled: the control gets it too
    // Keys of another window are not the dialog's.
    QLineEdit other;
    other.show();
    QTest::keyClick(&other, Qt::Key_C);
    EXPECT_EQ(dialog.Keys.size(), 2u);
    // A hidden dialog looks at no keys.
    dialog.hide();
    QTest::keyClick(dialog.edName, Qt::Key_D);
    EXPECT_EQ(dialog.Keys.size(), 2u);
}

TEST(BaseDlg, TranslatesEveryKindOfText) {
    QWidget form;
    form.setWindowTitle("Title");
    auto* label = new QLabel("Label", &form);
    label->setToolTip("Tip");
    auto* button = new QPushButton("&Button", &form);
    auto* group = new QGroupBox("Group", &form);
    auto* edit = new QLineEdit(group);
    edit->setPlaceholderText("Placeholder");
    edit->setText("typed");
    auto* tabs = new QTabWidget(&form);
    tabs->addTab(new QWidget, "Tab");
    auto* fixed = new QLabel("Fixed", &form);
    fixed->setProperty("notranslate", true);
    auto* empty = new QLabel(&form);

    std::vector<std::string> asked;
    TranslateWidgetTree(&form, [&](std::string_view text) {
        asked.emplace_back(text);
        return "<" + std::string(text) + ">";
    });
    EXPECT_EQ(form.windowTitle(), "<Title>");
    EXPECT_EQ(label->text(), "<Label>");
    EXPECT_EQ(label->toolTip(), "<Tip>");
    // The ampersand that marks the shortcut key is handed to the translator as part of the text.
    EXPECT_EQ(button->text(), "<&Button>");
    EXPECT_EQ(group->title(), "<Group>");
    EXPECT_EQ(edit->placeholderText(), "<Placeholder>");
    EXPECT_EQ(edit->text(), "typed"); // what the user typed is no text of the form
    EXPECT_EQ(tabs->tabText(0), "<Tab>");
    EXPECT_EQ(fixed->text(), "Fixed");
    EXPECT_EQ(empty->text(), "");
    EXPECT_EQ(std::count(asked.begin(), asked.end(), ""), 0); // empty texts are not looked up
}
