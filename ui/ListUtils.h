#pragma once
// Most-recently-used lists of texts kept in settings files: a string list or a combo
// box's items stored under numbered keys (KeyPrefix + 0, KeyPrefix + 1, ...; KeyPrefix
// "History" when empty), optionally with every double quote stored as "#", and a text
// put at the top of such a list.
//
// Texts compare without regard to case throughout, as the lists of the settings files
// always have; the lists are never sorted.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;

namespace sl {

class TMemIniFile;

// A list of texts, each with an optional object attached. The list holds its objects by
// shared pointer: an object lives as long as some entry (or the caller) refers to it.
class TStringList {
public:
    using TObjectPtr = std::shared_ptr<void>;

    int Count() const { return static_cast<int>(FItems.size()); }
    bool Empty() const { return FItems.empty(); }
    const std::string& operator[](int index) const { return FItems.at(index).Text; }
    const std::string& Strings(int index) const { return FItems.at(index).Text; }
    void SetString(int index, std::string text) { FItems.at(index).Text = std::move(text); }
    const TObjectPtr& Objects(int index) const { return FItems.at(index).Object; }
    void SetObject(int index, TObjectPtr object) { FItems.at(index).Object = std::move(object); }

    // Index of the first entry equal to text without regard to case, -1 when none.
    int IndexOf(std::string_view text) const;
    int Add(std::string text, TObjectPtr object = {});
    void Insert(int index, std::string text, TObjectPtr object = {});
    void Delete(int index);
    void Move(int from, int to);
    void Clear() { FItems.clear(); }

    std::vector<std::string> Texts() const;
    void SetTexts(const std::vector<std::string>& texts);

private:
    struct TItem {
        std::string Text;
        TObjectPtr Object;
    };
    std::vector<TItem> FItems;
};

inline constexpr int DefaultHistoryCount = 50;

// How a combo box looks: csSimple is an edit field without a drop-down button (the list
// does not open), csDropDown an edit field with a button, csDropDownList a choice only.
enum TComboStyle { csDropDown, csSimple, csDropDownList };
TComboStyle ComboStyle(const QComboBox* combo);
void SetComboStyle(QComboBox* combo, TComboStyle style);

// Only when the section exists: clears the list and appends the non-empty values of
// KeyPrefix + 0 to KeyPrefix + (maxCount - 1) that it does not hold yet; with quoteConv,
// every "#" becomes a double quote. A missing section leaves the list as it was.
void LoadHistoryFromIni(const TMemIniFile& iniFile, std::string_view section,
                        std::string_view keyPrefix, TStringList& list,
                        int maxCount = DefaultHistoryCount, bool quoteConv = false);
// The same on the named settings file, read for this call.
void LoadHistoryEx(const std::string& iniName, std::string_view section, std::string_view keyPrefix,
                   TStringList& list, int maxCount = DefaultHistoryCount, bool quoteConv = false);
void LoadHistory(const std::string& iniName, std::string_view section, std::string_view keyPrefix,
                 TStringList& list, bool quoteConv = false);
// Loads a combo's items with the prefix "History" (maxCount below 0: the combo's
// drop-down count), selects the first item when there is one, and makes the combo a
// drop-down for more than one item, else simple.
void LoadComboHistory(const std::string& iniName, std::string_view section, QComboBox* combo,
                      int maxCount = -1, bool quoteConv = false);

// Erases the section first when asked, then writes the first min(maxCount, count)
// entries as KeyPrefix + index; with quoteConv, every double quote is written as "#".
// Numbered keys beyond those written go, so that entries removed from the list do not
// come back on the next load.
void SaveHistoryToIni(TMemIniFile& iniFile, std::string_view section, std::string_view keyPrefix,
                      bool erase, const TStringList& list, int maxCount = DefaultHistoryCount,
                      bool quoteConv = false);
// Deletes the keys KeyPrefix + n of the section for every n from `first` on.
void DeleteHistoryKeysFrom(TMemIniFile& iniFile, std::string_view section,
                           std::string_view keyPrefix, int first);
// The same on the named settings file, which is then written (EWriteError on failure,
// leaving the old file).
void SaveHistoryEx(const std::string& iniName, std::string_view section, std::string_view keyPrefix,
                   bool erase, const TStringList& list, int maxCount = DefaultHistoryCount,
                   bool quoteConv = false);
void SaveHistory(const std::string& iniName, std::string_view section, std::string_view keyPrefix,
                 bool erase, const TStringList& list, bool quoteConv = false);
// Saves a combo's items with the prefix "History" (maxCount below 0: its drop-down count).
void SaveComboHistory(const std::string& iniName, std::string_view section, bool erase,
                      const QComboBox* combo, int maxCount = -1, bool quoteConv = false);

// Puts text at the top of the list: an entry that equals it moves there and takes its
// letter case; otherwise, on a list of maxCount or more entries, the last entry goes
// first. An empty text changes nothing.
void AddToHistoryEx(TStringList& list, std::string_view text, int maxCount);
void AddToHistory(TStringList& list, std::string_view text);
// The same on a combo's items, with its drop-down count as maxCount; selects the first
// item, and unless the combo is a choice only, makes it simple for at most one item and
// a drop-down for more.
void AddToComboHistory(QComboBox* combo, std::string_view text);
// The combo's own text, or the given one, put at the top of its items.
void UpdateComboHistory(QComboBox* combo);
void AddComboHistory(QComboBox* combo, std::string_view text);

// Lets go of every object attached to an entry; each entry's object becomes none.
void FreeListObjects(TStringList& list);

// A combo's items as a list and back (the edit text stays as it is).
TStringList ComboItems(const QComboBox* combo);
void SetComboItems(QComboBox* combo, const TStringList& list);

} // namespace sl
