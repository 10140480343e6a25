#include "ui/SelectFromListDlg.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "ui/DelimitedText.h"
#include "ui/InputString.h"
#include "ui/ShowMessageDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace sl {

namespace {

// Design geometry at 96 pixels per inch.
constexpr int PanelWidth = 110, GroupWidth = 100, Margin = 8;
constexpr int BtnLeft = 8, BtnWidth = 84, BtnHeight = 25, BtnTop = 20, BtnStep = 30;
constexpr int MoveHeight = 55;

std::string Tr(std::string_view text) {
    return dgettext("dialogs", text);
}

} // namespace

TSelectListLayout SelectListLayout(const TSelectListGeometry& g) {
    const int d = g.Dist;
    TSelectListLayout l;
    int V = (g.HasDefault ? g.DefaultBottom : g.ChangeBottom) + d;
    if (g.DelAll) {
        l.DelAllTop = V;
        V += g.ButtonHeight + 2 * d;
    }
    l.EditHeight = V;
    l.MoveTop = g.EditTop + V + d;
    int H = g.EditTop + V + 2 * d;
    if (g.MoveVisible) {
        l.HintTop = l.MoveTop + g.MoveHeight + 2 * d;
        H += 2 * d + g.MoveHeight;
    } else {
        l.HintTop = l.MoveTop;
    }
    H += g.HintHeight;
    if (g.PromptVisible)
        H += 2 * d + g.PromptHeight;
    l.ClientHeight = H + 2 * g.OKHeight + 2 * d;
    return l;
}

int RowAfterRemove(int removed, int countAfter) {
    if (countAfter <= 0)
        return -1;
    return std::min(removed, countAfter - 1);
}

std::string JoinSelected(const std::vector<std::string>& entries,
                         const std::vector<bool>& selected) {
    std::string out;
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
    lbDesc->setProperty("notranslate", true);
    lbxStringList = new QListWidget(this);
    lbxStringList->setProperty("notranslate", true);

    gbxEdit = new QGroupBox("Edit items", this);
    btnInsert = new QPushButton("Add", gbxEdit);
    btnDelete = new QPushButton("Remove", gbxEdit);
    btnEdit = new QPushButton("Change", gbxEdit);
    btnDefault = new QPushButton("Default", gbxEdit);
    btnDelAll = new QPushButton("Remove all", gbxEdit);
    int top = BtnTop;
    for (QPushButton* b : {btnInsert, btnDelete, btnEdit, btnDefault, btnDelAll}) {
        b->setGeometry(BtnLeft, top, BtnWidth, BtnHeight);
        b->setAutoDefault(false);
        top += BtnStep;
    }
    gbxMove = new QGroupBox("Move item", this);
    UpBtn = new QToolButton(gbxMove);
    UpBtn->setArrowType(Qt::UpArrow);
    UpBtn->setGeometry(BtnLeft, BtnTop, 40, BtnHeight);
    DownBtn = new QToolButton(gbxMove);
    DownBtn->setArrowType(Qt::DownArrow);
    DownBtn->setGeometry(BtnLeft + 44, BtnTop, 40, BtnHeight);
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
    connect(lbxStringList, &QListWidget::itemDoubleClicked, this, [this] { EntryDoubleClicked(); });
    resize(356, 426);
    TranslateForm();
}

TSelectFromListDialog::~TSelectFromListDialog() = default;

void TSelectFromListDialog::reject() {
    done(mrCancel);
}

std::vector<std::string> TSelectFromListDialog::Entries() const {
    std::vector<std::string> out;
    for (int i = 0; i < lbxStringList->count(); ++i)
        out.push_back(lbxStringList->item(i)->text().toStdString());
    return out;
}

void TSelectFromListDialog::ArrangeRightPanel() {
    TSelectListGeometry g;
    g.Dist = dist;
    g.EditTop = Margin;
    g.ChangeBottom = btnEdit->geometry().bottom() + 1;
    g.DefaultBottom = btnDefault->geometry().bottom() + 1;
    g.ButtonHeight = btnDelAll->height();
    g.MoveHeight = MoveHeight;
    g.HintHeight = hh;
    g.PromptHeight = btnPrompt->height();
    g.OKHeight = OKBtn->height();
    g.HasDefault = !DefDelimitedText.empty();
    g.DelAll = !btnDelAll->isHidden();
    g.MoveVisible = !gbxMove->isHidden();
    g.PromptVisible = !btnPrompt->isHidden();
    const TSelectListLayout l = SelectListLayout(g);
    if (l.DelAllTop >= 0)
        btnDelAll->move(BtnLeft, l.DelAllTop);
    const int x = width() - PanelWidth;
    gbxEdit->setGeometry(x, Margin, GroupWidth, l.EditHeight);
    gbxMove->setGeometry(x, l.MoveTop, GroupWidth, MoveHeight);
    lbHint->move(x, l.HintTop);
    resize(width(), l.ClientHeight);
}

