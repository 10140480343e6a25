/*
 * Keeps a history of texts, newest first and limited in length, and mirrors it into menus, a
 * string list and an editable combo box. AddStringObject and RemString take the mirrored menu
 * items out, change the entries and build them again; SetMenu and SetStrList note how many foreign
 * entries were there, so that only the history's own are removed. LoadFromIni, AssignList and
 * SetMaxLen change the entries alone, and a menu needs UpdateMenu after them. THistoryCombo holds
 * such a list, refills itself through UpdateList, and follows the focus to learn when typing has
 * ended.
 */
#include "ui/HListBox.h"

#include "foundation/IniFileUtils.h"
#include "foundation/PrintLine.h"
#include "foundation/StringUtils.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>

#include <cstdio>
#include <exception>
#include <filesystem>

namespace sl {

namespace {

std::string HistoryKey(int index) {
    return "History" + std::to_string(index);
}

// Settings files trim their values: a single blank would come back empty.
constexpr std::string_view BlankEntry = " ";
constexpr std::string_view BlankStored = "?";

} // namespace

// The number is index + 1 in hexadecimal: index 9 with "R&D" gives "a R&&D" when hot keys are off,
// and index 15 starts with "10". HistoryMenuNumber reads this number back, so the two must change
// together.
std::string HistoryMenuCaption(int index, std::string_view entry, bool showHotKeys) {
    char number[16];
    std::snprintf(number, sizeof number, index < 15 ? "%1x " : "%2x ", index + 1);
    std::string caption = number;
    for (char c : entry) {
        caption += c;
        if (c == '&' && !showHotKeys)
            caption += '&'; // shows the character and makes no hot key
    }
    return caption;
}

// Reads the hexadecimal digits before the first blank: "10 name" gives 16. Zero means no number
// was found, which works because captions count from 1.
int HistoryMenuNumber(std::string_view caption) {
    std::string word(caption.substr(0, caption.find(' ')));
    if (const size_t amp = word.find('&'); amp != std::string::npos)
        word.erase(amp, 1); // a hot key the menu may have put in
    // Four digits at most keep the value within 65535, so the sum below cannot overflow.
    if (word.empty() || word.size() > 4)
        return 0;
    int n = 0;
    for (char c : word) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        n = n * 16 + digit;
    }
    return n;
}

// ---- THistoryList ----

THistoryList::THistoryList() = default;

// Takes the history's items out of the menus; entries already copied into the string list stay
// there.
THistoryList::~THistoryList() {
    RemoveMenuItems();
}

void THistoryList::AddString(std::string_view s) {
    AddStringObject(s, {});
}

void THistoryList::AddStringObject(std::string_view s, TObjectPtr object) {
    if (s.empty())
        return;
    RemoveMenuItems();
    // A text already present is deleted first, so adding it again moves it to the front: "a" added
    // to b, a gives a, b.
    if (const int index = IndexOf(s); index >= 0)
        Delete(index);
    Insert(0, std::string(s), std::move(object));
    // The newest entry is at the front, so the one dropped from the end is the oldest.
    if (Count() > FMaxLen)
        Delete(Count() - 1);
    BuildMenu();
    RemoveListEntries();
    AppendListEntries();
}

void THistoryList::RemString(std::string_view s) {
    RemoveMenuItems();
    if (const int index = IndexOf(s); index >= 0)
        Delete(index);
    BuildMenu();
    RemoveListEntries();
    AppendListEntries();
}

// Both mirrors are emptied along with the entries, and nothing is built again, not even the
// separator.
void THistoryList::ClearAll() {
    RemoveMenuItems();
    RemoveListEntries();
    Clear();
}

// The result tells whether the history holds the text, even when there is no menu item to tick.
bool THistoryList::SelectMenuItem(std::string_view s) {
    const int index = IndexOf(s);
    if (index < 0)
        return false;
    // The list's items stand after the menu's own items and the separator.
    if (const size_t item = index + FSeparatorCount; item < FItems.size()) {
        // Qt ignores setChecked on an action that is not checkable, and items outside a radio menu
        // start that way.
        FItems[item]->setCheckable(true);
        FItems[item]->setChecked(true);
    }
    return true;
}

void THistoryList::SaveToIni(const std::string& iniName, std::string_view section, bool erase) {
    TUnicodeIniFile iniFile(iniName, TUnicodeIniFile::ForWrite);
    SaveToIni(iniFile, section, erase);
    iniFile.Save();
}

