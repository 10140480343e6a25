/*
 * Draws a 17 by 17 grid whose first row and column are hexadecimal headers, and runs it in a modal
 * dialog that returns one character code. Mouse, keys and the typed hex value all end in
 * TCharGrid::SetCell, which checks the range, moves the current cell and repaints. The position is
 * held as column and row, both 1 to 16, and the code is worked out from them on demand.
 * SelectCharacter sets up the grid before exec() and reads its code afterwards.
 */
#include "ui/CharTableDlg.h"

#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>

namespace sl {

namespace {
constexpr int CellSize = 20;
constexpr int TextOffset = 3;
} // namespace

// The parse must use up the whole text: "7f" gives 127, while "4g" stops at the g and "0x41" at
// the x, so both give -1. Leading zeros do no harm: "0041" is 65.
int HexCellCode(std::string_view text) {
    if (text.empty())
        return -1;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 0xFF)
        return -1;
    return value;
}

bool IsControlCode(int code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

std::string HeaderText(int index) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0") + digits[index & 15];
}

// ---- the grid ----

TCharGrid::TCharGrid(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    DefFontName = font().family();
    GridFontName = DefFontName;
    setFixedSize(sizeHint());
}

// drawRect puts a cell's right and bottom lines one pixel outside its rectangle, so the last
// column and row need one pixel more: 17 * 20 + 1 = 341.
QSize TCharGrid::sizeHint() const {
    return QSize(CharGridCells * CellSize + 1, CharGridCells * CellSize + 1);
}

QRect TCharGrid::CellRect(int col, int row) const {
    return QRect(col * CellSize, row * CellSize, CellSize, CellSize);
}

// Targets in the headers or beyond the edge are dropped, so callers may pass a neighbour
// unchecked: Right in column 16 asks for 17 and nothing happens. A move to the current cell is
// dropped too, without a repaint or OnCellChanged.
void TCharGrid::SetCell(int col, int row) {
    if (col < 1 || col > 16 || row < 1 || row > 16 || (col == FCol && row == FRow))
        return;
    FCol = col;
    FRow = row;
    update();
    if (OnCellChanged)
        OnCellChanged();
}

// col and row are written even when the result is false. Point (45, 101) gives column 2, row 5;
// the extra pixel at 340 gives 17 and is refused.
bool TCharGrid::CellAt(QPoint point, int& col, int& row) const {
    col = point.x() / CellSize;
    row = point.y() / CellSize;
    return col >= 1 && col <= 16 && row >= 1 && row <= 16;
}

void TCharGrid::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.color(QPalette::Base));
    QFont header(DefFontName);
    header.setPointSize(8);
    QFont chars(GridFontName);
    chars.setPointSize(8);
    chars.setBold(false);
    chars.setItalic(false);
    for (int row = 0; row < CharGridCells; ++row)
        for (int col = 0; col < CharGridCells; ++col) {
            const QRect cell = CellRect(col, row);
            const bool fixed = row == 0 || col == 0;
            const bool current = col == FCol && row == FRow;
            QColor text = pal.color(QPalette::Text);
            if (fixed) {
                painter.fillRect(cell, pal.color(QPalette::Button));
                text = pal.color(QPalette::ButtonText);
            } else if (current) {
                painter.fillRect(cell, pal.color(QPalette::Highlight));
                text = pal.color(QPalette::HighlightedText);
            }
            painter.setPen(pal.color(QPalette::Mid));
            painter.drawRect(cell);
            QString label;
            if (row == 0 && col > 0)
                label = QString::fromStdString(HeaderText(col - 1));
            else if (col == 0 && row > 0)
                label = QString::fromStdString(HeaderText(row - 1));
            else if (!fixed) {
                // Control characters have no glyph: their cells stay empty.
                const int code = CellCode(col, row);
                // Codes up to FF equal the Unicode code points, so the number converts directly to
                // a QChar.
                if (!IsControlCode(code))
                    label = QString(QChar(code));
            }
            painter.setFont(fixed ? header : chars);
            painter.setPen(text);
            painter.drawText(cell.adjusted(TextOffset, TextOffset, 0, 0),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, label);
        }
    if (hasFocus()) {
        painter.setPen(QPen(pal.color(QPalette::HighlightedText), 1, Qt::DotLine));
        painter.drawRect(CellRect(FCol, FRow).adjusted(2, 2, -2, -2));
    }
}

void TCharGrid::mousePressEvent(QMouseEvent* event) {
    int col = 0, row = 0;
    if (event->button() == Qt::LeftButton && CellAt(event->position().toPoint(), col, row))
        SetCell(col, row);
    QWidget::mousePressEvent(event);
}

void TCharGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    int col = 0, row = 0;
    if (event->button() == Qt::LeftButton && CellAt(event->position().toPoint(), col, row)) {
        // The cell is set first, so that a handler that closes the dialog leaves the cell under
        // the mouse as the choice.
        SetCell(col, row);
        if (OnDblClick)
            OnDblClick();
    }
}

void TCharGrid::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        SetCell(FCol - 1, FRow);
        break;
    case Qt::Key_Right:
        SetCell(FCol + 1, FRow);
        break;
    case Qt::Key_Up:
        SetCell(FCol, FRow - 1);
        break;
    case Qt::Key_Down:
        SetCell(FCol, FRow + 1);
        break;
    case Qt::Key_Home:
        SetCell(1, FRow);
        break;
    case Qt::Key_End:
        SetCell(16, FRow);
        break;
    default:
        // Other keys are left to QWidget, which ignores them, so that Enter and Escape reach the
        // dialog.
        QWidget::keyPressEvent(event);
    }
}

// ---- the dialog ----

TCharTableDialog::TCharTableDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Character table");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    CharGrid = new TCharGrid(this);
    layout->addWidget(CharGrid, 0, Qt::AlignHCenter);
    auto* label = new QLabel("Hex value:", this);
    leValue = new QLineEdit(this);
    leValue->setMaxLength(4);
    leValue->setFixedWidth(50);
    label->setBuddy(leValue);
    const TButtonRow row = MakeOkCancelRow(this);
    OKBtn = row.OK;
    OKBtn->setText("Select");
    CancelBtn = row.Cancel;
    row.Layout->insertWidget(0, label);
    row.Layout->insertWidget(1, leValue);
    layout->addLayout(row.Layout);

    // textEdited comes from typing, not from setText. "41" is 65: column 65 % 16 + 1 = 2, row 65 /
    // 16 + 1 = 5, the inverse of CellCode. Text that names no cell leaves the selection where it
    // was.
    connect(leValue, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int code = HexCellCode(text.toStdString());
        if (code >= 0)
            CharGrid->SetCell(code % 16 + 1, code / 16 + 1);
    });
    CharGrid->OnDblClick = [this] { done(mrOk); };
    TranslateForm();
}

TCharTableDialog::~TCharTableDialog() = default;

char32_t SelectCharacter(QPoint pos, const std::string& fontName, bool offerControls) {
    TCharTableDialog dialog(QApplication::activeWindow());
    dialog.SetPosition(pos, false);
    if (!fontName.empty())
        dialog.CharGrid->GridFontName = QString::fromStdString(fontName);
    dialog.CharGrid->OfferControls = offerControls;
    dialog.CharGrid->setFocus();
    if (dialog.exec() != mrOk)
        return 0;
    // Read while the dialog, which owns the grid, still exists. Cell 00 gives 0 as well, the same
    // value as a cancelled dialog.
    const int code = dialog.CharGrid->CurrentCode();
    return !offerControls && IsControlCode(code) ? 0 : static_cast<char32_t>(code);
}

} // namespace sl
