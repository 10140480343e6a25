/*
 * Turns a file's text into what the memo shows and back, searches it, and places printed lines on
 * pages, with no state kept between calls. MakeViewerText reduces the line breaks to "\n" and
 * records what it changed; ViewerTextBytes needs that same record to undo it. LayoutPrint sends
 * each source line through WrapPrintLine and returns a flat list of items, measuring text only
 * through the caller's function.
 */
#include "ui/ShowMemoLogic.h"

#include <algorithm>
#include <cmath>

namespace sl {

TViewerText MakeViewerText(const TDecodedText& decoded) {
    TViewerText result;
    result.Storage = decoded.Storage;
    QString text = QString::fromStdString(decoded.Text);
    result.CrLf = text.contains("\r\n");
    // The pairs must go first: a CR still left is then a break of its own, while the other order
    // would turn one CR LF into two breaks.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    result.FinalBreak = text.endsWith('\n');
    // "a\nb" gets a break and counts 2 lines, as "a\nb\n" does; an empty text stays empty with 0
    // lines.
    if (!text.isEmpty() && !result.FinalBreak)
        text += '\n';
    result.Lines = int(text.count('\n'));
    result.Text = std::move(text);
    return result;
}

std::string ViewerTextBytes(const QString& memoText, const TViewerText& format) {
    QString text = memoText;
    // Takes off the break MakeViewerText added, if the edited text still ends in one. Done before
    // CR LF comes back, since chop(1) would then leave a CR.
    if (!format.FinalBreak && text.endsWith('\n'))
        text.chop(1);
    if (format.CrLf)
        text.replace("\n", "\r\n");
    return EncodeViewerText(text.toStdString(), format.Storage);
}

TCaret CaretAt(const QString& text, int position) {
    position = std::clamp(position, 0, int(text.size()));
    TCaret caret;
    const int lineStart = position == 0 ? 0 : int(text.lastIndexOf('\n', position - 1)) + 1;
    caret.Line = int(QStringView(text).left(position).count('\n'));
    caret.Column = position - lineStart;
    return caret;
}

namespace {

bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == '_';
}

bool IsWholeWord(const QString& text, int pos, int length) {
    return (pos == 0 || !IsWordChar(text[pos - 1])) &&
           (pos + length >= text.size() || !IsWordChar(text[pos + length]));
}

} // namespace

int FindText(const QString& text, const QString& what, int selStart, int selLength,
             const TFindOptions& options) {
    if (what.isEmpty() || text.isEmpty())
        return -1;
    const Qt::CaseSensitivity cs = options.MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (options.Down) {
        int from = selStart + selLength;
        while (from <= text.size()) {
            const int pos = int(text.indexOf(what, from, cs));
            if (pos < 0)
                return -1;
            if (!options.WholeWord || IsWholeWord(text, pos, int(what.size())))
                return pos;
            // Moves on by one character, not by the length of the hit, so an overlapping
            // occurrence is still tried.
            from = pos + 1;
        }
        return -1;
    }
    // lastIndexOf takes the latest allowed start, so a hit may reach into the selection. The loop
    // ends below 0, where -1 would start again from the end.
    int from = selStart - 1;
    while (from >= 0) {
        const int pos = int(text.lastIndexOf(what, from, cs));
        if (pos < 0)
            return -1;
        if (!options.WholeWord || IsWholeWord(text, pos, int(what.size())))
            return pos;
        from = pos - 1;
    }
    return -1;
}

namespace {

// The index just after the next word end in s at or after from, -1 when there is none.
int NextWordEnd(const QString& s, int from) {
    for (int i = from; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == ' ' || c == '\\' || c == '/' || c == '}')
            return i + 1;
    }
    return -1;
}

} // namespace

QStringList WrapPrintLine(const QString& line, double width, const TTextMeasure& measure) {
    QStringList pieces;
    QString prefix;
    QString rest = line;
    while (!rest.isEmpty() && measure(prefix + rest) >= width) {
        int part = 0;
        for (;;) {
            const int end = NextWordEnd(rest, part);
            if (end < 0 || measure(prefix + rest.left(end)) >= width)
                break;
            part = end;
        }
        // No word fits, so characters are counted instead. With 10 units per character and a width
        // of 55, "abcdefgh" gives "abcde" and then "* fgh".
        if (part == 0) {
            while (part < rest.size() && measure(prefix + rest.left(part + 1)) < width)
                ++part;
            // Nothing fits at all: one character per piece still moves on.
            if (part == 0)
                part = 1;
        }
        pieces << prefix + rest.left(part);
        rest.remove(0, part);
        prefix = "* ";
    }
    // A rest taken up by pieces leaves no empty "* " behind.
    if (!rest.isEmpty() || pieces.isEmpty())
        pieces << prefix + rest;
    return pieces;
}

// A size of 10 gives 35.3, rounded to 35.
int PrintLineHeight(int fontSize) {
    return int(std::lround(fontSize * 3.53));
}

std::vector<TPrintItem> LayoutPrint(const QStringList& lines, const TPrintPage& page,
                                    const TPrintHeader& header, const TTextMeasure& measure) {
    std::vector<TPrintItem> items;
    const int h = page.LineHeight;
    const int top = page.Margins.Top;
    const int left = page.Margins.Left;
    const int bottom = page.Height - page.Margins.Bottom;
    const int right = page.Width - page.Margins.Right;
    const double usable = right - left;
    int y = top;
    int pageNo = 0;
    bool first = true;
    auto pageCheck = [&] {
        if (y >= bottom) {
            y = top;
            items.push_back({TPrintItem::piNewPage, 0, 0, {}, false});
        }
        // The header is due at the start and right after a page break. The first flag also keeps
        // back() from being called on an empty list. With a line height of 35 the header takes 38
        // + 38 + 20 = 96 units.
        if (y == top && (first || items.back().Kind == TPrintItem::piNewPage)) {
            first = false;
            ++pageNo;
            items.push_back({TPrintItem::piText, left, y, header.Title, true});
            items.push_back({TPrintItem::piRightText, right, y,
                             header.PageText ? header.PageText(pageNo) : QString(), true});
            y += h + 3;
            items.push_back({TPrintItem::piText, left, y, header.FileLine, true});
            y += h + 3;
            items.push_back({TPrintItem::piRule, right, y, {}, false});
            y += 20;
        }
    };
    for (const QString& line : lines) {
        pageCheck();
        const QStringList pieces = WrapPrintLine(line, usable, measure);
        for (int i = 0; i < pieces.size(); ++i) {
            items.push_back({TPrintItem::piText, left, y, pieces[i], false});
            y += h + 3;
            // After the last piece the check is left to the next source line, so a text that just
            // fills a page adds no page with only a header.
            if (i + 1 < pieces.size())
                pageCheck();
        }
    }
    return items;
}

} // namespace sl
