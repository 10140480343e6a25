/*
 * Displays a monitor task's filter without letting the user change it. Fill translates the filter
 * into label texts, two plain lists, a table of file extensions and a check box; Execute calls it,
 * places the window and waits until it is closed. DirFilterLines and FileFilterLines turn a text
 * filter into list lines and need no window. The filter is only read during Fill, and the widgets
 * hold their own copies of the texts.
 */
#include "programs/sentrel/ShowFilter.h"

#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "ui/QtText.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace sentrel {

namespace {

// Both the column count of the table and the divisor that maps an extension's index to its cell;
// the two must agree.
constexpr int kExtColumns = 5;

using sl::Q;

// SplitText returns views into the text, so they are copied into strings here. The result thus
// stays valid after the text is gone, which the loop in FileFilterLines relies on if Filter()
// yields a temporary.
std::vector<std::string> SplitBar(const std::string& text) {
    const std::vector<std::string_view> parts = sl::SplitText(text, '|');
    return {parts.begin(), parts.end()};
}

void FillList(QListWidget* list, const std::vector<std::string>& lines) {
    list->clear();
    for (const std::string& line : lines)
        list->addItem(Q(line));
}

} // namespace

// The lines do not say whether the filter includes or excludes; in the window that is told by the
// label above the list.
std::vector<std::string> DirFilterLines(const sl::TTextFilter& filter) {
    if (filter.Mode() == sl::TFilterMode::fmOff)
        return {};
    return SplitBar(filter.Filter());
}

// The heading comes first and the masks follow in their order. An including filter "*.txt|*.doc"
// gives three lines: "only :", "*.txt" and "*.doc". Any mode other than include and exclude counts
// as off.
std::vector<std::string> FileFilterLines(const sl::TTextFilter& filter) {
    std::vector<std::string> lines;
    switch (filter.Mode()) {
    case sl::TFilterMode::fmInclude:
        lines.push_back(sl::SafeFormat(sl::_("only %s"), ":"));
        break;
    case sl::TFilterMode::fmExclude:
        lines.push_back(sl::SafeFormat(sl::_("all except %s"), ":"));
        break;
    default:
        return {sl::_("All files")};
    }
    // The vector is a temporary owned by this loop, so its strings can be moved out instead of
    // copied.
    for (std::string& mask : SplitBar(filter.Filter()))
        lines.push_back(std::move(mask));
    return lines;
}

TShowFilterDialog::TShowFilterDialog(QWidget* parent) : sl::TBaseDialog(parent) {
    setObjectName("ShowFilterDialog");
    setWindowTitle(Q(sl::_("Selection for subdirectories and files")));
    auto* rows = new QVBoxLayout(this);
    gbSubDirs = new QGroupBox(Q(sl::_("Monitor all subdirectories")), this);
    auto* sub = new QGridLayout(gbSubDirs);
    laSubDirs = new QLabel(gbSubDirs);
    lbSubDirs = new QListWidget(gbSubDirs);
    laDirFilt = new QLabel(gbSubDirs);
    lbDirFilt = new QListWidget(gbSubDirs);
    sub->addWidget(laSubDirs, 0, 0);
    sub->addWidget(laDirFilt, 0, 1);
    sub->addWidget(lbSubDirs, 1, 0);
    sub->addWidget(lbDirFilt, 1, 1);
    rows->addWidget(gbSubDirs, 1);
    gbFiles = new QGroupBox(Q(sl::_("Monitor all files")), this);
    auto* files = new QGridLayout(gbFiles);
    laFileExt = new QLabel(gbFiles);
    lbFileExt = new QTableWidget(0, kExtColumns, gbFiles);
    lbFileExt->horizontalHeader()->hide();
    lbFileExt->verticalHeader()->hide();
    // Follows the font, so the rows stay compact and still fit the text at larger font sizes.
    lbFileExt->verticalHeader()->setDefaultSectionSize(lbFileExt->fontMetrics().height() + 6);
    lbFileExt->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    lbFileExt->setShowGrid(false);
    lbFileExt->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lbFileExt->setSelectionMode(QAbstractItemView::SingleSelection);
    cbRegEx = new QCheckBox(Q(sl::_("Use filter as regular expression")), gbFiles);
    // Ticked and disabled for good: the box is an indicator, not an input. Fill shows or hides it
    // and never changes the tick.
    cbRegEx->setChecked(true);
    cbRegEx->setEnabled(false);
    lbFileFilt = new QListWidget(gbFiles);
    files->addWidget(laFileExt, 0, 0);
    files->addWidget(cbRegEx, 0, 1);
    files->addWidget(lbFileExt, 1, 0);
    files->addWidget(lbFileFilt, 1, 1);
    files->setColumnStretch(0, 3);
    files->setColumnStretch(1, 2);
    rows->addWidget(gbFiles, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btClose = new QPushButton(Q(sl::_("Close")), this);
    btClose->setDefault(true);
    connect(btClose, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(btClose);
    rows->addLayout(buttons);
    for (QWidget* list : {static_cast<QWidget*>(lbSubDirs), static_cast<QWidget*>(lbDirFilt),
                          static_cast<QWidget*>(lbFileExt), static_cast<QWidget*>(lbFileFilt)})
        list->setMinimumHeight(90);
    resize(560, 420);
}

// Can be called again for another filter, as every list is emptied before it is filled.
// IncludeSubDirs chooses the wording for both the folder list and the folder filter, while
// IncludeExts does so for the extensions alone.
void TShowFilterDialog::Fill(const TMonFilter& filter) {
    const bool subIn = filter.IncludeSubDirs;
    laSubDirs->setText(
        Q(subIn ? sl::_("included in this list") : sl::_("not included in this list")));
    laDirFilt->setText(Q(subIn ? sl::_("matching these filter conditions")
                               : sl::_("not matching these filter conditions")));
    std::vector<std::string> subDirs;
    for (size_t i = 0; i < filter.SubDirList.Count(); ++i)
        subDirs.push_back(filter.SubDirList[i]);
    FillList(lbSubDirs, subDirs);
    FillList(lbDirFilt, DirFilterLines(filter.SubDirFilter));
    laFileExt->setText(Q(filter.IncludeExts ? sl::_("matching these file types")
                                            : sl::_("not matching these file types")));
    const size_t count = filter.ExtList.Count();
    // Without this, old entries could remain in the last row when the new list fills it only in
    // part.
    lbFileExt->clearContents();
    // Rounds up to whole rows: 11 extensions give (11 + 4) / 5 = 3 rows, 10 give 2 and none gives
    // 0.
    lbFileExt->setRowCount(static_cast<int>((count + kExtColumns - 1) / kExtColumns));
    // Fills row by row, so index 7 lands in row 1, column 2. The table takes ownership of each
    // item.
    for (size_t i = 0; i < count; ++i)
        lbFileExt->setItem(static_cast<int>(i / kExtColumns), static_cast<int>(i % kExtColumns),
                           new QTableWidgetItem(Q(filter.ExtList[i])));
    // A filter that is off may still be marked as a regular expression; the box stays hidden then,
    // since the list only says "All files".
    cbRegEx->setVisible(filter.FileFilter.Regular() &&
                        filter.FileFilter.Mode() != sl::TFilterMode::fmOff);
    FillList(lbFileFilt, FileFilterLines(filter.FileFilter));
}

void TShowFilterDialog::Execute(const TMonFilter& filter) {
    Fill(filter);
    SetPosition(sl::DefaultPos);
    exec();
}

} // namespace sentrel
