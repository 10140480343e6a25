#pragma once
// The zip page's views over its model (TZipPage): the folder tree with the three state
// images and the counts, the file list with check boxes that sorts by column and shows
// "Restore to: " hints, and the selection count. Every rule lives in the model; the
// views only show it and pass clicks and keys on.

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace fetchback {

class TZipPage;
struct TFolderNode;
class TZipListModel;

class TZipPageView : public QObject {
public:
    // destination: the destination field's text, for the hints.
    TZipPageView(TZipPage& page, QTreeWidget* tree, QTreeView* list, QLabel* count,
                 std::function<std::string()> destination);
    ~TZipPageView() override;

    // After a load (or a clear): the tree built from the model, its first node selected.
    void Rebuild();
    // After a change of the selection: images, check boxes and the count.
    void RefreshStates();
    void ExpandAll();
    // Every node collapsed, the root open.
    void CollapseAll();
    void SelectAll(bool select);
    // The list's row the user works on, -1 when none.
    int CurrentRow() const;
    TFolderNode* CurrentNode() const;
    // The handlers of a click on a state image, Space and a column header.
    void ToggleNode(TFolderNode* node);
    void ToggleRow(int row);
    void ColumnClick(int column);
    // The text F11 shows for the focused view; empty for another widget.
    std::string StateText(const QObject* focus) const;
    void AdjustColumns();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TZipPage& FPage;
    QTreeWidget* FTree;
    QTreeView* FList;
    QLabel* FCount;
    std::unique_ptr<TZipListModel> FModel;
    bool FFilling = false;

    void AddNodes(QTreeWidgetItem* parent, TFolderNode* node);
    void NodeChosen();
    void UpdateItem(QTreeWidgetItem* item);
    void ShowCount();
};

} // namespace fetchback
