// The text and log viewer: decoding by mark, UTF-8 or Windows-1252 and by chosen code
// page; search and the section and error jumps over a main-program log; Del on a
// selection writes the file back as it was stored; printing to a PDF read back by
// pdftotext; the [View] keys; pictures in the light and the dark style.

#include "ui/ShowMemo.h"
#include "DialogDriver.h"
#include "MsgBoxDriver.h"
#include "Pictures.h"
#include "QtPrinters.h"
#include "support/TestSupport.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StyleUtils.h"

#include "foundation/IniFileUtils.h"

#include <QCheckBox>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <filesystem>
#include <gtest/gtest.h>

using namespace sl;
using sltest::WithBox;
using sltest::WithDialog;

namespace {

// Bytes made by python3 from a text in a named encoding, so the files are not ours.
std::string PythonBytes(const std::string& text, const std::string& codec) {
    sltest::TempDir tmp;
    const std::string out = tmp / "out";
    const sltest::TRunResult r =
        sltest::Run({"python3", "-c",
                     "import sys; open(sys.argv[1],'wb').write(sys.argv[2].encode(sys.argv[3]))",
                     out, text, codec});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return sltest::ReadFile(out);
}

// What python3 reads from a file in a named encoding ("utf-16" needs and eats the mark).
std::string PythonText(const std::string& file, const std::string& codec) {
    const sltest::TRunResult r = sltest::Run(
        {"python3", "-c",
         "import sys; sys.stdout.buffer.write(open(sys.argv[1],'rb').read().decode(sys.argv[2])"
         ".encode('utf-8'))",
         file, codec});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
}

// A log as the main program writes it: sections begin with "Stowline -", errors with
// "  *** ".
const char* const MainLog = "Stowline - Backup started: 12.12.2026 10:00\r\n"
                            "  Copying /home/anna/Documents\r\n"
                            "  *** Error: /home/anna/Documents/locked.odt: Permission denied\r\n"
                            "  12 files copied\r\n"
                            "Stowline - Backup started: 12.12.2026 18:00\r\n"
                            "  Copying /home/anna/Pictures\r\n"
                            "  *** Error: /home/anna/Pictures/big.raw: No space left on device\r\n"
                            "  *** Error: /home/anna/Pictures/b2.raw: No space left on device\r\n"
                            "  3 files copied\r\n";

// Runs call, answers the message box it shows with the button (btClose: No or Close,
// btCenter: Yes) and gives the box's text.
QString BoxAnswer(const std::function<void()>& call, bool yes = false) {
    QString said;
    WithBox(
        [&](TShowMsgDialog& box) {
            said = box.stInfo->text();
            (yes ? box.btCenter : box.btClose)->click();
        },
        [&] {
            call();
            return 0;
        });
    return said;
}

int CaretLine(const TShowTextDialog& viewer) {
    return GetMemoCaret(viewer.Memo).y();
}

// Shows a file in the modeless shared viewer with all buttons and the main program's
// prefixes; freed again at the end of the scope.
struct ModelessViewer {
    explicit ModelessViewer(const std::string& file, int line = 1) {
        TPrinterSettings printer;
        printer.Init();
        ShowTextFileEx("Stowline log", file, "Previous backup", "Next backup", "Stowline -",
                       "Previous error", "Next error", "  *** ", "Log files|*.log|all|*.*",
                       DefaultPos, line, stShow, 0xff, printer);
        viewer = ShowTextDialog();
    }
    ~ModelessViewer() { FreeShowTextDialog(); }
    TShowTextDialog* viewer = nullptr;
};

} // namespace

// ---- decoding (no display) ----

