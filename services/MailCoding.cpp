#include "services/MailCoding.h"

#include "foundation/Exceptions.h"

#include <algorithm>
#include <openssl/evp.h>
#include <vector>

namespace sl {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

std::string Base64Encode(std::string_view data, size_t lineLength) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    out.resize(size_t(n));
    if (lineLength == 0)
        return out;
    std::string lines;
    lines.reserve(out.size() + out.size() / lineLength * 2 + 2);
    for (size_t pos = 0; pos < out.size(); pos += lineLength)
        lines.append(out, pos, lineLength).append("\r\n");
    return lines;
}

std::string Base64Decode(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t')
            clean += c;
    if (clean.size() % 4 != 0)
        throw EConvertError("Invalid base64 text");
    std::string out(clean.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
    if (n < 0)
        throw EConvertError("Invalid base64 text");
    size_t length = size_t(n);
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '=' && length > 0; --i)
        --length;
    out.resize(length);
    return out;
}

std::string QuotedPrintableEncode(std::string_view text) {
    std::string out;
    size_t column = 0;
    auto put = [&](std::string_view piece) {
        // A soft line break keeps every line within 76 characters.
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            column = 0;
            ++i;
            continue;
        }
        const bool atLineEnd = i + 1 == text.size() ||
                               (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
        // Blanks before a line end and a dot at a line start would not survive transport.
        const bool plain = (c >= 33 && c <= 126 && c != '=' && !(c == '.' && column == 0)) ||
                           ((c == ' ' || c == '\t') && !atLineEnd);
        if (plain) {
            const char one[1] = {char(c)};
            put(std::string_view(one, 1));
        } else {
            const char escaped[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            put(std::string_view(escaped, 3));
        }
    }
    return out;
}

bool IsPrintableAscii(std::string_view text) {
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u > 126)
            return false;
    }
    return true;
}

THeaderLine::THeaderLine(std::string_view name) : FOut(std::string(name) + ":") {
    FColumn = FOut.size();
}

void THeaderLine::Word(std::string_view blank, std::string_view text) {
    if (FColumn + blank.size() + text.size() > kWidth && !blank.empty()) {
        FOut += "\r\n";
        FColumn = 0;
    }
    FOut.append(blank).append(text);
    FColumn += blank.size() + text.size();
}

void THeaderLine::Encoded(std::string_view blank, std::string_view utf8) {
    constexpr size_t kFrame = 12; // "=?UTF-8?B?" and "?="
    // Room for at least one character of four bytes, else the word goes on a new line.
    constexpr size_t kLeast = kFrame + 8;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const std::string_view gap = pos == 0 ? blank : std::string_view(" ");
        // A continuation line must begin with a blank: without one there is no fold.
        if (FColumn + gap.size() + kLeast > kWidth && !gap.empty()) {
            FOut += "\r\n";
            FColumn = 0;
        }
        // An encoded word is at most 75 characters long; a word never splits a character.
        const size_t room =
            std::clamp<size_t>(kWidth - std::min(kWidth, FColumn + gap.size()), kLeast, 75);
        const size_t maxBytes = (room - kFrame) / 4 * 3;
        size_t end = pos;
        while (end < utf8.size()) {
            const size_t length = Utf8SequenceLength(static_cast<unsigned char>(utf8[end]));
            if (end + length - pos > maxBytes && end > pos)
                break;
            end = std::min(utf8.size(), end + length);
        }
        const std::string word = "=?UTF-8?B?" + Base64Encode(utf8.substr(pos, end - pos)) + "?=";
        FOut.append(gap).append(word);
        FColumn += gap.size() + word.size();
        pos = end;
    }
}

