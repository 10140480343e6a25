/*
 * Shows a modal list from which one or more entries are picked and, depending on the options,
 * edited in place. The overloads of Select, together with Show and EditStringList, end in Execute,
 * which loads the caller's entries into the list widget, runs the dialog and copies the outcome
 * back unless it was cancelled. Until then the button handlers change nothing but the widget, so
 * Cancel discards their edits. Execute also sets the fields the handlers read (FEdit, FMulti,
 * FNoConfirm, FCheckEntry, DefDelimitedText), so it has to run before they can work. The free
 * functions at the top do the arithmetic and joining without a widget.
 */
#include "ui/SelectFromListDlg.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "ui/DelimitedText.h"
#include "ui/InputString.h"
#include "ui/ShowMessageDlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace sl {

namespace {

// Design width of the right panel's groups and buttons at 96 pixels per inch.
constexpr int GroupWidth = 100, Margin = 8;

// Looks a text up in the "dialogs" domain. Questions and titles put together while the dialog runs
// need this, because the constructor's TranslateForm call comes before they exist.
std::string Tr(std::string_view text) {
    return dgettext("dialogs", text);
}

} // namespace

// Stacks the right panel from top to bottom and derives the client height. With Dist 5, EditTop 8,
// ChangeBottom 100, "Remove all" 25 high, a move group of 50, a hint of 60, no prompt and OKHeight
// 25, it gives DelAllTop 105, EditHeight 140, MoveTop 153, HintTop 213 and ClientHeight 338.
TSelectListLayout SelectListLayout(const TSelectListGeometry& g) {
    const int d = g.Dist;
    TSelectListLayout l;
    // V is measured inside the edit group. The last button shown above "Remove all" sets it, which
    // is "Default" when there is one and otherwise "Change".
    int V = (g.HasDefault ? g.DefaultBottom : g.ChangeBottom) + d;
    if (g.DelAll) {
        l.DelAllTop = V;
        V += g.ButtonHeight + 2 * d;
    }
    l.EditHeight = V;
    l.MoveTop = g.EditTop + V + d;
    // H is measured from the top of the panel, so it adds EditTop to the group's height. Each
    // block that is shown then adds its own height and a gap of two spacings.
    int H = g.EditTop + V + 2 * d;
    if (g.MoveVisible) {
        l.HintTop = l.MoveTop + g.MoveHeight + 2 * d;
        H += 2 * d + g.MoveHeight;
    } else {
        // Without the move group the hint takes its place, so MoveTop is still filled in but
        // stands for no visible group.
        l.HintTop = l.MoveTop;
    }
    H += g.HintHeight;
    if (g.PromptVisible)
        H += 2 * d + g.PromptHeight;
    // Two button heights, for OK and Cancel, and one more double spacing close the panel.
    l.ClientHeight = H + 2 * g.OKHeight + 2 * d;
    return l;
}

// Removing row 2 of three entries leaves two, so min(2, 1) selects row 1. Removing row 0 of three
// keeps row 0, which now holds the former second entry.
int RowAfterRemove(int removed, int countAfter) {
    if (countAfter <= 0)
        return -1;
    return std::min(removed, countAfter - 1);
}

// The vectors are read in parallel and the shorter one ends the loop, so a missing flag counts as
// not selected.
std::string JoinSelected(const std::vector<std::string>& entries,
                         const std::vector<bool>& selected) {
    std::string out;
    // A flag rather than a test for an empty result, because a selected entry may itself be empty:
    // "" and "b" give "|b", not "b".
    bool first = true;
    for (size_t i = 0; i < entries.size() && i < selected.size(); ++i) {
        if (!selected[i])
            continue;
        if (!first)
            out += '|';
        out += entries[i];
        first = false;
    }
    return out;
}

// ---- the dialog ----