void THistoryList::SaveToIni(TMemIniFile& iniFile, std::string_view section, bool erase) {
    if (erase)
        iniFile.EraseSection(section);
    for (int i = 0; i < Count(); ++i) {
        if (Strings(i) == BlankEntry)
            SetString(i, std::string(BlankStored));
        iniFile.WriteString(section, HistoryKey(i), Strings(i));
    }
    // Without erasing, a longer earlier history leaves keys behind: after five entries and now
    // three, History3 and History4 have to go.
    DeleteHistoryKeysFrom(iniFile, section, "History", Count());
}

void THistoryList::LoadFromIni(const std::string& iniName, std::string_view section) {
    const TUnicodeIniFile iniFile(iniName, TUnicodeIniFile::ForRead);
    LoadFromIni(iniFile, section);
}

void THistoryList::LoadFromIni(const TMemIniFile& iniFile, std::string_view section) {
    Clear();
    // Keys are read in order and appended, so History0 comes first again. A missing or empty key
    // is skipped without ending the loop, and the later entries move up.
    for (int i = 0; i < FMaxLen; ++i) {
        std::string value = iniFile.ReadString(section, HistoryKey(i), "");
        if (value == BlankStored)
            value = BlankEntry;
        if (!value.empty())
            Add(std::move(value));
    }
}

void THistoryList::AssignList(const TStringList& list) {
    // The list passed in must not be this history itself, as its entries are cleared before
    // copying.
    Clear();
    for (int i = 0; i < list.Count() && i < FMaxLen; ++i)
        Add(list[i], list.Objects(i));
}

void THistoryList::SetMaxLen(int value) {
    // A length out of range is ignored and the old limit stays.
    if (value < 1 || value > MaxMaxLen)
        return;
    FMaxLen = value;
    while (Count() > FMaxLen)
        Delete(Count() - 1);
}

void THistoryList::SetRadioMenu(bool value) {
    if (value == FRadioMenu)
        return;
    FRadioMenu = value;
    UpdateMenu();
}

void THistoryList::SetShowHotKeys(bool value) {
    if (value == FShowHotKeys)
        return;
    FShowHotKeys = value;
    UpdateMenu();
}

void THistoryList::SetMenu(QMenu* menu) {
    // The old menu is cleaned before the new one is counted. If the same menu is set again,
    // counting first would take the history's items for the menu's own.
    RemoveMenuItems();
    FMenu = menu;
    FMenuSizeBefore = menu ? static_cast<int>(menu->actions().size()) : 0;
    FSeparatorCount = 0;
    BuildMenu();
}

void THistoryList::SetStrList(TStringList* list) {
    // This must run while FList and FListSizeBefore still describe the old list.
    RemoveListEntries();
    FList = list;
    FListSizeBefore = list ? list->Count() : 0;
    AppendListEntries();
}

void THistoryList::UpdateMenu() {
    RemoveMenuItems();
    BuildMenu();
}

// Relies on RemoveMenuItems having run just before: it empties FItems, which is only appended to
// here, and records the ticked entry in FCheckedItem.
void THistoryList::BuildMenu() {
    if (!FMenu)
        return;
    FGroup = std::make_unique<QActionGroup>(nullptr);
    FGroup->setExclusive(FRadioMenu);
    // The separator divides the menu's own items from the history, so an empty menu gets none.
    // SelectMenuItem and the index arithmetic depend on FSeparatorCount.
    if (FMenuSizeBefore > 0) {
        auto separator = std::make_unique<QAction>();
        separator->setSeparator(true);
        FMenu->addAction(separator.get());
        FItems.push_back(std::move(separator));
        FSeparatorCount = 1;
    }
    for (int i = 0; i < Count(); ++i) {
        auto item = std::make_unique<QAction>(
            QString::fromStdString(HistoryMenuCaption(i, Strings(i), FShowHotKeys)));
        // The entry the item was built for: its tick is kept across a rebuild by text.
        item->setData(QString::fromStdString(Strings(i)));
        item->setCheckable(FRadioMenu);
        item->setChecked(FRadioMenu && Strings(i) == FCheckedItem);
        if (FRadioMenu)
            FGroup->addAction(item.get());
        QAction* sender = item.get();
        // The connection ends when the action is destroyed. The items are freed in the list's
        // destructor at the latest, so `this` is still valid in a click.
        QObject::connect(sender, &QAction::triggered, [this, sender] { HistoryItemClick(sender); });
        FMenu->addAction(sender);
        FItems.push_back(std::move(item));
    }
    if (!FMenu2)
        return;
    // The second menu belongs to the history as a whole: whatever else it holds is removed here.
    // It is filled only when a first menu is set.
    FMenu2->clear();
    FGroup2 = std::make_unique<QActionGroup>(nullptr);
    FGroup2->setExclusive(FRadioMenu);
    for (const auto& item : FItems) {
        // The second menu gets actions of its own in a group of its own, so a click there does not
        // move the tick in the first menu until the next rebuild.
        auto copy = std::make_unique<QAction>(item->text());
        copy->setSeparator(item->isSeparator());
        copy->setShortcut(item->shortcut());
        copy->setCheckable(item->isCheckable());
        copy->setChecked(item->isChecked());
        copy->setEnabled(item->isEnabled());
        copy->setVisible(item->isVisible());
        copy->setToolTip(item->toolTip());
        copy->setStatusTip(item->statusTip());
        copy->setData(item->data());
        if (FRadioMenu && !item->isSeparator())
            FGroup2->addAction(copy.get());
        if (!item->isSeparator()) {
            QAction* sender = copy.get();
            QObject::connect(sender, &QAction::triggered,
                             [this, sender] { HistoryItemClick(sender); });
        }
        FMenu2->addAction(copy.get());
        FItems2.push_back(std::move(copy));
    }
}

