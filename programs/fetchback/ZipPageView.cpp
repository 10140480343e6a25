/*
 * Shows a TZipPage as a folder tree and a file list and turns clicks and keys into changes of its
 * selection. The page holds the data: tree items keep only pointers to its nodes, and the list
 * model asks it for each row when needed. A user action first changes the page, then the model is
 * reset or repainted and the tree icons are refreshed. Because of the stored pointers, Rebuild has
 * to follow each load before the tree is used again. The page and both widgets must outlive the
 * view.
 */
#include "programs/fetchback/ZipPageView.h"

#include "foundation/LangUtils.h"
#include "programs/fetchback/FileColumns.h"
#include "programs/fetchback/core/ZipPage.h"
#include "ui/QtText.h"
#include "ui/WinUtils.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeView>
#include <QTreeWidget>

namespace fetchback {

namespace {

// The item data role under which each tree item keeps the address of its folder node.
constexpr int NodeRole = Qt::UserRole;

using sl::Q;

// Turns the stored number back into a pointer. The node belongs to the page, so the result is good
// only while the page keeps that node; a null item gives null.
TFolderNode* NodeOf(const QTreeWidgetItem* item) {
    return item ? reinterpret_cast<TFolderNode*>(item->data(0, NodeRole).value<quintptr>())
                : nullptr;
}

// A check box as the page draws it, clear in the light and the dark style alike: a
// frame in a tone between the text and the background, a check mark for "all" and a
// filled square for "part".
QPixmap CheckPixmap(const QWidget* widget, int state, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colours of an enabled view: the image is kept, and one made while a run has
    // the view disabled would stay grey after it (the view greys its icons itself).
    const QPalette& palette = widget->palette();
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    // Three parts text to two parts background: black text on white gives (0 * 3 + 255 * 2) / 5 =
    // 102, a middle grey.
    const QColor frame((text.red() * 3 + base.red() * 2) / 5,
                       (text.green() * 3 + base.green() * 2) / 5,
                       (text.blue() * 3 + base.blue() * 2) / 5);
    // The inset leaves room for the pen within the image: at size 16 the box runs from 1.5 to
    // 14.5.
    const QRectF box(1.5, 1.5, size - 3, size - 3);
    painter.setPen(QPen(frame, 1.2));
    painter.setBrush(base);
    painter.drawRoundedRect(box, 2, 2);
    if (state == fsAll) {
        // The mark grows with the box but never gets thinner than 1.5: size 16 gives 2, size 10
        // would give 1.25 and is raised.
        QPen pen(text, std::max(1.5, size / 8.0));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        const double w = box.width();
        const QPointF mark[3] = {box.topLeft() + QPointF(w * 0.2, w * 0.5),
                                 box.topLeft() + QPointF(w * 0.42, w * 0.72),
                                 box.topLeft() + QPointF(w * 0.8, w * 0.26)};
        painter.drawPolyline(mark, 3);
    } else if (state == fsPart) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.color(QPalette::Active, QPalette::Highlight));
        // At size 16 each side moves in by 16 / 4 - 1 = 3, which leaves a square of 7 in the box
        // of 13.
        painter.drawRect(
            box.adjusted(size / 4.0 - 1, size / 4.0 - 1, -size / 4.0 + 1, -size / 4.0 + 1));
    }
    return pixmap;
}

// Drawing, icon sizes and the click test in the list all use this one size, so the box on screen
// and the area that reacts stay together.
int BoxSize(const QWidget* widget) {
    return widget->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, widget);
}

// The three state images of a folder.
QIcon StateIcon(const QWidget* widget, int state) {
    return QIcon(CheckPixmap(widget, state, BoxSize(widget)));
}

// A file's image: the file, with a badge for packed ("Z") and encrypted ("E") entries
// and an arrow for a link.
QIcon RowIcon(const QWidget* widget, int image) {
    // Clears the lowest bit, so an odd image number is drawn like the even one below it, 5 like 4.
    const int kind = image & ~1;
    const QIcon base = widget->style()->standardIcon(QStyle::SP_FileIcon);
    if (kind == riPlain)
        return base;
    const int size = widget->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, widget);
    QPixmap pixmap = base.pixmap(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = widget->font();
    font.setPixelSize(size * 9 / 16);
    font.setBold(true);
    painter.setFont(font);
    // Sets pen and brush on each call, because the text of the badge before leaves a white pen
    // that would outline the next one.
    const auto badge = [&](const QRect& rect, const QColor& colour, const QString& text) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(rect, 2, 2);
        painter.setPen(Qt::white);
        painter.drawText(rect, Qt::AlignCenter, text);
    };
    // At size 16 a badge is 9 pixels wide. The arrow and "Z" share the lower left corner but never
    // meet, as kind has one value; "E" takes the lower right and covers two pixels of "Z".
    const int half = size / 2 + 1;
    if (kind == riLink)
        badge(QRect(0, size - half, half, half), QColor(60, 120, 60), QString::fromUtf8("\u2197"));
    if (kind == riCompressed || kind == riCompressedEncrypted)
        badge(QRect(0, size - half, half, half), QColor(30, 100, 190), "Z");
    if (kind == riEncrypted || kind == riCompressedEncrypted)
        badge(QRect(size - half, size - half, half, half), QColor(190, 120, 0), "E");
    return QIcon(pixmap);
}

} // namespace

