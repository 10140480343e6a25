#pragma once
// The list editor: removes, renames and reorders the entries of a list whose entries
// may carry objects. OK hands the edited list back; Cancel leaves the caller's list, its
// objects and the index as they were.

#include "ui/BaseDlg.h"
#include "ui/ListUtils.h"

#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

namespace sl {

// ---- what the buttons do to a list (no display needed) ----

// Moves every selected entry (indices in any order) one place up, except a block of
// selected entries at the top, which stays; the selected entries keep their order. Gives
// their new indices, ascending.
std::vector<int> MoveEntriesUp(TStringList& list, std::vector<int> selected);
// The mirror image: one place down, a block at the bottom stays; indices descending.
std::vector<int> MoveEntriesDown(TStringList& list, std::vector<int> selected);
// Moves the selected entries (text and object) into delList, from the last to the first,
// and gives the item index afterwards: `itemIndex`, or the last entry's when the list is
// now shorter (-1 for an empty list).
int RemoveEntries(TStringList& list, TStringList& delList, std::vector<int> selected,
                  int itemIndex);
// A rename is allowed when no other entry has the text, ignoring case.
bool CanRenameEntry(const TStringList& list, int index, std::string_view text);

class TEditHistListDialog : public TBaseDialog {
public:
    explicit TEditHistListDialog(QWidget* parent = nullptr);
    ~TEditHistListDialog() override;

    bool Execute(QPoint pos, const std::string& title, const std::string& desc, TStringList& list,
                 bool allowDelete, bool allowEdit, int& index);

    QLabel* lbDesc;
    QListWidget* lbxStringList;
    QPushButton* btnEdit;
    QPushButton* btnDelete;
    QGroupBox* gbxMove;
    QToolButton* UpBtn;
    QToolButton* DownBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The entries as they stand in the editor, and the removed ones.
    const TStringList& Entries() const { return FItems; }
    const TStringList& DelList() const { return FDelList; }

    void RemoveSelected();
    void EditCurrent();
    void MoveUp();
    void MoveDown();
    // Renames the entry; false, with the error box, when another entry has the text.
    bool RenameEntry(int index, const std::string& text);

private:
    TStringList FItems;
    TStringList FDelList;
    std::string FDesc;
    std::vector<int> SelectedRows() const;
    void Fill(const std::vector<int>& selected, int current);
};

bool EditHistList(QPoint pos, const std::string& title, const std::string& desc, TStringList& list,
                  bool allowDelete, bool allowEdit, int& index);
bool DeleteFromHistList(QPoint pos, const std::string& title, const std::string& desc,
                        TStringList& list);

} // namespace sl
