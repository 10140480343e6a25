// Every file a program, a service or the UI library writes or appends to in place opens
// through the file layer (OpenWriteFile, or TAtomicFileStream and the settings-file class
// for whole files), so that one rule holds for all of them: another account's link is
// never followed, a FIFO never holds the open, private files stay private. This reads the
// sources of programs/, services/ and ui/ and lists each place that opens a file for
// writing any other way. platform/ and foundation/ are not read: they are the layer's own
// level, where it is built (and platform cannot link foundation to use it).
//
// What counts as another way, found in the code with comments removed and the texts of
// string literals blanked (so that neither a comment nor a message can be taken for one):
//   - the stream classes that write: ofstream, fstream (also basic_ofstream/basic_fstream);
//   - the open flags that create, empty or append: O_CREAT, O_TRUNC, O_APPEND (whatever
//     call they are given to: open, openat, a flags variable);
//   - a call of creat();
//   - fopen/fopen64/freopen with a mode that writes ("w", "a" or "+"), or a mode that is
//     no string literal and so cannot be told;
//   - QSaveFile, and a QFile or QIODevice open mode that writes (WriteOnly, ReadWrite,
//     Append, Truncate).
// Opening for reading (ifstream, fopen "r", open O_RDONLY) is never listed; #include lines
// are skipped, so that <fstream> included for ifstream is no finding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The identifier that ends just before position at (empty when there is none).
std::string_view IdentBefore(std::string_view text, size_t at) {
    size_t start = at;
    while (start > 0 && IdentChar(text[start - 1]))
        --start;
    return text.substr(start, at - start);
}

// The source with comments made blanks and #include lines emptied (code), and the same
// with the contents of string and character literals made blanks too (bare). Both keep
// every offset and line break of the source.
struct TCleanSource {
    std::string Code, Bare;
};