void THistoryList::RemoveMenuItems() {
    FCheckedItem.clear();
    // The tick has to be read before the items are freed. BuildMenu looks for the text rather than
    // the position, because the position changes when an entry moves to the front.
    for (const auto& item : FItems)
        if (!item->isSeparator() && item->isChecked())
            FCheckedItem = item->data().toString().toStdString();
    // Freeing an item takes it out of every menu it is in.
    FItems.clear();
    FItems2.clear();
    FGroup.reset();
    FGroup2.reset();
    if (FMenu2)
        FMenu2->clear();
}

void THistoryList::RemoveListEntries() {
    if (!FList)
        return;
    // Assumes the history's entries are the tail of the list; anything appended after them by
    // others is deleted too.
    while (FList->Count() > FListSizeBefore)
        FList->Delete(FList->Count() - 1);
}

void THistoryList::AppendListEntries() {
    if (!FList)
        return;
    for (int i = 0; i < Count(); ++i)
        FList->Add(Strings(i), Objects(i));
}

void THistoryList::HistoryItemClick(QAction* sender) {
    const int n = HistoryMenuNumber(sender->text().toStdString());
    // The chosen item shows its tick in every history menu, not only in a radio menu.
    sender->setCheckable(true);
    sender->setChecked(true);
    // A menu left from before the list was loaded anew may name entries that are gone.
    if (n <= 0 || n > Count())
        return;
    // Just one handler is called, and the one that takes the text goes first. Captions count from
    // 1 and entries from 0, so "a name" gives n = 10 and entry 9.
    if (OnAutoItemClick)
        OnAutoItemClick(FMenu, Strings(n - 1));
    else if (OnAutoItemClickIndex)
        OnAutoItemClickIndex(FMenu, n - 1);
}

// ---- THistoryCombo ----

THistoryCombo::THistoryCombo(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert); // the history decides what the items are
    UpdateList();
    FFocusWatch = connect(qApp, &QApplication::focusChanged, this,
                          [this](QWidget* old, QWidget* now) { FocusChanged(old, now); });
}

THistoryCombo::~THistoryCombo() {
    // Qt would cut this connection only in the QObject destructor, after the members here are
    // gone; a focus change in between would then reach a half-destroyed object.
    disconnect(FFocusWatch);
    if (FIniFileName.empty() || FIniSection.empty())
        return;
    try {
        TUnicodeIniFile iniFile(FIniFileName, TUnicodeIniFile::ForWrite);
        FHistoryList.SaveToIni(iniFile, FIniSection, FEraseSection);
        iniFile.Save();
    } catch (const std::exception& e) {
        // A destructor cannot hand the failure on; it is not kept quiet either.
        PrintLine(stderr, e.what());
    }
}

void THistoryCombo::AddItem(std::string_view s) {
    FHistoryList.AddString(s);
    UpdateList();
}

void THistoryCombo::AddItemObject(std::string_view s, TStringList::TObjectPtr object) {
    FHistoryList.AddStringObject(s, std::move(object));
    UpdateList();
}

