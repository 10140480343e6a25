/*
 * Turns string lists into one delimited line or into CR LF text and back, and builds sorted lists
 * without duplicates. Items are quoted where the reader would otherwise split them or lose
 * characters, so that DelimitedTextToList can restore what ListToDelimitedText wrote with the same
 * delimiter and quote.
 */
#include "ui/DelimitedText.h"

#include <QString>

#include <algorithm>

namespace sl {

namespace {

// Without the cast, UTF-8 bytes from 80 up would be negative where char is signed, and count as
// blanks.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string Quoted(std::string_view item, char quote) {
    std::string out(1, quote);
    for (char c : item) {
        out += c;
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}

int CompareText(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
}

} // namespace

std::string ListToDelimitedText(const std::vector<std::string>& list, char delimiter, char quote) {
    // One empty item must still read back as one item.
    if (list.size() == 1 && list.front().empty())
        return std::string(2, quote);
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += delimiter;
        const std::string& item = list[i];
        const bool quote_it = std::any_of(item.begin(), item.end(), [&](char c) {
            return IsBlank(c) || c == quote || c == delimiter;
        });
        // Empty items stay bare in a longer list: a, empty, b gives a,,b, which reads back as
        // three.
        out += quote_it ? Quoted(item, quote) : item;
    }
    return out;
}

std::vector<std::string> DelimitedTextToList(std::string_view text, char delimiter, char quote) {
    std::vector<std::string> list;
    size_t p = 0;
    const auto skipBlanks = [&] {
        while (p < text.size() && IsBlank(text[p]) && text[p] != delimiter)
            ++p;
    };
    skipBlanks();
    // Here text[p] is no blank unless it is the delimiter. Blanks separate too: a b,c gives three
    // items. A delimiter found at once makes an empty item and is then consumed, so each pass
    // moves on.
    while (p < text.size()) {
        std::string item;
        if (text[p] == quote) {
            ++p;
            // A doubled quote stands for one; without a closing quote the item takes the rest of
            // the text.
            while (p < text.size()) {
                if (text[p] == quote) {
                    if (p + 1 < text.size() && text[p + 1] == quote) {
                        item += quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            while (p < text.size() && !IsBlank(text[p]) && text[p] != delimiter)
                item += text[p++];
        }
        list.push_back(std::move(item));
        skipBlanks();
        if (p < text.size() && text[p] == delimiter) {
            ++p;
            if (p == text.size()) // a delimiter at the end stands for one more, empty, item
                list.emplace_back();
            skipBlanks();
        }
    }
    return list;
}

// CR, LF and CR LF each end one line. Two breaks in a row give an empty line between them; a break
// at the very end adds none.
std::vector<std::string> TextToLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::string LinesToText(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out;
}

// The first spelling wins: b, A, a gives A, b. lower_bound needs the list sorted by the same
// comparison, and inserting at its result keeps it so.
std::vector<std::string> SortedUniqueList(const std::vector<std::string>& list) {
    std::vector<std::string> sorted;
    for (const std::string& item : list) {
        const auto at = std::lower_bound(
            sorted.begin(), sorted.end(), item,
            [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
        if (at != sorted.end() && CompareText(*at, item) == 0)
            continue;
        sorted.insert(at, item);
    }
    return sorted;
}

} // namespace sl
