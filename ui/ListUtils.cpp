/*
 * Keeps recently used texts, newest first, and moves them between numbered settings keys, string
 * lists and combo boxes. A load or save by file name opens a settings object for that call and
 * hands it to the variant that works on such an object. The combo variants copy the items into a
 * string list, run the list code on it and, when loading, copy the result back. After a load a
 * combo's look follows its item count. That look is held in a dynamic property, a piece of style
 * sheet and a shared event filter, which SetComboStyle changes together.
 */
#include "ui/ListUtils.h"

#include "foundation/IniFileUtils.h"
#include "foundation/StringUtils.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVariant>

#include <algorithm>
#include <stdexcept>

namespace sl {

namespace {

// Qt knows a combo only as editable or not, so this dynamic property is what tells a simple combo
// from a drop-down.
constexpr const char* SimpleStyleProperty = "slSimpleCombo";
// The drop-down button of a simple combo takes no room and shows nothing; without the
// padding rule the style keeps the button's place as a blank box beside the field.
constexpr const char* SimpleStyleSheet =
    "QComboBox { padding-right: 0px; } QComboBox::drop-down { width: 0px; border: 0px; } "
    "QComboBox::down-arrow { image: none; }";

// A simple combo has no list to open: the keys and clicks that would open it do nothing.
class TSimpleComboFilter : public QObject {
public:
    // Installed on the combo and on its edit field. Returning true swallows the event; plain Up
    // and Down are let through, so they still step through the items.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool alt = key->modifiers() & Qt::AltModifier;
            if (key->key() == Qt::Key_F4 ||
                (alt && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)))
                return true;
        }
        // A click on the box outside its field (where the button would be); the field
        // takes its own clicks.
        if ((event->type() == QEvent::MouseButtonPress ||
             event->type() == QEvent::MouseButtonDblClick) &&
            qobject_cast<QComboBox*>(watched))
            return true;
        return QObject::eventFilter(watched, event);
    }
};

// One filter serves all simple combos: it holds no state of its own and tells the box from the
// field by the watched object.
TSimpleComboFilter& SimpleComboFilter() {
    static TSimpleComboFilter filter;
    return filter;
}

// Writing, reading and deleting keys all take the prefix from here, so an empty prefix means the
// same keys to each of them.
std::string_view KeyPrefixOrDefault(std::string_view prefix) {
    return prefix.empty() ? std::string_view("History") : prefix;
}

// An empty prefix and index 3 give "History3"; the number has no leading zeros.
std::string KeyName(std::string_view prefix, int index) {
    return std::string(KeyPrefixOrDefault(prefix)) + std::to_string(index);
}

// Only a negative limit selects the combo's own drop-down count; 0 stays 0 and stands for no
// entries.
int ComboMaxCount(const QComboBox* combo, int maxCount) {
    return maxCount < 0 ? combo->maxVisibleItems() : maxCount;
}

} // namespace

// ---- TStringList ----

int TStringList::IndexOf(std::string_view text) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameTextUtf8(FItems[i].Text, text))
            return static_cast<int>(i);
    return -1;
}

// Duplicates are accepted here; a caller that wants unique texts asks IndexOf first, as
// LoadHistoryFromIni does.
int TStringList::Add(std::string text, TObjectPtr object) {
    FItems.push_back({std::move(text), std::move(object)});
    return Count() - 1;
}

void TStringList::Insert(int index, std::string text, TObjectPtr object) {
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > Count())
        throw std::out_of_range("list index out of bounds");
    FItems.insert(FItems.begin() + index, {std::move(text), std::move(object)});
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("list index out of bounds");
    FItems.erase(FItems.begin() + index);
}

void TStringList::Move(int from, int to) {
    if (from == to)
        return;
    // A bad source index makes at() throw before the list has changed.
    TItem item = std::move(FItems.at(from));
    FItems.erase(FItems.begin() + from);
    // The target counts positions after the removal. In a list of three, Move(0, 5) leaves two
    // entries, clamps 5 to 2 and puts the entry last.
    FItems.insert(FItems.begin() + std::clamp(to, 0, Count()), std::move(item));
}

std::vector<std::string> TStringList::Texts() const {
    std::vector<std::string> texts;
    texts.reserve(FItems.size());
    for (const TItem& item : FItems)
        texts.push_back(item.Text);
    return texts;
}

// The old entries go together with their objects; the new ones have none.
void TStringList::SetTexts(const std::vector<std::string>& texts) {
    Clear();
    for (const std::string& text : texts)
        Add(text);
}

// ---- combo styles ----

TComboStyle ComboStyle(const QComboBox* combo) {
    // A combo that cannot be edited is a choice only, whatever the property says.
    if (!combo->isEditable())
        return csDropDownList;
    return combo->property(SimpleStyleProperty).toBool() ? csSimple : csDropDown;
}

