/*
 * Edits a working copy of a string list in a modal window and hands it back on OK. The functions
 * at the top do the index arithmetic on a list alone; the button handlers read the selected rows,
 * pass them to one of these functions with FItems, and then rebuild the widget through Fill. Rows
 * and entries therefore correspond one to one whenever a handler starts. Execute copies the
 * caller's list in, runs the window, and releases the objects of removed entries only after OK.
 */
#include "ui/EditHistListDlg.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "ui/InpText.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace sl {

// Works from the top down, with `barrier` as the first place not yet taken by a settled block.
// With {0, 1, 3} selected, 0 and 1 equal the barrier in turn and stay, raising it to 2; entry 3
// moves to 2, and the result is {0, 1, 2}. Without the barrier, entry 1 would change places with
// entry 0 although both are selected.
std::vector<int> MoveEntriesUp(TStringList& list, std::vector<int> selected) {
    std::sort(selected.begin(), selected.end());
    int barrier = 0;
    for (int& i : selected) {
        if (i > barrier) {
            list.Move(i, i - 1);
            --i;
        }
        if (i == barrier)
            ++barrier;
    }
    return selected;
}

// Sorted from the bottom up, so the barrier starts at the last index and sinks. In a list of four
// with {1, 3} selected, 3 stays and lowers the barrier to 2, then 1 moves to 2; the result is {3,
// 2}.
std::vector<int> MoveEntriesDown(TStringList& list, std::vector<int> selected) {
    std::sort(selected.rbegin(), selected.rend());
    int barrier = list.Count() - 1;
    for (int& i : selected) {
        if (i < barrier) {
            list.Move(i, i + 1);
            ++i;
        }
        if (i == barrier)
            --barrier;
    }
    return selected;
}

int RemoveEntries(TStringList& list, TStringList& delList, std::vector<int> selected,
                  int itemIndex) {
    // Deleting from the highest index down leaves the indices still to come valid; in ascending
    // order each deletion would shift them by one.
    std::sort(selected.rbegin(), selected.rend());
    for (int i : selected) {
        delList.Add(list[i], list.Objects(i));
        list.Delete(i);
    }
    // Removing entries 3 and 4 of five with itemIndex 4 gives 2. Removing entry 0 with itemIndex 2
    // keeps 2, which now names the entry that stood at 3.
    return itemIndex >= list.Count() ? list.Count() - 1 : itemIndex;
}

// A match at `index` itself is no clash, so an entry can keep its text or change only its letter
// case.
bool CanRenameEntry(const TStringList& list, int index, std::string_view text) {
    const int found = list.IndexOf(text);
    return found < 0 || found == index;
}

TEditHistListDialog::TEditHistListDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Edit list entries");
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(10, 8, 10, 10);
    lbDesc = new QLabel(this);
    lbDesc->setProperty("notranslate", true);
    lbxStringList = new QListWidget(this);
    lbxStringList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbxStringList->setProperty("notranslate", true);
    btnEdit = new QPushButton("Edit", this);
    btnEdit->setToolTip("Edit item");
    btnDelete = new QPushButton("Remove", this);
    btnDelete->setToolTip("Remove item");
    gbxMove = new QGroupBox("Move entry", this);
    auto* move = new QHBoxLayout(gbxMove);
    UpBtn = new QToolButton(gbxMove);
    UpBtn->setArrowType(Qt::UpArrow);
    UpBtn->setToolTip("Move item up");
    DownBtn = new QToolButton(gbxMove);
    DownBtn->setArrowType(Qt::DownArrow);
    DownBtn->setToolTip("Move item down");
    move->addWidget(UpBtn);
    move->addWidget(DownBtn);
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    // A focused button with autoDefault on becomes the default button, and Enter would then press
    // it instead of OK.
    for (QPushButton* b : {btnEdit, btnDelete, CancelBtn})
        b->setAutoDefault(false);

    auto* side = new QVBoxLayout();
    side->addWidget(btnEdit);
    side->addWidget(btnDelete);
    side->addWidget(gbxMove);
    side->addStretch(1);
    side->addWidget(OKBtn);
    side->addWidget(CancelBtn);
    layout->addWidget(lbDesc, 0, 0, 1, 2);
    layout->addWidget(lbxStringList, 1, 0);
    layout->addLayout(side, 1, 1);
    layout->setColumnStretch(0, 1);

    connect(OKBtn, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { RemoveSelected(); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { EditCurrent(); });
    connect(UpBtn, &QToolButton::clicked, this, [this] { MoveUp(); });
    connect(DownBtn, &QToolButton::clicked, this, [this] { MoveDown(); });
    resize(360, 300);
    TranslateForm();
}

TEditHistListDialog::~TEditHistListDialog() = default;

// The rows come out ascending and serve directly as indices into FItems.
std::vector<int> TEditHistListDialog::SelectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < lbxStringList->count(); ++i)
        if (lbxStringList->item(i)->isSelected())
            rows.push_back(i);
    return rows;
}

