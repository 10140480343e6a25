#pragma once
// What the transfer engine knows about a source before it copies it (name, size,
// attributes, time stamps, or a stream handed over by a device layer), and the path
// routines the engine calls. Attributes keep the classic bit values that packed files and
// settings carry; on this system read-only is the owner's missing write bit and hidden is
// a name that begins with a dot.

#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sl {

// ---- attributes ----------------------------------------------------------------------

enum : uint32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faDirectory = 0x10,
    faArchive = 0x20,
    faNormal = 0x80,
    faTemporary = 0x100,
    faSymLink = 0x400, // a reparse point: a symbolic link here
    faOffline = 0x1000,
    faNotIndexed = 0x2000,
};

// The bits that can be set on a file (read-only, hidden, system, archive, normal,
// temporary, offline, not content-indexed).
inline constexpr uint32_t faSettable = 0x31A7;

// ---- source records ------------------------------------------------------------------

// Time stamps of a source in UTC with nanoseconds; Valid says whether they were read.
struct TFileTimestamps {
    bool Valid = false;
    TFileTime CreationTime;
    TFileTime LastAccessTime;
    TFileTime LastWriteTime;

    void Reset() { *this = TFileTimestamps{}; }
    // From local date-times: the creation time from cTime, access and write time from
    // mTime, each converted to UTC.
    void SetTimeStamps(TDateTime cTime, TDateTime mTime);
};

// A source that is a stream rather than a file (an object of a portable device), and
// the transfer size its device prefers. The stream is shared with the device layer.
struct TFileStreamData {
    std::shared_ptr<TStream> FileStream;
    int BufferSize = 0;

    void Reset() { *this = TFileStreamData{}; }
};

// The description of a transfer source.
struct TFileData {
    std::string FileName; // the name without its folder
    std::string FullPath; // left empty by ReadFileData
    TFileStreamData StreamData;
    int64_t FileSize = 0;
    uint32_t FileAttr = faArchive;
    // The file type and permission bits (st_mode); 0 when the source is no file here
    // (a device object, an entry of a packed file).
    uint32_t FileMode = 0;
    TFileTimestamps TimeStamps;

    void Reset() { *this = TFileData{}; }
};

// The attributes of a file of the given mode and name.
uint32_t ModeToAttributes(uint32_t mode, std::string_view name);

// Fills data from the file or folder at path (a symbolic link gives its target's data and
// faSymLink); false when it cannot be found, with the errno value in *error when given.
bool ReadFileData(const std::string& path, TFileData& data, int* error = nullptr);

} // namespace sl