void TSelectFromListDialog::resizeEvent(QResizeEvent* event) {
    // The list fills the left; the right panel keeps to the right edge, its lower
    // buttons to the bottom, and the hint stretches between them.
    const int w = width(), h = height();
    const int x = w - PanelWidth;
    lbDesc->setGeometry(Margin, Margin, x - 2 * Margin, 16);
    lbxStringList->setGeometry(Margin, Margin + 20, x - 2 * Margin, h - 2 * Margin - 20);
    gbxEdit->move(x, gbxEdit->y());
    gbxMove->move(x, gbxMove->y());
    const int okH = OKBtn->height();
    CancelBtn->setGeometry(x, h - dist - okH, GroupWidth, okH);
    OKBtn->setGeometry(x, CancelBtn->y() - dist - okH, GroupWidth, okH);
    btnPrompt->setGeometry(x, OKBtn->y() - dist - btnPrompt->height(), GroupWidth,
                           btnPrompt->height());
    const int hintBottom = (btnPrompt->isHidden() ? OKBtn->y() : btnPrompt->y()) - dist;
    lbHint->setGeometry(x, lbHint->y(), GroupWidth, std::max(hintBottom - lbHint->y(), 0));
    if (FCols > 0)
        lbxStringList->setGridSize(QSize(std::max(lbxStringList->viewport()->width() / FCols, 1),
                                         lbxStringList->fontMetrics().height() + 2));
    TBaseDialog::resizeEvent(event);
}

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
    ArrangeRightPanel();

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
    int found = -1;
    for (int i = 0; i < lbxStringList->count() && found < 0; ++i)
        if (SameTextUtf8(lbxStringList->item(i)->text().toStdString(), text))
            found = i;
    SelectRow(found);
    lbxStringList->setFocus();

    const int result = exec();
    if (result != mrCancel) {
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
    return Execute(pos, titel, desc, hint, options, cols, convert, defaults, list, text, showCancel,
                   std::move(checkEntry)) != mrCancel;
}

bool TSelectFromListDialog::Select(QPoint pos, const std::string& titel, const std::string& desc,
                                   const std::string& hint, int cols, TTextChange convert,
                                   const std::string& defaults, std::string& listText,
                                   char delimiter, char quote) {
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

void TSelectFromListDialog::Show(QPoint pos, const std::string& titel, const std::string& desc,
                                 const std::string& hint, int cols, std::vector<std::string> list) {
    std::string text;
    Execute(pos, titel, desc, hint, 0, cols, TTextChange::tcNone, {}, list, text, false, nullptr);
}

// ---- editing ----

QPoint TSelectFromListDialog::SubDialogPos(const QWidget* button) const {
    return BottomLeftPosEx(button, QPoint(-100, 10));
}

bool TSelectFromListDialog::Accepted(const std::string& text) const {
    if (!FCheckEntry || FCheckEntry(text))
        return true;
    ErrorDialogAt(CursorPos(), SafeFormat(Tr("Invalid entry: \"%s\""), text));
    return false;
}

bool TSelectFromListDialog::Confirmed(QPoint pos, const std::string& question) const {
    return FNoConfirm || ConfirmDialogAt(pos, question, mbYes);
}

void TSelectFromListDialog::SelectRow(int row) {
    lbxStringList->clearSelection();
    if (row < 0 || row >= lbxStringList->count()) {
        lbxStringList->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
        return;
    }
    lbxStringList->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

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
    if (!item || !item->isSelected())
        return;
    std::string text = item->text().toStdString();
    if (InputSingleString(SubDialogPos(btnEdit), Tr("Edit item"), lbDesc->text().toStdString(),
                          text) &&
        Accepted(text))
        item->setText(QString::fromStdString(text));
}

void TSelectFromListDialog::EntryDoubleClicked() {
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

void TSelectFromListDialog::btnDeleteClick() {
    const QPoint pos = SubDialogPos(btnDelete);
    if (FMulti) {
        if (lbxStringList->selectedItems().isEmpty() ||
            !Confirmed(pos, Tr("Remove all selected items?")))
            return;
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
    const int row = lbxStringList->row(item);
    std::unique_ptr<QListWidgetItem>(lbxStringList->takeItem(row));
    SelectRow(RowAfterRemove(row, lbxStringList->count()));
}

void TSelectFromListDialog::btnDelAllClick() {
    if (Confirmed(SubDialogPos(btnDelAll), Tr("Clear whole list") + "?"))
        lbxStringList->clear();
}

void TSelectFromListDialog::btnDefaultClick() {
    if (!Confirmed(SubDialogPos(btnDefault), Tr("Reset to default values") + "?"))
        return;
    lbxStringList->clear();
    for (const std::string& entry : DelimitedTextToList(DefDelimitedText, ',', '"'))
        lbxStringList->addItem(QString::fromStdString(entry));
}

void TSelectFromListDialog::MoveClick(int step) {
    QListWidgetItem* item = lbxStringList->currentItem();
    if (!item || !item->isSelected())
        return;
    const int row = lbxStringList->row(item);
    const int to = row + step;
    if (to < 0 || to >= lbxStringList->count())
        return;
    lbxStringList->takeItem(row);
    lbxStringList->insertItem(to, item);
    SelectRow(to);
}

bool EditStringList(QPoint pos, const std::string& titel, const std::string& desc,
                    const std::string& hint, TSelectOptions options, int cols, TTextChange convert,
                    const std::string& defaults, std::vector<std::string>& list,
                    std::string& text) {
    TSelectFromListDialog dialog;
    return dialog.Select(pos, titel, desc, hint, options, cols, convert, defaults, list, text, true,
                         nullptr);
}

} // namespace sl