// The rows on demand from the model: the list never holds more than what is drawn.
class TZipListModel : public QAbstractTableModel {
public:
    // The destination is a function, not a text, so each tool tip asks for the folder that is
    // current at that moment.
    TZipListModel(TZipPage& page, QWidget* view, std::function<std::string()> destination)
        : FPage(page), FView(view), FDestination(std::move(destination)) {}

    // For when the rows themselves may be different. The view forgets its current row with it, so
    // use Changed when only the contents of the same rows changed.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    // Repaints the rows and keeps the current one. Without rows there is no valid last index to
    // report, hence the test.
    void Changed() {
        if (rowCount({}) > 0)
            emit dataChanged(index(0, 0), index(rowCount({}) - 1, 2));
    }
    // Set by TZipPageView to its ToggleRow, so that a toggle made through the model also refreshes
    // the tree and the count.
    std::function<void(int row)> OnToggle;

    int rowCount(const QModelIndex& parent) const override {
        // Only the invisible root has rows; a row with children would turn the table into a tree.
        return parent.isValid() ? 0 : FPage.RowCount();
    }
    int columnCount(const QModelIndex&) const override { return 3; }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        (void)index;
        // Not marked as user checkable, because the check box is part of the image in column 0 and
        // its clicks are handled in eventFilter.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The rows are the page's at the time of asking, so an index made before a change can lie
        // beyond the present end.
        if (!index.isValid() || index.row() >= FPage.RowCount())
            return {};
        const TZipFileRow row = FPage.FileRow(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return Q(index.column() == 0   ? row.Caption
                     : index.column() == 1 ? row.DateText
                                           : row.SizeText);
        case Qt::DecorationRole: {
            if (index.column() != 0)
                return {};
            // The check box and the file's image side by side.
            const int size = BoxSize(FView);
            // Two images and a gap of 4: at size 16 that is 36 by 16, the same as the icon size
            // set on the list in the view's constructor. Change both together, or the image is
            // scaled.
            QPixmap pixmap(size * 2 + 4, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.drawPixmap(0, 0, CheckPixmap(FView, row.Selected ? fsAll : fsNone, size));
            painter.drawPixmap(size + 4, 0, RowIcon(FView, row.Image).pixmap(size, size));
            return pixmap;
        }
        case Qt::ToolTipRole:
            return Q(FPage.RestoreHint(index.row(), FDestination()));
        case Qt::TextAlignmentRole:
            return index.column() == 2 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        default:
            return {};
        }
    }
    bool setData(const QModelIndex& index, const QVariant&, int role) override {
        // The value passed in is ignored: each check request toggles the row, whatever state it
        // names.
        if (role != Qt::CheckStateRole || index.column() != 0 || !OnToggle)
            return false;
        OnToggle(index.row());
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal)
            return {};
        if (role == Qt::TextAlignmentRole && section == 2)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        return Q(sl::_(section == 0 ? "Name" : section == 1 ? "Modified" : "Size"));
    }

private:
    TZipPage& FPage;
    QWidget* FView;
    std::function<std::string()> FDestination;
};

