/*
 * Shows a text file in a read-only window that can search, jump to sections and errors, print, and
 * delete the file or a selected part of it. ShowTextFileEx creates or reuses the one shared
 * viewer, Execute stores the call's settings and shows the window, and FormShow loads the file
 * through ShowText and LoadText. TextName, FCodePage and LPos persist between loads, so ShowText
 * with an empty name repeats the last load. FFormat describes the text in the memo and is needed
 * to write it back. LoadPrinterSettings has to run before the viewer is created, because it
 * records the ini file that the view settings come from.
 */
#include "ui/ShowMemo.h"

#include "foundation/AtomicFile.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/PrintLine.h"
#include "foundation/SlUtils.h"
#include "ui/ShowMessageDlg.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace sl {

namespace {

// Section shared by LoadViewSettings and WriteViewSettings; both must use the same name and keys
// or the stored layout is lost.
constexpr const char* ViewSection = "View";
// Starting size in pixels. LWidth starts from the same width, since FormShow resizes the window to
// LWidth.
constexpr int DesignClientWidth = 845, DesignClientHeight = 512;

QString Tr(std::string_view text) {
    return QString::fromStdString(dgettext("dialogs", text));
}

std::string TrS(std::string_view text) {
    return dgettext("dialogs", text);
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The viewer's text sizes: smaller is unreadable, larger leaves too little of a log line.
constexpr int kMinFontSize = 6, kMaxFontSize = 24;

// Qt's own font dialog knows no size limits: its size list is cut to the viewer's range
// each time it is filled (for every family and style), and its size field takes no more.
void LimitFontSizes(QFontDialog& dialog) {
    for (QListView* view : dialog.findChildren<QListView*>()) {
        // Only string list models hold plain lists that can be trimmed here; a view with another
        // model is left alone.
        auto* model = qobject_cast<QStringListModel*>(view->model());
        if (!model)
            continue;
        // Trims one list to the permitted sizes: 5, 6, 24, 26 becomes 6, 24. The first entry that
        // is not a number ends the pass with the list untouched.
        const auto cut = [model] {
            const QStringList sizes = model->stringList();
            QStringList kept;
            for (const QString& size : sizes) {
                bool number = false;
                const int value = size.toInt(&number);
                if (!number)
                    return; // a list of families or styles
                if (value >= kMinFontSize && value <= kMaxFontSize)
                    kept.push_back(size);
            }
            // Setting the list resets the model, which calls this lambda again through the
            // connection below. The second pass finds nothing to remove, and this comparison then
            // ends the recursion.
            if (kept.size() != sizes.size())
                model->setStringList(kept);
        };
        QObject::connect(model, &QAbstractItemModel::modelReset, &dialog, cut);
        // The lists may already be filled when the dialog is handed over, so the first cut cannot
        // wait for a reset.
        cut();
    }
    // The size field is recognised by its integer validator. The new validator belongs to the edit
    // and is freed with it.
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
        if (qobject_cast<const QIntValidator*>(edit->validator()))
            edit->setValidator(new QIntValidator(kMinFontSize, kMaxFontSize, edit));
}

// Uses the error_code overload, so an unreachable path gives false instead of an exception. An
// empty name is false too.
bool IsFile(const std::string& name) {
    std::error_code ec;
    return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

// Builds a font from stored settings; StyleBits is the reverse for the style part. The typewriter
// hint steers Qt to a fixed-width substitute when the named family is not installed.
QFont StyledFont(const QString& name, int size, uint32_t style) {
    QFont font(name);
    font.setStyleHint(QFont::TypeWriter);
    // Qt accepts only positive point sizes, and pointSize() returns -1 for a font set in pixels,
    // so such values become 8.
    font.setPointSize(size > 0 ? size : 8);
    font.setBold(style & fsBold);
    font.setItalic(style & fsItalic);
    font.setUnderline(style & fsUnderline);
    font.setStrikeOut(style & fsStrikeOut);
    return font;
}

// Packs the four style flags into the number stored as FontStyle, which StyledFont unpacks again.
uint32_t StyleBits(const QFont& font) {
    uint32_t bits = 0;
    if (font.bold())
        bits |= fsBold;
    if (font.italic())
        bits |= fsItalic;
    if (font.underline())
        bits |= fsUnderline;
    if (font.strikeOut())
        bits |= fsStrikeOut;
    return bits;
}

// "Log files|*.log|all|*.*" as the file dialog's "Log files (*.log);;all (*)".
QString QtFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList out;
    // Takes the parts in pairs of caption and masks. A last part without a partner is dropped, so
    // an empty filter, which splits into one empty part, yields an empty result.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString masks = parts[i + 1];
        // Qt separates masks by spaces: "*.log;*.txt" becomes "*.log *.txt". The replacement after
        // it turns "*.*" into "*", so that names without a dot match as well.
        masks.replace(';', ' ');
        masks.replace("*.*", "*");
        out << parts[i] + " (" + masks + ")";
    }
    return out.join(";;");
}

// A filled triangle pointing up or down: the error jumps' glyphs, red so that they read
// on light and dark buttons alike.
QIcon TriangleIcon(const QColor& color, bool up) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(color.darker(140));
    painter.setBrush(color);
    const QPolygonF triangle =
        up ? QPolygonF({{8, 2}, {14.5, 13}, {1.5, 13}}) : QPolygonF({{1.5, 3}, {14.5, 3}, {8, 14}});
    painter.drawPolygon(triangle);
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

// The single shared viewer, null while there is none. It is released after a modal run, by
// FreeShowTextDialog, or when the application is about to quit.
std::unique_ptr<TShowTextDialog> Viewer;
// Ini file for the view settings, set by LoadPrinterSettings and read when ShowTextFileEx creates
// the viewer.
std::string ViewerIniName;

} // namespace

