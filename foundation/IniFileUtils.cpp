/*
 * Loads a whole settings file into a list of sections, answers lookups and edits from memory, and
 * writes the full text back when asked. Loading goes from ReadWholeFile through DecodeText to
 * SetText; saving goes from GetText through UpdateFile to WriteFileAtomic. The typed readers and
 * writers convert to and from text on top of ReadString, FindEntry and WriteString. Edits must
 * keep the list, its index of positions, the line count behind ReadCount and the modified flag in
 * step. TUnicodeIniFile adds saving in its destructor, and an adapter at the end offers the same
 * content to the registry layer.
 */
#include "foundation/IniFileUtils.h"

#include "foundation/AtomicFile.h"
#include "foundation/CharsetUtils.h"
#include "foundation/Crypt.h"
#include "foundation/Exceptions.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PrintLine.h"
#include "foundation/StringUtils.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sl {

namespace {

constexpr std::string_view kUnicodeSection = "Unicode";
constexpr std::string_view kEncodingKey = "Encoding";
constexpr std::string_view kUtf16LE = "UTF-16LE";

// A CR LF pair becomes one blank, not two: "a\r\nb" gives "a b", while "a\n\nb" gives "a", two
// blanks and "b".
std::string OneLine(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n')
                ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Keys and sections compare ignoring ASCII case (SameText): their index keys are folded.
std::string Folded(std::string_view name) {
    return LowerCaseAscii(name);
}

// Sections with at least this many entries have an index of their keys.
constexpr size_t kKeyIndexFrom = 16;

// Never returns, so callers can use it as the last step of a check without a return after it.
[[noreturn]] void Damaged(const std::string& fileName) {
    throw EReadError(SafeFormat(_("The file \"%s\" is damaged: a settings file holds at most %s."),
                                fileName, std::string("16 MiB")));
}

// Reads a whole file; a missing file gives nothing, any other failure raises. A file
// larger than a settings file can be is damaged: refused before anything is allocated,
// and a file that grows while it is read (or has no size, a device) is cut off the same.
bool ReadWholeFile(const std::string& fileName, std::string& bytes) {
    const auto cannotOpen = [&](int err) {
        throw EReadError(
            SafeFormat(_("Cannot open file \"%s\". %s"), fileName, SystemErrorMessage(err)));
    };
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ENOTDIR means that a part of the path is a plain file, so the settings file cannot exist
        // either and counts as missing.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        cannotOpen(errno);
    }
    TFileHandle handle(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0)
        cannotOpen(errno);
    // Opening a directory for reading succeeds on POSIX systems, so it is refused here with the
    // error that a read would give.
    if (S_ISDIR(st.st_mode))
        cannotOpen(EISDIR);
    // A file of exactly 16777216 bytes still passes; one byte more is refused.
    if (st.st_size > TMemIniFile::MaxFileSize)
        Damaged(fileName);
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    char block[65536];
    for (;;) {
        // One read may return less than a block, so only a result of 0 ends the loop. A call
        // interrupted by a signal is repeated.
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            cannotOpen(errno);
        if (n == 0)
            break;
        // The size from fstat is only a snapshot, and 0 for a pipe or device, so the limit is
        // checked again before each block is appended.
        if (static_cast<int64_t>(data.size()) + n > TMemIniFile::MaxFileSize)
            Damaged(fileName);
        data.append(block, static_cast<size_t>(n));
    }
    // Handed over only after a complete read: when an error is raised, the caller's string is
    // unchanged.
    bytes = std::move(data);
    return true;
}

} // namespace

TMemIniFile::TMemIniFile(std::string fileName) : FFileName(std::move(fileName)) {
    std::string bytes;
    if (ReadWholeFile(FFileName, bytes))
        SetText(DecodeText(bytes));
    // SetText marks the content as modified; content just loaded equals the file, so the mark is
    // taken back.
    FModified = false;
}

// Replaces the whole content. The loop condition includes pos == text.size(), so empty text or
// text ending in a line break gives one last empty line, which is skipped; pos then moves past the
// size and the loop ends.
void TMemIniFile::SetText(std::string_view text) {
    FSections.clear();
    FSectionIndex.clear();
    FLineCount = 0;
    TSection* current = nullptr;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        // Steps over the LF of a CR LF pair, so that the pair ends one line. A lone CR or a lone
        // LF ends a line too.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n')
            ++end;
        pos = end + 1;

        if (line.empty() || line[0] == ';')
            continue;
        // The shortest line that matches is "[]", which gives a section with an empty name. A lone
        // "[" fails the test on its last character and is handled as an entry.
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = line.substr(1, line.size() - 2);
            // A heading that occurs again continues the first section of that name, so its entries
            // are merged there and the heading is counted once.
            current = FindSection(name);
            if (!current)
                current = &AddSection(name);
            continue;
        }
        if (!current)
            continue;
        // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            current->Add({line, {}, false});
        else
            current->Add({TrimRight(line.substr(0, eq)), TrimLeft(line.substr(eq + 1)), true});
        ++FLineCount;
    }
    FModified = true;
}