TZipPageView::TZipPageView(TZipPage& page, QTreeWidget* tree, QTreeView* list, QLabel* count,
                           std::function<std::string()> destination)
    : FPage(page), FTree(tree), FList(list), FCount(count) {
    FModel = std::make_unique<TZipListModel>(page, list, std::move(destination));
    FModel->OnToggle = [this](int row) { ToggleRow(row); };
    FList->setModel(FModel.get());
    FList->setRootIsDecorated(false);
    FList->setUniformRowHeights(true);
    FList->setAllColumnsShowFocus(true);
    FList->setSelectionMode(QAbstractItemView::SingleSelection);
    FList->setIconSize(QSize(BoxSize(list) * 2 + 4, BoxSize(list)));
    // Mouse presses arrive at the viewport, keys and resizes at the widget itself, so both are
    // watched on the list, and on the tree further down.
    FList->viewport()->installEventFilter(this);
    FList->header()->setSectionsClickable(true);
    FList->header()->setSortIndicatorShown(true);
    FList->header()->setSortIndicator(zcName, Qt::AscendingOrder);
    FList->header()->setStretchLastSection(false);
    connect(FList->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { ColumnClick(column); });
    FTree->setHeaderHidden(true);
    FTree->setColumnCount(1);
    FTree->setSelectionMode(QAbstractItemView::SingleSelection);
    FTree->setIconSize(QSize(BoxSize(tree), BoxSize(tree)));
    // Filling the tree changes its current item too; FFilling keeps those changes from being taken
    // for a choice by the user.
    connect(FTree, &QTreeWidget::currentItemChanged, this, [this] {
        if (!FFilling)
            NodeChosen();
    });
    FTree->viewport()->installEventFilter(this);
    FTree->installEventFilter(this);
    FList->installEventFilter(this);
}

// The widgets are not owned here and live on, so they must let go of this filter and of the model,
// which is destroyed with FModel.
TZipPageView::~TZipPageView() {
    FTree->viewport()->removeEventFilter(this);
    FList->viewport()->removeEventFilter(this);
    FTree->removeEventFilter(this);
    FList->removeEventFilter(this);
    FList->setModel(nullptr);
}

// Adds the node and then, by recursion, its children below it; a null parent makes a top-level
// item.
void TZipPageView::AddNodes(QTreeWidgetItem* parent, TFolderNode* node) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTree);
    item->setData(0, NodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
    UpdateItem(item);
    for (const auto& child : node->Children)
        AddNodes(item, child.get());
}

void TZipPageView::UpdateItem(QTreeWidgetItem* item) {
    const TFolderNode* node = NodeOf(item);
    if (!node)
        return;
    item->setText(0, Q(node->Text));
    item->setIcon(0, StateIcon(FTree, node->State));
}

void TZipPageView::Rebuild() {
    // clear() and setCurrentItem() both report a new current item. Without the flag NodeChosen
    // would ask the page to show a folder's files again in the middle of the rebuild.
    FFilling = true;
    FTree->setUpdatesEnabled(false);
    FTree->clear();
    for (const auto& top : FPage.TopNodes())
        AddNodes(nullptr, top.get());
    // The top-level nodes open one level; the model's selected node is the current one.
    for (int i = 0; i < FTree->topLevelItemCount(); ++i)
        FTree->topLevelItem(i)->setExpanded(true);
    // Stops at the item of the page's selected node; if none matches, no item is made current
    // here.
    QTreeWidgetItemIterator it(FTree);
    for (; *it; ++it)
        if (NodeOf(*it) == FPage.SelectedNode()) {
            FTree->setCurrentItem(*it);
            break;
        }
    FTree->setUpdatesEnabled(true);
    FFilling = false;
    FModel->Reset();
    FList->header()->setSortIndicator(FPage.SortColumn(), Qt::AscendingOrder);
    ShowCount();
    AdjustColumns();
}

// Goes through the whole tree, since one toggle can change the state of folders above and below
// it. The rows stay the same, so Changed is enough and the current row survives.
void TZipPageView::RefreshStates() {
    QTreeWidgetItemIterator it(FTree);
    for (; *it; ++it)
        UpdateItem(*it);
    FModel->Changed();
    ShowCount();
}

void TZipPageView::ShowCount() {
    FCount->setText(Q(FPage.ShowSelectCount()));
}

void TZipPageView::NodeChosen() {
    TFolderNode* node = CurrentNode();
    if (!node)
        return;
    // The page must switch to the folder before the reset, because the model reads its rows from
    // there.
    FPage.ShowFolderFiles(node);
    FModel->Reset();
    FList->header()->setSortIndicator(zcName, Qt::AscendingOrder);
    ShowCount();
}

TFolderNode* TZipPageView::CurrentNode() const {
    return NodeOf(FTree->currentItem());
}

