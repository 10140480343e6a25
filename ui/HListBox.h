#pragma once
// A most-recently-used list of texts (THistoryList) that can show its entries as
// numbered items of a menu and mirror them into another list, and a combo box
// (THistoryCombo) that keeps such a list, adds its text when the user leaves it, and
// loads and saves it by itself.
//
// In settings files the entries are "History0", "History1", ...; an entry that is a
// single blank is stored as "?" (a settings file trims its values), so "?" reads back
// as a single blank.

#include "ui/ListUtils.h"

#include <QComboBox>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QActionGroup;

namespace sl {

class TMemIniFile;

// A menu item's click on an entry: the menu and the entry's text, or its index.
using TListMenuEvent = std::function<void(QMenu* sender, const std::string& menuText)>;
using TListMenuEventIndex = std::function<void(QMenu* sender, int index)>;

// The caption of the menu item for entry `index` (0-based): the number index + 1 in
// hexadecimal, a blank and the entry; without hot keys every "&" is doubled.
std::string HistoryMenuCaption(int index, std::string_view entry, bool showHotKeys);
// The entry number a caption starts with (1-based), 0 when it starts with none.
int HistoryMenuNumber(std::string_view caption);

class THistoryList : public TStringList {
public:
    static constexpr int DefaultMaxLen = 15;
    static constexpr int MaxMaxLen = 100;

    THistoryList();
    virtual ~THistoryList();
    THistoryList(const THistoryList&) = delete;
    THistoryList& operator=(const THistoryList&) = delete;

    // Puts s at the top (an equal entry, found without regard to case, is replaced),
    // drops the last entry beyond MaxLen, then rebuilds the menu and the mirrored list.
    // An empty s changes nothing.
    void AddString(std::string_view s);
    void AddStringObject(std::string_view s, TObjectPtr object);
    void RemString(std::string_view s);
    void ClearAll();
    // Ticks the menu item of entry s; false when s is not in the list.
    bool SelectMenuItem(std::string_view s);

    // Writes every entry (erasing the section first when asked) and drops the numbered
    // keys beyond them; a single blank entry becomes "?" in the list itself. The overload with a
    // name writes the file (raises EWriteError on failure, leaving the old file).
    void SaveToIni(const std::string& iniName, std::string_view section, bool erase);
    void SaveToIni(TMemIniFile& iniFile, std::string_view section, bool erase);
    // Clears the list and appends the non-empty values of History0 to
    // History(MaxLen - 1); gaps do not stop the reading. The menu and the mirrored list
    // are not rebuilt (the next change does that).
    void LoadFromIni(const std::string& iniName, std::string_view section);
    void LoadFromIni(const TMemIniFile& iniFile, std::string_view section);
    // Clears the list and takes the first MaxLen entries of the other.
    void AssignList(const TStringList& list);

    int MaxLen() const { return FMaxLen; }
    // Takes 1 to 100 only, and deletes entries from the end until the list fits.
    void SetMaxLen(int value);
    bool RadioMenu() const { return FRadioMenu; }
    void SetRadioMenu(bool value);
    bool ShowHotKeys() const { return FShowHotKeys; }
    void SetShowHotKeys(bool value);
    QMenu* Menu() const { return FMenu; }
    // The list's items follow the menu's current items (after a separator when it had
    // any); the items it had before are never touched.
    void SetMenu(QMenu* menu);
    // A menu wholly given to the list: it receives a copy of the list's items.
    QMenu* Menu2() const { return FMenu2; }
    void SetMenu2(QMenu* menu) { FMenu2 = menu; }
    TStringList* StrList() const { return FList; }
    // The entries are appended to that list, after what it held before.
    void SetStrList(TStringList* list);

    TListMenuEvent OnAutoItemClick;
    TListMenuEventIndex OnAutoItemClickIndex;

    // Removes the list's menu items and builds them again.
    void UpdateMenu();
    // Number of items the menu had before the list added its own, and whether the list
    // added a separator (0 or 1).
    int MenuSizeBefore() const { return FMenuSizeBefore; }
    int SeparatorCount() const { return FSeparatorCount; }

protected:
    // The click handler of the list's menu items.
    virtual void HistoryItemClick(QAction* sender);

private:
    void BuildMenu();
    void RemoveMenuItems();
    void RemoveListEntries();
    void AppendListEntries();

    int FMaxLen = DefaultMaxLen;
    bool FRadioMenu = false;
    bool FShowHotKeys = true;
    std::string FCheckedItem;
    QPointer<QMenu> FMenu;
    QPointer<QMenu> FMenu2;
    TStringList* FList = nullptr;
    int FMenuSizeBefore = 0;
    int FSeparatorCount = 0;
    int FListSizeBefore = 0;
    // The list's own menu items: separator first when there is one.
    std::vector<std::unique_ptr<QAction>> FItems;
    std::vector<std::unique_ptr<QAction>> FItems2;
    std::unique_ptr<QActionGroup> FGroup;
    std::unique_ptr<QActionGroup> FGroup2;
};

class THistoryCombo : public QComboBox {
public:
    explicit THistoryCombo(QWidget* parent = nullptr);
    // Saves the history to IniFileName / IniSection when both are set.
    ~THistoryCombo() override;

    // The history list's operation, then UpdateList.
    void AddItem(std::string_view s);
    void AddItemObject(std::string_view s, TStringList::TObjectPtr object);
    void DeleteItem(std::string_view s);
    void AssignList(const TStringList& list);
    // The items := the history; no drop-down button when it is empty or read-only.
    void UpdateList();
    // Index of the first entry beginning with text (without regard to case), -1 if none.
    int FindItem(std::string_view text) const;

    // Remembers both names (the history is saved there when the box goes); loads when
    // the file exists and the section name is not empty.
    void LoadFromIni(const std::string& iniName, std::string_view section);
    void LoadFromIni(const TMemIniFile& iniFile, std::string_view section);
    void SaveToIni(TMemIniFile& iniFile, std::string_view section, bool erase);
    // Called once the window holding the box has set its properties: loads the history
    // when IniFileName and IniSection are both set.
    void Loaded();

    bool AutoUpdate() const { return FAutoUpdate; }
    void SetAutoUpdate(bool value) { FAutoUpdate = value; }
    int MaxItems() const { return FHistoryList.MaxLen(); }
    void SetMaxItems(int value) { FHistoryList.SetMaxLen(value); }
    const std::string& IniFileName() const { return FIniFileName; }
    void SetIniFileName(std::string name) { FIniFileName = std::move(name); }
    const std::string& IniSection() const { return FIniSection; }
    void SetIniSection(std::string section) { FIniSection = std::move(section); }
    bool EraseSection() const { return FEraseSection; }
    void SetEraseSection(bool value) { FEraseSection = value; }
    THistoryList& HistoryList() { return FHistoryList; }
    const THistoryList& HistoryList() const { return FHistoryList; }
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);

    void showPopup() override;

protected:
    // Focus entering and leaving the box (its edit field included); a move to another
    // window or to the box's own drop-down list is neither.
    virtual void DoEnter();
    virtual void DoExit();
    void focusOutEvent(QFocusEvent* event) override;

private:
    void FocusChanged(QWidget* old, QWidget* now);
    bool Holds(const QWidget* widget) const;

    std::string FSaveText;
    bool FReadOnly = false;
    bool FModified = false;
    bool FAutoUpdate = true;
    bool FInside = false;
    QMetaObject::Connection FFocusWatch;
    std::string FIniFileName;
    std::string FIniSection;
    THistoryList FHistoryList;
    bool FEraseSection = false;
};

} // namespace sl
