#pragma once
// A borderless pop-up list that opens next to a control, reports the entry the user
// clicks and closes when it loses the focus (a click anywhere else closes it unasked).

#include "ui/BaseDlg.h"

#include <QColor>

#include <functional>
#include <string>
#include <vector>

class QListWidget;

namespace sl {

// What the pop-up reports: the object of the entry clicked.
using TOnSelect = std::function<void(int AIndex)>;

// Every entry is this high.
inline constexpr int ListSelectItemHeight = 17;

// Client width for a widest entry of `widest` pixels and a least width.
int ListPopupClientWidth(int widest, int leastWidth);
// Client height for `count` entries: AHeight when it is not 0 and less than all entries
// need, else all entries and a small margin.
int ListPopupClientHeight(int aHeight, int count);

struct TListItem {
    std::string Text;
    int Object = 0;
};

class TListSelectDialog : public TBaseDialog {
public:
    explicit TListSelectDialog(QWidget* parent = nullptr);
    ~TListSelectDialog() override;

    void Clear();
    // Takes texts and objects, and selects `index` when it is 0 or more.
    void Assign(const std::vector<TListItem>& items, int index);
    // Appends each text with the prefix before it (objects are not taken).
    void AddList(const std::vector<TListItem>& items, const std::string& prefix);
    void Add(const std::string& item); // its own index is its object
    void AddItem(const std::string& item, int index);
    std::string GetItem(int index) const;
    int Count() const;

    // Shows the pop-up, modeless, at a screen point.
    void ShowList(QPoint pos, int aHeight);

    QColor BakColor() const;
    void SetBakColor(const QColor& color);
    bool Sorted() const;
    void SetSorted(bool sorted);
    // The least client width.
    int Width() const { return FWidth; }
    void SetWidth(int width) { FWidth = width; }
    void SetOnSelect(TOnSelect onSelect) { FOnSelect = std::move(onSelect); }

    QListWidget* lbSelect;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Enter chooses the current entry, as a click does.
    bool FormKeyDown(QKeyEvent* key) override;

private:
    int FWidth = 0;
    TOnSelect FOnSelect;
    void EntryClicked();
    void AppendItem(const QString& text, int object);
};

} // namespace sl
