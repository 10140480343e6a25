#pragma once
// Settings files: sections in square brackets with key=value lines, held in memory.
// Keys and sections compare ignoring case. TUnicodeIniFile is the class every program
// reads and writes its settings through; it always writes UTF-16LE with a byte-order
// mark and CR LF line ends, and records that in the section [Unicode].

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sl {

// The in-memory settings file. Loading reads UTF-8 or UTF-16 by the file's signature,
// UTF-8 without one, and Windows-1252 when the bytes are not UTF-8. Lines before the
// first section and lines beginning with ";" are not kept. Names and values are trimmed.
// Sections (and the keys of large sections) are found through an index, so reading and
// looking up stay linear in the size of the file.
class TMemIniFile {
public:
    // The largest file read: settings files are small, and a larger one is damaged.
    static constexpr int64_t MaxFileSize = 16 << 20;

    // Loads the file when it exists; a missing file gives empty content. An existing
    // file that cannot be read, or one larger than MaxFileSize (reported as damaged,
    // without reading it), raises EReadError.
    explicit TMemIniFile(std::string fileName);
    ~TMemIniFile() = default;
    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;

    const std::string& FileName() const { return FFileName; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Line breaks in the value become blanks: a settings line holds one value, and a
    // break would otherwise turn the rest of the value into keys of its own.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Decimal, or hexadecimal after "$" or "0x"; anything else gives the default.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    void WriteInteger(std::string_view section, std::string_view key, int value);
    // Stored as 0 and 1, read as an integer not 0.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    void WriteBool(std::string_view section, std::string_view key, bool value);
    int64_t ReadInt64(std::string_view section, std::string_view key, int64_t defaultValue) const;
    void WriteInt64(std::string_view section, std::string_view key, int64_t value);

    // A password kept in the file through the stored-password codec (Crypt): "" when
    // the value is missing or does not decrypt. Writing a password that is not empty
    // makes the file the owner's alone (0600) from its next write on, an existing file
    // included: the codec can be reversed by anyone, so the file's mode is all that
    // keeps the password private.
    std::string ReadStoredPassword(std::string_view section, std::string_view key) const;
    void WriteStoredPassword(std::string_view section, std::string_view key,
                             std::string_view password);

    // The number of items a file keeps under section and key (a count of sections or
    // keys written beside it): 0 when missing, not a number or negative. A count beyond
    // the lines the file holds cannot be true: EReadError, the file is damaged, so that
    // no caller loops or allocates by it.
    int ReadCount(std::string_view section, std::string_view key) const;
    // True once a password was written: the file is then written with mode 0600.
    bool HoldsSecret() const { return FHoldsSecret; }

    std::vector<std::string> ReadSections() const;
    // The key names of a section, in file order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // The lines of a section as "key=value".
    std::vector<std::string> ReadSectionValues(std::string_view section) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    void EraseSection(std::string_view section);
    // Removes every key of the section but keeps the section, so it is written back
    // empty in its old place; nothing happens when it does not exist.
    void EraseSectionValues(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);
    void Clear();

    // The whole content as it would be written (CR LF line ends, an empty line after
    // each section).
    std::string GetText() const;
    void SetText(std::string_view text);

    // Writes the whole content to the file now (UTF-8 here, UTF-16LE for the settings
    // file), replacing it only once the new content is complete on disk. Raises
    // EWriteError "Error writing to \"<name>\"".
    void UpdateFile();

protected:
    void SetWriteUtf16(bool utf16) { FWriteUtf16 = utf16; }
    void MarkModified() { FModified = true; }
    bool Modified() const { return FModified; }

private:
    struct TEntry {
        std::string Name;
        std::string Value;
        bool HasValue = true; // a line without "=" is kept as it stands
    };
    struct TSection {
        std::string Name;
        std::vector<TEntry> Entries;
        // Folded key name to the first entry of that name; kept only for sections with
        // many entries (a short one is searched in place).
        std::unordered_map<std::string, size_t> Keys;
        void Add(TEntry entry);
        void Reindex();
        const TEntry* Find(std::string_view key) const;
    };

    const TSection* FindSection(std::string_view name) const;
    TSection* FindSection(std::string_view name);
    TSection& AddSection(std::string_view name);
    const TEntry* FindEntry(std::string_view section, std::string_view key) const;
    void ReindexSections();

    std::string FFileName;
    std::vector<TSection> FSections;
    // Folded section name to its place in FSections.
    std::unordered_map<std::string, size_t> FSectionIndex;
    // Sections and entries together: the lines the content holds.
    size_t FLineCount = 0;
    bool FModified = false;
    bool FWriteUtf16 = false;
    bool FHoldsSecret = false;
};

// The suite's settings file. Opened for reading it is never written back; opened for
// writing it is written once more when it goes out of scope, unless Save() wrote the
// latest content already. Call Save() where a failure must be handled at that point.
class TUnicodeIniFile : public TMemIniFile {
public:
    enum TAccess { ForRead, ForWrite };

    // ForWrite with clearEntries drops all sections first. For writing, [Unicode]
    // Encoding=UTF-16LE is added when missing.
    TUnicodeIniFile(std::string fileName, TAccess access, bool clearEntries = false);
    // Writes the file when opened for writing and not saved since the last change. A
    // failure raises EWriteError, except while another exception unwinds: then the
    // failure goes to standard error, since a second exception would end the program.
    ~TUnicodeIniFile() noexcept(false);

    bool ReadOnly() const { return FReadOnly; }

    // Writes the whole content as UTF-16LE now, replacing the file only once the new
    // content is complete on disk. Raises EWriteError "Error writing to \"<name>\"".
    void Save();

    // Writes key=value into the section [Unicode].
    void WriteProgramInfo(std::string_view key, std::string_view value);

private:
    bool FReadOnly;
};

// Opens a settings file, reads one boolean and closes it again.
bool ReadIniBool(const std::string& fileName, std::string_view section, std::string_view key,
                 bool defaultValue);
// Opens a settings file, reads one integer (as ReadInteger does) and closes it again.
int ReadIniInteger(const std::string& fileName, std::string_view section, std::string_view key,
                   int defaultValue);

// A history list in a section of its own: keys "History0", "History1", ... Reading stops at
// the first missing key and skips empty values; writing replaces the whole section with at
// most maxCount non-empty entries, numbered without gaps.
std::vector<std::string> ReadHistoryKeys(const TMemIniFile& ini, std::string_view section,
                                         int maxCount);
void WriteHistoryKeys(TMemIniFile& ini, std::string_view section,
                      const std::vector<std::string>& list, int maxCount);

// Gives the registry layer (platform/Registry) this reader for its files. Done when the
// program starts, as soon as this unit is part of it; calling it again does no harm.
void UseIniFilesForRegistry();

} // namespace sl