// ---- printer settings ----

void LoadPrinterSettings(const std::string& iniName, const std::string& section,
                         TPrinterSettings& settings) {
    // Remembered before the checks below, so the viewer gets the ini name even when no printer
    // section is given.
    ViewerIniName = iniName;
    if (iniName.empty() || section.empty())
        return;
    const TUnicodeIniFile ini(iniName, TUnicodeIniFile::ForRead);
    ReadPrinterSettings(ini, section, settings);
}

// ---- memo helpers ----

QPoint GetMemoCaret(const QPlainTextEdit* memo) {
    // Returns column in x and line in y, both counted from 0 and taken from the start of the
    // selection. A selection starting at position 12 in a block that begins at 10 gives column 2.
    const QTextCursor cursor = memo->textCursor();
    const QTextBlock block = memo->document()->findBlock(cursor.selectionStart());
    return {cursor.selectionStart() - block.position(), block.blockNumber()};
}

// Searches from the current selection and selects the hit, so that the next call continues from
// there. Returns false for an empty text, an empty memo or no hit, and the caret then stays where
// it was.
bool SearchMemo(QPlainTextEdit* memo, bool scroll, const QString& text, bool reverse,
                const TFindOptions& options) {
    if (text.isEmpty() || memo->document()->isEmpty())
        return false;
    TFindOptions opt = options;
    // Reverse flips the chosen direction: Down with reverse searches up, Up with reverse searches
    // down.
    opt.Down = options.Down != reverse;
    QTextCursor cursor = memo->textCursor();
    const int start = cursor.selectionStart();
    const int pos = FindText(memo->toPlainText(), text, start, cursor.selectionEnd() - start, opt);
    if (pos < 0)
        return false;
    // The anchor goes to the start of the hit and the caret to its end, which selects exactly the
    // found text.
    cursor.setPosition(pos);
    cursor.setPosition(pos + int(text.size()), QTextCursor::KeepAnchor);
    memo->setTextCursor(cursor);
    memo->ensureCursorVisible();
    // The viewport's corner gives the topmost visible line. Only when the hit lies below that line
    // does the view move two steps further.
    if (scroll &&
        memo->cursorForPosition(QPoint(0, 0)).blockNumber() < cursor.block().blockNumber()) {
        QScrollBar* bar = memo->verticalScrollBar();
        bar->setValue(bar->value() + 2);
    }
    return true;
}

// ---- the find dialog ----

