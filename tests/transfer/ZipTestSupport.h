/*
 * Appends little-endian integers to a std::string until it holds a whole zip image: local headers
 * with their data, then the central directory, then the end record. BuildZip works out only
 * lengths, counts and offsets; method, flags, CRC and unpacked size are written as the TEntry
 * states them, so a test can state false ones. Nothing here packs, encrypts or checks data.
 */
#pragma once
// Zip archives built byte by byte, for the cases no tool writes on request: damaged
// records, odd extra fields, entry comments, the suite's encrypted-name field.

#include <cstdint>
#include <string>
#include <vector>

namespace ziptest {

// Only the low 16 bits are kept: 0x12345 is written as the bytes 45 23.
inline void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
inline void Put64(std::string& s, uint64_t v) {
    Put32(s, static_cast<uint32_t>(v));
    Put32(s, static_cast<uint32_t>(v >> 32));
}

// The length counts data alone, without the four bytes of id and length, so fields can be joined
// end to end.
inline std::string ExtraField(uint16_t id, const std::string& data) {
    std::string field;
    Put16(field, id);
    Put16(field, static_cast<uint32_t>(data.size()));
    return field + data;
}

inline std::string AesExtra(uint16_t version, uint8_t strength, uint16_t method) {
    std::string data;
    Put16(data, version);
    data += "AE";
    data += static_cast<char>(strength);
    Put16(data, method);
    return ExtraField(0x9901, data);
}

struct TEntry {
    std::string Name;
    std::string Data; // as stored (already packed or encrypted)
    uint16_t Method = 0;
    uint16_t Flags = 0;
    uint32_t Crc = 0;
    // Not derived from Data; BuildZip writes its low 32 bits.
    uint64_t USize = 0;
    std::string Extra; // local and central
    std::string Comment;
    uint16_t MadeBy = 0x031E; // Unix, 3.0
    uint16_t VersionNeeded = 20;
    uint32_t ExternalAttr = 0100644u << 16;
    // High half is the date: 0x5A21 is year 45 after 1980, month 1, day 1.
    uint32_t DosTime = 0x5A210000; // 2025-01-01 00:00
};

// An archive of the entries, with an archive comment.
inline std::string BuildZip(const std::vector<TEntry>& entries, const std::string& comment = {}) {
    std::string zip;
    std::string central;
    for (const TEntry& e : entries) {
        // Taken before the local header is appended, so the central record points at that header.
        const auto offset = static_cast<uint32_t>(zip.size());
        const auto header = [&](bool isCentral) {
            std::string h(isCentral ? "PK\x01\x02" : "PK\x03\x04", 4);
            if (isCentral)
                Put16(h, e.MadeBy);
            Put16(h, e.VersionNeeded);
            Put16(h, e.Flags);
            Put16(h, e.Method);
            Put32(h, e.DosTime);
            Put32(h, e.Crc);
            Put32(h, static_cast<uint32_t>(e.Data.size()));
            Put32(h, static_cast<uint32_t>(e.USize));
            Put16(h, static_cast<uint32_t>(e.Name.size()));
            Put16(h, static_cast<uint32_t>(e.Extra.size()));
            if (isCentral) {
                Put16(h, static_cast<uint32_t>(e.Comment.size()));
                // First segment number, then internal attributes.
                Put16(h, 0);
                Put16(h, 0);
                Put32(h, e.ExternalAttr);
                Put32(h, offset);
            }
            return h + e.Name + e.Extra + (isCentral ? e.Comment : std::string());
        };
        zip += header(false) + e.Data;
        central += header(true);
    }
    const auto centralStart = static_cast<uint32_t>(zip.size());
    zip += central;
    zip += std::string("PK\x05\x06", 4);
    // Both segment numbers, 16 bits each, in one write.
    Put32(zip, 0);
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put32(zip, static_cast<uint32_t>(central.size()));
    Put32(zip, centralStart);
    Put16(zip, static_cast<uint32_t>(comment.size()));
    return zip + comment;
}

} // namespace ziptest
