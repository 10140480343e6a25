#pragma once
// Check-list controls: a drop-down box whose list items carry check boxes and whose
// closed face shows the short names of the checked items, and a group box whose caption
// is a check box that enables or disables what the box holds.

#include <QColor>
#include <QComboBox>
#include <QGroupBox>

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

// ---- the texts and states of a check list (no display needed) ----

// "Long|Short": the part before the first "|" is the long name, the part after it the
// short name; without "|" the whole text is both.
std::string LongName(std::string_view item);
std::string ShortName(std::string_view item);

using TByteSet = std::bitset<256>;

class TCheckItems {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    int Add(std::string value, bool checked);
    void Clear();
    const std::string& Item(int index) const { return FItems.at(index); }

    bool IsChecked(int index) const;
    // False for an index out of range, which changes nothing.
    bool SetChecked(int index, bool checked);
    void CheckAll(bool checked);

    int DefaultIndex() const { return FDefaultIndex; }
    // The previous default item is unchecked and the count reset.
    void SetDefaultIndex(int index);

    // The texts are recomputed on the next read: when no item was counted as checked, the
    // default item (when in range) is checked first.
    void Invalidate() { FCalcText = true; }
    void Recalc();
    int CheckedCount();
    // The short names of the checked items joined by "," and the hint: the prefix and
    // their long names joined by ",".
    const std::string& ShortText();
    std::string HintText(std::string_view prefix);

    // The first 32 items as bits; writing leaves the items from 32 on as they are.
    uint32_t Selected() const;
    void SetSelected(uint32_t mask);
    // The first 256 items as a set; false when the set equals the current one (nothing done).
    TByteSet SelectedIndexes() const;
    bool SetSelectedIndexes(const TByteSet& set);

private:
    std::vector<std::string> FItems;
    std::vector<bool> FChecked;
    int FDefaultIndex = -1;
    int FCheckedCount = 0;
    bool FCalcText = true;
    std::string FShortText;
    std::vector<std::string> CheckedNames(bool longNames) const;
};

// ---- the controls ----

class TCheckComboBox : public QComboBox {
public:
    explicit TCheckComboBox(QWidget* parent = nullptr);
    ~TCheckComboBox() override;

    // Items in the "Long|Short" form; the list shows the long names.
    int AddChecked(const std::string& value, bool checked);
    void AddItems(const std::vector<std::string>& values);
    void ClearItems();
    void SetChecked(int index, bool checked);
    bool IsChecked(int index) const { return FItems.IsChecked(index); }
    void CheckAll(bool checked);
    std::string GetLongString(int index) const { return LongName(FItems.Item(index)); }
    int CheckedCount() { return FItems.CheckedCount(); }
    int ItemCount() const { return FItems.Count(); }

    uint32_t Selected() const { return FItems.Selected(); }
    void SetSelected(uint32_t mask);
    TByteSet SelectedIndexes() const { return FItems.SelectedIndexes(); }
    void SetSelectedIndexes(const TByteSet& set);

    int DefaultIndex() const { return FItems.DefaultIndex(); }
    void SetDefaultIndex(int index);
    const std::string& Caption() const { return FFixedText; }
    void SetCaption(const std::string& text);
    const std::string& HintPrefix() const { return FHintPrefix; }
    void SetHintPrefix(const std::string& text);
    QColor ColorFocus() const { return FColorFocus; }
    void SetColorFocus(const QColor& color);
    QColor ColorNotFocus() const { return FColorNotFocus; }
    void SetColorNotFocus(const QColor& color);

    // The text of the closed box: the caption, or the checked short names.
    std::string FaceText();

    std::function<void(int index)> OnCheckClick;

    void showPopup() override;
    void hidePopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TCheckItems FItems;
    std::string FFixedText;
    std::string FHintPrefix;
    QColor FColorFocus{166, 202, 240};
    QColor FColorNotFocus;
    bool FPopupOpen = false;
    void Changed();
    void SyncItem(int index);
};

class TCheckGroupBox : public QGroupBox {
public:
    explicit TCheckGroupBox(QWidget* parent = nullptr);
    explicit TCheckGroupBox(const QString& caption, QWidget* parent = nullptr);

    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
    QString Caption() const { return title(); }
    void SetCaption(const QString& caption);

    // After a click on the caption's check box, with its new state.
    std::function<void(bool checked)> OnCheckClick;
};

} // namespace sl
