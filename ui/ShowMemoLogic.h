#pragma once
// What the text viewer does that needs no window: turning a file into the memo's text and
// back, the caret's line and column, searching, and laying out printed pages with the
// header and the word wrap. The dialog (ShowMemo) wires its controls to these.

#include "foundation/BuConsts.h"
#include "ui/TextDecoding.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace sl {

// ---- the text as the memo shows it ----

// The memo's text has "\n" between lines and, when not empty, one at the end, so the
// position after the last line is an empty line of its own. The rest says how the file
// had it, for writing it back the same way.
struct TViewerText {
    QString Text;
    int Lines = 0; // lines of the file (a final line break adds none)
    TTextStorage Storage;
    bool CrLf = false;       // the file's lines end in CR LF
    bool FinalBreak = false; // the file ends with a line break
};

TViewerText MakeViewerText(const TDecodedText& decoded);
// The file's bytes for a (changed) memo text, in the encoding, mark and line breaks the
// file was read with. Throws ETextDecodeError when a character has no form there.
std::string ViewerTextBytes(const QString& memoText, const TViewerText& format);

// (column, line) of a position in a text with "\n" line breaks, both 0-based.
struct TCaret {
    int Column = 0;
    int Line = 0;
    bool operator==(const TCaret&) const = default;
};
TCaret CaretAt(const QString& text, int position);

// ---- searching ----

struct TFindOptions {
    bool Down = true;
    bool MatchCase = false;
    bool WholeWord = false;
};

// The position of the next occurrence of `what`: after the selection when searching
// down, starting before it when searching up; -1 when there is none.
int FindText(const QString& text, const QString& what, int selStart, int selLength,
             const TFindOptions& options);

// ---- printing ----

// The pieces one source line is printed as: while the rest does not fit into `width`,
// a piece is taken word by word (a word ends with a blank, a slash, a backslash or "}"),
// or character by character when no word fits; every piece after the first starts with
// "* ". Each piece holds at least one character, so a page too narrow for one character
// still gets every character printed.
using TTextMeasure = std::function<double(const QString&)>;
QStringList WrapPrintLine(const QString& line, double width, const TTextMeasure& measure);

// A page in units of 0.1 mm, y growing downwards.
struct TPrintPage {
    int Width = 2000;
    int Height = 2900;
    TMargins Margins{200, 150, 100, 150};
    int LineHeight = 35;
};

struct TPrintItem {
    enum TKind { piNewPage, piText, piRightText, piRule };
    TKind Kind = piText;
    int X = 0; // left end; the right end for piRightText and piRule
    int Y = 0; // top of the line
    QString Text;
    bool Bold = false;
    bool operator==(const TPrintItem&) const = default;
};

struct TPrintHeader {
    QString Title;
    QString FileLine; // "File: " and the shortened name
    std::function<QString(int page)> PageText;
};

// What goes on the pages, in order; the first page begins without a piNewPage item.
std::vector<TPrintItem> LayoutPrint(const QStringList& lines, const TPrintPage& page,
                                    const TPrintHeader& header, const TTextMeasure& measure);

// Line height of a print font, in 0.1 mm.
int PrintLineHeight(int fontSize);

} // namespace sl
