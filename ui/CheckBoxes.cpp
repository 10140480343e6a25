/*
 * Keeps a list of "Long|Short" texts with a check flag for each and shows it as a combo box whose
 * face names the checked items; the check group box is independent of both. TCheckItems holds the
 * state: the combo box changes its flags first, then Changed() copies them to the list's model and
 * repaints. Clicks and Space in the open list enter through eventFilter and take the same way.
 * Texts and count are worked out in Recalc(), which may also check the default item, so Changed()
 * puts it off while the list is open.
 */
#include "ui/CheckBoxes.h"

#include "ui/StyleUtils.h"
#include "ui/WinUtils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace sl {

// ---- texts and states ----

std::string LongName(std::string_view item) {
    return std::string(item.substr(0, item.find('|')));
}

// The first bar divides: "A|B|C" has the short name "B|C", and "Red|" an empty one.
std::string ShortName(std::string_view item) {
    const size_t bar = item.find('|');
    return std::string(bar == std::string_view::npos ? item : item.substr(bar + 1));
}

int TCheckItems::Add(std::string value, bool checked) {
    FItems.push_back(std::move(value));
    FChecked.push_back(checked);
    FCalcText = true;
    return Count() - 1;
}

// The default index stays and applies to the items added next.
void TCheckItems::Clear() {
    FItems.clear();
    FChecked.clear();
    FCheckedCount = 0;
    FCalcText = true;
}

bool TCheckItems::IsChecked(int index) const {
    return index >= 0 && index < Count() && FChecked[index];
}

bool TCheckItems::SetChecked(int index, bool checked) {
    if (index < 0 || index >= Count())
        return false;
    FChecked[index] = checked;
    FCalcText = true;
    return true;
}

void TCheckItems::CheckAll(bool checked) {
    std::fill(FChecked.begin(), FChecked.end(), checked);
    FCalcText = true;
}

// The old default is unchecked even if the user had checked it; otherwise it would count as a
// choice and keep the new default from stepping in. The new one is checked later, in Recalc():
// with default 0 checked alone, a change to 2 clears item 0 and the next Recalc() checks item 2.
void TCheckItems::SetDefaultIndex(int index) {
    if (index == FDefaultIndex)
        return;
    if (FDefaultIndex >= 0 && FDefaultIndex < Count())
        FChecked[FDefaultIndex] = false;
    FDefaultIndex = index;
    FCheckedCount = 0;
    FCalcText = true;
}

// Writes to the flags as well as the texts, which is why the reading methods that call it are not
// const. Three items, none checked, default 1: item 1 becomes checked, the count is 1 and the text
// is its short name. With a default of -1 or past the end, nothing gets checked.
void TCheckItems::Recalc() {
    // The default item stands in when the user left nothing checked.
    if (std::count(FChecked.begin(), FChecked.end(), true) == 0 && FDefaultIndex >= 0 &&
        FDefaultIndex < Count())
        FChecked[FDefaultIndex] = true;
    FCheckedCount = static_cast<int>(std::count(FChecked.begin(), FChecked.end(), true));
    FShortText.clear();
    for (const std::string& name : CheckedNames(false))
        FShortText += (FShortText.empty() ? "" : ",") + name;
    FCalcText = false;
}

int TCheckItems::CheckedCount() {
    if (FCalcText)
        Recalc();
    return FCheckedCount;
}

const std::string& TCheckItems::ShortText() {
    if (FCalcText)
        Recalc();
    return FShortText;
}

std::string TCheckItems::HintText(std::string_view prefix) {
    if (FCalcText)
        Recalc();
    std::string hint(prefix);
    bool first = true;
    for (const std::string& name : CheckedNames(true)) {
        hint += (first ? "" : ",") + name;
        first = false;
    }
    return hint;
}

std::vector<std::string> TCheckItems::CheckedNames(bool longNames) const {
    std::vector<std::string> names;
    for (int i = 0; i < Count(); ++i)
        if (FChecked[i])
            names.push_back(longNames ? LongName(FItems[i]) : ShortName(FItems[i]));
    return names;
}

