/*
 * Shows a pop-up list and reports the number stored with the chosen entry through FOnSelect. The
 * list is filled first, each entry carrying its number in the item itself, so sorting can't part
 * the two. ShowList then sizes the window from the texts and the fixed row height that the
 * delegate also uses, and returns without waiting. A click and the Enter key both end in
 * EntryClicked, which calls back and closes.
 */
#include "ui/ListSelectDlg.h"

#include "ui/StyleUtils.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace sl {

// With a leastWidth of 200, a widest text of 180 gives 200 (191 is below it), and one of 189 gives
// 211.
int ListPopupClientWidth(int widest, int leastWidth) {
    return widest + 11 < leastWidth ? leastWidth : widest + 22;
}

// An aHeight of 0 means no limit. Ten entries of 17 pixels need 170: a limit of 100 gives 100,
// while 0 or a limit of 170 and more gives 176.
int ListPopupClientHeight(int aHeight, int count) {
    const int all = ListSelectItemHeight * count;
    return aHeight != 0 && aHeight < all ? aHeight : all + 6;
}

namespace {

constexpr int ObjectRole = Qt::UserRole;

// Entries 17 pixels high, the selected one on sky blue, dark text indented by 18 % of
// the entry's height, a focus frame on the current one.
class TListSelectDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The fixed height keeps the rows in step with ListPopupClientHeight.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ListSelectItemHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        // The list's own palette is read so that a colour set by SetBakColor shows behind the
        // rows.
        const auto* view = qobject_cast<const QListWidget*>(option.widget);
        const QColor back = selected ? QColor(0xA6, 0xCA, 0xF0)
                            : view   ? view->palette().color(QPalette::Base)
                                     : option.palette.color(QPalette::Base);
        painter->fillRect(r, back);
        // The text follows the background it stands on: black on the sky blue and on a
        // light list, light on the dark style's list.
        const QColor text = ReadableTextColor(back);
        painter->setPen(text);
        // Integer division: a row of 17 pixels gives 306 / 100 = 3.
        const int indent = r.height() * 18 / 100;
        painter->drawText(r.adjusted(indent, indent, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(text, 1, Qt::DotLine));
            // An outline drawn with a 1 pixel pen reaches one pixel past the rectangle's size, so
            // it is shrunk to stay inside the row.
            painter->drawRect(r.adjusted(0, 0, -1, -1));
        }
    }
};

} // namespace

TListSelectDialog::TListSelectDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    lbSelect = new QListWidget(this);
    lbSelect->setFrameShape(QFrame::NoFrame);
    lbSelect->setItemDelegate(new TListSelectDelegate(lbSelect));
    lbSelect->setUniformItemSizes(true);
    lbSelect->setSortingEnabled(true);
    lbSelect->setProperty("notranslate", true);
    connect(lbSelect, &QListWidget::itemClicked, this, [this] { EntryClicked(); });
    resize(304, 242);
    TranslateForm();
}

TListSelectDialog::~TListSelectDialog() = default;

// There is no layout; the list follows the window's size only through this.
void TListSelectDialog::resizeEvent(QResizeEvent* event) {
    lbSelect->setGeometry(rect());
    TBaseDialog::resizeEvent(event);
}

bool TListSelectDialog::FormKeyDown(QKeyEvent* key) {
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        EntryClicked();
        return true;
    }
    return TBaseDialog::FormKeyDown(key);
}

void TListSelectDialog::Clear() {
    lbSelect->clear();
}

void TListSelectDialog::AppendItem(const QString& text, int object) {
    auto* item = new QListWidgetItem(text);
    item->setData(ObjectRole, object);
    lbSelect->addItem(item); // the list owns it
}

// The index counts rows as they stand after filling, so with sorting on it refers to the sorted
// order: for "b", "a" and index 0, "a" becomes current. An index out of range, such as -1, selects
// nothing here.
void TListSelectDialog::Assign(const std::vector<TListItem>& items, int index) {
    lbSelect->clear();
    for (const TListItem& item : items)
        AppendItem(QString::fromStdString(item.Text), item.Object);
    if (index >= 0 && index < lbSelect->count())
        lbSelect->setCurrentRow(index);
}

// Adds to what the list holds; each entry gets the number 0, whatever its Object says.
void TListSelectDialog::AddList(const std::vector<TListItem>& items, const std::string& prefix) {
    for (const TListItem& item : items)
        AppendItem(QString::fromStdString(prefix + item.Text), 0);
}

// The number is the count before adding, so entries added this way to an empty list get 0, 1, 2
// and keep them when sorting moves the rows.
void TListSelectDialog::Add(const std::string& item) {
    AppendItem(QString::fromStdString(item), lbSelect->count());
}

void TListSelectDialog::AddItem(const std::string& item, int index) {
    AppendItem(QString::fromStdString(item), index);
}

// An index without an entry gives an empty string.
std::string TListSelectDialog::GetItem(int index) const {
    const QListWidgetItem* item = lbSelect->item(index);
    return item ? item->text().toStdString() : std::string();
}

int TListSelectDialog::Count() const {
    return lbSelect->count();
}

QColor TListSelectDialog::BakColor() const {
    return lbSelect->palette().color(QPalette::Base);
}

void TListSelectDialog::SetBakColor(const QColor& color) {
    QPalette p = lbSelect->palette();
    p.setColor(QPalette::Base, color);
    lbSelect->setPalette(p);
}

bool TListSelectDialog::Sorted() const {
    return lbSelect->isSortingEnabled();
}

// Switching sorting off leaves the present order as it is; switching it on also sorts the entries
// already there.
void TListSelectDialog::SetSorted(bool sorted) {
    lbSelect->setSortingEnabled(sorted);
    if (sorted)
        lbSelect->sortItems();
}

// An empty list shows nothing, and FOnSelect is not called. The size is set before the position,
// so SetFormPosition meets the final size.
void TListSelectDialog::ShowList(QPoint pos, int aHeight) {
    const int count = lbSelect->count();
    if (count == 0)
        return;
    const QFontMetrics fm(lbSelect->font());
    int widest = 0;
    for (int i = 0; i < count; ++i)
        widest = std::max(widest, fm.horizontalAdvance(lbSelect->item(i)->text()));
    resize(ListPopupClientWidth(widest, FWidth), ListPopupClientHeight(aHeight, count));
    SetFormPosition(this, pos, false);
    show();
    lbSelect->setFocus();
}

// Without a selected current entry the window just closes. The callback runs before close(), so it
// must not destroy the dialog.
void TListSelectDialog::EntryClicked() {
    const QListWidgetItem* item = lbSelect->currentItem();
    if (FOnSelect && item && item->isSelected())
        FOnSelect(item->data(ObjectRole).toInt());
    close();
}

} // namespace sl