void SetComboStyle(QComboBox* combo, TComboStyle style) {
    // Nothing is touched when the style already fits, so callers may set it after each change of
    // the items.
    if (ComboStyle(combo) == style)
        return;
    // Read before any change, because making the combo editable creates a new field that has to
    // get this text.
    const QString text = combo->currentText();
    const bool simple = style == csSimple;
    const bool wasSimple = combo->property(SimpleStyleProperty).toBool();
    combo->setProperty(SimpleStyleProperty, simple);
    // The fragment is added or removed only when the simple state changes. It is cut out of the
    // combo's own sheet, so other rules set there survive, and it is in there at most once.
    if (simple != wasSimple) {
        QString sheet = combo->styleSheet();
        sheet.remove(SimpleStyleSheet);
        combo->setStyleSheet(simple ? sheet + SimpleStyleSheet : sheet);
    }
    if (style == csDropDownList) {
        combo->setEditable(false);
    } else if (!combo->isEditable()) {
        combo->setEditable(true);
        combo->setEditText(text);
    }
    // Removing a filter that is not installed does nothing, so both objects are cleared first
    // whatever the old style was. A choice-only combo has no field, hence the null test.
    combo->removeEventFilter(&SimpleComboFilter());
    if (combo->lineEdit())
        combo->lineEdit()->removeEventFilter(&SimpleComboFilter());
    // A simple combo has just been made editable if it was not, so its field exists here.
    if (simple) {
        combo->installEventFilter(&SimpleComboFilter());
        // Keys typed in the field reach the box through the field first.
        combo->lineEdit()->installEventFilter(&SimpleComboFilter());
    }
}

// Only the texts are taken; data attached to the combo's items is not carried into the list.
TStringList ComboItems(const QComboBox* combo) {
    TStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list.Add(combo->itemText(i).toStdString());
    return list;
}

void SetComboItems(QComboBox* combo, const TStringList& list) {
    // Clearing an editable combo also empties its field, so the text is kept aside and put back
    // after the items are in.
    const QString text = combo->currentText();
    combo->clear();
    for (int i = 0; i < list.Count(); ++i)
        combo->addItem(QString::fromStdString(list[i]));
    if (combo->isEditable())
        combo->setEditText(text);
}

// ---- loading and saving ----

void LoadHistoryFromIni(const TMemIniFile& iniFile, std::string_view section,
                        std::string_view keyPrefix, TStringList& list, int maxCount,
                        bool quoteConv) {
    if (!iniFile.SectionExists(section))
        return;
    list.Clear();
    // Every number below the limit is tried, so a gap does not end the load: with keys 0, 2 and 3
    // present and a limit of 5, three values are read.
    for (int i = 0; i < maxCount; ++i) {
        std::string value = iniFile.ReadString(section, KeyName(keyPrefix, i), "");
        if (value.empty())
            continue;
        // Converted before the duplicate test, so that texts are compared in the form the list
        // holds. Of two equal values the one with the lower number stays, with its letter case.
        if (quoteConv)
            value = ReplaceChar(value, '#', '"');
        if (list.IndexOf(value) < 0)
            list.Add(std::move(value));
    }
}

void LoadHistoryEx(const std::string& iniName, std::string_view section, std::string_view keyPrefix,
                   TStringList& list, int maxCount, bool quoteConv) {
    const TUnicodeIniFile iniFile(iniName, TUnicodeIniFile::ForRead);
    LoadHistoryFromIni(iniFile, section, keyPrefix, list, maxCount, quoteConv);
}

void LoadHistory(const std::string& iniName, std::string_view section, std::string_view keyPrefix,
                 TStringList& list, bool quoteConv) {
    LoadHistoryEx(iniName, section, keyPrefix, list, DefaultHistoryCount, quoteConv);
}

void LoadComboHistory(const std::string& iniName, std::string_view section, QComboBox* combo,
                      int maxCount, bool quoteConv) {
    // The list starts with the items already in the combo, so a missing section leaves them in
    // place.
    TStringList list = ComboItems(combo);
    LoadHistoryEx(iniName, section, "History", list, ComboMaxCount(combo, maxCount), quoteConv);
    SetComboItems(combo, list);
    // Selecting the first item replaces the edit text that SetComboItems has put back.
    if (combo->count() > 0)
        combo->setCurrentIndex(0);
    // Both outcomes are editable, so a choice-only combo becomes an edit field here, unlike in
    // AddToComboHistory.
    SetComboStyle(combo, combo->count() > 1 ? csDropDown : csSimple);
}

void SaveHistoryToIni(TMemIniFile& iniFile, std::string_view section, std::string_view keyPrefix,
                      bool erase, const TStringList& list, int maxCount, bool quoteConv) {
    // This drops the whole section, including keys that do not belong to the history.
    if (erase)
        iniFile.EraseSection(section);
    // A negative limit counts as 0: nothing is written, and the clean-up below then starts at
    // number 0.
    const int count = std::max(0, std::min(maxCount, list.Count()));
    for (int i = 0; i < count; ++i)
        iniFile.WriteString(section, KeyName(keyPrefix, i),
                            quoteConv ? ReplaceChar(list[i], '"', '#') : list[i]);
    DeleteHistoryKeysFrom(iniFile, section, keyPrefix, count);
}