// Gives -1 when no row is current. ToggleRow and StateText test for it, and the main window passes
// it on as it is when opening an entry.
int TZipPageView::CurrentRow() const {
    const QModelIndex current = FList->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TZipPageView::ToggleNode(TFolderNode* node) {
    // When the page reports that nothing was toggled, the list is left alone and keeps its current
    // row.
    if (!node || !FPage.ToggleFolderSelection(node))
        return;
    // The folder's files are shown again: their check boxes changed with it.
    if (node == CurrentNode())
        FPage.ShowFolderFiles(node);
    FModel->Reset();
    RefreshStates();
}

void TZipPageView::ToggleRow(int row) {
    // Turns away the -1 of CurrentRow, so the space key in a list without a current row does
    // nothing.
    if (row < 0 || row >= FPage.RowCount())
        return;
    // A single file can change its folders as well, from all to part for example, so the tree is
    // refreshed along with the row.
    FPage.ToggleFileSelection(row);
    RefreshStates();
}

void TZipPageView::ColumnClick(int column) {
    if (FPage.RowCount() == 0)
        return;
    FPage.ColumnClick(column);
    FModel->Reset();
    // The arrow shows the order of the rows: names A to Z, dates newest first and sizes
    // largest first count as the column's own direction.
    FList->header()->setSortIndicator(
        FPage.SortColumn(), FPage.SortReversed() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TZipPageView::ExpandAll() {
    FTree->expandAll();
}

void TZipPageView::CollapseAll() {
    // The first top-level item is opened again, so its direct subfolders remain in sight.
    FTree->collapseAll();
    if (FTree->topLevelItemCount() > 0)
        FTree->topLevelItem(0)->setExpanded(true);
}

void TZipPageView::SelectAll(bool select) {
    // The selection changes in the page first; the current folder's files are then shown again so
    // that their check boxes agree with it.
    FPage.SelectAllZipFiles(select);
    if (TFolderNode* node = CurrentNode())
        FPage.ShowFolderFiles(node);
    FModel->Reset();
    RefreshStates();
}

// Describes the current folder or file depending on which of the two widgets is passed as the
// focus; anything else, or nothing current, gives an empty text.
std::string TZipPageView::StateText(const QObject* focus) const {
    if (focus == FTree)
        return CurrentNode() ? FPage.FolderStateText(CurrentNode()) : std::string();
    if (focus == FList)
        return CurrentRow() >= 0 ? FPage.FileStateText(CurrentRow()) : std::string();
    return {};
}

void TZipPageView::AdjustColumns() {
    FitNameDateSizeColumns(FList);
}

// Returning true ends the handling of an event here, so the widget never sees it. Whatever is not
// used for a toggle goes on to the base class and then to the widget.
bool TZipPageView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FTree->viewport() && event->type() == QEvent::MouseButtonPress) {
        // A click on a folder's state image toggles the folder.
        auto* mouse = static_cast<QMouseEvent*>(event);
        QTreeWidgetItem* item = FTree->itemAt(mouse->position().toPoint());
        if (item && mouse->button() == Qt::LeftButton) {
            const QRect rect = FTree->visualItemRect(item);
            const int icon = FTree->iconSize().isValid() && FTree->iconSize().width() > 0
                                 ? FTree->iconSize().width()
                                 : FTree->style()->pixelMetric(QStyle::PM_SmallIconSize);
            const int x = mouse->position().toPoint().x();
            // The sensitive strip is the icon and 6 pixels more: with an item starting at 20 and
            // an icon of 16, x from 20 to 41 counts.
            if (x >= rect.left() && x < rect.left() + icon + 6) {
                // Made current first, because the press is swallowed and would not select the
                // folder. This runs NodeChosen, and ToggleNode then finds the folder to be the one
                // whose files are listed.
                FTree->setCurrentItem(item);
                ToggleNode(NodeOf(item));
                return true;
            }
        }
    }
    if (watched == FList->viewport() && event->type() == QEvent::MouseButtonPress) {
        // A click on a row's check box (its first pixels) toggles the file.
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = FList->indexAt(mouse->position().toPoint());
        // Measured from column 0 whichever column was hit. At size 16 the strip is 22 pixels,
        // while the whole image is 36, so a press further right on the file's image only selects
        // the row.
        if (index.isValid() && mouse->button() == Qt::LeftButton &&
            mouse->position().toPoint().x() <
                FList->visualRect(index.siblingAtColumn(0)).left() + BoxSize(FList) + 6) {
            FList->setCurrentIndex(index);
            ToggleRow(index.row());
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && (watched == FTree || watched == FList)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only the plain space key toggles; with Ctrl or Shift it keeps its usual meaning in the
        // widget.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            if (watched == FTree)
                ToggleNode(CurrentNode());
            else
                ToggleRow(CurrentRow());
            return true;
        }
    }
    // Refits the columns to the new width but does not consume the event, so the list still
    // handles its own resize.
    if (event->type() == QEvent::Resize && watched == FList)
        AdjustColumns();
    return QObject::eventFilter(watched, event);
}

} // namespace fetchback
