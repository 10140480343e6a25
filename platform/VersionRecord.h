#pragma once
// The version record of the suite's own programs. The build puts it into each program
// as a section of its own (".stowline.version") holding "key=value" lines; reading
// parses the ELF section table of a file, so a file without the section (every program
// not built by the suite) has no record.

#include <map>
#include <optional>
#include <string>

// Emits the record into the program being built; text is the "key=value\n" lines, such
// as "FileVersion=6.0.1.12\nProductName=Stowline\n".
#define STOWLINE_VERSION_RECORD(text)                                                              \
    [[gnu::used, gnu::section(".stowline.version")]] static const char stowlineVersionRecord[] =   \
        text

namespace sl {

// The record's values by key; nothing when the file cannot be read, is no ELF file or
// has no record.
std::optional<std::map<std::string, std::string>> ReadVersionRecord(const std::string& fileName);

} // namespace sl
