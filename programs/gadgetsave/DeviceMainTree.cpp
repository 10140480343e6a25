// Gadgetsave's main window: the device list, the chosen device's storages and folders as a
// tree, and the files of the folder under the cursor.

#include "programs/gadgetsave/DeviceMain.h"

#include "platform/CharsetUtils.h"
#include "platform/StringUtils.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/SlUtils.h"
#include "programs/gadgetsave/DeviceMainShared.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>

namespace gadgetsave {

using namespace mainparts;

namespace {

// The tree's and the file list's items: the content index of the object, whether the
// node's children are read, and the value a column is sorted by.
constexpr int IndexRole = Qt::UserRole;
constexpr int FilledRole = Qt::UserRole + 1;
// Column 0 stores the name in lower case, column 1 the date-time number and column 2 the bytes, so
// that SortFiles compares values and not the formatted text.
constexpr int SortRole = Qt::UserRole + 2;

} // namespace

// ---- devices and the tree --------------------------------------------------------------

void TMainForm::LoadDeviceList(const std::string& firstLine) {
    imgWarning->hide();
    ClearLog();
    // Clearing the widgets can emit Qt's current-item and selection signals, so FLoading is held
    // true while the code itself changes them.
    FLoading = true;
    lbDevices->clear();
    tvObjects->clear();
    lvFiles->clear();
    FLoading = false;
    // The emptied list has no current row, so this blanks the fields even while the session still
    // holds the earlier device.
    ShowDeviceInfo();
    FSession->LoadDeviceList(firstLine);
    const sl::TDeviceList& list = FSession->Manager().Devices();
    // Rows keep the order of Devices(): lbDevicesClick passes the row number on as the device
    // index, so the list must not be sorted or filtered.
    for (int i = 0; i < list.Count(); ++i)
        lbDevices->addItem(Q(list.Objects(i).FriendlyName));
    FlushLog();
}

void TMainForm::bbRefreshClick() {
    // A run works on the chosen device's content, so the list is not reloaded until it has ended.
    if (FRun.Running())
        return;
    LoadDeviceList();
}

void TMainForm::lbDevicesClick(int index) {
    if (FRun.Running() || index < 0)
        return;
    // This must come before ShowDeviceInfo, which shows no device while the list has no current
    // row.
    lbDevices->setCurrentRow(index);
    FSession->SelectDevice(index);
    ShowDeviceInfo();
    // The warning belongs to the device chosen before; BuildTree shows it again when this one has
    // objects that could not be read.
    imgWarning->hide();
    sl::TPortableDevice* device = FSession->Device();
    if (!device)
        return;
    AppendLog(2, Tr("Selected: ") + device->DeviceName());
    // The tree comes first, as SelectStorages selects the root's children that BuildTree makes.
    BuildTree(true);
    SelectStorages();
    Changed();
}

void TMainForm::ShowDeviceInfo() {
    sl::TPortableDevice* device = FSession ? FSession->Device() : nullptr;
    if (!device || lbDevices->currentRow() < 0) {
        gbDevice->setTitle(Q(Tr("Device")));
        for (QLabel* l : {lbManufacturer, lbType, lbDescription, lbPower, lbFirmware})
            l->clear();
        return;
    }
    gbDevice->setTitle(Q(device->DeviceName()));
    lbManufacturer->setText(Q(device->Manufacturer()));
    lbType->setText(Q(device->DeviceTypeAsString()));
    lbDescription->setText(Q(device->Description()));
    // A device that tells no power source has no battery to show.
    lbPower->setText(device->HasPowerSource() ? Q(device->PowerSourceAsString() + " (" +
                                                  std::to_string(device->PowerLevel()) + "%)")
                                              : QString());
    lbFirmware->setText(Q(device->Firmware()));
}

// Makes the root and its direct children only; deeper nodes get theirs from FillNode. With read
// false the tree is built from the content as it already stands, without asking the device again.
void TMainForm::BuildTree(bool read) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor puts the cursor back on each of the early returns below, and when an
    // exception leaves the method.
    struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    FLoading = true;
    tvObjects->clear();
    lvFiles->clear();
    FLoading = false;
    sl::TPortableDevice* device = FSession->Device();
    if (!device)
        return;
    if (read) {
        FSession->ReadStructure();
        if (device->Content().ErrorObjects().Count() > 0)
            imgWarning->show();
        FlushLog();
    }
    sl::TPortableDeviceObject* deviceObject = device->Content().DeviceObject();
    if (!deviceObject)
        return;
    FLoading = true;
    auto* root = new QTreeWidgetItem(tvObjects, {Q(deviceObject->DisplayName())});
    root->setData(0, IndexRole, deviceObject->Index());
    // Without the selectable flag the user cannot pick the device itself, so a selection is made
    // of storages and folders.
    root->setFlags(Qt::ItemIsEnabled);
    root->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
    FillNode(root);
    root->setExpanded(true);
    FLoading = false;
}