// Picks the keys by their form: the prefix followed by digits alone. With the prefix "History" and
// first = 3, "history12" goes, while "History2" and "HistoryMax" stay.
void DeleteHistoryKeysFrom(TMemIniFile& iniFile, std::string_view section,
                           std::string_view keyPrefix, int first) {
    const std::string_view prefix = KeyPrefixOrDefault(keyPrefix);
    for (const std::string& key : iniFile.ReadSection(section)) {
        // Keys compare without regard to case in settings files, as the reader finds them.
        if (key.size() <= prefix.size() || key.size() > prefix.size() + 9 ||
            !SameTextUtf8(std::string_view(key).substr(0, prefix.size()), prefix))
            continue;
        const std::string_view number = std::string_view(key).substr(prefix.size());
        // The length test above leaves one to nine characters and this test only digits, so stoi
        // gets a number that fits an int and cannot throw. The order of the two conditions matters
        // for that.
        if (std::all_of(number.begin(), number.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; }) &&
            std::stoi(std::string(number)) >= first)
            iniFile.DeleteKey(section, key);
    }
}

void SaveHistoryEx(const std::string& iniName, std::string_view section, std::string_view keyPrefix,
                   bool erase, const TStringList& list, int maxCount, bool quoteConv) {
    // The entries are changed on this object, and Save at the end writes them to the file.
    TUnicodeIniFile iniFile(iniName, TUnicodeIniFile::ForWrite);
    SaveHistoryToIni(iniFile, section, keyPrefix, erase, list, maxCount, quoteConv);
    iniFile.Save();
}

void SaveHistory(const std::string& iniName, std::string_view section, std::string_view keyPrefix,
                 bool erase, const TStringList& list, bool quoteConv) {
    SaveHistoryEx(iniName, section, keyPrefix, erase, list, DefaultHistoryCount, quoteConv);
}

void SaveComboHistory(const std::string& iniName, std::string_view section, bool erase,
                      const QComboBox* combo, int maxCount, bool quoteConv) {
    // The default limit is the same as in LoadComboHistory. Items past it are not written, and
    // keys with their numbers are deleted.
    SaveHistoryEx(iniName, section, "History", erase, ComboItems(combo),
                  ComboMaxCount(combo, maxCount), quoteConv);
}

// ---- the top of a list ----

void AddToHistoryEx(TStringList& list, std::string_view text, int maxCount) {
    if (text.empty())
        return;
    const int index = list.IndexOf(text);
    if (index >= 0) {
        // Move carries the attached object along; only the spelling is then replaced. The count
        // does not change, so the limit is not looked at.
        list.Move(index, 0);
        list.SetString(0, std::string(text));
        return;
    }
    // Only an entry that is there can go: a limit of 0 on an empty list deletes nothing.
    if (list.Count() >= maxCount && !list.Empty())
        list.Delete(list.Count() - 1);
    // At most one entry has gone before this, so a list that is at its limit of 50 stays at 50.
    list.Insert(0, std::string(text));
}

void AddToHistory(TStringList& list, std::string_view text) {
    AddToHistoryEx(list, text, DefaultHistoryCount);
}

void AddToComboHistory(QComboBox* combo, std::string_view text) {
    // An empty text adds nothing, but the selection and the style below are still brought up to
    // date.
    if (!text.empty()) {
        // On the combo itself, so that the data of the items travels with them.
        const QString qtext = QString::fromStdString(std::string(text));
        // The loop ends at the first match, because its condition also requires that none has been
        // found.
        int index = -1;
        for (int i = 0; i < combo->count() && index < 0; ++i)
            if (SameTextUtf8(combo->itemText(i).toStdString(), text))
                index = i;
        if (index >= 0) {
            // Taken before the item is removed, since its data goes with it.
            const QVariant data = combo->itemData(index);
            combo->removeItem(index);
            combo->insertItem(0, qtext, data);
        } else {
            if (combo->count() >= combo->maxVisibleItems() && combo->count() > 0)
                combo->removeItem(combo->count() - 1);
            combo->insertItem(0, qtext);
        }
    }
    if (combo->count() > 0)
        combo->setCurrentIndex(0);
    // A choice-only combo is left alone, because either of the other styles would make it
    // editable.
    if (ComboStyle(combo) != csDropDownList)
        SetComboStyle(combo, combo->count() <= 1 ? csSimple : csDropDown);
}

void UpdateComboHistory(QComboBox* combo) {
    // The text is copied out of the combo before any item moves, and the copy lives until the call
    // returns.
    AddToComboHistory(combo, combo->currentText().toStdString());
}

void AddComboHistory(QComboBox* combo, std::string_view text) {
    AddToComboHistory(combo, text);
}

void FreeListObjects(TStringList& list) {
    // Freeing cannot fail here: the objects' destructors do not throw.
    for (int i = 0; i < list.Count(); ++i)
        list.SetObject(i, {});
}

} // namespace sl
