/*
 * Reads the version record from an ELF file without running it. ReadVersionRecord checks the
 * identification bytes and picks the header layout by class, then ReadSections turns either
 * section table into the same TSection list. The record's section is found through the name table
 * and its text is split into a map. Each read gives an absolute offset to ReadAt, so no step
 * depends on where the last one left the stream.
 */
#include "platform/VersionRecord.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <vector>

namespace sl {

namespace {

constexpr const char* kSectionName = ".stowline.version";
constexpr uint64_t kMaxRecord = 64 * 1024;

struct TSection {
    uint64_t NameOffset = 0;
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

bool ReadAt(std::ifstream& in, uint64_t offset, void* buffer, size_t count) {
    // A read past the end leaves the stream failed, and the next one would fail with it.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(
        in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count)));
}

// The section headers of a little-endian ELF file of either class, and the index of the
// section holding their names.
template <typename Ehdr, typename Shdr>
bool ReadSections(std::ifstream& in, std::vector<TSection>& sections, size_t& namesIndex) {
    Ehdr header{};
    // The last test lets the caller index sections by namesIndex without a check of its own.
    if (!ReadAt(in, 0, &header, sizeof header) || header.e_shentsize != sizeof(Shdr) ||
        header.e_shnum == 0 || header.e_shnum > 4096 || header.e_shstrndx >= header.e_shnum)
        return false;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Shdr s{};
        if (!ReadAt(in, header.e_shoff + uint64_t{i} * sizeof(Shdr), &s, sizeof s))
            return false;
        // A SHT_NOBITS section occupies no bytes in the file, whatever size its header gives.
        sections.push_back({s.sh_name, s.sh_offset, s.sh_type == SHT_NOBITS ? 0 : s.sh_size});
    }
    namesIndex = header.e_shstrndx;
    return true;
}

} // namespace

std::optional<std::map<std::string, std::string>> ReadVersionRecord(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    if (!in || !ReadAt(in, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    std::vector<TSection> sections;
    size_t namesIndex = 0;
    const bool ok = ident[EI_CLASS] == ELFCLASS64
                        ? ReadSections<Elf64_Ehdr, Elf64_Shdr>(in, sections, namesIndex)
                        : ident[EI_CLASS] == ELFCLASS32 &&
                              ReadSections<Elf32_Ehdr, Elf32_Shdr>(in, sections, namesIndex);
    if (!ok)
        return std::nullopt;
    const TSection& names = sections[namesIndex];
    const size_t wanted = std::strlen(kSectionName) + 1;
    for (const TSection& s : sections) {
        // wanted is 18: 17 characters and the closing zero, which keeps a longer name with the
        // same beginning from matching. It must stay within the 32 bytes of name below.
        if (s.NameOffset + wanted > names.Size)
            continue;
        char name[32] = {};
        if (!ReadAt(in, names.Offset + s.NameOffset, name, wanted) ||
            std::memcmp(name, kSectionName, wanted) != 0)
            continue;
        if (s.Size == 0 || s.Size > kMaxRecord)
            return std::nullopt;
        std::string text(s.Size, '\0');
        if (!ReadAt(in, s.Offset, text.data(), text.size()))
            return std::nullopt;
        std::map<std::string, std::string> values;
        size_t pos = 0;
        while (pos < text.size()) {
            // The view needs its explicit length, or it would end before the zero byte. That byte
            // is a separator because the array made by STOWLINE_VERSION_RECORD ends with one.
            size_t end = text.find_first_of(std::string_view("\n\0", 2), pos);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(pos, end - pos);
            const size_t eq = line.find('=');
            // Only the first "=" splits, so "a=b=c" gives "b=c" for "a"; a repeated key keeps its
            // last value.
            if (eq != std::string::npos && eq > 0)
                values[line.substr(0, eq)] = line.substr(eq + 1);
            pos = end + 1;
        }
        return values;
    }
    return std::nullopt;
}

} // namespace sl