TFindDialog::TFindDialog(QWidget* parent) : TBaseDialog(parent) {
    // The dialog only collects the text and options. The search itself is done by whoever sets
    // OnFind, and the dialog stays open afterwards for the next step.
    setWindowTitle("Find");
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* row = new QHBoxLayout;
    auto* label = new QLabel("Find what:", this);
    edText = new QLineEdit(this);
    edText->setMinimumWidth(200);
    label->setBuddy(edText);
    row->addWidget(label);
    row->addWidget(edText, 1);
    left->addLayout(row);
    auto* options = new QHBoxLayout;
    auto* checks = new QVBoxLayout;
    cbWholeWord = new QCheckBox("Match whole word only", this);
    cbMatchCase = new QCheckBox("Match case", this);
    checks->addWidget(cbWholeWord);
    checks->addWidget(cbMatchCase);
    options->addLayout(checks);
    auto* direction = new QGroupBox("Direction", this);
    auto* dirLayout = new QHBoxLayout(direction);
    // Both radio buttons have the group box as parent, which makes them exclusive; SetDown relies
    // on this and only ever checks one of them.
    rbUp = new QRadioButton("Up", direction);
    rbDown = new QRadioButton("Down", direction);
    rbDown->setChecked(true);
    dirLayout->addWidget(rbUp);
    dirLayout->addWidget(rbDown);
    options->addWidget(direction);
    left->addLayout(options);
    layout->addLayout(left, 1);
    auto* buttons = new QVBoxLayout;
    auto* findBtn = new QPushButton("Find next", this);
    findBtn->setDefault(true);
    auto* cancelBtn = new QPushButton("Cancel", this);
    buttons->addWidget(findBtn);
    buttons->addWidget(cancelBtn);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(findBtn, &QPushButton::clicked, this, [this] {
        if (OnFind)
            OnFind();
    });
    connect(cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Runs last, when all captions to be translated exist.
    TranslateForm();
}

QString TFindDialog::FindText() const {
    return edText->text();
}

void TFindDialog::SetFindText(const QString& text) {
    edText->setText(text);
}

// The values are passed by position: down, match case, whole word. A change of that order in
// TFindOptions has to be followed here.
TFindOptions TFindDialog::Options() const {
    return {rbDown->isChecked(), cbMatchCase->isChecked(), cbWholeWord->isChecked()};
}

void TFindDialog::SetDown(bool down) {
    (down ? rbDown : rbUp)->setChecked(true);
}

// ---- the viewer ----

TShowTextDialog::TShowTextDialog(QWidget* parent) : TBaseDialog(parent) {
    // Makes the dialog a window of its own that can be minimised and maximised.
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnTop = new QWidget(this);
    auto* top = new QHBoxLayout(pnTop);
    top->setContentsMargins(0, 2, 2, 2);
    // This inner widget has no layout of its own: LayoutButtons places the tool buttons in it by
    // hand and fixes its size.
    auto* bar = new QWidget(pnTop);
    top->addWidget(bar);
    top->addStretch(1);
    // Creates a button inside the bar. With a null text only the icon is shown, and the hint then
    // explains it.
    auto makeButton = [&](const char* text, QStyle::StandardPixmap icon, const char* hint) {
        auto* b = new QToolButton(bar);
        if (text) {
            b->setText(text);
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        b->setIcon(style()->standardIcon(icon));
        if (hint)
            b->setToolTip(hint);
        b->setAutoRaise(false);
        // A click does not take the focus, so it stays in the memo, where FormKeyDown expects it
        // for Enter and Delete.
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    OpenBtn = makeButton("&Open", QStyle::SP_DialogOpenButton, nullptr);
    UpdateBtn = makeButton(nullptr, QStyle::SP_BrowserReload, "Update");
    FontBtn = makeButton(nullptr, QStyle::SP_FileDialogDetailedView, "Select font");
    EncBtn = makeButton(nullptr, QStyle::SP_FileDialogInfoView, "Select codepage");
    PrintBtn = makeButton("&Print", QStyle::SP_FileIcon, nullptr);
    DeleteBtn = makeButton("&Delete", QStyle::SP_TrashIcon, nullptr);
    SearchBtn = makeButton("&Search", QStyle::SP_FileDialogContentsView, nullptr);
    PrevSectBtn = makeButton(nullptr, QStyle::SP_ArrowUp, nullptr);
    NextSectBtn = makeButton(nullptr, QStyle::SP_ArrowDown, nullptr);
    PrevErrBtn = makeButton(nullptr, QStyle::SP_ArrowUp, nullptr);
    NextErrBtn = makeButton(nullptr, QStyle::SP_ArrowDown, nullptr);
    // Replaces the plain arrows set just above, so that error jumps can be told from section
    // jumps.
    PrevErrBtn->setIcon(TriangleIcon(QColor(220, 40, 40), true));
    NextErrBtn->setIcon(TriangleIcon(QColor(220, 40, 40), false));
    for (QToolButton* b : {PrevSectBtn, NextSectBtn, PrevErrBtn, NextErrBtn})
        b->setProperty("notranslate", true); // the caller's hints
    EndeBtn = new QToolButton(pnTop);
    EndeBtn->setText("Close");
    EndeBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    EndeBtn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    top->addWidget(EndeBtn);
    layout->addWidget(pnTop);

    Memo = new QPlainTextEdit(this);
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Must follow setReadOnly, which resets these flags to mouse selection only. The keyboard flag
    // is what lets the caret be moved and text be selected by keys.
    Memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo->setFont(StyledFont("Courier New", 8, 0));
    // The memo shows the contents of a file, which must not go through the translation of the
    // form.
    Memo->setProperty("notranslate", true);
    layout->addWidget(Memo, 1);

    auto* status = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(2, 1, 2, 1);
    statusLayout->setSpacing(2);
    StatusPanel0 = new QLabel(status);
    StatusPanel1 = new QLabel(status);
    for (QLabel* panel : {StatusPanel0, StatusPanel1}) {
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setProperty("notranslate", true);
    }
    StatusPanel0->setFixedWidth(200);
    StatusPanel1->setMinimumWidth(50);
    statusLayout->addWidget(StatusPanel0);
    statusLayout->addWidget(StatusPanel1, 1);
    layout->addWidget(status);

    FindDialog = new TFindDialog(this);
    // False keeps the direction chosen in the dialog instead of reversing it.
    FindDialog->OnFind = [this] { FindNext(false); };
    ListSelectDialog = new TListSelectDialog(this);

    connect(OpenBtn, &QToolButton::clicked, this, [this] { OpenBtnClick(); });
    // An empty name reloads the current file.
    connect(UpdateBtn, &QToolButton::clicked, this, [this] { ShowText({}); });
    connect(FontBtn, &QToolButton::clicked, this, [this] { FontBtnClick(); });
    connect(EncBtn, &QToolButton::clicked, this, [this] { EncBtnClick(); });
    connect(PrintBtn, &QToolButton::clicked, this, [this] { PrintBtnClick(); });
    connect(DeleteBtn, &QToolButton::clicked, this, [this] { DeleteBtnClick(); });
    connect(SearchBtn, &QToolButton::clicked, this, [this] { SearchBtnClick(); });
    connect(PrevSectBtn, &QToolButton::clicked, this, [this] { SectionJump(false); });
    connect(NextSectBtn, &QToolButton::clicked, this, [this] { SectionJump(true); });
    connect(PrevErrBtn, &QToolButton::clicked, this, [this] { ErrorJump(false); });
    connect(NextErrBtn, &QToolButton::clicked, this, [this] { ErrorJump(true); });
    // A modal run has to end with a result for exec, while a modeless window is just closed and
    // kept for the next call. Escape does the same in FormKeyDown.
    connect(EndeBtn, &QToolButton::clicked, this, [this] {
        if (FDlgType == stModal)
            done(mrCancel);
        else
            close();
    });
    connect(Memo, &QPlainTextEdit::cursorPositionChanged, this, [this] { MemoChange(); });

    PrinterSettings.Init();
    resize(DesignClientWidth, DesignClientHeight);
    LWidth = DesignClientWidth;
    SetFormPosition(this, DefaultPos);
    TranslateForm();
}

TShowTextDialog::~TShowTextDialog() {
    // The memo and the window still exist at this point, so font, position and size can still be
    // read from them.
    WriteViewSettings();
}

// Stores window position, size and font in the ini file. FIniName is set by LoadViewSettings, so a
// viewer that did not load its settings does not write them either. A missing ini file is not
// created.
void TShowTextDialog::WriteViewSettings() {
    if (!IsFile(FIniName))
        return;
    try {
        TUnicodeIniFile ini(FIniName, TUnicodeIniFile::ForWrite);
        const QFont font = Memo->font();
        ini.WriteInteger(ViewSection, "Top", y());
        ini.WriteInteger(ViewSection, "Left", x());
        ini.WriteInteger(ViewSection, "Height", height());
        ini.WriteInteger(ViewSection, "Width", width());
        ini.WriteString(ViewSection, "FontName", font.family().toStdString());
        ini.WriteInteger(ViewSection, "FontSize", font.pointSize());
        ini.WriteInteger(ViewSection, "FontStyle", int(StyleBits(font)));
        ini.Save();
    } catch (const std::exception& e) {
        // Called from the destructor: nobody to throw to, so the failure is told here.
        PrintLine(stderr, e.what());
    }
}

// Restores position, size and font. Each current value serves as the default for its key, except
// the style, which falls back to 0, so an incomplete section still gives a usable window.
void TShowTextDialog::LoadViewSettings(const std::string& iniName) {
    if (!IsFile(iniName))
        return;
    FIniName = iniName;
    // Tells Execute to leave the window where the ini file puts it instead of using the caller's
    // position.
    PosFromIni = true;
    TUnicodeIniFile ini(iniName, TUnicodeIniFile::ForRead);
    const int top = ini.ReadInteger(ViewSection, "Top", y());
    const int left = ini.ReadInteger(ViewSection, "Left", x());
    const int h = ini.ReadInteger(ViewSection, "Height", height());
    const int w = ini.ReadInteger(ViewSection, "Width", width());
    const QFont font = Memo->font();
    Memo->setFont(
        StyledFont(Q(ini.ReadString(ViewSection, "FontName", font.family().toStdString())),
                   ini.ReadInteger(ViewSection, "FontSize", font.pointSize()),
                   uint32_t(ini.ReadInteger(ViewSection, "FontStyle", 0))));
    resize(w, h);
    // Without this, FormShow would resize the window back to the design width.
    LWidth = w;
    SetFormPosition(this, {left, top});
}

// Shows the requested buttons and packs them from left to right without gaps for the hidden ones.
void TShowTextDialog::LayoutButtons(TShowDlgButtons buttons) {
    // The order of this table is the order on screen. Some flags control a pair: sbOpen covers
    // Open and Update, sbSection and sbError each cover both directions.
    const std::pair<QToolButton*, bool> order[] = {
        {OpenBtn, bool(buttons & sbOpen)},        {UpdateBtn, bool(buttons & sbOpen)},
        {FontBtn, bool(buttons & sbFont)},        {EncBtn, bool(buttons & sbCodepage)},
        {PrintBtn, bool(buttons & sbPrint)},      {DeleteBtn, bool(buttons & sbErase)},
        {SearchBtn, bool(buttons & sbSearch)},    {PrevSectBtn, bool(buttons & sbSection)},
        {NextSectBtn, bool(buttons & sbSection)}, {PrevErrBtn, bool(buttons & sbError)},
        {NextErrBtn, bool(buttons & sbError)},
    };
    // x is the left edge of the next visible button: widths of 60 and 25 put the buttons at 2 and
    // 62 and end the bar at 87.
    int x = 2, h = 0;
    for (const auto& [button, visible] : order) {
        button->setVisible(visible);
        if (!visible)
            continue;
        const QSize size = button->sizeHint();
        button->setGeometry(x, 0, size.width(), size.height());
        x += size.width();
        h = std::max(h, size.height());
    }
    QWidget* bar = OpenBtn->parentWidget();
    // The bar has no layout to work out its size. Its height is at least that of the Close button,
    // even when no tool button is visible.
    bar->setFixedSize(x, std::max(h, EndeBtn->sizeHint().height()));
}

// Stores the printer settings, then runs the overload below. They are replaced even if the viewer
// is already visible, and the next print uses them.
void TShowTextDialog::Execute(const std::string& title, const std::string& textFile,
                              const std::string& prevCap1, const std::string& nextCap1,
                              const std::string& srchText1, const std::string& prevCap2,
                              const std::string& nextCap2, const std::string& srchText2,
                              const std::string& filter, QPoint aPos, int line,
                              TShowDlgType dlgType, TShowDlgButtons buttons,
                              const TPrinterSettings& prtSettings, unsigned codePage) {
    PrinterSettings = prtSettings;
    Execute(title, textFile, prevCap1, nextCap1, srchText1, prevCap2, nextCap2, srchText2, filter,
            aPos, line, dlgType, buttons, codePage);
}

// Prepares the viewer and shows it; the text itself is loaded in FormShow. With stModal the call
// returns only when the window is closed.
void TShowTextDialog::Execute(const std::string& title, const std::string& textFile,
                              const std::string& prevCap1, const std::string& nextCap1,
                              const std::string& srchText1, const std::string& prevCap2,
                              const std::string& nextCap2, const std::string& srchText2,
                              const std::string& filter, QPoint aPos, int line,
                              TShowDlgType dlgType, TShowDlgButtons buttons, unsigned codePage) {
    // A visible viewer only loads the new file, if it exists, and comes to the front. The
    // remaining arguments have no effect then.
    if (isVisible()) {
        if (IsFile(textFile))
            ShowText(textFile);
        raise();
        activateWindow();
        return;
    }
    if (!PosFromIni)
        SetPosition(aPos);
    FTitle = Q(title);
    setWindowTitle(FTitle + " [" + Q(textFile) + "]");
    FFilter = Q(filter);
    LPos = line;
    // The search text and hints are taken over only together with their buttons; otherwise the
    // earlier ones remain.
    if (buttons & sbSection) {
        SectText = Q(srchText1);
        PrevSectBtn->setToolTip(Q(prevCap1));
        NextSectBtn->setToolTip(Q(nextCap1));
    }
    if (buttons & sbError) {
        ErrText = Q(srchText2);
        PrevErrBtn->setToolTip(Q(prevCap2));
        NextErrBtn->setToolTip(Q(nextCap2));
    }
    LayoutButtons(buttons);
    // The list is filled once and kept for the life of the viewer. Each entry carries its code
    // page number as Object, which comes back through SetOnSelect.
    if ((buttons & sbCodepage) && CodePageList.empty()) {
        std::vector<TCodePageEntry> pages;
        if (GetCodePageList(pages, TrS("Automatic")))
            for (const TCodePageEntry& page : pages)
                CodePageList.push_back({page.Text, int(page.CodePage)});
    }
    // Only an unset code page takes the caller's value, so one chosen by the user survives later
    // calls.
    if (FCodePage == 0)
        FCodePage = codePage;
    // Has to be set before the check below: ShowTextFileEx reads DlgType() afterwards and frees a
    // modal viewer even when the file was not found.
    FDlgType = dlgType;
    if (!IsFile(textFile)) {
        ErrorDialog(TrS("File: ") + SafeFormat(TrS("\"%s\" not found!"), textFile));
        return;
    }
    TextName = textFile;
    if (dlgType == stModal)
        exec();
    else
        show();
}

void TShowTextDialog::FormShow() {
    ListSelectDialog->SetSorted(false);
    ListSelectDialog->SetWidth(ListSelectDialog->width() / 4);
    // The chosen entry's Object is the code page number, and SetCodePage decodes the file again
    // with it.
    ListSelectDialog->SetOnSelect([this](int object) { SetCodePage(unsigned(object)); });
    // Settles on a printer that exists: the configured one, else the system default, else none. An
    // empty name disables printing here and makes PrintBtnClick return at once.
    const QStringList printers = QPrinterInfo::availablePrinterNames();
    if (printers.isEmpty())
        PrinterSettings.PrtName.clear();
    else {
        QPrinterInfo info = QPrinterInfo::printerInfo(Q(PrinterSettings.PrtName));
        if (info.isNull())
            info = QPrinterInfo::defaultPrinter();
        PrinterSettings.PrtName = info.isNull() ? std::string() : info.printerName().toStdString();
    }
    PrintBtn->setEnabled(!PrinterSettings.PrtName.empty());
    // Brings back the width that closeEvent or LoadViewSettings kept; the height stays as it is.
    resize(LWidth, height());
    ShowText({});
}

void TShowTextDialog::showEvent(QShowEvent* event) {
    TBaseDialog::showEvent(event);
    activateWindow();
    // Caret keys, Enter and Delete work on the memo only while it has the focus.
    Memo->setFocus();
}

// Remembers the width for the next FormShow and hides the find dialog, which is a window of its
// own.
void TShowTextDialog::closeEvent(QCloseEvent* event) {
    LWidth = width();
    FindDialog->hide();
    TBaseDialog::closeEvent(event);
}

// Reads and decodes a file into the memo; an empty name means the current one. TextName changes
// before the checks, so after a failure it names the file that could not be loaded. On false the
// memo still holds the old text.
bool TShowTextDialog::LoadText(const std::string& name) {
    if (!name.empty())
        TextName = name;
    if (!IsFile(TextName))
        return false;
    // Binary mode hands the bytes on unchanged; text mode could alter line breaks before the
    // decoder sees them.
    std::ifstream in(TextName, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // Refuses files of 2147483648 bytes or more, and a negative size, which tellg returns on
    // failure.
    if (size < 0 || size >= (std::streamoff(1) << 31))
        return false;
    in.seekg(0);
    std::string bytes(size_t(size), '\0');
    // A log can shrink between measuring and reading. Hitting the end early is therefore accepted,
    // and the buffer is cut to what arrived: 1000 bytes expected, 900 read, 900 kept.
    if (!in.read(bytes.data(), size) && !in.eof())
        return false;
    bytes.resize(size_t(in.gcount()));
    TDecodedText decoded;
    try {
        decoded = DecodeViewerText(bytes, FCodePage);
    } catch (const ETextDecodeError&) {
        // After the message the bytes are decoded again as Windows-1252. FCodePage keeps that
        // value, so later reloads do not bring up the same message.
        ErrorDialogAt(BottomRightPos(EncBtn), TrS("Invalid code page - Windows default is used!"));
        FCodePage = CpWindows1252;
        decoded = DecodeViewerText(bytes, FCodePage);
    }
    // FFormat must belong to the text in the memo, since SaveText uses it to turn the memo back
    // into bytes.
    FFormat = MakeViewerText(decoded);
    Memo->setPlainText(FFormat.Text);
    return true;
}

// Loads the text and places the caret. If loading fails, an error line takes the place of the
// text, so no old contents remain under the new name.
void TShowTextDialog::ShowText(const std::string& name) {
    if (!LoadText(name)) {
        const std::string file = name.empty() ? TextName : name;
        FFormat = TViewerText{};
        FFormat.Lines = 1;
        Memo->setPlainText("*** " + Q(SafeFormat(TrS("Error loading file: \"%s\""), file)));
    }
    QTextCursor cursor = Memo->textCursor();
    if (LPos > 0 && LPos < FFormat.Lines) {
        cursor.setPosition(Memo->document()->findBlockByNumber(LPos - 1).position());
        Memo->setTextCursor(cursor);
        Memo->ensureCursorVisible();
    } else {
        cursor.movePosition(QTextCursor::End);
        Memo->setTextCursor(cursor);
        Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->maximum());
        Memo->ensureCursorVisible();
    }
    // Called explicitly, because the caret signal does not fire when the position stays the same,
    // although the number of lines may have changed.
    MemoChange();
    // Unless a line was requested, the caret is now at the end, so the search is preset to go up.
    FindDialog->SetDown(false);
}

// A hidden viewer needs no reload here, because FormShow loads the file again when it is shown.
void TShowTextDialog::ReloadText() {
    if (isVisible())
        ShowText({});
}

// Both numbers are shown from 1. Lines is one less than the number of blocks, so 11 blocks are
// stored as 10 and displayed as "of 11".
void TShowTextDialog::MemoChange() {
    const QPoint caret = GetMemoCaret(Memo);
    StatusPanel0->setText(Q(
        SafeFormat(TrS(" Line: %u of %u"), unsigned(caret.y() + 1), unsigned(FFormat.Lines + 1))));
}

// Common part of section and error jumps. Text and direction go into the find dialog, so F3
// continues the same search, and its case and whole word options apply here too. An empty prefix
// counts as not found.
void TShowTextDialog::Jump(const QString& prefix, bool next, const char* notFound, bool section) {
    FindDialog->SetFindText(prefix);
    FindDialog->SetDown(next);
    if (SearchMemo(Memo, next, prefix, false, FindDialog->Options()))
        StatusPanel1->clear();
    else {
        StatusPanel1->setText(Tr(notFound));
        QTextCursor cursor = Memo->textCursor();
        // Without a hit the caret goes to the end or start of the text, depending on the
        // direction.
        cursor.movePosition(next ? QTextCursor::End : QTextCursor::Start);
        Memo->setTextCursor(cursor);
        if (next && section)
            Memo->ensureCursorVisible();
    }
    MemoChange();
}

void TShowTextDialog::SectionJump(bool next) {
    Jump(SectText, next, "No further sections!", true);
}

void TShowTextDialog::ErrorJump(bool next) {
    Jump(ErrText, next, "No further errors!", false);
}

// Repeats the search from the find dialog, also when that is hidden. Reverse applies to this one
// step and leaves the direction set in the dialog unchanged.
void TShowTextDialog::FindNext(bool reverse) {
    const QString text = FindDialog->FindText();
    if (SearchMemo(Memo, false, text, reverse, FindDialog->Options()))
        MemoChange();
    else
        ErrorDialog(SafeFormat(TrS("\"%s\" not found!"), text.toStdString()));
}

void TShowTextDialog::SearchBtnClick() {
    FindDialog->SetPosition(TopRightPos(SearchBtn));
    // Shown without blocking, so the memo stays usable while the dialog is open. If it is open
    // already, the calls below bring it to the front.
    FindDialog->show();
    FindDialog->raise();
    FindDialog->activateWindow();
    FindDialog->edText->setFocus();
}

bool TShowTextDialog::SaveText() {
    try {
        // Converts the memo back using FFormat, the description made when the text was loaded, and
        // replaces the file as a whole.
        WriteFileAtomic(TextName, ViewerTextBytes(Memo->toPlainText(), FFormat));
        return true;
    } catch (const std::exception& e) {
        ErrorDialog(e.what());
        return false;
    }
}

// Removes the selection from the memo and writes the result to the file at once. Being read-only
// stops the user's typing, not edits made through a cursor.
void TShowTextDialog::DeleteSelection() {
    if (!ConfirmDialogAt(TopLeftPosEx(this, {200, 100}), TrS("Delete selected text?")))
        return;
    QTextCursor cursor = Memo->textCursor();
    cursor.removeSelectedText();
    Memo->setTextCursor(cursor);
    // Must be updated before MemoChange, which shows this count: 8 remaining blocks give 7,
    // displayed as "of 8".
    FFormat.Lines = std::max(0, Memo->blockCount() - 1);
    SaveText();
    MemoChange();
}

// With a selection only that text is deleted; without one the whole file is, after a question that
// names it.
void TShowTextDialog::DeleteBtnClick() {
    if (Memo->textCursor().hasSelection()) {
        DeleteSelection();
        return;
    }
    if (ConfirmDialogAt(TopLeftPosEx(this, {200, 100}),
                        SafeFormat(TrS("Delete file \"%s\"?"), TextName))) {
        std::error_code ec;
        // remove also returns false, without an error code, when the file no longer exists; that
        // is reported as a failure too.
        if (std::filesystem::remove(TextName, ec) && !ec) {
            Memo->clear();
            FFormat = TViewerText{};
            MemoChange();
        } else
            ErrorDialog(SafeFormat(TrS("Could not delete \"%s\": %s"), TextName, ec.message()));
    }
    if (FDlgType == stModal)
        done(mrCancel);
}

// The memo holds text already decoded, so a new code page needs the bytes read from the file
// again.
void TShowTextDialog::SetCodePage(unsigned codePage) {
    FCodePage = codePage;
    ShowText({});
}

void TShowTextDialog::OpenBtnClick() {
    // The file dialog starts in the folder of the current file.
    const QString dir = Q(std::filesystem::path(TextName).parent_path().string());
    const QString file = QFileDialog::getOpenFileName(this, FTitle, dir, QtFilter(FFilter));
    if (file.isEmpty())
        return;
    if (LoadText(file.toStdString()))
        MemoChange();
    setWindowTitle(FTitle + " [" + file + "]");
}

void TShowTextDialog::FontBtnClick() {
    QFontDialog dialog(this);
    // LimitFontSizes works on the child widgets of Qt's own dialog, so the native one has to stay
    // off.
    dialog.setOptions(QFontDialog::MonospacedFonts | QFontDialog::DontUseNativeDialog);
    LimitFontSizes(dialog);
    dialog.setCurrentFont(Memo->font());
    if (dialog.exec() != QDialog::Accepted)
        return;
    QFont font = dialog.selectedFont();
    // A size typed but not finished ("3" on the way to "30") must not slip through.
    font.setPointSize(std::clamp(font.pointSize(), kMinFontSize, kMaxFontSize));
    Memo->setFont(font);
}

void TShowTextDialog::EncBtnClick() {
    // Stays -1, meaning no preselected entry, when the current code page is not in the list.
    int index = -1;
    for (size_t i = 0; i < CodePageList.size(); ++i)
        if (unsigned(CodePageList[i].Object) == FCodePage)
            index = int(i);
    ListSelectDialog->Assign(CodePageList, index);
    ListSelectDialog->ShowList(BottomLeftPosEx(EncBtn, {0, 2}), Memo->height());
}

void TShowTextDialog::PrintBtnClick() {
    if (PrinterSettings.PrtName.empty())
        return;
    // Line numbers from 0, both ends included. They cover the whole text unless the user agrees to
    // print just the selection.
    int first = 0, last = Memo->blockCount() - 1;
    const QTextCursor cursor = Memo->textCursor();
    if (cursor.hasSelection() && ConfirmDialog(TrS("Print selected lines?"))) {
        first = Memo->document()->findBlock(cursor.selectionStart()).blockNumber();
        last = Memo->document()->findBlock(cursor.selectionEnd()).blockNumber();
    }
    QPrinter printer(QPrinterInfo::printerInfo(Q(PrinterSettings.PrtName)));
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    PrintLines(printer, first, last);
}

// Prints the given lines, both ends included. All measures are in tenths of a millimetre:
// LayoutPrint places the items in that unit, and the painter's scale converts it to printer dots.
void TShowTextDialog::PrintLines(QPrinter& printer, int first, int last) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    printer.setPageOrientation(PrinterSettings.Orientation == TPrinterOrientation::poLandscape
                                   ? QPageLayout::Landscape
                                   : QPageLayout::Portrait);
    // Puts the origin at the corner of the paper instead of the printable area, so positions count
    // from the paper's edge. Orientation is set before the paper size is read, as it swaps width
    // and height.
    printer.setFullPage(true);
    printer.setDocName(windowTitle());
    const QRectF paper = printer.pageLayout().fullRect(QPageLayout::Millimeter);
    TPrintPage page;
    // Millimetres times ten: A4 upright gives 2970 by 2100. The fixed numbers apply if the printer
    // reports no paper size.
    page.Height = paper.height() > 0 ? int(paper.height() * 10) : 2900;
    page.Width = paper.width() > 0 ? int(paper.width() * 10) : 2000;
    page.Margins = PrinterSettings.Margins;
    page.LineHeight = PrintLineHeight(PrinterSettings.FontSize);

    QFont font = StyledFont(Q(PrinterSettings.FontName), 10, PrinterSettings.FontStyle);
    // Replaces the point size of 10 given above. As the painter is scaled, one font pixel is one
    // tenth of a millimetre, and the text follows the line height.
    font.setPixelSize(page.LineHeight);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetricsF metrics(font);

    QStringList lines;
    for (QTextBlock block = Memo->document()->findBlockByNumber(first);
         block.isValid() && block.blockNumber() <= last; block = block.next())
        lines << block.text();
    // The empty line after the last line break is no line of the file.
    if (last == Memo->blockCount() - 1 && !lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    const std::string filePrefix = TrS("File: ");
    TPrintHeader header;
    header.Title = FTitle;
    // Leaves 80 characters for prefix and path together: "File: " takes 6, so the path gets 74.
    // The comparison keeps the unsigned subtraction from wrapping when a translated prefix is
    // longer.
    header.FileLine =
        Q(filePrefix + ShortenPath(TextName, filePrefix.size() < 80 ? 80 - filePrefix.size() : 4));
    header.PageText = [](int n) { return Q(SafeFormat(TrS("Page: %u"), unsigned(n))); };
    // Works out pages and positions in advance and calls back for text widths; the loop below only
    // draws the items in order.
    const std::vector<TPrintItem> items = LayoutPrint(
        lines, page, header, [&](const QString& s) { return metrics.horizontalAdvance(s); });

    // Starting the painter opens the first page, so newPage is needed only for the pages after it.
    QPainter painter(&printer);
    // An inch is 254 tenths of a millimetre. At 600 dpi one unit is about 2.36 dots.
    const double scale = printer.resolution() / 254.0;
    painter.scale(scale, scale);
    painter.setBackground(Qt::white);
    painter.setPen(Qt::black);
    for (const TPrintItem& item : items) {
        switch (item.Kind) {
        case TPrintItem::piNewPage:
            printer.newPage();
            break;
        case TPrintItem::piText:
            painter.setFont(item.Bold ? bold : font);
            // The rectangle is far wider than any paper, so its width does not limit the text.
            painter.drawText(QRectF(item.X, item.Y, 1e6, page.LineHeight),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, item.Text);
            break;
        case TPrintItem::piRightText:
            painter.setFont(item.Bold ? bold : font);
            // The rectangle ends at item.X, which makes X the right edge of the text: with X at
            // 2000 it reaches from -98000 to 2000.
            painter.drawText(QRectF(item.X - 1e5, item.Y, 1e5, page.LineHeight),
                             Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, item.Text);
            break;
        case TPrintItem::piRule:
            painter.drawLine(QPointF(page.Margins.Left, item.Y), QPointF(item.X, item.Y));
            break;
        }
    }
    painter.end();
    // Override cursors are stacked, so each one set needs its own restore.
    QApplication::restoreOverrideCursor();
}

// Handles the viewer's own keys and returns true for them; everything else goes to the base class.
bool TShowTextDialog::FormKeyDown(QKeyEvent* key) {
    // Keys on the numeric block carry this extra modifier. Without it their Enter and Delete
    // compare like the ordinary ones.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_F && mods == Qt::ControlModifier) {
        SearchBtnClick();
        return true;
    }
    if (key->key() == Qt::Key_F5 && mods == Qt::NoModifier) {
        // As the Update button: a log the program keeps writing shows its new lines.
        ShowText({});
        return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && focusWidget() == Memo) {
        // The memo is read-only: Enter there neither closes the viewer nor presses a
        // button of the find dialog.
        return true;
    }
    if (key->key() == Qt::Key_F3) {
        // Shift turns the direction around for this step.
        FindNext(mods & Qt::ShiftModifier);
        return true;
    }
    // The key deletes only selected text. Deleting the whole file is offered by the button alone.
    if (key->key() == Qt::Key_Delete && mods == Qt::NoModifier && focusWidget() == Memo &&
        Memo->textCursor().hasSelection()) {
        DeleteSelection();
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        if (FDlgType == stModal)
            done(mrCancel);
        else
            close();
        return true;
    }
    return TBaseDialog::FormKeyDown(key);
}

// ---- the shared viewer ----

TShowTextDialog* ShowTextDialog() {
    // Null while no viewer exists; callers have to check.
    return Viewer.get();
}

void FreeShowTextDialog() {
    // The destructor writes the view settings, so this also saves them.
    Viewer.reset();
}

// Creates the shared viewer if needed and runs it. A modeless viewer stays alive after this call
// and is reused; a modal one is freed when it closes.
void ShowTextFileEx(const std::string& title, const std::string& textFile,
                    const std::string& prevCap1, const std::string& nextCap1,
                    const std::string& srchText1, const std::string& prevCap2,
                    const std::string& nextCap2, const std::string& srchText2,
                    const std::string& filter, QPoint aPos, int line, TShowDlgType dlgType,
                    TShowDlgButtons buttons, const TPrinterSettings& prtSettings,
                    unsigned codePage) {
    if (!Viewer) {
        Viewer = std::make_unique<TShowTextDialog>();
        // A window must go before the application does, not among the static objects;
        // its [View] keys are written then.
        static const bool hooked = [] {
            // The static initialiser connects once per program, although the viewer can be created
            // many times. The handler resets whichever viewer exists at that moment and does
            // nothing if there is none.
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { Viewer.reset(); });
            return true;
        }();
        (void)hooked;
        // Settings are loaded only into a new viewer, and not when the caller passes ViewerPos.
        // Such a viewer does not save its settings either.
        if (aPos != ViewerPos)
            Viewer->LoadViewSettings(ViewerIniName);
    }
    Viewer->Execute(title, textFile, prevCap1, nextCap1, srchText1, prevCap2, nextCap2, srchText2,
                    filter, aPos, line, dlgType, buttons, prtSettings, codePage);
    // Asks the viewer instead of the argument: a call that only brought a visible modeless viewer
    // to the front did not change its type, and that viewer must stay.
    if (Viewer->DlgType() == stModal)
        Viewer.reset();
}

void ShowTextFile(const std::string& title, const std::string& textFile, QPoint aPos,
                  TShowDlgType dlgType, TShowDlgButtons buttons,
                  const TPrinterSettings& prtSettings, bool atEnd, unsigned codePage) {
    // The short form has no captions, search texts or filter. As the line, -1 leads ShowText to
    // the end of the text and 1 to its first line.
    ShowTextFileEx(title, textFile, "", "", "", "", "", "", "", aPos, atEnd ? -1 : 1, dlgType,
                   buttons, prtSettings, codePage);
}

} // namespace sl