TEST(ShowMemoDecoding, MarksUtf8AndWindows1252) {
    const std::string text = "Grüße aus Köln\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        TTextStorage storage;
    } cases[] = {
        {"utf-8 with mark", PythonBytes(text, "utf-8-sig"), {CpUtf8, true}},
        {"utf-8", PythonBytes(text, "utf-8"), {CpUtf8, false}},
        {"utf-16le with mark", "\xFF\xFE" + PythonBytes(text, "utf-16-le"), {CpUtf16LE, true}},
        {"utf-16be with mark", "\xFE\xFF" + PythonBytes(text, "utf-16-be"), {CpUtf16BE, true}},
        {"windows-1252", PythonBytes(text, "cp1252"), {CpWindows1252, false}},
    };
    for (const Case& c : cases) {
        const TDecodedText decoded = DecodeViewerText(c.bytes, 0);
        EXPECT_EQ(decoded.Text, text) << c.name;
        EXPECT_EQ(decoded.Storage, c.storage) << c.name;
        // Written back, the bytes are the file's own.
        EXPECT_EQ(EncodeViewerText(decoded.Text, decoded.Storage), c.bytes) << c.name;
    }
}

TEST(ShowMemoDecoding, NulBytesAndChosenCodePages) {
    // An 8-bit text loses its NUL bytes before decoding; UTF-16 its NUL characters after.
    EXPECT_EQ(DecodeViewerText(std::string("A\0B\0", 4), 0).Text, "AB");
    EXPECT_EQ(DecodeViewerText(std::string("\xFF\xFE"
                                           "A\0\0\0B\0",
                                           8),
                               0)
                  .Text,
              "AB");

    const std::string dos = PythonBytes("Größe ½", "cp850");
    EXPECT_EQ(DecodeViewerText(dos, 850).Text, "Größe ½");
    EXPECT_EQ(DecodeViewerText(dos, 850).Storage, (TTextStorage{850, false}));
    EXPECT_EQ(EncodeViewerText("Größe ½", {850, false}), dos);
    // A chosen code page skips its own mark and keeps it for writing.
    const TDecodedText marked = DecodeViewerText("\xEF\xBB\xBFok", CpUtf8);
    EXPECT_EQ(marked.Text, "ok");
    EXPECT_TRUE(marked.Storage.Bom);
    // Bytes that are not text in the chosen code page are an error, never a guess.
    EXPECT_THROW(DecodeViewerText("Gr\xFC\xDF"
                                  "e",
                                  CpUtf8),
                 ETextDecodeError);
    EXPECT_THROW(DecodeViewerText("abc", CpUtf16LE), ETextDecodeError);
    EXPECT_THROW(EncodeViewerText("\xE2\x82\xAC", {850, false}), ETextDecodeError); // no euro
    EXPECT_EQ(CodePageCharset(28605), "ISO-8859-15");
    EXPECT_EQ(CodePageCharset(437), "CP437");
}

TEST(ShowMemoDecoding, ViewerTextKeepsLineBreaksAndTheLastLine) {
    TDecodedText decoded{"one\r\ntwo\r\n", {CpUtf8, false}};
    TViewerText v = MakeViewerText(decoded);
    EXPECT_EQ(v.Text, "one\ntwo\n");
    EXPECT_EQ(v.Lines, 2);
    EXPECT_EQ(ViewerTextBytes("one\n", v), "one\r\n");
    decoded.Text = "one\ntwo";
    v = MakeViewerText(decoded);
    EXPECT_EQ(v.Text, "one\ntwo\n");
    EXPECT_EQ(v.Lines, 2);
    EXPECT_EQ(ViewerTextBytes(v.Text, v), "one\ntwo");
    EXPECT_EQ(MakeViewerText({"", {}}).Lines, 0);
}

// ---- searching and the caret ----