// The device must be set and the index must belong to an existing object, as neither is checked
// here; FillNode passes the index of a child it has just looked at.
QTreeWidgetItem* TMainForm::AddNode(QTreeWidgetItem* parent, int index) {
    sl::TPortableDeviceObject* object = FSession->Device()->Content().GetObject(index);
    std::string name = object->DisplayName();
    if (name.empty()) {
        // An object without a name is shown by the last part of its ID, whichever slash separates
        // it: "s1/DCIM" gives "DCIM", and an ID without a slash is shown whole.
        const std::string& id = object->ObjectID();
        const size_t slash = id.find_last_of("/\\");
        name = slash == std::string::npos ? id : id.substr(slash + 1);
    }
    // A name that is no UTF-8 is shown as a task keeps it and the device lister prints it.
    auto* item = new QTreeWidgetItem(
        parent, {Q(sl::IsValidUtf8(name) ? name : sl::EscapeControlChars(name))});
    item->setData(0, IndexRole, index);
    item->setIcon(0,
                  style()->standardIcon(object->ObjectType() == sl::otRoot ? QStyle::SP_DriveFDIcon
                                                                           : QStyle::SP_DirIcon));
    // An empty child, so that the node can be expanded before its children are read.
    new QTreeWidgetItem(item);
    return item;
}

// Replaces the placeholder child by the real storages and folders, once per node: FilledRole makes
// later calls return at once, so callers may call it freely.
void TMainForm::FillNode(QTreeWidgetItem* item) {
    if (!item || item->data(0, FilledRole).toBool() || !FSession->Device())
        return;
    sl::TPortableDeviceObject* object =
        FSession->Device()->Content().GetObject(item->data(0, IndexRole).toInt());
    if (!object)
        return;
    // The earlier value is put back at the end, not false: BuildTree calls this with FLoading
    // already true and goes on changing the tree afterwards.
    const bool loading = FLoading;
    FLoading = true;
    // takeChildren hands ownership to the caller, so the items are deleted here. A folder without
    // subfolders then has no child left and can no longer be expanded.
    for (QTreeWidgetItem* child : item->takeChildren())
        delete child;
    for (int i = 0; i < object->ChildCount(); ++i) {
        sl::TPortableDeviceObject* child = object->Children(i);
        if (child && (child->ObjectType() == sl::otRoot || child->ObjectType() == sl::otFolder))
            AddNode(item, child->Index());
    }
    // Sorting by name breaks the link between a node's position and the child's position in the
    // content; nodes are therefore found by IndexRole.
    item->sortChildren(0, Qt::AscendingOrder);
    item->setData(0, FilledRole, true);
    FLoading = loading;
}

// Finds the node of a content index by walking up to the device object and then down the tree,
// filling just the nodes on the way. Null when the object does not exist, is not below the root or
// has no node, as with a file.
QTreeWidgetItem* TMainForm::NodeOf(int index) {
    if (!FSession->Device() || tvObjects->topLevelItemCount() == 0)
        return nullptr;
    sl::TPortableDeviceContent& content = FSession->Device()->Content();
    // The chain of ancestors up to the device object.
    std::vector<int> chain;
    for (sl::TPortableDeviceObject* object = content.GetObject(index); object;
         object = content.GetObject(object->ParentIndex())) {
        chain.push_back(object->Index());
        // A negative parent ends the walk before it is looked up. The length limit ends it when
        // parents form a loop; such a chain is then refused below unless it happens to end at the
        // root.
        if (object->ParentIndex() < 0 || chain.size() > 1000)
            break;
    }
    QTreeWidgetItem* node = tvObjects->topLevelItem(0);
    if (chain.empty() || chain.back() != node->data(0, IndexRole).toInt())
        return nullptr;
    // The chain runs from the object up, as in Camera, DCIM, storage, device, so it is read
    // backwards. The device is skipped because node already stands on it; asked for the device
    // itself, the loop does nothing and the root is returned.
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        FillNode(node);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (node->child(i)->data(0, IndexRole).toInt() == *it)
                next = node->child(i);
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}