void THistoryCombo::DeleteItem(std::string_view s) {
    FHistoryList.RemString(s);
    UpdateList();
}

void THistoryCombo::AssignList(const TStringList& list) {
    FHistoryList.AssignList(list);
    UpdateList();
}

// Each change to the history has to be followed by this call, since the combo box holds copies of
// the entries. An empty or read-only box loses its drop-down list.
void THistoryCombo::UpdateList() {
    SetComboItems(this, FHistoryList);
    SetComboStyle(this, FHistoryList.Empty() || FReadOnly ? csSimple : csDropDown);
}

// Finds the first, and so the newest, entry that begins with the text. An empty text matches the
// first entry.
int THistoryCombo::FindItem(std::string_view text) const {
    const QString prefix = QString::fromStdString(std::string(text));
    for (int i = 0; i < FHistoryList.Count(); ++i)
        if (QString::fromStdString(FHistoryList[i]).startsWith(prefix, Qt::CaseInsensitive))
            return i;
    return -1;
}

void THistoryCombo::LoadFromIni(const std::string& iniName, std::string_view section) {
    // The names are kept before the file is looked for, so the destructor can still save a history
    // whose file does not exist yet.
    FIniFileName = iniName;
    FIniSection = std::string(section);
    std::error_code ec;
    if (section.empty() || !std::filesystem::is_regular_file(iniName, ec))
        return;
    FHistoryList.LoadFromIni(iniName, section);
    UpdateList();
}

// Stores no file name or section, so it does not by itself make the destructor save.
void THistoryCombo::LoadFromIni(const TMemIniFile& iniFile, std::string_view section) {
    FHistoryList.LoadFromIni(iniFile, section);
    UpdateList();
}

void THistoryCombo::SaveToIni(TMemIniFile& iniFile, std::string_view section, bool erase) {
    FHistoryList.SaveToIni(iniFile, section, erase);
}

void THistoryCombo::Loaded() {
    if (FIniFileName.empty() || FIniSection.empty())
        return;
    FHistoryList.LoadFromIni(FIniFileName, FIniSection);
    UpdateList();
}

// Locks only the user's input; AddItem and DeleteItem go on working.
void THistoryCombo::SetReadOnly(bool value) {
    if (value == FReadOnly)
        return;
    FReadOnly = value;
    UpdateList();
    if (lineEdit())
        lineEdit()->setReadOnly(value);
}

void THistoryCombo::showPopup() {
    // Keys and clicks reach this method as well, so a box in the simple style opens no list.
    if (ComboStyle(this) != csSimple)
        QComboBox::showPopup();
}

void THistoryCombo::focusOutEvent(QFocusEvent* event) {
    // Leaving the box makes the combo take an item that equals the text without regard
    // to case, in the item's letter case; the text the user typed is what counts.
    const QString typed = currentText();
    QComboBox::focusOutEvent(event);
    if (isEditable() && currentText() != typed)
        setEditText(typed);
}

void THistoryCombo::DoEnter() {
    // The reference text is renewed only while nothing counts as modified. Entered with "a" and
    // left with "b", the box is modified; entering again keeps "a", so leaving with "b" still
    // reports a change.
    if (!FModified)
        FSaveText = currentText().toStdString();
}

void THistoryCombo::DoExit() {
    const std::string text = currentText().toStdString();
    FModified = !SameTextUtf8(text, FSaveText);
    if (FAutoUpdate) {
        // AddString ignores an empty text and moves a known one to the front, so leaving the box
        // adds no duplicates.
        FHistoryList.AddString(text);
        UpdateList();
    }
}

bool THistoryCombo::Holds(const QWidget* widget) const {
    // Across window borders too: the drop-down list is a window of its own.
    for (; widget; widget = widget->parentWidget())
        if (widget == this)
            return true;
    return false;
}

// Turns the application's focus changes into one DoEnter and one DoExit per visit. Focus going to
// the drop-down list, to another window or to nothing does not end the visit; only another widget
// in the same window does. After a message box, returning to the combo box therefore causes no
// second DoEnter.
void THistoryCombo::FocusChanged(QWidget* /*old*/, QWidget* now) {
    if (!FInside && Holds(now)) {
        FInside = true;
        DoEnter();
    } else if (FInside && now && !Holds(now) && now->window() == window()) {
        // Focus that went to another window and comes back elsewhere has left too.
        FInside = false;
        DoExit();
    }
}

} // namespace sl