// Clearing the widget loses its selection and current row, so callers pass in both. Indices out of
// range are skipped, which lets RemoveSelected pass -1 once the list is empty.
void TEditHistListDialog::Fill(const std::vector<int>& selected, int current) {
    lbxStringList->clear();
    for (int i = 0; i < FItems.Count(); ++i)
        lbxStringList->addItem(QString::fromStdString(FItems[i]));
    // NoUpdate moves the current row without selecting it; the selection comes from `selected`
    // alone.
    if (current >= 0 && current < lbxStringList->count())
        lbxStringList->setCurrentRow(current, QItemSelectionModel::NoUpdate);
    for (int i : selected)
        if (i >= 0 && i < lbxStringList->count())
            lbxStringList->item(i)->setSelected(true);
}

void TEditHistListDialog::RemoveSelected() {
    const std::vector<int> selected = SelectedRows();
    if (selected.empty())
        return;
    // The entry that becomes current is also selected, so pressing the button repeatedly removes
    // one entry after another.
    const int current = RemoveEntries(FItems, FDelList, selected, lbxStringList->currentRow());
    Fill({current}, current);
}

void TEditHistListDialog::MoveUp() {
    const std::vector<int> selected = SelectedRows();
    if (selected.empty())
        return;
    const std::vector<int> moved = MoveEntriesUp(FItems, selected);
    // The indices are ascending here, so front() is the topmost moved entry; in MoveDown they are
    // descending and it is the lowest. The check for an empty selection keeps front() valid.
    Fill(moved, moved.front());
}

void TEditHistListDialog::MoveDown() {
    const std::vector<int> selected = SelectedRows();
    if (selected.empty())
        return;
    const std::vector<int> moved = MoveEntriesDown(FItems, selected);
    Fill(moved, moved.front());
}

// The index must name an existing entry. A refused text changes neither FItems nor the widget.
bool TEditHistListDialog::RenameEntry(int index, const std::string& text) {
    if (!CanRenameEntry(FItems, index, text)) {
        ErrorDialogAt(TopLeftPos(btnEdit),
                      SafeFormat(dgettext("dialogs", "Item \"%s\" already exists!"), text));
        return false;
    }
    FItems.SetString(index, text);
    Fill({index}, index);
    return true;
}

// Acts on the current row, not on the selection, which may hold several rows.
void TEditHistListDialog::EditCurrent() {
    const int index = lbxStringList->currentRow();
    if (index < 0)
        return;
    std::string text = FItems[index];
    if (InputTextEx(BottomRightPos(btnEdit), dgettext("dialogs", "Edit item"), FDesc, false, {},
                    nullptr, false, text))
        RenameEntry(index, text);
}

// On entry `index` names the row to start on, and a value out of range selects none. The caller's
// list and `index` are written only after OK.
bool TEditHistListDialog::Execute(QPoint pos, const std::string& title, const std::string& desc,
                                  TStringList& list, bool allowDelete, bool allowEdit, int& index) {
    PlaceAtOrCenter(this, pos);
    if (!title.empty())
        setWindowTitle(QString::fromStdString(title));
    FDesc = desc;
    lbDesc->setText(QString::fromStdString(desc));
    FItems = list;
    FDelList.Clear();
    btnDelete->setVisible(allowDelete);
    btnEdit->setVisible(allowEdit);
    std::string remembered;
    // The text is kept because moving or removing entries makes the starting index stale.
    const bool remember = index >= 0 && index < FItems.Count();
    if (remember) {
        remembered = FItems[index];
        Fill({index}, index);
    } else {
        Fill({}, -1);
    }
    // Wide enough for the longest entry, up to half the screen.
    QStringList texts;
    for (const std::string& t : FItems.Texts())
        texts << QString::fromStdString(t);
    // Beside the texts: the list's frame and text margins, the buttons' column and the
    // margins and spacing of the form.
    int buttons = 0;
    for (const QWidget* w :
         std::initializer_list<const QWidget*>{btnEdit, btnDelete, gbxMove, OKBtn, CancelBtn})
        buttons = std::max(buttons, w->sizeHint().width());
    const int side = 2 * lbxStringList->frameWidth() + 12 + buttons + 10 + 10 + layout()->spacing();
    resize(std::clamp(GetMaxListWidth(texts, lbxStringList->font()) + side, width(), 960),
           height());
    lbxStringList->setFocus();
    // FreeListObjects is not called on this path: the caller's list still holds the removed
    // entries and their objects.
    if (exec() != mrOk) {
        FDelList.Clear();
        return false;
    }
    // The removed entries' objects go with them; the caller's list takes the rest.
    FreeListObjects(FDelList);
    FDelList.Clear();
    list = FItems;
    // With renaming allowed, the remembered text may no longer exist, so the current row is the
    // answer. Otherwise the entry is looked up by its unchanged text, giving a negative index if
    // it was removed. If neither case applies, `index` stays as it came.
    if (allowEdit)
        index = lbxStringList->currentRow();
    else if (remember)
        index = list.IndexOf(remembered);
    return true;
}

bool EditHistList(QPoint pos, const std::string& title, const std::string& desc, TStringList& list,
                  bool allowDelete, bool allowEdit, int& index) {
    TEditHistListDialog dialog(QApplication::activeWindow());
    return dialog.Execute(pos, title, desc, list, allowDelete, allowEdit, index);
}

bool DeleteFromHistList(QPoint pos, const std::string& title, const std::string& desc,
                        TStringList& list) {
    // No entry is marked at the start, and since renaming is off the index stays -1 and can be
    // dropped.
    int index = -1;
    return EditHistList(pos, title, desc, list, true, false, index);
}

} // namespace sl