void THeaderLine::Text(std::string_view utf8, bool structured) {
    // The text as (blanks, word) pairs; blanks at either end are dropped.
    struct TPiece {
        std::string_view Blank;
        std::string_view Word;
        bool Encode;
    };
    std::vector<TPiece> pieces;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t start = utf8.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos)
            break;
        size_t end = utf8.find_first_of(" \t", start);
        if (end == std::string_view::npos)
            end = utf8.size();
        const std::string_view word = utf8.substr(start, end - start);
        bool encode = !IsPrintableAscii(word);
        // A plain word that would read as an encoded word, or that no line can hold.
        if (!structured)
            encode =
                encode || word.find("=?") != std::string_view::npos || word.size() + 1 > kWidth;
        pieces.push_back(
            {pieces.empty() ? std::string_view(" ") : utf8.substr(pos, start - pos), word, encode});
        pos = end;
    }
    if (pieces.empty())
        FOut += " ";
    for (size_t i = 0; i < pieces.size();) {
        if (!pieces[i].Encode) {
            Word(pieces[i].Blank, pieces[i].Word);
            ++i;
            continue;
        }
        // Blanks between two encoded words vanish when they are read: a run of words to
        // encode becomes one text, its blanks inside.
        size_t last = i;
        while (last + 1 < pieces.size() && pieces[last + 1].Encode)
            ++last;
        const char* from = pieces[i].Word.data();
        const char* to = pieces[last].Word.data() + pieces[last].Word.size();
        Encoded(pieces[i].Blank, std::string_view(from, size_t(to - from)));
        i = last + 1;
    }
}

void THeaderLine::DisplayName(std::string_view utf8) {
    if (!IsPrintableAscii(utf8) || utf8.find("=?") != std::string_view::npos) {
        // A name that one encoded word holds is kept in one: readers differ on the blanks
        // between encoded words in a name, though the rule says they vanish.
        if (12 + (utf8.size() + 2) / 3 * 4 <= 75)
            Word(" ", "=?UTF-8?B?" + Base64Encode(utf8) + "?=");
        else
            Encoded(" ", utf8);
        return;
    }
    const bool quote = utf8.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos;
    std::vector<std::string> words;
    std::vector<std::string_view> blanks;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t start = utf8.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos)
            break;
        size_t end = utf8.find_first_of(" \t", start);
        if (end == std::string_view::npos)
            end = utf8.size();
        blanks.push_back(words.empty() ? std::string_view(" ") : utf8.substr(pos, start - pos));
        std::string word(utf8.substr(start, end - start));
        if (quote) {
            word = QuotedString(word);
            word = word.substr(1, word.size() - 2);
        }
        words.push_back(std::move(word));
        pos = end;
    }
    if (quote && !words.empty()) {
        words.front().insert(0, "\"");
        words.back() += "\"";
    }
    // A quoted string may be folded at its blanks; a word too long for any line may not.
    for (const std::string& word : words)
        if (word.size() + 1 > kWidth) {
            Encoded(" ", utf8);
            return;
        }
    for (size_t i = 0; i < words.size(); ++i)
        Word(blanks[i], words[i]);
}

void THeaderLine::Parameter(std::string_view name, std::string_view utf8, bool last) {
    const std::string end = last ? "" : ";";
    const std::string quoted = QuotedString(utf8);
    // Readers decode encoded words even in a quoted value: one that looks like them goes
    // in the other form.
    if (IsPrintableAscii(utf8) && utf8.find("=?") == std::string_view::npos &&
        1 + name.size() + 1 + quoted.size() + end.size() <= kWidth) {
        Word(" ", std::string(name) + "=" + quoted + end);
        return;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string encoded = "UTF-8''";
    for (char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
            std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kDigits[u >> 4];
            encoded += kDigits[u & 15];
        }
    }
    // Pieces "name*0*=...;", "name*1*=...;": each on a line of its own, no "%XX" cut.
    size_t pos = 0;
    for (int n = 0; pos < encoded.size(); ++n) {
        const std::string head = std::string(name) + "*" + std::to_string(n) + "*=";
        const size_t room = kWidth - 1 - head.size() - 1;
        size_t take = std::min(room, encoded.size() - pos);
        if (pos + take < encoded.size()) {
            // Step back to before a "%XX" that would be cut.
            for (size_t back = 1; back <= 2 && back <= take; ++back)
                if (encoded[pos + take - back] == '%') {
                    take -= back;
                    break;
                }
        }
        const bool final = pos + take >= encoded.size();
        Word(" ", head + encoded.substr(pos, take) + (final ? end : ";"));
        pos += take;
    }
}

std::string QuotedString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string HexText(std::string_view bytes) {
    static constexpr char kLowerHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        out += kLowerHex[u >> 4];
        out += kLowerHex[u & 15];
    }
    return out;
}

} // namespace sl