// Keeps Keys in step with Entries. Up to 15 entries there is no index; the 16th builds it for all
// of them, and from the 17th on only the new entry is added, at position 16 and so forth.
void TMemIniFile::TSection::Add(TEntry entry) {
    Entries.push_back(std::move(entry));
    if (Entries.size() == kKeyIndexFrom)
        Reindex();
    else if (Entries.size() > kKeyIndexFrom && Entries.back().HasValue)
        Keys.emplace(Folded(Entries.back().Name), Entries.size() - 1);
}

// Needed whenever positions in Entries shift. When a deletion leaves 15 entries, the index is just
// emptied, because Find then searches the entries directly.
void TMemIniFile::TSection::Reindex() {
    Keys.clear();
    if (Entries.size() < kKeyIndexFrom)
        return;
    // emplace does not replace an existing key, so the first of several entries with the same name
    // wins, as in the direct search of Find.
    for (size_t i = 0; i < Entries.size(); ++i)
        if (Entries[i].HasValue)
            Keys.emplace(Folded(Entries[i].Name), i);
}

const TMemIniFile::TEntry* TMemIniFile::TSection::Find(std::string_view key) const {
    // The limit must be the same as in Add and Reindex: with a lower one here, Find would ask an
    // empty index and miss keys that exist.
    if (Entries.size() >= kKeyIndexFrom) {
        const auto it = Keys.find(Folded(key));
        return it == Keys.end() ? nullptr : &Entries[it->second];
    }
    for (const auto& e : Entries)
        if (e.HasValue && SameText(e.Name, key))
            return &e;
    return nullptr;
}

// Rebuilds all positions, which makes each EraseSection linear in the number of sections.
void TMemIniFile::ReindexSections() {
    FSectionIndex.clear();
    for (size_t i = 0; i < FSections.size(); ++i)
        FSectionIndex.emplace(Folded(FSections[i].Name), i);
}

std::string TMemIniFile::GetText() const {
    std::string out;
    for (const auto& s : FSections) {
        out += '[';
        out += s.Name;
        out += "]\r\n";
        for (const auto& e : s.Entries) {
            out += e.Name;
            if (e.HasValue) {
                out += '=';
                out += e.Value;
            }
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view name) const {
    const auto it = FSectionIndex.find(Folded(name));
    return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

// Removing const is allowed because this overload is called on an object that is not const. The
// pointer is valid only until a section is added or erased.
TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view name) {
    return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

// Adding may move the whole vector, so earlier pointers and references to sections must not be
// used afterwards.
TMemIniFile::TSection& TMemIniFile::AddSection(std::string_view name) {
    FSections.push_back({std::string(name), {}, {}});
    FSectionIndex.emplace(Folded(name), FSections.size() - 1);
    ++FLineCount;
    return FSections.back();
}

const TMemIniFile::TEntry* TMemIniFile::FindEntry(std::string_view section,
                                                  std::string_view key) const {
    const TSection* s = FindSection(section);
    return s ? s->Find(key) : nullptr;
}

// The default is for a missing key only: a line "key=" gives an empty string.
std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    const TEntry* e = FindEntry(section, key);
    return e ? e->Value : std::string(defaultValue);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
    TSection* s = FindSection(section);
    if (!s)
        s = &AddSection(section);
    std::string v = OneLine(value);
    // Only the value changes, never the name or the position, so neither index needs an update. If
    // the key occurs several times, the first entry is changed and the others stay.
    if (const TEntry* found = s->Find(key)) {
        const_cast<TEntry*>(found)->Value = std::move(v);
        FModified = true;
        return;
    }
    s->Add({OneLine(key), std::move(v), true});
    ++FLineCount;
    FModified = true;
}

int TMemIniFile::ReadInteger(std::string_view section, std::string_view key,
                             int defaultValue) const {
    const int64_t v = ReadInt64(section, key, defaultValue);
    // A number outside the int range gives the default instead of being cut off: 3000000000 does
    // not become a negative value.
    if (v < INT32_MIN || v > INT32_MAX)
        return defaultValue;
    return static_cast<int>(v);
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key,
                           bool defaultValue) const {
    // Any number but 0 is true, so 2 and -1 are true. Text such as "yes" is no number and gives
    // the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

int64_t TMemIniFile::ReadInt64(std::string_view section, std::string_view key,
                               int64_t defaultValue) const {
    const TEntry* e = FindEntry(section, key);
    return e ? StrToInt64Def(e->Value, defaultValue) : defaultValue;
}

void TMemIniFile::WriteInt64(std::string_view section, std::string_view key, int64_t value) {
    WriteString(section, key, std::to_string(value));
}

std::string TMemIniFile::ReadStoredPassword(std::string_view section, std::string_view key) const {
    return DecryptString(StoredPasswordKey(), ReadString(section, key, ""), false);
}

void TMemIniFile::WriteStoredPassword(std::string_view section, std::string_view key,
                                      std::string_view password) {
    // Nothing in this class resets the flag: after DeleteKey, Clear or a later empty password the
    // file is still written as one that holds a secret.
    if (!password.empty())
        FHoldsSecret = true;
    WriteString(section, key,
                EncryptString(StoredPasswordKey(), password, CryptFixedLength, false));
}

std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const auto& s : FSections)
        names.push_back(s.Name);
    return names;
}

// Lines without "=" are left out, and a key that occurs twice is listed twice.
std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    if (const TSection* s = FindSection(section))
        for (const auto& e : s->Entries)
            if (e.HasValue)
                keys.push_back(e.Name);
    return keys;
}