TSelectFromListDialog::TSelectFromListDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Select item from list");
    lbDesc = new QLabel(this);
    // Marked because the label shows the caller's text, not one of the dialog's own. The list and
    // the hint are marked for the same reason.
    lbDesc->setProperty("notranslate", true);
    lbxStringList = new QListWidget(this);
    lbxStringList->setProperty("notranslate", true);

    gbxEdit = new QGroupBox("Edit items", this);
    auto* edit = new QVBoxLayout(gbxEdit);
    btnInsert = new QPushButton("Add", gbxEdit);
    btnDelete = new QPushButton("Remove", gbxEdit);
    btnEdit = new QPushButton("Change", gbxEdit);
    btnDefault = new QPushButton("Default", gbxEdit);
    btnDelAll = new QPushButton("Remove all", gbxEdit);
    // Qt lets a focused auto-default button take over the Enter key. Switching that off here and
    // for the answering buttons leaves Enter with OK, the explicit default.
    for (QPushButton* b : {btnInsert, btnDelete, btnEdit, btnDefault, btnDelAll}) {
        b->setAutoDefault(false);
        edit->addWidget(b);
    }
    // "Remove all" stands apart from the buttons that act on one entry.
    edit->insertSpacing(4, dist);
    gbxMove = new QGroupBox("Move item", this);
    auto* move = new QHBoxLayout(gbxMove);
    UpBtn = new QToolButton(gbxMove);
    UpBtn->setArrowType(Qt::UpArrow);
    DownBtn = new QToolButton(gbxMove);
    DownBtn->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {UpBtn, DownBtn}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        move->addWidget(b);
    }
    lbHint = new QLabel(this);
    lbHint->setWordWrap(true);
    lbHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbHint->setProperty("notranslate", true);
    btnPrompt = new QPushButton("Prompt", this);
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    for (QPushButton* b : {btnPrompt, OKBtn, CancelBtn})
        b->setAutoDefault(false);

    // The list fills the left; the right panel holds the groups at its top, the hint
    // below them and the answering buttons at its bottom.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Margin, Margin, Margin, Margin);
    auto* left = new QVBoxLayout;
    left->addWidget(lbDesc);
    left->addWidget(lbxStringList, 1);
    layout->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(dist);
    for (QWidget* w : std::initializer_list<QWidget*>{gbxEdit, gbxMove, lbHint})
        right->addWidget(w);
    right->addStretch(1);
    for (QWidget* w : {btnPrompt, OKBtn, CancelBtn})
        right->addWidget(w);
    auto* panel = new QWidget(this);
    panel->setLayout(right);
    right->setContentsMargins(0, 0, 0, 0);
    panel->setMinimumWidth(GroupWidth);
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(panel);
    for (QWidget* w :
         std::initializer_list<QWidget*>{gbxEdit, gbxMove, lbHint, btnPrompt, OKBtn, CancelBtn})
        w->setParent(panel);

    connect(btnInsert, &QPushButton::clicked, this, [this] { btnInsertClick(); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnDelAll, &QPushButton::clicked, this, [this] { btnDelAllClick(); });
    connect(btnDefault, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
    connect(UpBtn, &QToolButton::clicked, this, [this] { MoveClick(-1); });
    connect(DownBtn, &QToolButton::clicked, this, [this] { MoveClick(1); });
    connect(btnPrompt, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // What a double-click means depends on the options of the running call, so the handler decides
    // between accepting and editing.
    connect(lbxStringList, &QListWidget::itemDoubleClicked, this, [this] { EntryDoubleClicked(); });
    resize(356, 426);
    TranslateForm();
}

TSelectFromListDialog::~TSelectFromListDialog() = default;

// QDialog calls this for Escape and for the window's close button. Its own version would end with
// QDialog's Rejected code, whereas Execute compares the result with mrCancel.
void TSelectFromListDialog::reject() {
    done(mrCancel);
}

// Copies the texts in row order, so index i of the result belongs to row i. Execute relies on that
// when it pairs the entries with the selection flags.
std::vector<std::string> TSelectFromListDialog::Entries() const {
    std::vector<std::string> out;
    for (int i = 0; i < lbxStringList->count(); ++i)
        out.push_back(lbxStringList->item(i)->text().toStdString());
    return out;
}

// In column mode the grid follows the width of the list: a viewport of 300 pixels and 3 columns
// give cells 100 wide. The lower bound of 1 keeps the cell width from becoming 0 in a very narrow
// list.
void TSelectFromListDialog::resizeEvent(QResizeEvent* event) {
    if (FCols > 0)
        lbxStringList->setGridSize(QSize(std::max(lbxStringList->viewport()->width() / FCols, 1),
                                         lbxStringList->fontMetrics().height() + 2));
    TBaseDialog::resizeEvent(event);
}

// Sets up the widgets for one call, runs the dialog and returns its modal result. On mrCancel both
// list and text stay as the caller passed them. Any other result, including mrYes from the Prompt
// button, writes text, and writes list when soEdit is set.
int TSelectFromListDialog::Execute(QPoint pos, const std::string& titel, const std::string& desc,
                                   const std::string& hint, TSelectOptions options, int cols,
                                   TTextChange convert, const std::string& defaults,
                                   std::vector<std::string>& list, std::string& text,
                                   bool showCancel, TCheckEntry checkEntry) {
    SetFormPosition(this, pos, false);
    setWindowTitle(QString::fromStdString(titel));
    CancelBtn->setVisible(showCancel);
    FCheckEntry = std::move(checkEntry);
    lbDesc->setText(QString::fromStdString(desc));
    lbHint->setText(QString::fromStdString(hint));
    // A hint with text can be reached by keyboard; an empty one is left out of the tab order.
    lbHint->setFocusPolicy(hint.empty() ? Qt::NoFocus : Qt::StrongFocus);

    FEdit = options & soEdit;
    FMulti = options & soMulti;
    FNoConfirm = options & soNoConfirm;
    btnPrompt->setVisible(options & soPrompt);
    gbxEdit->setVisible(FEdit);
    gbxMove->setVisible(options & soOrder);
    btnDefault->setVisible(!defaults.empty());
    btnDelAll->setVisible(options & soDelAll);
    DefDelimitedText = defaults;
    // The visibilities set above change what the panel needs. Activating the layout brings the
    // minimum size hint up to date before the dialog is enlarged to it; a dialog that is already
    // larger keeps its size.
    layout()->activate();
    resize(std::max(width(), minimumSizeHint().width()),
           std::max(height(), minimumSizeHint().height()));

    lbxStringList->setToolTip(QString::fromStdString(desc));
    lbxStringList->clear();
    for (const std::string& entry : list)
        lbxStringList->addItem(QString::fromStdString(entry));
    FCols = cols;
    if (cols > 0) {
        lbxStringList->setFlow(QListView::TopToBottom);
        lbxStringList->setWrapping(true);
    }
    lbxStringList->setSelectionMode(FMulti ? QAbstractItemView::ExtendedSelection
                                           : QAbstractItemView::SingleSelection);
    // Looks for the first entry that matches the incoming text as a whole. When none does, found
    // stays -1 and SelectRow leaves the list without a selection.
    int found = -1;
    for (int i = 0; i < lbxStringList->count() && found < 0; ++i)
        if (SameTextUtf8(lbxStringList->item(i)->text().toStdString(), text))
            found = i;
    SelectRow(found);
    lbxStringList->setFocus();

    const int result = exec();
    if (result != mrCancel) {
        // The case is changed in the items themselves before Entries reads them, so the returned
        // list and the returned text agree.
        if (convert != TTextChange::tcNone)
            for (int i = 0; i < lbxStringList->count(); ++i) {
                QListWidgetItem* item = lbxStringList->item(i);
                item->setText(
                    QString::fromStdString(ChangeTextCase(item->text().toStdString(), convert)));
            }
        const std::vector<std::string> entries = Entries();
        if (FEdit)
            list = entries;
        std::vector<bool> selected(entries.size());
        for (int i = 0; i < lbxStringList->count(); ++i)
            selected[size_t(i)] = lbxStringList->item(i)->isSelected();
        // Multiple selection returns the entries joined by "|", single selection the one selected
        // entry. Both give an empty string when nothing is selected.
        if (FMulti) {
            text = JoinSelected(entries, selected);
        } else {
            const auto at = std::find(selected.begin(), selected.end(), true);
            text = at == selected.end() ? std::string() : entries[size_t(at - selected.begin())];
        }
    }
    return result;
}

bool TSelectFromListDialog::Select(QPoint pos, const std::string& titel, const std::string& desc,
                                   const std::string& hint, TSelectOptions options, int cols,
                                   TTextChange convert, const std::string& defaults,
                                   std::vector<std::string>& list, std::string& text,
                                   bool showCancel, TCheckEntry checkEntry) {
    // mrOk and mrYes both count as true here. A caller that must tell them apart needs Execute or
    // the overload with prompt.
    return Execute(pos, titel, desc, hint, options, cols, convert, defaults, list, text, showCancel,
                   std::move(checkEntry)) != mrCancel;
}

bool TSelectFromListDialog::Select(QPoint pos, const std::string& titel, const std::string& desc,
                                   const std::string& hint, int cols, TTextChange convert,
                                   const std::string& defaults, std::string& listText,
                                   char delimiter, char quote) {
    // The options passed below are 0, so the dialog offers no editing, ordering or multiple
    // selection for this list.
    std::vector<std::string> list =
        SortedUniqueList(DelimitedTextToList(listText, delimiter, quote));
    std::string text;
    const bool ok =
        Select(pos, titel, desc, hint, 0, cols, convert, defaults, list, text, true, nullptr);
    listText = ListToDelimitedText(list, delimiter, quote);
    return ok;
}

int TSelectFromListDialog::Select(QPoint pos, const std::string& titel, const std::string& desc,
                                  const std::string& hint, bool prompt,
                                  std::vector<std::string>& list, std::string& text) {
    return Execute(pos, titel, desc, hint, prompt ? TSelectOptions(soPrompt) : 0u, 0,
                   TTextChange::tcNone, {}, list, text, true, nullptr);
}

// The list is taken by value and Cancel is hidden. The modal result and the selected text are
// dropped, as nothing is being asked.
void TSelectFromListDialog::Show(QPoint pos, const std::string& titel, const std::string& desc,
                                 const std::string& hint, int cols, std::vector<std::string> list) {
    std::string text;
    Execute(pos, titel, desc, hint, 0, cols, TTextChange::tcNone, {}, list, text, false, nullptr);
}

// ---- editing ----

QPoint TSelectFromListDialog::SubDialogPos(const QWidget* button) const {
    return BottomLeftPosEx(button, QPoint(-100, 10));
}

// Without a check function every text passes. Otherwise a refused text is reported at the mouse
// pointer and the callers leave the list as it was.
bool TSelectFromListDialog::Accepted(const std::string& text) const {
    if (!FCheckEntry || FCheckEntry(text))
        return true;
    ErrorDialogAt(CursorPos(), SafeFormat(Tr("Invalid entry: \"%s\""), text));
    return false;
}

bool TSelectFromListDialog::Confirmed(QPoint pos, const std::string& question) const {
    // With soNoConfirm the question is skipped, because the left operand already decides the
    // result.
    return FNoConfirm || ConfirmDialogAt(pos, question, mbYes);
}

// Sets the current row and the selection together. Qt keeps them apart, and the handlers for
// Change, Remove and the arrows act on an entry only when it is both current and selected.
void TSelectFromListDialog::SelectRow(int row) {
    lbxStringList->clearSelection();
    if (row < 0 || row >= lbxStringList->count()) {
        // A row outside the list, such as the -1 of RowAfterRemove for an emptied list, ends with
        // no current entry.
        lbxStringList->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
        return;
    }
    lbxStringList->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

// Cancelling the input or failing the check adds nothing. An accepted text goes to the end of the
// list and becomes the selection, and a text that is already listed gets no special treatment.
void TSelectFromListDialog::btnInsertClick() {
    std::string text;
    if (!InputSingleString(SubDialogPos(btnInsert), Tr("Add item"), lbDesc->text().toStdString(),
                           text))
        return;
    if (!Accepted(text))
        return;
    lbxStringList->addItem(QString::fromStdString(text));
    SelectRow(lbxStringList->count() - 1);
}

void TSelectFromListDialog::btnEditClick() {
    QListWidgetItem* item = lbxStringList->currentItem();
    // The current entry may be unselected, for instance after a Ctrl+click in multiple selection,
    // and then there is nothing visible to change.
    if (!item || !item->isSelected())
        return;
    std::string text = item->text().toStdString();
    if (InputSingleString(SubDialogPos(btnEdit), Tr("Edit item"), lbDesc->text().toStdString(),
                          text) &&
        Accepted(text))
        item->setText(QString::fromStdString(text));
}

void TSelectFromListDialog::EntryDoubleClicked() {
    // In a list that cannot be edited a double-click picks the entry and closes the dialog like
    // OK.
    if (!FEdit) {
        done(mrOk);
        return;
    }
    QListWidgetItem* item = lbxStringList->currentItem();
    if (!item)
        return;
    std::string text = item->text().toStdString();
    // The same check as Change: a double-click is no way round it.
    if (InputSingleString(CursorPosEx(QPoint(-20, 20)), Tr("Edit item"),
                          lbDesc->text().toStdString(), text) &&
        Accepted(text))
        item->setText(QString::fromStdString(text));
}

// With multiple selection one question covers all selected entries. With single selection the
// question names the entry, and the selection then moves to a neighbour.
void TSelectFromListDialog::btnDeleteClick() {
    const QPoint pos = SubDialogPos(btnDelete);
    if (FMulti) {
        if (lbxStringList->selectedItems().isEmpty() ||
            !Confirmed(pos, Tr("Remove all selected items?")))
            return;
        // Runs backwards because taking a row moves the later ones up. Going forwards with rows 1
        // and 2 selected, row 2 would slip to 1 and be passed over.
        for (int i = lbxStringList->count() - 1; i >= 0; --i)
            if (lbxStringList->item(i)->isSelected())
                std::unique_ptr<QListWidgetItem>(lbxStringList->takeItem(i)); // taken: ours to free
        return;
    }
    QListWidgetItem* item = lbxStringList->currentItem();
    if (!item || !item->isSelected())
        return;
    if (!Confirmed(pos, SafeFormat(Tr("Remove item: \"%s\"?"), item->text().toStdString())))
        return;
    // The row is read while the item is still in the list, since the next statement destroys it.
    const int row = lbxStringList->row(item);
    std::unique_ptr<QListWidgetItem>(lbxStringList->takeItem(row));
    SelectRow(RowAfterRemove(row, lbxStringList->count()));
}

// Empties the widget. The caller's list follows when Execute copies the entries back, so a later
// Cancel still keeps it.
void TSelectFromListDialog::btnDelAllClick() {
    if (Confirmed(SubDialogPos(btnDelAll), Tr("Clear whole list") + "?"))
        lbxStringList->clear();
}

void TSelectFromListDialog::btnDefaultClick() {
    if (!Confirmed(SubDialogPos(btnDefault), Tr("Reset to default values") + "?"))
        return;
    lbxStringList->clear();
    // The defaults are comma-separated with double quotes, so a default that contains a comma has
    // to be quoted. They replace the entries and leave nothing selected.
    for (const std::string& entry : DelimitedTextToList(DefDelimitedText, ',', '"'))
        lbxStringList->addItem(QString::fromStdString(entry));
}

// The step is -1 for up and 1 for down. At either end of the list the move is ignored.
void TSelectFromListDialog::MoveClick(int step) {
    QListWidgetItem* item = lbxStringList->currentItem();
    if (!item || !item->isSelected())
        return;
    const int row = lbxStringList->row(item);
    const int to = row + step;
    if (to < 0 || to >= lbxStringList->count())
        return;
    // Taking the item hands it over without deleting it, and inserting gives it back to the list.
    // The index needs no correction: in a list of four, row 1 is taken and inserted at 2, which is
    // its final row.
    lbxStringList->takeItem(row);
    lbxStringList->insertItem(to, item);
    // The item lost its selection when it was taken. Selecting it again lets repeated clicks move
    // the same entry further.
    SelectRow(to);
}

bool EditStringList(QPoint pos, const std::string& titel, const std::string& desc,
                    const std::string& hint, TSelectOptions options, int cols, TTextChange convert,
                    const std::string& defaults, std::vector<std::string>& list,
                    std::string& text) {
    // A new dialog for each call, so no options or entries carry over. Cancel is shown and the
    // entries are not checked.
    TSelectFromListDialog dialog;
    return dialog.Select(pos, titel, desc, hint, options, cols, convert, defaults, list, text, true,
                         nullptr);
}

} // namespace sl