TEST(ShowMemoSearch, DirectionCaseAndWholeWords) {
    const QString text = "Error one\nerror two\nTerror three\n";
    TFindOptions down{true, false, false};
    EXPECT_EQ(FindText(text, "error", 0, 0, down), 0);
    EXPECT_EQ(FindText(text, "error", 0, 5, down), 10); // after the selection
    EXPECT_EQ(FindText(text, "error", 10, 5, down), 21);
    EXPECT_EQ(FindText(text, "error", 21, 5, down), -1);
    TFindOptions up{false, false, false};
    EXPECT_EQ(FindText(text, "error", 21, 5, up), 10); // before the selection
    EXPECT_EQ(FindText(text, "error", 10, 5, up), 0);
    EXPECT_EQ(FindText(text, "error", 0, 5, up), -1);
    EXPECT_EQ(FindText(text, "error", 0, 0, {true, true, false}), 10);
    EXPECT_EQ(FindText(text, "error", 11, 0, {true, false, true}), -1); // "Terror" is no word
    EXPECT_EQ(FindText(text, "error", int(text.size()), 0, {false, false, true}), 10);
    EXPECT_EQ(FindText(text, "", 0, 0, down), -1);
    EXPECT_EQ(FindText("", "x", 0, 0, down), -1);

    EXPECT_EQ(CaretAt(text, 0), (TCaret{0, 0}));
    EXPECT_EQ(CaretAt(text, 13), (TCaret{3, 1}));
    EXPECT_EQ(CaretAt(text, int(text.size())), (TCaret{0, 3}));
}

// ---- printing (no display) ----

namespace {

// A fixed-pitch font of 10 units per character.
double Chars10(const QString& s) {
    return 10.0 * double(s.size());
}

} // namespace