std::vector<std::string> TMemIniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::string> lines;
    if (const TSection* s = FindSection(section))
        for (const auto& e : s->Entries)
            if (e.HasValue)
                lines.push_back(e.Name + "=" + e.Value);
    return lines;
}

bool TMemIniFile::SectionExists(std::string_view section) const {
    return FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindEntry(section, key) != nullptr;
}

void TMemIniFile::EraseSection(std::string_view section) {
    const auto it = FSectionIndex.find(Folded(section));
    if (it == FSectionIndex.end())
        return;
    // The heading counts as one line beside its entries. This must come before the erase, while
    // the position still refers to this section.
    FLineCount -= 1 + FSections[it->second].Entries.size();
    FSections.erase(FSections.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Later sections have moved down by one: after erasing position 1 of 0, 1 and 2, the last
    // section is at 1 while the index still says 2.
    ReindexSections();
    FModified = true;
}

void TMemIniFile::EraseSectionValues(std::string_view section) {
    if (TSection* s = FindSection(section)) {
        FLineCount -= s->Entries.size();
        s->Entries.clear();
        s->Keys.clear();
        FModified = true;
    }
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
    TSection* s = FindSection(section);
    if (!s)
        return;
    const TEntry* found = s->Find(key);
    if (!found)
        return;
    // found points into Entries, so its distance from the start is the position to erase. A
    // further entry with the same name is then the one that Find returns.
    s->Entries.erase(s->Entries.begin() + (found - s->Entries.data()));
    s->Reindex();
    --FLineCount;
    FModified = true;
}

void TMemIniFile::Clear() {
    FSections.clear();
    FSectionIndex.clear();
    FLineCount = 0;
    FModified = true;
}

int TMemIniFile::ReadCount(std::string_view section, std::string_view key) const {
    const int count = std::max(ReadInteger(section, key, 0), 0);
    // The count is not negative here, so the cast keeps its value. A file with one section of
    // three keys holds 4 lines: a count of 4 passes, 5 raises.
    if (static_cast<size_t>(count) > FLineCount)
        throw EReadError(
            SafeFormat(_("The file \"%s\" is damaged: [%s] %s=%s, but it holds only %s lines."),
                       FFileName, std::string(section), std::string(key), std::to_string(count),
                       std::to_string(FLineCount)));
    return count;
}

void TMemIniFile::UpdateFile() {
    const std::string text = GetText();
    try {
        WriteFileAtomic(FFileName, FWriteUtf16 ? EncodeUtf16LE(text, true) : text, FHoldsSecret);
    } catch (const EOSError&) {
        throw EWriteError(SafeFormat(_("Error writing to \"%s\""), FFileName));
    }
    // Reached only after a successful write. After a failure the content still counts as modified,
    // so the destructor of TUnicodeIniFile tries to write it again.
    FModified = false;
}

// The base class loads the file first, even with clearEntries, so an unreadable or oversized file
// raises here although its content would be dropped.
TUnicodeIniFile::TUnicodeIniFile(std::string fileName, TAccess access, bool clearEntries)
    : TMemIniFile(std::move(fileName)), FReadOnly(access == ForRead) {
    if (FReadOnly)
        return;
    SetWriteUtf16(true);
    if (clearEntries)
        Clear();
    if (clearEntries || !ValueExists(kUnicodeSection, kEncodingKey))
        WriteString(kUnicodeSection, kEncodingKey, kUtf16LE);
    // Opening for writing always writes the file once, converted to UTF-16LE.
    MarkModified();
}

// A destructor is noexcept by default, and an exception leaving it would end the program;
// noexcept(false) lets EWriteError reach the caller. Changes made to a file opened with ForRead
// are dropped silently.
TUnicodeIniFile::~TUnicodeIniFile() noexcept(false) {
    if (FReadOnly || !Modified())
        return;
    if (std::uncaught_exceptions() > 0) {
        try {
            Save();
        } catch (const std::exception& e) {
            PrintLine(std::cerr, e.what());
        }
        return;
    }
    Save();
}

void TUnicodeIniFile::Save() {
    if (!FReadOnly)
        UpdateFile();
}

void TUnicodeIniFile::WriteProgramInfo(std::string_view key, std::string_view value) {
    WriteString(kUnicodeSection, key, value);
}

// Loads and parses the whole file for one value; to read several, keep one TMemIniFile open. An
// unreadable file raises EReadError and does not give the default.
bool ReadIniBool(const std::string& fileName, std::string_view section, std::string_view key,
                 bool defaultValue) {
    return TMemIniFile(fileName).ReadBool(section, key, defaultValue);
}

int ReadIniInteger(const std::string& fileName, std::string_view section, std::string_view key,
                   int defaultValue) {
    return TMemIniFile(fileName).ReadInteger(section, key, defaultValue);
}

namespace {

// A registry file read and written as an in-memory settings file in UTF-8.
class TIniRegistryFile : public TRegistryFile {
public:
    explicit TIniRegistryFile(const std::string& fileName) : FIni(fileName) {}
    bool SectionExists(std::string_view section) const override {
        return FIni.SectionExists(section);
    }
    bool ValueExists(std::string_view section, std::string_view key) const override {
        return FIni.ValueExists(section, key);
    }
    std::string ReadString(std::string_view section, std::string_view key) const override {
        // A missing key and an empty value both give ""; ValueExists tells them apart.
        return FIni.ReadString(section, key, "");
    }
    std::vector<std::string> ReadSections() const override { return FIni.ReadSections(); }
    std::vector<std::string> ReadSection(std::string_view section) const override {
        return FIni.ReadSection(section);
    }
    void WriteString(std::string_view section, std::string_view key,
                     std::string_view value) override {
        FIni.WriteString(section, key, value);
    }
    void DeleteKey(std::string_view section, std::string_view key) override {
        FIni.DeleteKey(section, key);
    }
    void EraseSection(std::string_view section) override { FIni.EraseSection(section); }
    // The only call that brings changes to disk: TMemIniFile does not write in its destructor, so
    // edits without it are lost.
    void UpdateFile() override { FIni.UpdateFile(); }

private:
    TMemIniFile FIni;
};

std::unique_ptr<TRegistryFile> OpenRegistryFile(const std::string& fileName) {
    return std::make_unique<TIniRegistryFile>(fileName);
}

// Any program that reads settings files reads its registry through the same reader.
[[maybe_unused]] const bool gRegistryFilesSet = (UseIniFilesForRegistry(), true);

} // namespace

void UseIniFilesForRegistry() {
    // Also runs while gRegistryFilesSet is initialised. The order of dynamic initialisation
    // between source files is not defined, so the place where the opener is stored must be usable
    // before that.
    SetRegistryFileOpener(&OpenRegistryFile);
}

// maxCount limits the keys tried, not the items returned: with 3 and the values "a", "" and "c",
// the result is "a" and "c".
std::vector<std::string> ReadHistoryKeys(const TMemIniFile& ini, std::string_view section,
                                         int maxCount) {
    std::vector<std::string> list;
    for (int i = 0; i < maxCount; ++i) {
        const std::string key = "History" + std::to_string(i);
        if (!ini.ValueExists(section, key))
            break;
        std::string value = ini.ReadString(section, key, "");
        if (!value.empty())
            list.push_back(std::move(value));
    }
    return list;
}

void WriteHistoryKeys(TMemIniFile& ini, std::string_view section,
                      const std::vector<std::string>& list, int maxCount) {
    // Erasing first removes old keys with higher numbers, which ReadHistoryKeys would otherwise
    // read after the new ones. The section is created again at the end of the file, or not at all
    // when there is nothing to write.
    ini.EraseSection(section);
    int index = 0;
    for (const std::string& text : list) {
        if (index >= maxCount)
            break;
        // The number advances only for text that is written: "a", "" and "b" become History0=a and
        // History1=b, so reading does not stop at a gap.
        if (!text.empty())
            ini.WriteString(section, "History" + std::to_string(index++), text);
    }
}

} // namespace sl
