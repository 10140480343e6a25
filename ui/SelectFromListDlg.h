#pragma once
// Picks one or more entries of a list and, when allowed, adds, changes, removes, reorders
// and resets its entries.

#include "foundation/StringUtils.h"
#include "ui/BaseDlg.h"

#include <functional>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

namespace sl {

enum TSelectOption : unsigned {
    soPrompt = 1,     // shows the Prompt button (ends the dialog with mrYes)
    soEdit = 2,       // allows editing: the "Edit items" group
    soOrder = 4,      // the "Move item" group
    soMulti = 8,      // several entries may be selected
    soDelAll = 16,    // shows "Remove all"
    soNoConfirm = 32, // removes and resets without asking
};
using TSelectOptions = unsigned;

// Whether an entry text is acceptable; none: every text is.
using TCheckEntry = std::function<bool(const std::string&)>;

// ---- layout of the right panel (no display needed) ----

struct TSelectListGeometry {
    int Dist = 5;          // spacing
    int EditTop = 8;       // top of "Edit items"
    int ChangeBottom = 0;  // bottom of "Change" inside the group
    int DefaultBottom = 0; // bottom of "Default" inside the group
    int ButtonHeight = 25; // "Remove all"
    int MoveHeight = 0;
    int HintHeight = 0; // the design height of the hint
    int PromptHeight = 0;
    int OKHeight = 0;
    bool HasDefault = false;
    bool DelAll = false;
    bool MoveVisible = false;
    bool PromptVisible = false;
};

struct TSelectListLayout {
    int DelAllTop = -1; // -1: hidden
    int EditHeight = 0;
    int MoveTop = 0;
    int HintTop = 0;
    int ClientHeight = 0;
};

TSelectListLayout SelectListLayout(const TSelectListGeometry& g);

// The entry the selection moves to after the entry at `removed` went, in a list of
// `countAfter` entries: the one that took its place, else the new last; -1 when empty.
int RowAfterRemove(int removed, int countAfter);

// The selected entries joined by "|" in list order.
std::string JoinSelected(const std::vector<std::string>& entries,
                         const std::vector<bool>& selected);

// ---- the dialog ----

class TSelectFromListDialog : public TBaseDialog {
public:
    explicit TSelectFromListDialog(QWidget* parent = nullptr);
    ~TSelectFromListDialog() override;

    int Execute(QPoint pos, const std::string& titel, const std::string& desc,
                const std::string& hint, TSelectOptions options, int cols, TTextChange convert,
                const std::string& defaults, std::vector<std::string>& list, std::string& text,
                bool showCancel, TCheckEntry checkEntry);
    // Execute; true unless cancelled.
    bool Select(QPoint pos, const std::string& titel, const std::string& desc,
                const std::string& hint, TSelectOptions options, int cols, TTextChange convert,
                const std::string& defaults, std::vector<std::string>& list, std::string& text,
                bool showCancel, TCheckEntry checkEntry);
    // A list kept as delimited text: it is read into a sorted list (case ignored, no
    // entry twice), shown, and written back sorted whatever the user does.
    bool Select(QPoint pos, const std::string& titel, const std::string& desc,
                const std::string& hint, int cols, TTextChange convert, const std::string& defaults,
                std::string& listText, char delimiter, char quote);
    // The modal result: mrYes for the Prompt button when prompt is set.
    int Select(QPoint pos, const std::string& titel, const std::string& desc,
               const std::string& hint, bool prompt, std::vector<std::string>& list,
               std::string& text);
    // The list only shown.
    void Show(QPoint pos, const std::string& titel, const std::string& desc,
              const std::string& hint, int cols, std::vector<std::string> list);

    QLabel* lbDesc;
    QListWidget* lbxStringList;
    QGroupBox* gbxEdit;
    QPushButton* btnInsert;
    QPushButton* btnDelete;
    QPushButton* btnEdit;
    QPushButton* btnDefault;
    QPushButton* btnDelAll;
    QGroupBox* gbxMove;
    QToolButton* UpBtn;
    QToolButton* DownBtn;
    QLabel* lbHint;
    QPushButton* btnPrompt;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    std::vector<std::string> Entries() const;

    void reject() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool FEdit = false;
    bool FNoConfirm = false;
    bool FMulti = false;
    int FCols = 0;
    int dist = 5;
    int hh = 60; // the design height of the hint
    std::string DefDelimitedText;
    TCheckEntry FCheckEntry;

    QPoint SubDialogPos(const QWidget* button) const;
    bool Accepted(const std::string& text) const;
    bool Confirmed(QPoint pos, const std::string& question) const;
    void SelectRow(int row);
    void btnInsertClick();
    void btnEditClick();
    void btnDeleteClick();
    void btnDelAllClick();
    void btnDefaultClick();
    void MoveClick(int step);
    void EntryDoubleClicked();
};

bool EditStringList(QPoint pos, const std::string& titel, const std::string& desc,
                    const std::string& hint, TSelectOptions options, int cols, TTextChange convert,
                    const std::string& defaults, std::vector<std::string>& list, std::string& text);

} // namespace sl
