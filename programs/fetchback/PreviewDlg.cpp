/*
 * Shows the lines of a planned restore in a table that can be thinned out and searched. Each line
 * is one text: a marker character for its kind, then parts split at "|". The free functions work
 * on such lines without a window: PreviewRows picks the indexes to show, PreviewColumn makes the
 * cell texts, FindPreviewRow searches. The dialog owns the lines (FLines) and the picked indexes
 * (FRows), and the model reads both by reference. Execute sets options and lines before exec,
 * FormShow builds the rows, and each choice of directories builds them anew through ShowLines.
 */
#include "programs/fetchback/PreviewDlg.h"

#include "foundation/LangUtils.h"
#include "programs/fetchback/FileColumns.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileMask.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StyleUtils.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

namespace fetchback {

// Only the first character decides: "*" is a folder, "#" an excluded line, and whatever else, an
// empty text included, a file.
TPreviewLineKind PreviewLineKind(const TPreviewLine& line) {
    if (line.Text.starts_with('*'))
        return TPreviewLineKind::plFolder;
    if (line.Text.starts_with('#'))
        return TPreviewLineKind::plExcluded;
    return TPreviewLineKind::plFile;
}

// Gives indexes into lines in their old order, not copies. For an empty folder (0), an excluded
// line (1) and a file (2), mode 0 gives 0, 1, 2, mode 1 gives 0, 2 and mode 2 gives only 2.
std::vector<int> PreviewRows(const std::vector<TPreviewLine>& lines, int dirMode) {
    std::vector<int> rows;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const TPreviewLineKind kind = PreviewLineKind(lines[i]);
        if (dirMode >= 1 && kind == TPreviewLineKind::plExcluded)
            continue;
        // Only folder lines are judged by Count, and only a count of exactly 0 hides them.
        if (dirMode >= 2 && kind == TPreviewLineKind::plFolder && lines[i].Count == 0)
            continue;
        rows.push_back(i);
    }
    return rows;
}

namespace {

// The parts of a line after its first character, split at "|".
std::vector<std::string> Parts(const TPreviewLine& line) {
    std::vector<std::string> parts;
    // The empty text is taken apart here because substr(1) would throw on it.
    const std::string text = line.Text.empty() ? std::string() : line.Text.substr(1);
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        // With npos as its length substr takes the rest of the text, so "-a.txt|x|5 KiB" gives
        // "a.txt", "x" and "5 KiB". A text without a bar still gives one part, which PreviewName
        // relies on when it takes element 0.
        parts.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return parts;
}

} // namespace

std::string PreviewName(const TPreviewLine& line) {
    return Parts(line)[0];
}

// Column 0 is the name for each kind. Folder and excluded lines have a made-up text in column 1
// and nothing in column 2; only file lines take these columns from their own parts.
std::string PreviewColumn(const TPreviewLine& line, int column, bool exclude) {
    if (column == 0)
        return PreviewName(line);
    switch (PreviewLineKind(line)) {
    case TPreviewLineKind::plFolder:
        return column == 1 ? sl::FormatCount(sl::_("No files"), sl::_("1 file"), sl::_("%u files"),
                                             true, std::max(line.Count, 0))
                           : std::string();
    // The flag turns the wording round: the same "#" line reads "not excluded" when exclude is
    // set.
    case TPreviewLineKind::plExcluded:
        return column == 1 ? sl::_(exclude ? "not excluded" : "excluded") : std::string();
    case TPreviewLineKind::plFile:
        break;
    }
    // A file line with fewer parts than columns gets empty cells instead of an access past the
    // end.
    const std::vector<std::string> parts = Parts(line);
    return column < static_cast<int>(parts.size()) ? parts[column] : std::string();
}

// Rows and result count shown rows, not lines: the result indexes rows, which in turn indexes
// lines. A hidden line is therefore never found.
int FindPreviewRow(const std::vector<TPreviewLine>& lines, const std::vector<int>& rows,
                   const std::string& search, int start) {
    if (search.empty())
        return -1;
    // "rep" becomes "*rep*" and finds the word anywhere, while "rep*" is taken as it is and is
    // tied to the beginning.
    std::string mask = search;
    if (mask.find_first_of("*?") == std::string::npos)
        mask = "*" + mask + "*";
    try {
        const sl::TFileMask matcher(mask, true);
        // A negative start counts as 0. A start behind the last row skips the loop and gives -1,
        // as happens when "Find next" follows a hit in the last row.
        for (int row = std::max(start, 0); row < static_cast<int>(rows.size()); ++row) {
            const std::string& text = lines[rows[row]].Text;
            // Only the marker is cut off, so the parts after the name take part in the comparison
            // too.
            if (matcher.Matches(text.empty() ? text : text.substr(1)))
                return row;
        }
    } catch (const std::exception&) {
        // A search text that is no mask finds nothing.
    }
    return -1;
}