// Reads the flags as they are, without Recalc(), so a default item not yet put in is missing.
// Items 0 and 2 give 1 + 4 = 5. The limit of 32 keeps the shift inside the width of the mask.
uint32_t TCheckItems::Selected() const {
    uint32_t mask = 0;
    for (int i = 0; i < std::min(Count(), 32); ++i)
        if (FChecked[i])
            mask |= uint32_t(1) << i;
    return mask;
}

void TCheckItems::SetSelected(uint32_t mask) {
    for (int i = 0; i < std::min(Count(), 32); ++i)
        FChecked[i] = (mask >> i) & 1;
    FCalcText = true;
}

TByteSet TCheckItems::SelectedIndexes() const {
    TByteSet set;
    for (int i = 0; i < std::min(Count(), 256); ++i)
        set[i] = FChecked[i];
    return set;
}

// Bits past the last item take part in the comparison but are not stored: with three items, a set
// holding 7 differs from the current one and counts as a change.
bool TCheckItems::SetSelectedIndexes(const TByteSet& set) {
    if (set == SelectedIndexes())
        return false;
    for (int i = 0; i < std::min(Count(), 256); ++i)
        FChecked[i] = set[i];
    FCalcText = true;
    return true;
}

// ---- the check combo box ----

TCheckComboBox::TCheckComboBox(QWidget* parent) : QComboBox(parent) {
    // The list draws check boxes beside the long names, whatever the style's own menu look,
    // with room between the rows and from the list's frame.
    SetCellPadding(view(), 4, 3);
    FColorNotFocus = QApplication::palette().color(QPalette::ToolTipBase);
    // Mouse events arrive at the viewport, key events at the view itself, so both are watched. A
    // view put in later with setView() would have neither filter.
    view()->viewport()->installEventFilter(this);
    view()->installEventFilter(this);
    setAttribute(Qt::WA_AlwaysShowToolTips);
}

TCheckComboBox::~TCheckComboBox() = default;

// Does nothing for a model that is not a QStandardItemModel. Equal states are not written again,
// which spares the list needless change signals.
void TCheckComboBox::SyncItem(int index) {
    auto* standard = qobject_cast<QStandardItemModel*>(model());
    if (!standard || index < 0 || index >= count())
        return;
    QStandardItem* item = standard->item(index);
    const Qt::CheckState state = FItems.IsChecked(index) ? Qt::Checked : Qt::Unchecked;
    if (item->checkState() != state)
        item->setCheckState(state);
}

void TCheckComboBox::Changed() {
    // The default item is checked only once the list is closed: while it is open the user
    // may pass through a state with nothing checked.
    if (!FPopupOpen) {
        FItems.Recalc();
        setToolTip(QString::fromStdString(FItems.HintText(FHintPrefix)));
    }
    // Comes after Recalc(), which may have checked the default item. All rows are compared, since
    // one call can change several flags.
    for (int i = 0; i < count(); ++i)
        SyncItem(i);
    update();
}

