#pragma once
// The character table: a 16 x 16 grid of the characters 0 to FF in a given font, with
// hexadecimal headers; a cell is chosen with the mouse, the keys or by typing its code.

#include "ui/BaseDlg.h"

#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

class QLineEdit;
class QPushButton;

namespace sl {

// ---- the grid's arithmetic (no display needed) ----

inline constexpr int CharGridCells = 17; // a header row and column, then 16 of characters
// The code of the cell in column c and row r (both 1 to 16).
inline int CellCode(int col, int row) {
    return col + 16 * row - 17;
}
// The code typed as hexadecimal digits ("41", "7f"), or -1 when the text names no cell:
// not hexadecimal, negative or above FF.
int HexCellCode(std::string_view text);
// Control characters (00-1F, 7F, 80-9F) have no place in a line of text.
bool IsControlCode(int code);
// The header text of a row or column (0 to 15): "00" to "0F".
std::string HeaderText(int index);

class TCharGrid : public QWidget {
public:
    explicit TCharGrid(QWidget* parent = nullptr);

    int Col() const { return FCol; }
    int Row() const { return FRow; }
    void SetCell(int col, int row);
    int CurrentCode() const { return CellCode(FCol, FRow); }
    QRect CellRect(int col, int row) const;

    QString DefFontName;
    QString GridFontName;
    bool OfferControls = true;
    std::function<void()> OnDblClick;
    std::function<void()> OnCellChanged;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int FCol = 1;
    int FRow = 1;
    bool CellAt(QPoint point, int& col, int& row) const;
};

class TCharTableDialog : public TBaseDialog {
public:
    explicit TCharTableDialog(QWidget* parent = nullptr);
    ~TCharTableDialog() override;

    TCharGrid* CharGrid;
    QLineEdit* leValue;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};

// The code of the chosen cell after "Select", 0 when cancelled (or a control character
// was chosen where controls are not offered).
char32_t SelectCharacter(QPoint pos, const std::string& fontName, bool offerControls = true);

} // namespace sl