// The rows on demand: only the shown ones are ever formatted.
class TPreviewModel : public QAbstractTableModel {
public:
    // Keeps references to the dialog's vectors, so a change of the shown rows has to lie between
    // BeginReset and EndReset, or the view would go on with row numbers that no longer fit.
    TPreviewModel(QObject* parent, const std::vector<TPreviewLine>& lines,
                  const std::vector<int>& rows)
        : QAbstractTableModel(parent), FLines(lines), FRows(rows) {}
    // Execute sets these two before the dialog is shown; changing them later tells the view
    // nothing.
    bool CreatedCaption = false;
    bool Exclude = false;

    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    int rowCount(const QModelIndex& parent) const override {
        // A table has no rows below a cell, hence 0 for a valid parent.
        return parent.isValid() ? 0 : static_cast<int>(FRows.size());
    }
    int columnCount(const QModelIndex&) const override { return 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(FRows.size()))
            return {};
        const TPreviewLine& line = FLines[FRows[index.row()]];
        const TPreviewLineKind kind = PreviewLineKind(line);
        switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(PreviewColumn(line, index.column(), Exclude));
        case Qt::DecorationRole:
            if (index.column() != 0)
                return {};
            return QApplication::style()->standardIcon(
                kind == TPreviewLineKind::plFolder     ? QStyle::SP_DirIcon
                : kind == TPreviewLineKind::plExcluded ? QStyle::SP_DialogCancelButton
                                                       : QStyle::SP_FileIcon);
        case Qt::ForegroundRole:
            // The colour depends on the kind alone, so it covers all three columns of the row,
            // unlike the icon.
            if (kind == TPreviewLineKind::plFolder)
                return sl::GetStyledFontColor(QPalette::Link, QColor(0, 112, 160));
            if (kind == TPreviewLineKind::plExcluded)
                return sl::GetStyledFontColor(QPalette::BrightText, QColor(255, 0, 0));
            return {};
        case Qt::TextAlignmentRole:
            return index.column() == 2 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        default:
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal)
            return {};
        if (role == Qt::TextAlignmentRole && section == 2)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        switch (section) {
        case 0:
            return QString::fromStdString(sl::_("Name"));
        case 1:
            return QString::fromStdString(sl::_(CreatedCaption ? "Created" : "Modified"));
        default:
            return QString::fromStdString(sl::_("Size"));
        }
    }

private:
    const std::vector<TPreviewLine>& FLines;
    const std::vector<int>& FRows;
};

TShowFilePreview::TShowFilePreview(QWidget* parent) : sl::TBaseDialog(parent) {
    setWindowTitle("Backup selection preview");
    setSizeGripEnabled(true);
    auto* top = new QVBoxLayout(this);
    lblBase = new QLabel(this);
    lblBase->setProperty("notranslate", true);
    QFont bold = lblBase->font();
    bold.setBold(true);
    lblBase->setFont(bold);
    top->addWidget(lblBase);
    lvwFiles = new QTreeView(this);
    lvwFiles->setRootIsDecorated(false);
    lvwFiles->setUniformRowHeights(true);
    lvwFiles->setAlternatingRowColors(true);
    lvwFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    // The model is made while both vectors are still empty; it sees later contents through its
    // references.
    FModel = new TPreviewModel(this, FLines, FRows);
    lvwFiles->setModel(FModel);
    lvwFiles->header()->setStretchLastSection(false);
    top->addWidget(lvwFiles, 1);
    lblHinweis1 = new QLabel(this);
    lblHinweis1->setProperty("notranslate", true);
    top->addWidget(lblHinweis1);
    auto* bottom = new QHBoxLayout;
    rgDirs = new QGroupBox("Show directories", this);
    auto* dirs = new QVBoxLayout(rgDirs);
    const char* dirTexts[3] = {"All", "Only selected", "Only not empty"};
    for (int i = 0; i < 3; ++i) {
        rbDirs[i] = new QRadioButton(dirTexts[i], rgDirs);
        dirs->addWidget(rbDirs[i]);
        // The clicked signal comes from the user only, not from setChecked, so Execute can
        // preselect a button without building the rows too early. The -1 leaves out the scrolling
        // to a given row.
        connect(rbDirs[i], &QRadioButton::clicked, this, [this] {
            if (isVisible())
                ShowLines(-1);
        });
    }
    bottom->addWidget(rgDirs);
    auto* search = new QGroupBox("Search for matching file or directory", this);
    auto* searchRows = new QVBoxLayout(search);
    edFind = new QLineEdit(search);
    searchRows->addWidget(edFind);
    auto* searchButtons = new QHBoxLayout;
    btnFind = new QPushButton("Find", search);
    btnFindNext = new QPushButton("Find next", search);
    connect(btnFind, &QPushButton::clicked, this, [this] { FindClick(); });
    connect(btnFindNext, &QPushButton::clicked, this, [this] { FindNextClick(); });
    connect(edFind, &QLineEdit::returnPressed, this, [this] { FindClick(); });
    searchButtons->addWidget(btnFind);
    searchButtons->addWidget(btnFindNext);
    searchButtons->addStretch(1);
    searchRows->addLayout(searchButtons);
    searchRows->addStretch(1);
    bottom->addWidget(search, 1);
    auto* ok = new QVBoxLayout;
    ok->addStretch(1);
    OKBtn = new QPushButton("OK", this);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    ok->addWidget(OKBtn);
    bottom->addLayout(ok);
    top->addLayout(bottom);
    resize(640, 520);
    TranslateForm();
}