TEST(ShowMemoPrint, WrapBreaksAfterWordsThenCharacters) {
    struct Case {
        const char* name;
        QString line;
        double width;
        QStringList pieces;
    } cases[] = {
        {"fits", "short line", 200, {"short line"}},
        {"sentence after a blank",
         "the quick brown fox jumps",
         120,
         {"the quick ", "* brown ", "* fox jumps"}},
        {"path after a slash",
         "/home/anna/Documents/report.odt",
         150,
         {"/home/anna/", "* Documents/", "* report.odt"}},
        {"windows path after a backslash",
         "C:\\Data\\Backup\\x",
         110,
         {"C:\\Data\\", "* Backup\\x"}},
        {"word longer than the line",
         "abcdefghijklmnop",
         60,
         {"abcde", "* fgh", "* ijk", "* lmn", "* op"}},
        // Not even one character fits: still one character per piece, no endless loop.
        {"page too narrow", "abc", 5, {"a", "* b", "* c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapPrintLine(c.line, c.width, Chars10), c.pieces) << c.name;
}

TEST(ShowMemoPrint, EveryPageBeginsWithTheHeader) {
    TPrintPage page;
    page.Width = 400;
    page.Height = 400;
    page.Margins = {50, 20, 50, 100};
    page.LineHeight = 27; // lines 30 apart; the header takes 80
    TPrintHeader header{"Log", "File: /x.log", [](int n) { return QString("Page %1").arg(n); }};
    QStringList lines;
    for (int i = 0; i < 6; ++i)
        lines << QString("line %1").arg(i);
    const std::vector<TPrintItem> items = LayoutPrint(lines, page, header, Chars10);
    // Bottom limit 300: the body begins at 100, so lines at 100, 130, ..., 280 (7 fit).
    ASSERT_GE(items.size(), 5u);
    EXPECT_EQ(items[0], (TPrintItem{TPrintItem::piText, 50, 20, "Log", true}));
    EXPECT_EQ(items[1], (TPrintItem{TPrintItem::piRightText, 350, 20, "Page 1", true}));
    EXPECT_EQ(items[2], (TPrintItem{TPrintItem::piText, 50, 50, "File: /x.log", true}));
    EXPECT_EQ(items[3], (TPrintItem{TPrintItem::piRule, 350, 80, "", false}));
    EXPECT_EQ(items[4], (TPrintItem{TPrintItem::piText, 50, 100, "line 0", false}));

    // Ten lines: seven on the first page, three on the second, which has its header.
    for (int i = 6; i < 10; ++i)
        lines << QString("line %1").arg(i);
    const std::vector<TPrintItem> two = LayoutPrint(lines, page, header, Chars10);
    int newPages = 0, onFirst = 0;
    for (size_t i = 0; i < two.size(); ++i) {
        if (two[i].Kind == TPrintItem::piNewPage) {
            ++newPages;
            ASSERT_LT(i + 2, two.size());
            EXPECT_EQ(two[i + 2].Text, "Page 2");
        } else if (newPages == 0 && !two[i].Bold && two[i].Kind == TPrintItem::piText) {
            ++onFirst;
            EXPECT_LT(two[i].Y, 300);
        }
    }
    EXPECT_EQ(newPages, 1);
    EXPECT_EQ(onFirst, 7);
    EXPECT_EQ(two.back().Text, "line 9");

    // Continuation pieces of a wrapped line cross the page like lines.
    lines = {QString(200, 'x')};
    const std::vector<TPrintItem> wrapped = LayoutPrint(lines, page, header, Chars10);
    EXPECT_EQ(std::count_if(wrapped.begin(), wrapped.end(),
                            [](const TPrintItem& it) { return it.Kind == TPrintItem::piNewPage; }),
              1);
    EXPECT_EQ(PrintLineHeight(10), 35);
}

// ---- the viewer ----

TEST(ShowMemo, MissingFileGivesOnlyTheErrorBox) {
    sltest::TempDir tmp;
    const std::string missing = tmp / "none.log";
    TPrinterSettings printer;
    printer.Init();
    const QString said =
        BoxAnswer([&] { ShowTextFile("Log", missing, DefaultPos, stModal, 0, printer, true); });
    EXPECT_EQ(said, QString::fromStdString("File: \"" + missing + "\" not found!"));
    EXPECT_EQ(ShowTextDialog(), nullptr); // a modal viewer is freed
}

TEST(ShowMemo, SectionAndErrorJumpsWithThePanelTexts) {
    sltest::TempDir tmp;
    const std::string log = tmp / "Stowline.log";
    sltest::WriteFile(log, MainLog);
    ModelessViewer v(log);
    TShowTextDialog& viewer = *v.viewer;
    ASSERT_TRUE(viewer.isVisible());
    EXPECT_EQ(viewer.windowTitle(), QString::fromStdString("Stowline log [" + log + "]"));
    EXPECT_EQ(viewer.NextSectBtn->toolTip(), "Next backup");
    EXPECT_EQ(viewer.PrevErrBtn->toolTip(), "Previous error");
    EXPECT_EQ(CaretLine(viewer), 0);
    EXPECT_EQ(viewer.StatusPanel0->text(), " Line: 1 of 10");

    viewer.NextSectBtn->click(); // from the caret at the start: the first line itself
    EXPECT_EQ(viewer.Memo->textCursor().selectedText(), "Stowline -");
    EXPECT_EQ(CaretLine(viewer), 0);
    viewer.NextSectBtn->click();
    EXPECT_EQ(CaretLine(viewer), 4);
    EXPECT_EQ(viewer.StatusPanel0->text(), " Line: 5 of 10");
    EXPECT_EQ(viewer.StatusPanel1->text(), "");
    viewer.NextSectBtn->click();
    EXPECT_EQ(viewer.StatusPanel1->text(), "No further sections!");
    EXPECT_EQ(CaretLine(viewer), 9); // after the last line
    EXPECT_EQ(viewer.StatusPanel0->text(), " Line: 10 of 10");

    viewer.PrevErrBtn->click();
    EXPECT_EQ(CaretLine(viewer), 7);
    EXPECT_EQ(viewer.StatusPanel1->text(), "");
    EXPECT_EQ(viewer.Memo->textCursor().selectedText(), "  *** ");
    viewer.PrevErrBtn->click();
    EXPECT_EQ(CaretLine(viewer), 6);
    viewer.PrevErrBtn->click();
    EXPECT_EQ(CaretLine(viewer), 2);
    viewer.PrevErrBtn->click();
    EXPECT_EQ(viewer.StatusPanel1->text(), "No further errors!");
    EXPECT_EQ(viewer.Memo->textCursor().position(), 0); // at the start of the text
    viewer.NextErrBtn->click();
    EXPECT_EQ(CaretLine(viewer), 2);
    viewer.PrevSectBtn->click();
    EXPECT_EQ(CaretLine(viewer), 0);
    viewer.PrevSectBtn->click();
    EXPECT_EQ(viewer.StatusPanel1->text(), "No further sections!");
}

TEST(ShowMemo, SearchForwardBackwardAndNotFound) {
    sltest::TempDir tmp;
    const std::string log = tmp / "Stowline.log";
    sltest::WriteFile(log, MainLog);
    ModelessViewer v(log);
    TShowTextDialog& viewer = *v.viewer;
    // Ctrl+F opens the find dialog; F3 searches with its options, Shift+F3 the other way.
    QTest::keyClick(viewer.Memo, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(viewer.FindDialog->isVisible());
    viewer.FindDialog->SetFindText("no space");
    viewer.FindDialog->SetDown(true);
    viewer.Memo->setFocus();
    viewer.activateWindow();
    QTest::keyClick(viewer.Memo, Qt::Key_F3);
    EXPECT_EQ(CaretLine(viewer), 6);
    EXPECT_EQ(viewer.Memo->textCursor().selectedText(), "No space");
    QTest::keyClick(viewer.Memo, Qt::Key_F3);
    EXPECT_EQ(CaretLine(viewer), 7);
    EXPECT_EQ(viewer.StatusPanel0->text(), " Line: 8 of 10");
    QTest::keyClick(viewer.Memo, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(CaretLine(viewer), 6);
    const QString said = BoxAnswer([&] { viewer.FindNext(true); });
    EXPECT_EQ(said, "\"no space\" not found!");
    EXPECT_EQ(CaretLine(viewer), 6); // the selection stays
    // Match case finds nothing of the lower-case text.
    viewer.FindDialog->cbMatchCase->setChecked(true);
    EXPECT_EQ(BoxAnswer([&] { viewer.FindNext(false); }), "\"no space\" not found!");
}

TEST(ShowMemo, StatusAndCaretOfTheStartLine) {
    sltest::TempDir tmp;
    const std::string log = tmp / "ten.log";
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    sltest::WriteFile(log, text);
    {
        ModelessViewer v(log, 1);
        EXPECT_EQ(v.viewer->StatusPanel0->text(), " Line: 1 of 11");
    }
    {
        ModelessViewer v(log, 4);
        EXPECT_EQ(CaretLine(*v.viewer), 3);
    }
    TPrinterSettings printer;
    printer.Init();
    QString status;
    WithDialog<TShowTextDialog>(
        [&](TShowTextDialog& viewer) {
            status = viewer.StatusPanel0->text();
            viewer.EndeBtn->click();
        },
        [&] {
            ShowTextFile("Log", log, DefaultPos, stModal, 0, printer, true);
            return 0;
        });
    EXPECT_EQ(status, " Line: 11 of 11");
    // One line and Line 1: the line must be less than the number of lines, so the end.
    sltest::WriteFile(log, "only\r\n");
    ModelessViewer one(log, 1);
    EXPECT_EQ(CaretLine(*one.viewer), 1);
}

TEST(ShowMemo, Windows1252LogShowsItsUmlauts) {
    sltest::TempDir tmp;
    const std::string log = tmp / "ansi.log";
    sltest::WriteFile(log, PythonBytes("Sicherung für Jürgen: Größe 3 MB\r\n", "cp1252"));
    ModelessViewer v(log);
    EXPECT_EQ(v.viewer->Memo->toPlainText(), "Sicherung für Jürgen: Größe 3 MB\n");
    EXPECT_EQ(v.viewer->Format().Storage, (TTextStorage{CpWindows1252, false}));
    // Choosing a code page decodes anew; one the bytes are invalid in falls back.
    v.viewer->SetCodePage(850);
    EXPECT_TRUE(v.viewer->Memo->toPlainText().startsWith("Sicherung f"));
    EXPECT_FALSE(v.viewer->Memo->toPlainText().contains("ü"));
    const QString said = BoxAnswer([&] { v.viewer->SetCodePage(CpUtf8); });
    EXPECT_EQ(said, "Invalid code page - Windows default is used!");
    EXPECT_EQ(v.viewer->CodePage(), CpWindows1252);
    EXPECT_EQ(v.viewer->Memo->toPlainText(), "Sicherung für Jürgen: Größe 3 MB\n");
}

TEST(ShowMemo, DeletingASelectionKeepsTheFilesEncoding) {
    sltest::TempDir tmp;
    const std::string log = tmp / "unicode.log";
    sltest::WriteFile(log, "\xFF\xFE" + PythonBytes("Stowline - first\r\n  *** Fehler: "
                                                    "Datei gesperrt\r\nStowline - second\r\n",
                                                    "utf-16-le"));
    ModelessViewer v(log);
    TShowTextDialog& viewer = *v.viewer;
    EXPECT_EQ(viewer.Format().Storage, (TTextStorage{CpUtf16LE, true}));
    // Select the error line and press Del in the memo.
    QTextCursor cursor(viewer.Memo->document()->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    viewer.Memo->setTextCursor(cursor);
    viewer.Memo->setFocus();
    const QString asked = BoxAnswer([&] { QTest::keyClick(viewer.Memo, Qt::Key_Delete); }, true);
    EXPECT_EQ(asked, "Delete selected text?");
    EXPECT_EQ(viewer.Memo->toPlainText(), "Stowline - first\nStowline - second\n");
    const std::string bytes = sltest::ReadFile(log);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(PythonText(log, "utf-16"), "Stowline - first\r\nStowline - second\r\n");

    // No leaves the file alone.
    viewer.Memo->selectAll();
    EXPECT_EQ(BoxAnswer([&] { viewer.DeleteBtnClick(); }), "Delete selected text?");
    EXPECT_EQ(sltest::ReadFile(log), bytes);
}

TEST(ShowMemo, DeleteFileClosesAModalViewerWhateverTheAnswer) {
    sltest::TempDir tmp;
    const std::string log = tmp / "old.log";
    sltest::WriteFile(log, "one\r\n");
    TPrinterSettings printer;
    printer.Init();
    for (const bool yes : {false, true}) {
        bool closed = false;
        WithDialog<TShowTextDialog>(
            [&](TShowTextDialog& viewer) {
                WithBox(
                    [&](TShowMsgDialog& box) {
                        EXPECT_EQ(box.stInfo->text(),
                                  QString::fromStdString("Delete file \"" + log + "\"?"));
                        (yes ? box.btCenter : box.btClose)->click();
                    },
                    [&] {
                        viewer.DeleteBtn->click();
                        return 0;
                    });
                closed = !viewer.isVisible();
            },
            [&] {
                ShowTextFile("Log", log, DefaultPos, stModal, sbErase, printer, false);
                return 0;
            });
        EXPECT_TRUE(closed);
        EXPECT_EQ(std::filesystem::exists(log), !yes);
    }
}

TEST(ShowMemo, ASecondModelessCallOnlyReloads) {
    sltest::TempDir tmp;
    sltest::WriteFile(tmp / "a.log", "first file\r\n");
    sltest::WriteFile(tmp / "b.log", "second file\r\n");
    ModelessViewer v(tmp / "a.log");
    TPrinterSettings printer;
    printer.Init();
    ShowTextFile("Other title", tmp / "b.log", DefaultPos, stModal, 0, printer, false);
    EXPECT_EQ(ShowTextDialog(), v.viewer); // the modeless viewer stays
    EXPECT_EQ(v.viewer->Memo->toPlainText(), "second file\n");
    EXPECT_TRUE(v.viewer->windowTitle().startsWith("Stowline log ["));
    EXPECT_EQ(v.viewer->TextName, tmp / "b.log");
}

TEST(ShowMemo, ViewAndPrinterSettings) {
    sltest::TempDir tmp;
    const std::string ini = tmp / "Stowline.ini";
    {
        TUnicodeIniFile file(ini, TUnicodeIniFile::ForWrite);
        file.WriteString("Printer", "TopMargin", "100");
        file.WriteString("Printer", "FontName", "DejaVu Sans Mono");
        file.WriteString("Printer", "Orientation", "7");
        file.WriteInteger("View", "Top", 120);
        file.WriteInteger("View", "Left", 130);
        file.WriteInteger("View", "Width", 700);
        file.WriteInteger("View", "Height", 400);
        file.WriteInteger("View", "FontSize", 11);
        file.WriteInteger("View", "FontStyle", int(fsBold));
        file.WriteString("Other", "Keep", "yes");
    }
    TPrinterSettings settings;
    settings.Orientation = TPrinterOrientation::poLandscape;
    LoadPrinterSettings(ini, "Printer", settings);
    EXPECT_EQ(settings.Margins, (TMargins{200, 100, 100, 150}));
    EXPECT_EQ(settings.FontName, "DejaVu Sans Mono");
    EXPECT_EQ(settings.FontSize, 10);
    EXPECT_EQ(settings.Orientation, TPrinterOrientation::poPortrait); // 7 is no orientation
    sltest::WriteFile(tmp / "a.log", "text\r\n");
    {
        ModelessViewer v(tmp / "a.log");
        EXPECT_EQ(v.viewer->width(), 700);
        EXPECT_EQ(v.viewer->Memo->font().pointSize(), 11);
        EXPECT_TRUE(v.viewer->Memo->font().bold());
        v.viewer->resize(760, 420);
    }
    TUnicodeIniFile after(ini, TUnicodeIniFile::ForRead);
    EXPECT_EQ(after.ReadInteger("View", "Width", 0), 760);
    EXPECT_EQ(after.ReadInteger("View", "FontSize", 0), 11);
    EXPECT_EQ(after.ReadInteger("View", "FontStyle", 0), int(fsBold));
    EXPECT_EQ(after.ReadString("Other", "Keep", ""), "yes");
    // (0, -1) ignores the [View] keys for that instance.
    ShowTextFile("Log", tmp / "a.log", ViewerPos, stShow, 0, settings, false);
    EXPECT_EQ(ShowTextDialog()->Memo->font().pointSize(), 8);
    FreeShowTextDialog();
    LoadPrinterSettings("", "", settings);
}

TEST(ShowMemo, PrintingALongLogToPdf) {
    sltest::TempDir tmp;
    const std::string log = tmp / "long.log";
    std::string text;
    for (int i = 1; i <= 90; ++i)
        text += "Stowline - line " + std::to_string(i) + "\r\n";
    text += "  *** Error: /home/anna/Documents/Projects/2026/Quarterly report with a long "
            "name/chapter-three-final-version.odt: Permission denied\r\n";
    sltest::WriteFile(log, text);
    ModelessViewer v(log);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    const std::string pdf = tmp / "out.pdf";
    printer.setOutputFileName(QString::fromStdString(pdf));
    v.viewer->PrintLines(printer, 0, v.viewer->Memo->blockCount() - 1);
    const sltest::TRunResult r = sltest::Run({"pdftotext", "-layout", pdf, "-"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string& out = r.Output;
    EXPECT_NE(out.find("Stowline log"), std::string::npos) << out;
    EXPECT_NE(out.find("Page: 1"), std::string::npos) << out;
    EXPECT_NE(out.find("Page: 2"), std::string::npos) << out;
    EXPECT_EQ(out.find("Page: 3"), std::string::npos) << out;
    EXPECT_NE(out.find("File: " + log), std::string::npos) << out;
    EXPECT_NE(out.find("line 90"), std::string::npos) << out;
    // The long line is broken after a slash and goes on behind "* ".
    EXPECT_NE(out.find("* "), std::string::npos) << out;
    EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
}

TEST(ShowMemo, CodePagePopupF5AndEnter) {
    sltest::TempDir tmp;
    const std::string log = tmp / "cyrillic.log";
    // "Привет" in KOI8-R: no mark, no valid UTF-8, so Windows-1252 shows it wrongly first.
    sltest::WriteFile(log, PythonBytes("Привет\r\n", "koi8-r"));
    ModelessViewer v(log);
    TShowTextDialog& viewer = *v.viewer;
    EXPECT_NE(viewer.Memo->toPlainText(), "Привет\n");
    viewer.EncBtn->click();
    QListWidget* list = viewer.ListSelectDialog->lbSelect;
    ASSERT_TRUE(viewer.ListSelectDialog->isVisible());
    ASSERT_GT(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), " Automatic");
    QListWidgetItem* koi8 = nullptr;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().endsWith("(20866)"))
            koi8 = list->item(i);
    ASSERT_NE(koi8, nullptr);
    list->scrollToItem(koi8);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(koi8).center());
    EXPECT_FALSE(viewer.ListSelectDialog->isVisible());
    EXPECT_EQ(viewer.CodePage(), 20866u);
    EXPECT_EQ(viewer.Memo->toPlainText(), "Привет\n");

    // F5 shows what was appended since, in the chosen code page.
    sltest::WriteFile(log, PythonBytes("Привет\r\nмир\r\n", "koi8-r"));
    viewer.Memo->setFocus();
    QTest::keyClick(viewer.Memo, Qt::Key_F5);
    EXPECT_EQ(viewer.Memo->toPlainText(), "Привет\nмир\n");
    // Enter in the read-only memo changes nothing and closes nothing.
    QTest::keyClick(viewer.Memo, Qt::Key_Return);
    EXPECT_TRUE(viewer.isVisible());
    EXPECT_EQ(viewer.Memo->toPlainText(), "Привет\nмир\n");
}

// The font button offers the viewer's sizes 6 to 24 only, for every family and style, and
// a size typed beyond them does not reach the text.
TEST(ShowMemo, FontSizesStayBetweenSixAndTwentyFour) {
    sltest::TempDir tmp;
    sltest::WriteFile(tmp / "a.log", "text\r\n");
    ModelessViewer v(tmp / "a.log");
    const auto sizesShown = [](QFontDialog& dialog) {
        std::vector<int> sizes;
        for (QListView* view : dialog.findChildren<QListView*>()) {
            const QAbstractItemModel* model = view->model();
            bool numbers = model->rowCount() > 0;
            std::vector<int> found;
            for (int row = 0; row < model->rowCount() && numbers; ++row)
                found.push_back(model->index(row, 0).data().toString().toInt(&numbers));
            if (numbers)
                sizes = found;
        }
        return sizes;
    };
    const auto sizeEdit = [](QFontDialog& dialog) -> QLineEdit* {
        for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
            if (edit->validator())
                return edit;
        return nullptr;
    };
    // Beyond the range the field takes at most two digits ("200" stays "20"), and what it
    // holds outside the range becomes the nearer end.
    const struct {
        const char* Typed;
        int Expected;
    } cases[] = {{"20", 20}, {"24", 24}, {"48", 24}, {"200", 20}, {"3", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        v.viewer->Memo->setFont(QFont("DejaVu Sans Mono", 8));
        WithDialog<QFontDialog>(
            [&](QFontDialog& dialog) {
                const std::vector<int> sizes = sizesShown(dialog);
                ASSERT_FALSE(sizes.empty());
                EXPECT_EQ(sizes.front(), 6);
                EXPECT_EQ(sizes.back(), 24);
                QLineEdit* edit = sizeEdit(dialog);
                ASSERT_NE(edit, nullptr);
                edit->selectAll();
                QTest::keyClicks(edit, c.Typed);
                dialog.accept();
            },
            [&] {
                v.viewer->FontBtn->click();
                return 0;
            });
        EXPECT_EQ(v.viewer->Memo->font().pointSize(), c.Expected);
    }
}

// Pictures for a reviewer: the viewer with a main-program log holding errors, the caret
// on the second error, in the light and the dark style.
TEST(ShowMemo, Pictures) {
    sltest::TempDir tmp;
    const std::string log = tmp / "Stowline.log";
    sltest::WriteFile(log, MainLog);
    sltest::InBothStylesAndFonts([&](bool dark) {
        ModelessViewer v(log);
        v.viewer->NextErrBtn->click();
        v.viewer->NextErrBtn->click();
        v.viewer->NextErrBtn->click();
        QTest::qWait(50);
        sltest::SavePicture(*v.viewer, "viewer", dark);
    });
}