// The text goes into FItems and the list in the same order, so that a row number of the list is
// also the index in FItems.
int TCheckComboBox::AddChecked(const std::string& value, bool checked) {
    const int index = FItems.Add(value, checked);
    addItem(QString::fromStdString(LongName(value)));
    auto* standard = qobject_cast<QStandardItemModel*>(model());
    if (standard) {
        QStandardItem* item = standard->item(index);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        // Set in either state, so that every item shows its box and the names line up.
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    Changed();
    return index;
}

void TCheckComboBox::AddItems(const std::vector<std::string>& values) {
    for (const std::string& value : values)
        AddChecked(value, false);
}

void TCheckComboBox::ClearItems() {
    FItems.Clear();
    clear();
    Changed();
}

// OnCheckClick comes after Changed(), so the handler sees the resulting state, and it also comes
// when the program makes the call. With the list closed, unchecking a default item that was the
// last one checked brings it straight back.
void TCheckComboBox::SetChecked(int index, bool checked) {
    if (!FItems.SetChecked(index, checked))
        return;
    Changed();
    if (OnCheckClick)
        OnCheckClick(index);
}

void TCheckComboBox::CheckAll(bool checked) {
    FItems.CheckAll(checked);
    Changed();
}

void TCheckComboBox::SetSelected(uint32_t mask) {
    FItems.SetSelected(mask);
    Changed();
}

void TCheckComboBox::SetSelectedIndexes(const TByteSet& set) {
    if (FItems.SetSelectedIndexes(set))
        Changed();
}

void TCheckComboBox::SetDefaultIndex(int index) {
    if (index == FItems.DefaultIndex())
        return;
    FItems.SetDefaultIndex(index);
    Changed();
}

void TCheckComboBox::SetCaption(const std::string& text) {
    if (text == FFixedText)
        return;
    FFixedText = text;
    Changed();
}

void TCheckComboBox::SetHintPrefix(const std::string& text) {
    if (text == FHintPrefix)
        return;
    FHintPrefix = text;
    Changed();
}

void TCheckComboBox::SetColorFocus(const QColor& color) {
    FColorFocus = color;
    update();
}

void TCheckComboBox::SetColorNotFocus(const QColor& color) {
    FColorNotFocus = color;
    update();
}

std::string TCheckComboBox::FaceText() {
    if (!FFixedText.empty())
        return FFixedText;
    return FPopupOpen ? [this] {
        // The names as they stand, without putting the default in while the list is open.
        std::string text;
        for (int i = 0; i < FItems.Count(); ++i)
            if (FItems.IsChecked(i))
                text += (text.empty() ? "" : ",") + ShortName(FItems.Item(i));
        return text;
    }()
                      : FItems.ShortText();
}

void TCheckComboBox::showPopup() {
    // Set before the list opens, so that whatever is painted or changed meanwhile already counts
    // as open.
    FPopupOpen = true;
    QComboBox::showPopup();
}

void TCheckComboBox::hidePopup() {
    QComboBox::hidePopup();
    // Cleared before Changed(), which would otherwise skip Recalc() and leave the default item
    // out.
    FPopupOpen = false;
    FItems.Invalidate();
    Changed();
}

void TCheckComboBox::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // The current item is the row last used, not what is checked, so its text and icon are taken
    // out and FaceText() is drawn instead.
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    // The face: the focus or rest colour of the system's look, the style's own colours
    // under a chosen style, so that the text stays readable in the dark style.
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    const bool focus = hasFocus();
    const QColor back = GetStyledColor(focus ? QPalette::Highlight : QPalette::Base,
                                       focus ? FColorFocus : FColorNotFocus);
    QColor text = isEnabled() ? GetStyledColor(focus ? QPalette::HighlightedText : QPalette::Text,
                                               palette().color(QPalette::ToolTipText))
                              : palette().color(QPalette::Disabled, QPalette::Text);
    painter.fillRect(field, back);
    painter.setPen(text);
    const QString face = QString::fromStdString(" " + FaceText());
    painter.drawText(field, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(face, Qt::ElideRight, field.width()));
}

bool TCheckComboBox::eventFilter(QObject* watched, QEvent* event) {
    QAbstractItemView* list = view();
    if (watched == list->viewport()) {
        // Qt sends a double click in place of the second press, so both types toggle: two quick
        // clicks give two changes.
        if (event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                const QModelIndex index = list->indexAt(mouse->position().toPoint());
                if (index.isValid()) {
                    // The press is swallowed, so the view does not move its current row itself;
                    // without this, Space would act on the old row.
                    list->setCurrentIndex(index);
                    SetChecked(index.row(), !IsChecked(index.row()));
                }
                return true;
            }
        }
        // The release would close the list: swallowed, so that the list stays open.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            return true;
    } else if (watched == list && event->type() == QEvent::KeyPress) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
            const QModelIndex index = list->currentIndex();
            if (index.isValid())
                SetChecked(index.row(), !IsChecked(index.row()));
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

// ---- the check group box ----

TCheckGroupBox::TCheckGroupBox(QWidget* parent) : TCheckGroupBox(QString(), parent) {}

TCheckGroupBox::TCheckGroupBox(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent) {
    // The caption's check box enables the contents; Qt disables every child of an
    // unchecked checkable group box and enables them again when it is checked.
    setCheckable(true);
    setChecked(true);
    // clicked comes from the user's click; setChecked() does not send it, so SetChecked() leaves
    // OnCheckClick uncalled.
    connect(this, &QGroupBox::clicked, this, [this](bool checked) {
        if (OnCheckClick)
            OnCheckClick(checked);
    });
}

void TCheckGroupBox::SetCaption(const QString& caption) {
    if (caption != title())
        setTitle(caption);
}

} // namespace sl