TShowFilePreview::~TShowFilePreview() = default;

void TShowFilePreview::Execute(const std::string& title, const std::string& base,
                               const std::string& hint, TPreviewOptions options,
                               const std::vector<TPreviewLine>& lines) {
    FExclude = options & poExclude;
    FModel->Exclude = FExclude;
    FModel->CreatedCaption = options & poShowCrTm;
    setWindowTitle(QString::fromStdString(title));
    QString shownBase = QString::fromStdString(base);
    // A base of up to 45 characters is shown whole. One of 60 is shown as "..." and its last 42
    // characters, again 45 in all, and the tooltip keeps the full text.
    lblBase->setText(shownBase.size() > 45 ? "..." + shownBase.right(42) : shownBase);
    lblBase->setToolTip(QString::fromStdString(base));
    lblHinweis1->setText(QString::fromStdString(hint));
    rgDirs->setVisible(!(options & poNoDirSel));
    // Without the choice, or with poNotEmpty, "Only not empty" is set, otherwise "Only selected".
    // The button counts even while its group is hidden, since DirMode reads it all the same.
    rbDirs[(options & (poNoDirSel | poNotEmpty)) ? 2 : 1]->setChecked(true);
    // No reset is needed here: FRows was emptied at the end of the last call, so the model has no
    // rows until FormShow builds them.
    FLines = lines;
    FFindIndex = 0;
    exec();
    // The dialog lives on after exec, so the lines, which can be many, are given up here, with the
    // model told about it.
    FModel->BeginReset();
    FLines.clear();
    FRows.clear();
    FModel->EndReset();
}

void TShowFilePreview::FormShow() {
    ShowLines(0);
    AdjustColumns();
}

int TShowFilePreview::DirMode() const {
    for (int i = 0; i < 3; ++i)
        if (rbDirs[i]->isChecked())
            return i;
    return 0;
}

// The rows are built from FLines and the chosen button. A row of 0 or more is scrolled into view,
// cut to the last one: 10 with four rows becomes 3. A negative row scrolls nowhere.
void TShowFilePreview::ShowLines(int row) {
    FModel->BeginReset();
    FRows = PreviewRows(FLines, DirMode());
    FModel->EndReset();
    // The search position is a row number of the old selection and means nothing in the new one.
    FFindIndex = 0;
    if (row >= 0 && !FRows.empty())
        lvwFiles->scrollTo(FModel->index(std::min(row, ShownRows() - 1), 0));
}

int TShowFilePreview::CurrentRow() const {
    const QModelIndex current = lvwFiles->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TShowFilePreview::FindClick() {
    FindFrom(0);
}

void TShowFilePreview::FindNextClick() {
    FindFrom(FFindIndex);
}

// A hit in row 7 sets FFindIndex to 8, where "Find next" goes on. A miss leaves the index and the
// current row alone, so the search doesn't start again at the top by itself.
void TShowFilePreview::FindFrom(int start) {
    const int row = FindPreviewRow(FLines, FRows, edFind->text().toStdString(), start);
    if (row < 0) {
        sl::InfoDialogAt(sl::TopRightPos(btnFindNext), sl::_("No more matches found!"));
        return;
    }
    const QModelIndex index = FModel->index(row, 0);
    lvwFiles->setCurrentIndex(index);
    lvwFiles->scrollTo(index);
    FFindIndex = row + 1;
}

void TShowFilePreview::resizeEvent(QResizeEvent* event) {
    sl::TBaseDialog::resizeEvent(event);
    AdjustColumns();
}

void TShowFilePreview::AdjustColumns() {
    FitNameDateSizeColumns(lvwFiles);
}

} // namespace fetchback
