#include "transfer/ExtFileUtils.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>

namespace sl {

namespace {

constexpr int64_t kUnixEpoch = 11644473600; // 1970-01-01 in seconds since 1601

std::string_view NamePart(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A local date-time as a UTC file time; zero when it does not convert.
TFileTime LocalDateTimeToUtc(TDateTime local) {
    TFileTime t = DateTimeToFileTime(local);
    if (t.IsZero())
        return t;
    const time_t calendar = static_cast<time_t>(t.Seconds - kUnixEpoch);
    tm parts{};
    if (gmtime_r(&calendar, &parts) == nullptr)
        return {};
    parts.tm_isdst = -1;
    errno = 0;
    const time_t utc = mktime(&parts);
    if (utc == static_cast<time_t>(-1) && errno != 0)
        return {};
    t.Seconds = static_cast<int64_t>(utc) + kUnixEpoch;
    return t;
}

} // namespace

void TFileTimestamps::SetTimeStamps(TDateTime cTime, TDateTime mTime) {
    Valid = true;
    CreationTime = LocalDateTimeToUtc(cTime);
    LastWriteTime = LocalDateTimeToUtc(mTime);
    LastAccessTime = LastWriteTime;
}

uint32_t ModeToAttributes(uint32_t mode, std::string_view name) {
    uint32_t attr = S_ISDIR(mode) ? faDirectory : faArchive;
    if ((mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    name = NamePart(name);
    if (name.starts_with('.') && name != "." && name != "..")
        attr |= faHidden;
    return attr;
}

bool ReadFileData(const std::string& path, TFileData& data, int* error) {
    data.Reset();
    data.FileName = std::string(NamePart(path));
    TFileAttributeData own;
    int err = path.empty() ? ENOENT : GetFileInfo(path, own, false);
    if (error)
        *error = err;
    if (err != 0)
        return false;
    TFileAttributeData info = own;
    if (S_ISLNK(own.Mode))
        GetFileInfo(path, info, true);
    data.FileMode = info.Mode;
    data.FileSize = S_ISDIR(info.Mode) ? 0 : info.Size;
    data.FileAttr = ModeToAttributes(info.Mode, data.FileName);
    if (S_ISLNK(own.Mode))
        data.FileAttr |= faSymLink;
    data.TimeStamps.Valid = true;
    data.TimeStamps.CreationTime = info.CreationTime;
    data.TimeStamps.LastAccessTime = info.LastAccessTime;
    data.TimeStamps.LastWriteTime = info.LastWriteTime;
    return true;
}

} // namespace sl