void TMainForm::SelectStorages() {
    QTreeWidgetItem* root = tvObjects->topLevelItem(0);
    if (!root)
        return;
    const bool loading = FLoading;
    FLoading = true;
    for (int i = 0; i < root->childCount(); ++i)
        root->child(i)->setSelected(true);
    FLoading = loading;
}

std::vector<int> TMainForm::Selection() const {
    std::vector<int> list;
    for (QTreeWidgetItem* item : tvObjects->selectedItems())
        list.push_back(item->data(0, IndexRole).toInt());
    return list;
}

// An index whose object is not found is left out, so the result can be shorter than Selection().
std::vector<std::string> TMainForm::SelectedPaths() const {
    std::vector<std::string> paths;
    if (!FSession->Device())
        return paths;
    for (const int index : Selection())
        if (sl::TPortableDeviceObject* object = FSession->Device()->Content().GetObject(index))
            paths.push_back(object->Path());
    return paths;
}

void TMainForm::tvObjectsClick() {
    ListFiles(tvObjects->currentItem());
}

void TMainForm::ListFiles(QTreeWidgetItem* item) {
    // Cleared before the checks, so that no item or no device leaves an empty list and not the
    // files of the folder before.
    lvFiles->clear();
    if (!item || !FSession->Device())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    sl::TPortableDeviceContent& content = FSession->Device()->Content();
    sl::TPortableDeviceObject* object = content.GetObject(item->data(0, IndexRole).toInt());
    if (!object)
        return;
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < object->ChildCount(); ++i) {
        sl::TPortableDeviceObject* child = object->Children(i);
        if (!child || child->ObjectType() != sl::otFile)
            continue;
        const sl::TDateTime time = child->LastWriteTime();
        const int64_t size = static_cast<int64_t>(child->Size());
        auto* row = new QTreeWidgetItem;
        row->setText(0, Q(child->DisplayName()));
        row->setIcon(0, fileIcon);
        row->setText(
            1, Q(sl::FormatDateTime(
                   sl::DateTimeFormats.TextDate + " " + sl::DateTimeFormats.ShortTime, time)));
        row->setText(2, Q(sl::FileSizeStr(size)));
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        row->setData(0, IndexRole, child->Index());
        // Lower case makes the name column sort without regard to case, while the text shown keeps
        // its own.
        row->setData(0, SortRole, row->text(0).toLower());
        row->setData(1, SortRole, time);
        row->setData(2, SortRole, static_cast<qlonglong>(size));
        rows.push_back(row);
    }
    // The list takes ownership of the rows; SortFiles then puts them in the order last chosen,
    // which so carries over from folder to folder.
    lvFiles->addTopLevelItems(rows);
    SortFiles();
}

// Coming from the name column, a first click on the sizes puts the largest on top, and a second
// click the smallest.
void TMainForm::lvFilesColumnClick(int column) {
    if (column == FSortColumn) {
        FSortDescending = !FSortDescending;
    } else {
        FSortColumn = column;
        // Names first A to Z; dates and sizes first the newest and largest.
        FSortDescending = column != 0;
    }
    SortFiles();
}

void TMainForm::SortFiles() {
    QList<QTreeWidgetItem*> rows;
    // takeTopLevelItem removes a row without deleting it; the rows are owned by this method until
    // addTopLevelItems gives them back.
    while (lvFiles->topLevelItemCount() > 0)
        rows.push_back(lvFiles->takeTopLevelItem(0));
    const int column = FSortColumn;
    const bool descending = FSortDescending;
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const QVariant x = a->data(column, SortRole);
        const QVariant y = b->data(column, SortRole);
        // Descending asks for Greater and does not reverse an ascending result, so rows with equal
        // values keep their earlier order both ways: files sorted by name and then by date stay in
        // name order within one date. Values that cannot be compared count as equal.
        const QPartialOrdering order = QVariant::compare(x, y);
        return descending ? order == QPartialOrdering::Greater : order == QPartialOrdering::Less;
    });
    lvFiles->addTopLevelItems(rows);
    lvFiles->header()->setSortIndicator(column,
                                        descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

} // namespace gadgetsave
