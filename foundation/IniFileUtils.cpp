#include "foundation/IniFileUtils.h"

#include "foundation/AtomicFile.h"
#include "foundation/CharsetUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Registry.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <utility>

namespace sl {

namespace {

constexpr std::string_view kUnicodeSection = "Unicode";
constexpr std::string_view kEncodingKey = "Encoding";
constexpr std::string_view kUtf16LE = "UTF-16LE";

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

// Reads a whole file; a missing file gives nothing, any other failure raises.
bool ReadWholeFile(const std::string& fileName, std::string& bytes) {
    struct stat st {};
    if (stat(fileName.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw EReadError(
            SafeFormat(_("Cannot open file \"%s\". %s"), fileName, SystemErrorMessage(errno)));
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw EReadError(
            SafeFormat(_("Cannot open file \"%s\". %s"), fileName, SystemErrorMessage(errno)));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        throw EReadError(
            SafeFormat(_("Cannot open file \"%s\". %s"), fileName, SystemErrorMessage(EIO)));
    bytes = std::move(ss).str();
    return true;
}

} // namespace

TMemIniFile::TMemIniFile(std::string fileName) : FFileName(std::move(fileName)) {
    std::string bytes;
    if (ReadWholeFile(FFileName, bytes))
        SetText(DecodeText(bytes));
    FModified = false;
}

void TMemIniFile::SetText(std::string_view text) {
    FSections.clear();
    TSection* current = nullptr;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n')
            ++end;
        pos = end + 1;

        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = line.substr(1, line.size() - 2);
            current = FindSection(name);
            if (!current)
                current = &AddSection(name);
            continue;
        }
        if (!current)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            current->Entries.push_back({line, {}, false});
        else
            current->Entries.push_back(
                {TrimRight(line.substr(0, eq)), TrimLeft(line.substr(eq + 1)), true});
    }
    FModified = true;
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
    for (const auto& s : FSections)
        if (SameText(s.Name, name))
            return &s;
    return nullptr;
}

TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view name) {
    return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

TMemIniFile::TSection& TMemIniFile::AddSection(std::string_view name) {
    FSections.push_back({std::string(name), {}});
    return FSections.back();
}

const TMemIniFile::TEntry* TMemIniFile::FindEntry(std::string_view section,
                                                  std::string_view key) const {
    const TSection* s = FindSection(section);
    if (!s)
        return nullptr;
    for (const auto& e : s->Entries)
        if (e.HasValue && SameText(e.Name, key))
            return &e;
    return nullptr;
}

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
    for (auto& e : s->Entries) {
        if (e.HasValue && SameText(e.Name, key)) {
            e.Value = std::move(v);
            FModified = true;
            return;
        }
    }
    s->Entries.push_back({OneLine(key), std::move(v), true});
    FModified = true;
}

int TMemIniFile::ReadInteger(std::string_view section, std::string_view key,
                             int defaultValue) const {
    const int64_t v = ReadInt64(section, key, defaultValue);
    if (v < INT32_MIN || v > INT32_MAX)
        return defaultValue;
    return static_cast<int>(v);
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key,
                           bool defaultValue) const {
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

std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const auto& s : FSections)
        names.push_back(s.Name);
    return names;
}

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
    for (auto it = FSections.begin(); it != FSections.end(); ++it) {
        if (SameText(it->Name, section)) {
            FSections.erase(it);
            FModified = true;
            return;
        }
    }
}

void TMemIniFile::EraseSectionValues(std::string_view section) {
    if (TSection* s = FindSection(section)) {
        s->Entries.clear();
        FModified = true;
    }
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
    TSection* s = FindSection(section);
    if (!s)
        return;
    for (auto it = s->Entries.begin(); it != s->Entries.end(); ++it) {
        if (it->HasValue && SameText(it->Name, key)) {
            s->Entries.erase(it);
            FModified = true;
            return;
        }
    }
}

void TMemIniFile::Clear() {
    FSections.clear();
    FModified = true;
}

void TMemIniFile::UpdateFile() {
    const std::string text = GetText();
    try {
        WriteFileAtomic(FFileName, FWriteUtf16 ? EncodeUtf16LE(text, true) : text);
    } catch (const EOSError&) {
        throw EWriteError(SafeFormat(_("Error writing to \"%s\""), FFileName));
    }
    FModified = false;
}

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

TUnicodeIniFile::~TUnicodeIniFile() noexcept(false) {
    if (FReadOnly || !Modified())
        return;
    if (std::uncaught_exceptions() > 0) {
        try {
            Save();
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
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
    SetRegistryFileOpener(&OpenRegistryFile);
}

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
    ini.EraseSection(section);
    int index = 0;
    for (const std::string& text : list) {
        if (index >= maxCount)
            break;
        if (!text.empty())
            ini.WriteString(section, "History" + std::to_string(index++), text);
    }
}

} // namespace sl