TCleanSource Clean(std::string_view src) {
    TCleanSource out{std::string(src), std::string(src)};
    const auto blank = [&out](size_t from, size_t to, bool code) {
        for (size_t i = from; i < to; ++i)
            if (out.Bare[i] != '\n') {
                out.Bare[i] = ' ';
                if (code)
                    out.Code[i] = ' ';
            }
    };
    size_t i = 0;
    bool lineStart = true;
    while (i < src.size()) {
        const char c = src[i];
        if (lineStart) {
            size_t j = i;
            while (j < src.size() && (src[j] == ' ' || src[j] == '\t'))
                ++j;
            if (src.substr(j).starts_with("#include")) {
                const size_t end = std::min(src.find('\n', j), src.size());
                blank(j, end, true);
                i = end;
                continue;
            }
        }
        lineStart = c == '\n';
        if (src.substr(i).starts_with("//")) {
            const size_t end = std::min(src.find('\n', i), src.size());
            blank(i, end, true);
            i = end;
        } else if (src.substr(i).starts_with("/*")) {
            const size_t close = src.find("*/", i + 2);
            const size_t end = close == std::string_view::npos ? src.size() : close + 2;
            blank(i, end, true);
            i = end;
        } else if (c == '"' && IdentBefore(src, i).ends_with('R')) {
            // R"delimiter( ... )delimiter"
            const size_t open = src.find('(', i);
            const std::string close = ")" + std::string(src.substr(i + 1, open - i - 1)) + "\"";
            const size_t found = src.find(close, open);
            const size_t end = found == std::string_view::npos ? src.size() : found + close.size();
            blank(i + 1, end - 1, false);
            i = end;
        } else if (c == '"' || c == '\'') {
            // A quote after a digit is a digit separator (1'000), not a literal; after a
            // prefix (u8'a', L'a') it is one.
            const std::string_view before = IdentBefore(src, i);
            if (c == '\'' && !before.empty() && before != "u8" && before != "u" && before != "U" &&
                before != "L") {
                ++i;
                continue;
            }
            size_t j = i + 1;
            while (j < src.size() && src[j] != c && src[j] != '\n')
                j += src[j] == '\\' ? 2 : 1;
            const size_t end = std::min(j, src.size());
            blank(i + 1, end, false);
            i = end + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// The arguments of the call whose "(" is at open, split at the commas of its own level;
// empty when the call is not closed.
std::vector<std::string_view> CallArguments(std::string_view bare, std::string_view code,
                                            size_t open) {
    std::vector<std::string_view> args;
    int depth = 0;
    size_t start = open + 1;
    for (size_t i = open; i < bare.size(); ++i) {
        const char c = bare[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                args.push_back(code.substr(start, i - start));
                return args;
            }
        } else if (c == ',' && depth == 1) {
            args.push_back(code.substr(start, i - start));
            start = i + 1;
        }
    }
    return {};
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Whether an fopen mode writes: a single string literal without "w", "a" or "+" does not;
// anything else (such a literal, or a mode that cannot be read here) does.
bool ModeWrites(std::string_view mode) {
    mode = Trimmed(mode);
    if (mode.size() < 2 || mode.front() != '"' || mode.back() != '"' ||
        mode.substr(1, mode.size() - 2).find('"') != std::string_view::npos)
        return true;
    return mode.find_first_of("wa+") != std::string_view::npos;
}

// The lines (from 1) of the source that open a file for writing other than through the
// file layer, each with the word that was found.
std::vector<std::pair<int, std::string>> FindWriters(std::string_view source) {
    static const std::set<std::string_view> always = {"ofstream",      "fstream",  "basic_ofstream",
                                                      "basic_fstream", "O_CREAT",  "O_TRUNC",
                                                      "O_APPEND",      "QSaveFile"};
    static const std::set<std::string_view> openModes = {"WriteOnly", "ReadWrite", "Append",
                                                         "Truncate"};
    static const std::set<std::string_view> qtDevices = {"QFile", "QIODevice", "QIODeviceBase"};
    const TCleanSource clean = Clean(source);
    const std::string_view bare = clean.Bare, code = clean.Code;
    std::vector<std::pair<int, std::string>> found;
    const auto lineOf = [&](size_t at) {
        return 1 + static_cast<int>(std::count(bare.begin(), bare.begin() + at, '\n'));
    };
    for (size_t i = 0; i < bare.size();) {
        if (!IdentChar(bare[i]) || (i > 0 && IdentChar(bare[i - 1]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < bare.size() && IdentChar(bare[end]))
            ++end;
        const std::string_view word = bare.substr(i, end - i);
        size_t next = end;
        while (next < bare.size() && std::isspace(static_cast<unsigned char>(bare[next])))
            ++next;
        const bool call = next < bare.size() && bare[next] == '(';
        bool writer = always.contains(word) || (word == "creat" && call);
        if (call && (word == "fopen" || word == "fopen64" || word == "freopen")) {
            const std::vector<std::string_view> args = CallArguments(bare, code, next);
            writer = args.size() < 2 || ModeWrites(args[1]);
        }
        if (openModes.contains(word) && i >= 2 && bare.substr(i - 2, 2) == "::")
            writer = qtDevices.contains(IdentBefore(bare, i - 2));
        if (writer)
            found.emplace_back(lineOf(i), std::string(word));
        i = end;
    }
    return found;
}

std::string ReadSource(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// The patterns on small pieces of code: what writes is found on its line, what only reads,
// and what merely mentions a writer in a comment or a text, is not.
TEST(SourceWriters, FindsWritersAndNothingElse) {
    struct Case {
        const char* Name;
        const char* Code;
        std::vector<int> Lines;
    };
    const Case cases[] = {
        {"an output stream", "int a;\nstd::ofstream out(name);\n", {2}},
        {"a stream for both", "std::fstream io(name);\n", {1}},
        {"an input stream", "std::ifstream in(name);\nstd::basic_ifstream<char> b;\n", {}},
        {"the header of the streams", "#include <fstream>\n  #include \"x/ofstream.h\"\n", {}},
        {"fopen to append", "FILE* f = std::fopen(name.c_str(), \"a\");\n", {1}},
        {"fopen to write, spread", "f = fopen(name,\n          \"wb\");\n", {1}},
        {"fopen to update", "f = fopen(name, \"r+\");\n", {1}},
        {"fopen with a mode of unknown value", "f = fopen(name, mode);\n", {1}},
        {"fopen to read", "f = std::fopen(\"/proc/self/status\", \"re\");\n", {}},
        {"fopen with a call in its name", "f = fopen(Name(a, \"w\").c_str(), \"r\");\n", {}},
        {"freopen to write", "freopen(name, \"w\", stdout);\n", {1}},
        {"open creating", "fd = ::open(name.c_str(),\n O_WRONLY | O_CREAT, 0600);\n", {2}},
        {"openat creating", "fd = openat(dir, leaf, O_RDWR | O_CREAT | O_EXCL);\n", {1}},
        {"flags kept aside", "const int flags = O_WRONLY | O_APPEND;\n", {1}},
        {"open emptying", "fd = open(name, O_WRONLY | O_TRUNC);\n", {1}},
        {"open to read", "fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);\n", {}},
        {"creat", "fd = creat(name, 0644);\n", {1}},
        {"a word that contains creat", "int create = creatures(1);\n", {}},
        {"a save file", "QSaveFile file(name);\n", {1}},
        {"a QFile to write", "file.open(QIODevice::WriteOnly | QIODevice::Text);\n", {1}},
        {"a QFile to append", "file.open(QFile::Append);\n", {1}},
        {"a QFile to read", "file.open(QIODevice::ReadOnly);\n", {}},
        {"an append of another kind", "list.Append(x);\nTMode::Append;\n", {}},
        {"comments",
         "// std::ofstream, fopen(n, \"w\"), O_CREAT\n/* O_TRUNC\n ofstream */ x;\n",
         {}},
        {"texts", "Log(\"std::ofstream O_CREAT\");\nc = '\"'; s = \"O_APPEND\";\n", {}},
        {"a comment after code", "std::ofstream o; // O_CREAT\n", {1}},
        {"raw text", "s = R\"x(O_CREAT \")\" ofstream)x\";\nstd::ofstream o;\n", {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<int> lines;
        for (const auto& [line, word] : FindWriters(c.Code))
            lines.push_back(line);
        EXPECT_EQ(lines, c.Lines);
    }
}

// No program, service or the UI library opens a file for writing but through the layer.
TEST(SourceWriters, EveryWriterOfTheTreeOpensThroughTheFileLayer) {
    const std::filesystem::path top = PROJECT_SOURCE_TEXT;
    std::vector<std::string> places;
    size_t files = 0;
    for (const char* folder : {"programs", "services", "ui"}) {
        ASSERT_TRUE(std::filesystem::is_directory(top / folder)) << (top / folder);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() ||
                (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".cc"))
                continue;
            ++files;
            for (const auto& [line, word] : FindWriters(ReadSource(entry.path())))
                places.push_back(std::filesystem::relative(entry.path(), top).string() + ":" +
                                 std::to_string(line) + ": " + word);
        }
    }
    EXPECT_GT(files, 0u);
    std::sort(places.begin(), places.end());
    std::string list;
    for (const std::string& place : places)
        list += "  " + place + "\n";
    EXPECT_TRUE(places.empty()) << "Files opened for writing other than through sl::OpenWriteFile, "
                                   "TAtomicFileStream or the settings-file class:\n"
                                << list;
}
