#include "platform/PortableDevicesFolder.h"

#include "platform/Mounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace sl {

namespace {

constexpr uint32_t kFolderTransferSize = 0x40000;

std::string UserName() {
    if (const char* user = std::getenv("USER"); user && *user)
        return user;
    if (const passwd* entry = getpwuid(getuid()))
        return entry->pw_name;
    return {};
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names of a folder's entries, sorted; an errno value when it cannot be read.
int ListFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return errno;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const int error = errno;
    closedir(dir);
    std::sort(names.begin(), names.end());
    return error;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<uint32_t> ReadNumber(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9)
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(text));
}

// The descriptor's text: only a regular file, never through a link, never waiting (a
// FIFO planted there has no writer), and no more than a descriptor can need.
std::string ReadDescriptorText(const std::string& path) {
    const int handle = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return {};
    std::string text;
    struct stat st {};
    if (fstat(handle, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(kDeviceDescriptorLimit);
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(handle, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    close(handle);
    return text;
}

void ReadDescriptor(TFolderDevice& device) {
    std::istringstream in(ReadDescriptorText(device.Root + "/" + kDeviceDescriptorName));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "Name")
            device.Name = value;
        else if (key == "Manufacturer")
            device.Manufacturer = value;
        else if (key == "Description")
            device.Description = value;
        else if (key == "Firmware")
            device.Firmware = value;
        else if (key == "Model")
            device.Model = value;
        else if (key == "Protocol")
            device.Protocol = value;
        else if (key == "SerialNumber")
            device.SerialNumber = value;
        else if (key == "PowerSource")
            device.PowerSource = ReadNumber(value);
        else if (key == "PowerLevel")
            device.PowerLevel = ReadNumber(value);
        else if (key == "DeviceType")
            device.DeviceType = ReadNumber(value);
    }
}

TFolderDevice MakeDevice(const std::string& root, std::string name, bool foldersAreStorages) {
    TFolderDevice device;
    device.Id = "folder:" + root;
    device.Root = root;
    device.Name = std::move(name);
    device.FoldersAreStorages = foldersAreStorages;
    return device;
}

bool IsFuseMtpType(const std::string& fsType) {
    static const char* const types[] = {"fuse.jmtpfs", "fuse.simple-mtpfs", "fuse.go-mtpfs",
                                        "fuse.mtpfs", "fuse.aft-mtp-mount"};
    return std::find(std::begin(types), std::end(types), fsType) != std::end(types);
}

// ---- the objects of a folder device --------------------------------------------------

class TFileDataStream final : public TDeviceDataStream {
public:
    explicit TFileDataStream(int handle) : FHandle(handle) {}
    ~TFileDataStream() override { close(FHandle); }
    TFileDataStream(const TFileDataStream&) = delete;
    TFileDataStream& operator=(const TFileDataStream&) = delete;

    TDevResult Read(void* buffer, size_t count, size_t& got) override {
        got = 0;
        for (;;) {
            const ssize_t n = read(FHandle, buffer, count);
            if (n >= 0) {
                got = static_cast<size_t>(n);
                return dvOk;
            }
            if (errno != EINTR)
                return DevResultFromErrno(errno);
        }
    }
    int FileHandle() const override { return FHandle; }

private:
    int FHandle;
};

enum class TObjectKind { okDevice, okStorage, okFolder, okFile };

// What is known of an object: its kind from its folder's listing and, once asked for, what
// one stat told.
struct TFolderEntry {
    TObjectKind Kind = TObjectKind::okFolder;
    bool Stated = false;
    uint64_t Size = 0;
    uint32_t Mode = 0; // permission bits
    statx_timestamp Modified{};
    bool HasBirth = false;
    statx_timestamp Birth{};
};

constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

// The entry of a stat; false when it is no folder, and no regular file where files count.
bool EntryOfStat(const struct statx& sx, bool filesToo, TFolderEntry& entry) {
    if (S_ISDIR(sx.stx_mode)) {
        // The kind of a folder comes from its place (device, storage or folder).
    } else if (S_ISREG(sx.stx_mode) && filesToo) {
        entry.Kind = TObjectKind::okFile;
    } else {
        return false;
    }
    entry.Stated = true;
    entry.Size = sx.stx_size;
    entry.Mode = sx.stx_mode & 07777;
    entry.Modified = sx.stx_mtime;
    entry.HasBirth = (sx.stx_mask & STATX_BTIME) != 0;
    entry.Birth = sx.stx_btime;
    return true;
}

// Folders opened on the way down, so that each next one is opened below its parent's
// handle: one step, whatever the depth, and no link on the way. At most this many stay
// open; an ancestor closed for that is opened from the device's folder again.
constexpr size_t kOpenFolders = 64;

// The longest ID made of a path; see AliasTarget.
constexpr size_t kLongestId = 256;
// The longest piece of a path opened in one call: the system takes up to PATH_MAX bytes.
constexpr size_t kLongestPiece = 4000;

class TFolderConnection final : public TDeviceConnection {
public:
    explicit TFolderConnection(TFolderDevice device) : FDevice(std::move(device)) {
        FRootHandle = open(FDevice.Root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    ~TFolderConnection() override {
        DropFileFolder();
        for (const auto& folder : FOpen)
            if (folder.Handle >= 0)
                close(folder.Handle);
        if (FRootHandle >= 0)
            close(FRootHandle);
    }
    TFolderConnection(const TFolderConnection&) = delete;
    TFolderConnection& operator=(const TFolderConnection&) = delete;

    TDevResult EnumObjects(const std::string& parentId,
                           std::unique_ptr<TDeviceObjectEnum>& result) override;
    TDevResult GetProperty(const std::string& objectId, TDeviceProperty key,
                           TPropValue& value) override;
    TDevResult CanWriteProperty(const std::string& objectId, TDeviceProperty key,
                                bool& canWrite) override;
    TDevResult OpenStream(const std::string& objectId, std::unique_ptr<TDeviceDataStream>& result,
                          uint32_t& optimalSize) override;
    TDevResult Close() override { return dvOk; }

private:
    struct TOpenFolder {
        std::string Id;
        int Handle = -1;
    };

    // The entry of an object found by its ID alone; a failure for IDs that are not ours.
    TDevResult Locate(const std::string& id, TFolderEntry& entry) const;
    // The entry of an object: as its folder's listing found it, else looked up once; with
    // stated, also its size and times (one stat, the first time they are asked for).
    TDevResult Entry(const std::string& id, const TFolderEntry*& entry, bool stated = false);
    // Whether its folder's listing found the ID as a regular file.
    bool IsListedFile(const std::string& id) const;
    // An object opened below the device's folder, never through a link.
    TDevResult OpenBeneath(const std::string& id, int flags, int& handle) const;
    // The status of an object opened so (a link is stated as itself).
    TDevResult StatBeneath(const std::string& id, struct statx& sx) const;
    // The piece of a path (no "..", no empty part) opened below at with flags, never
    // through a link; -1 with errno.
    static int OpenPiece(int at, const std::string& piece, int flags);
    // The handle of a folder to list, kept for the listing of its subfolders.
    TDevResult OpenFolder(const std::string& id, int& handle);
    // The folder of a file whose size, times or data are asked for, opened below the
    // device's folder once for all its files: a run that reads a folder's files one after
    // another then stats and opens each by its name in that handle (one step, O_NOFOLLOW)
    // instead of walking the whole path from the device's folder twice for every file.
    TDevResult FileFolder(const std::string& fileId, int& handle);
    void DropFileFolder();
    std::string ParentOf(const std::string& id) const;
    std::string NameOf(const std::string& id) const;
    // IDs stay short whatever the depth: an object whose path would be longer than
    // kLongestId gets the ID "#n/name", n standing for its folder's ID (which is short
    // itself), so that what is kept of a tree grows with its objects, not with their
    // depth. The folder an alias head ("#n") stands for; none for other texts.
    const std::string* AliasTarget(std::string_view head) const;
    // The ID as a path below the device's folder ("/a/b"); empty when it names no alias.
    std::string PathIdOf(const std::string& id) const;
    // "#n/" for the folder, numbered the first time.
    std::string AliasPrefix(const std::string& folderId);
    TDevResult DeviceProperty(TDeviceProperty key, TPropValue& value) const;

    TFolderDevice FDevice;
    int FRootHandle = -1;
    std::unordered_map<std::string, TFolderEntry> FEntries;
    // The entry asked for last (elements stay where they are as others are added).
    std::pair<const std::string, TFolderEntry>* FLastEntry = nullptr;
    // The regular files of each listed folder by name (sorted), which need no entry of
    // their own until their size or times are asked for; whether FEntries holds files.
    struct TTextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, std::vector<std::string>, TTextHash, std::equal_to<>> FFiles;
    // The folder whose files IsListedFile looked at last, and where it found the last
    // name; none once FFiles changes.
    mutable std::string FCursorFolder;
    mutable const std::vector<std::string>* FCursorFiles = nullptr;
    mutable size_t FCursorAt = 0;
    // The entries of each listed folder that are no object (dpUnlistedEntries).
    std::unordered_map<std::string, std::string> FUnlisted;
    bool FFileEntries = false;
    TFolderEntry FListedFile;
    std::string FListedFileId; // the file FListedFile stands for; empty: none
    std::vector<TOpenFolder> FOpen;
    std::vector<std::string> FAliases;
    std::unordered_map<std::string, size_t> FAliasOf;
    std::string FFileFolderId;
    int FFileFolder = -1;
};

TDevResult TFolderConnection::Locate(const std::string& givenId, TFolderEntry& entry) const {
    const std::string id = PathIdOf(givenId);
    if (id == "DEVICE") {
        entry.Kind = TObjectKind::okDevice;
    } else if (id.empty() || id[0] != '/') {
        return dvInvalidArg;
    } else if (id == "/") {
        if (FDevice.FoldersAreStorages)
            return dvInvalidArg;
        entry.Kind = TObjectKind::okStorage;
    } else {
        const bool storage = FDevice.FoldersAreStorages && id.find('/', 1) == std::string::npos;
        entry.Kind = storage ? TObjectKind::okStorage : TObjectKind::okFolder;
    }
    // Opened below the device's folder, part by part where the path is long: never
    // through a link, whatever the depth.
    struct statx sx {};
    if (const TDevResult code = StatBeneath(givenId, sx); !DevSucceeded(code))
        return code;
    if (!EntryOfStat(sx, entry.Kind == TObjectKind::okFolder, entry))
        return dvFileNotFound;
    return dvOk;
}

TDevResult TFolderConnection::Entry(const std::string& id, const TFolderEntry*& entry,
                                    bool stated) {
    // The layer above asks for several properties of one object in a row; of a file
    // whose size and times are not asked for, its kind is all there is to know.
    if (!stated && !FListedFileId.empty() && FListedFileId == id) {
        entry = &FListedFile;
        return dvOk;
    }
    bool listedFile = false;
    if (!FLastEntry || FLastEntry->first != id) {
        // While no file has an entry of its own (as during a listing), a file the listing
        // found needs no look among the entries, which then hold folders only.
        listedFile = !FFileEntries && IsListedFile(id);
        const auto it = listedFile ? FEntries.end() : FEntries.find(id);
        FLastEntry = it == FEntries.end() ? nullptr : &*it;
    }
    if (!FLastEntry && (listedFile || IsListedFile(id))) {
        FListedFile = TFolderEntry{};
        FListedFile.Kind = TObjectKind::okFile;
        if (!stated) {
            FListedFileId = id;
            entry = &FListedFile;
            return dvOk;
        }
        FLastEntry = &*FEntries.emplace(id, FListedFile).first;
        FFileEntries = true;
    }
    if (FLastEntry) {
        const auto it = FLastEntry;
        entry = &it->second;
        if (!stated || it->second.Stated)
            return dvOk;
        // Through the folder's handle when it is still open (a file's folder is kept
        // open for its next files), else opened for it alone; never through a link.
        struct statx sx {};
        const std::string parent = ParentOf(id);
        int folder = -1;
        if (!FOpen.empty() && FOpen.back().Id == parent && FOpen.back().Handle >= 0) {
            folder = FOpen.back().Handle;
        } else if (it->second.Kind == TObjectKind::okFile) {
            if (const TDevResult code = FileFolder(id, folder); !DevSucceeded(code))
                return code;
        }
        if (folder >= 0) {
            if (statx(folder, NameOf(id).c_str(), AT_SYMLINK_NOFOLLOW, kStatMask, &sx) != 0)
                return DevResultFromErrno(errno);
        } else if (const TDevResult code = StatBeneath(id, sx); !DevSucceeded(code)) {
            return code;
        }
        TFolderEntry now;
        now.Kind = it->second.Kind;
        // Another kind of object has taken the name since the listing.
        if (!EntryOfStat(sx, now.Kind == TObjectKind::okFile, now) || now.Kind != it->second.Kind)
            return dvFileNotFound;
        it->second = now;
        return dvOk;
    }
    TFolderEntry found;
    if (const TDevResult code = Locate(id, found); !DevSucceeded(code))
        return code;
    FFileEntries = FFileEntries || found.Kind == TObjectKind::okFile;
    entry = &(FEntries[id] = found);
    return dvOk;
}

bool TFolderConnection::IsListedFile(const std::string& id) const {
    const size_t slash = id.rfind('/');
    if (slash == std::string::npos || slash + 1 >= id.size())
        return false;
    std::string_view folder =
        slash == 0 ? std::string_view("/") : std::string_view(id).substr(0, slash);
    if (const std::string* target = AliasTarget(folder))
        folder = *target;
    if (!FCursorFiles || folder != FCursorFolder) {
        const auto it = FFiles.find(folder);
        if (it == FFiles.end())
            return false;
        FCursorFolder = folder;
        FCursorFiles = &it->second;
        FCursorAt = 0;
    }
    const std::vector<std::string>& files = *FCursorFiles;
    const std::string_view name = std::string_view(id).substr(slash + 1);
    // The layer above asks in the listing's order: the name found last, or the next one.
    for (const size_t at : {FCursorAt, FCursorAt + 1})
        if (at < files.size() && files[at] == name) {
            FCursorAt = at;
            return true;
        }
    const auto found = std::lower_bound(files.begin(), files.end(), name);
    if (found == files.end() || *found != name)
        return false;
    FCursorAt = static_cast<size_t>(found - files.begin());
    return true;
}

TDevResult TFolderConnection::OpenBeneath(const std::string& id, int flags, int& handle) const {
    handle = -1;
    const std::string full = PathIdOf(id);
    if (full.empty() || (full != "DEVICE" && full[0] != '/'))
        return dvInvalidArg;
    std::string_view relative =
        full == "DEVICE" || full == "/" ? std::string_view(".") : std::string_view(full).substr(1);
    // Every part a real name: nothing may lead out of the device's folder.
    for (size_t start = 0; start <= relative.size();) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part = relative.substr(start, end - start);
        if (part.empty() || (part == "." && relative != ".") || part == "..")
            return dvInvalidArg;
        start = end + 1;
    }
    if (FRootHandle < 0)
        return dvFileNotFound;
    // A path longer than the system takes in one call (a deep tree) is opened in pieces,
    // each below the folder the piece before it opened.
    int at = FRootHandle;
    const auto closeAt = [&] {
        if (at != FRootHandle)
            close(at);
    };
    while (!relative.empty()) {
        std::string_view piece = relative;
        if (piece.size() >= kLongestPiece)
            piece = piece.substr(0, piece.rfind('/', kLongestPiece));
        const bool last = piece.size() == relative.size();
        relative.remove_prefix(last ? piece.size() : piece.size() + 1);
        const int pieceFlags = (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
        const int opened = OpenPiece(at, std::string(piece), pieceFlags);
        const int error = errno;
        closeAt();
        if (opened < 0)
            return DevResultFromErrno(error);
        at = opened;
    }
    handle = at;
    return dvOk;
}

TDevResult TFolderConnection::StatBeneath(const std::string& id, struct statx& sx) const {
    int handle = -1;
    if (const TDevResult code = OpenBeneath(id, O_PATH, handle); !DevSucceeded(code))
        return code;
    const int result = statx(handle, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kStatMask, &sx);
    const int error = errno;
    close(handle);
    return result == 0 ? dvOk : DevResultFromErrno(error);
}

int TFolderConnection::OpenPiece(int at, const std::string& piece, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened = syscall(SYS_openat2, at, piece.c_str(), &how, sizeof how);
    if (opened >= 0 || (errno != ENOSYS && errno != EPERM))
        return static_cast<int>(opened);
    // A kernel without openat2: one part at a time, none of them a link.
    int here = at;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(piece.find('/', start), piece.size());
        const bool last = end == piece.size();
        const int next = openat(here, piece.substr(start, end - start).c_str(),
                                last ? flags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (here != at)
            close(here);
        if (next < 0) {
            errno = error;
            return -1;
        }
        if (last)
            return next;
        here = next;
        start = end + 1;
    }
}

TDevResult TFolderConnection::FileFolder(const std::string& fileId, int& handle) {
    const std::string parent = ParentOf(fileId);
    const std::string name = NameOf(fileId);
    // One real name below a folder of the device: anything else is no file of ours.
    if (parent.empty() || parent == "DEVICE" || name.empty() || name == "." || name == "..")
        return dvInvalidArg;
    if (FFileFolder < 0 || FFileFolderId != parent) {
        DropFileFolder();
        if (const TDevResult code = OpenBeneath(parent, O_PATH | O_DIRECTORY, FFileFolder);
            !DevSucceeded(code))
            return code;
        FFileFolderId = parent;
    }
    handle = FFileFolder;
    return dvOk;
}

void TFolderConnection::DropFileFolder() {
    if (FFileFolder >= 0)
        close(FFileFolder);
    FFileFolder = -1;
    FFileFolderId.clear();
}

TDevResult TFolderConnection::OpenFolder(const std::string& id, int& handle) {
    const std::string parent = ParentOf(id);
    while (!FOpen.empty() && FOpen.back().Id != parent && FOpen.back().Id != id) {
        if (FOpen.back().Handle >= 0)
            close(FOpen.back().Handle);
        FOpen.pop_back();
    }
    // A folder listed again is opened again: what is listed is what the device has now,
    // not a folder that was removed or replaced since it was opened.
    if (!FOpen.empty() && FOpen.back().Id == id) {
        if (FOpen.back().Handle >= 0)
            close(FOpen.back().Handle);
        FOpen.pop_back();
    }
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (!FOpen.empty() && FOpen.back().Id == parent && FOpen.back().Handle >= 0) {
        handle = openat(FOpen.back().Handle, NameOf(id).c_str(), flags);
        if (handle < 0)
            return DevResultFromErrno(errno);
    } else if (const TDevResult code = OpenBeneath(id, O_RDONLY | O_DIRECTORY, handle);
               !DevSucceeded(code)) {
        return code;
    }
    FOpen.push_back({id, handle});
    if (FOpen.size() > kOpenFolders) {
        TOpenFolder& dropped = FOpen[FOpen.size() - kOpenFolders - 1];
        close(dropped.Handle);
        dropped.Handle = -1;
    }
    return dvOk;
}

std::string TFolderConnection::ParentOf(const std::string& id) const {
    if (id == "DEVICE")
        return {};
    const size_t slash = id.find_last_of('/');
    if (id == "/" || (slash == 0 && FDevice.FoldersAreStorages))
        return "DEVICE";
    if (slash == std::string::npos)
        return {};
    if (const std::string* target = AliasTarget(std::string_view(id).substr(0, slash)))
        return *target;
    return slash == 0 ? "/" : id.substr(0, slash);
}

const std::string* TFolderConnection::AliasTarget(std::string_view head) const {
    if (head.size() < 2 || head[0] != '#' ||
        head.find_first_not_of("0123456789", 1) != std::string_view::npos || head.size() > 10)
        return nullptr;
    const size_t number = std::stoul(std::string(head.substr(1)));
    return number < FAliases.size() ? &FAliases[number] : nullptr;
}

std::string TFolderConnection::PathIdOf(const std::string& id) const {
    if (id.empty() || id[0] != '#')
        return id;
    // "#n/rest": the folder that n stands for, then the rest of the path.
    const size_t slash = id.find('/');
    const std::string* target =
        slash == std::string::npos ? nullptr : AliasTarget(std::string_view(id).substr(0, slash));
    if (!target)
        return {};
    const std::string base = PathIdOf(*target);
    if (base.empty() || base == "DEVICE")
        return {};
    return (base == "/" ? std::string() : base) + id.substr(slash);
}

std::string TFolderConnection::AliasPrefix(const std::string& folderId) {
    auto [it, added] = FAliasOf.try_emplace(folderId, FAliases.size());
    if (added)
        FAliases.push_back(folderId);
    return "#" + std::to_string(it->second) + "/";
}

std::string TFolderConnection::NameOf(const std::string& id) const {
    if (id == "DEVICE" || id == "/")
        return FDevice.Name;
    return BaseName(id);
}

TDevResult TFolderConnection::EnumObjects(const std::string& parentId,
                                          std::unique_ptr<TDeviceObjectEnum>& result) {
    const TFolderEntry* parent = nullptr;
    if (const TDevResult code = Entry(parentId, parent); !DevSucceeded(code))
        return code;
    const TObjectKind kind = parent->Kind;
    // A file has no children: nothing to hand out (a listing asks this of every file).
    if (kind == TObjectKind::okFile) {
        result.reset();
        return dvFalse;
    }
    std::vector<std::string> ids;
    // A listing starts from what the device has now: a folder kept open for its files may
    // have been replaced since, and a file listed before may be gone.
    DropFileFolder();
    FListedFileId.clear();
    if (kind == TObjectKind::okDevice && !FDevice.FoldersAreStorages) {
        ids.push_back("/");
    } else if (kind != TObjectKind::okFile) {
        int handle = -1;
        if (const TDevResult code = OpenFolder(parentId, handle); !DevSucceeded(code))
            return code;
        // The listing reads through a handle of its own; the folder's handle stays for the
        // stats and the subfolders.
        const int listing = dup(handle);
        DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
        if (!dir) {
            const int error = errno;
            if (listing >= 0)
                close(listing);
            return DevResultFromErrno(error);
        }
        rewinddir(dir);
        std::vector<std::pair<std::string, unsigned char>> names;
        errno = 0;
        while (const dirent* item = readdir(dir)) {
            const std::string name = item->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name, item->d_type);
            errno = 0;
        }
        const int error = errno;
        closedir(dir);
        if (error != 0)
            return DevResultFromErrno(error);
        std::sort(names.begin(), names.end());
        const std::string prefix = kind == TObjectKind::okDevice ? "/"
                                   : parentId == "/"             ? "/"
                                                                 : parentId + "/";
        // The kind of each entry as the listing gives it; a stat only where it does not
        // (on phone mounts each stat is a round trip to the phone), and later for the
        // properties that need one. Files are kept by name per folder, the rest by ID.
        std::vector<std::string> files;
        std::string unlisted;
        std::string aliasPrefix; // "#n/" of this folder, once a child's path is too long
        // Left out, but named: a link could lead out of the device, and reading a FIFO or
        // a device node could wait forever or never end.
        const auto leaveOut = [&](const std::string& name, mode_t mode) {
            const char letter = S_ISLNK(mode)    ? 'l'
                                : S_ISFIFO(mode) ? 'p'
                                : S_ISSOCK(mode) ? 's'
                                : S_ISCHR(mode)  ? 'c'
                                : S_ISBLK(mode)  ? 'b'
                                                 : '?';
            unlisted += letter + name + "/";
        };
        for (const auto& [name, type] : names) {
            TFolderEntry entry;
            // The device's own level holds storages only (the descriptor is no object).
            entry.Kind =
                kind == TObjectKind::okDevice ? TObjectKind::okStorage : TObjectKind::okFolder;
            const bool filesToo = kind != TObjectKind::okDevice;
            if (type == DT_UNKNOWN) {
                struct statx sx {};
                if (statx(handle, name.c_str(), AT_SYMLINK_NOFOLLOW, kStatMask, &sx) != 0)
                    continue;
                if (!EntryOfStat(sx, filesToo, entry)) {
                    if (filesToo && !S_ISREG(sx.stx_mode))
                        leaveOut(name, sx.stx_mode);
                    continue;
                }
            } else if (type == DT_REG && filesToo) {
                entry.Kind = TObjectKind::okFile;
            } else if (type != DT_DIR) {
                if (filesToo && type != DT_REG)
                    leaveOut(name, DTTOIF(type));
                continue;
            }
            std::string id =
                prefix.size() + name.size() <= kLongestId
                    ? prefix + name
                    : (aliasPrefix.empty() ? aliasPrefix = AliasPrefix(parentId) : aliasPrefix) +
                          name;
            if (entry.Kind == TObjectKind::okFile) {
                // What an earlier stat told of it is from before this listing.
                if (FFileEntries && FEntries.erase(id) != 0)
                    FLastEntry = nullptr;
                if (entry.Stated) {
                    FEntries[id] = entry;
                    FFileEntries = true;
                }
                files.push_back(name);
            } else {
                FEntries[id] = entry;
            }
            ids.push_back(std::move(id));
        }
        if (kind != TObjectKind::okDevice) {
            FCursorFiles = nullptr;
            FFiles[parentId] = std::move(files);
            if (unlisted.empty())
                FUnlisted.erase(parentId);
            else
                FUnlisted[parentId] = std::move(unlisted);
        }
    }
    result = std::make_unique<TListedObjects>(std::move(ids));
    return dvOk;
}

TDevResult TFolderConnection::DeviceProperty(TDeviceProperty key, TPropValue& value) const {
    auto text = [&](const std::string& s) {
        if (s.empty())
            return dvNotSupported;
        value = s;
        return dvOk;
    };
    auto number = [&](const std::optional<uint32_t>& n) {
        if (!n)
            return dvNotSupported;
        value = *n;
        return dvOk;
    };
    switch (key) {
    case TDeviceProperty::dpFirmwareVersion:
        return text(FDevice.Firmware);
    case TDeviceProperty::dpModel:
        return text(FDevice.Model);
    case TDeviceProperty::dpProtocol:
        return text(FDevice.Protocol);
    case TDeviceProperty::dpSerialNumber:
        return text(FDevice.SerialNumber);
    case TDeviceProperty::dpPowerSource:
        return number(FDevice.PowerSource);
    case TDeviceProperty::dpPowerLevel:
        return number(FDevice.PowerLevel);
    case TDeviceProperty::dpDeviceType:
        return number(FDevice.DeviceType);
    default:
        return dvNotSupported;
    }
}

TDevResult TFolderConnection::GetProperty(const std::string& objectId, TDeviceProperty key,
                                          TPropValue& value) {
    const TFolderEntry* entry = nullptr;
    const bool stated = key == TDeviceProperty::dpSize || key == TDeviceProperty::dpDateModified ||
                        key == TDeviceProperty::dpDateCreated ||
                        key == TDeviceProperty::dpPermissions;
    if (const TDevResult code = Entry(objectId, entry, stated); !DevSucceeded(code))
        return code;
    const TObjectKind kind = entry->Kind;
    switch (key) {
    case TDeviceProperty::dpParentId:
        value = ParentOf(objectId);
        return dvOk;
    case TDeviceProperty::dpName:
        value = NameOf(objectId);
        return dvOk;
    case TDeviceProperty::dpOriginalFileName:
        if (kind != TObjectKind::okFolder && kind != TObjectKind::okFile)
            return dvNotSupported;
        value = NameOf(objectId);
        return dvOk;
    case TDeviceProperty::dpContentType:
        switch (kind) {
        case TObjectKind::okDevice:
        case TObjectKind::okStorage:
            value = ContentTypeGuid(TDeviceContent::dcFunctionalObject);
            break;
        case TObjectKind::okFolder:
            value = ContentTypeGuid(TDeviceContent::dcFolder);
            break;
        case TObjectKind::okFile:
            value = ContentTypeGuid(FileKindOfName(NameOf(objectId)).Content);
            break;
        }
        return dvOk;
    case TDeviceProperty::dpFormat:
        if (kind == TObjectKind::okFile)
            value = FormatGuid(FileKindOfName(NameOf(objectId)).Format);
        else
            value = FormatGuid(kind == TObjectKind::okDevice ? TDeviceFormat::dfPropsOnly
                                                             : TDeviceFormat::dfUnspecified);
        return dvOk;
    case TDeviceProperty::dpSize:
        if (kind != TObjectKind::okFile)
            return dvNotSupported;
        value = entry->Size;
        return dvOk;
    case TDeviceProperty::dpDateModified:
        if (kind == TObjectKind::okDevice)
            return dvNotSupported;
        value = PropDateFromUnix(entry->Modified.tv_sec, entry->Modified.tv_nsec);
        return dvOk;
    case TDeviceProperty::dpDateCreated:
        if (kind == TObjectKind::okDevice || !entry->HasBirth)
            return dvNotSupported;
        value = PropDateFromUnix(entry->Birth.tv_sec, entry->Birth.tv_nsec);
        return dvOk;
    case TDeviceProperty::dpPermissions:
        if (kind == TObjectKind::okDevice)
            return dvNotSupported;
        value = entry->Mode;
        return dvOk;
    case TDeviceProperty::dpUnlistedEntries: {
        if (kind == TObjectKind::okDevice || kind == TObjectKind::okFile)
            return dvNotSupported;
        const auto it = FUnlisted.find(objectId);
        value = it == FUnlisted.end() ? std::string() : it->second;
        return dvOk;
    }
    default:
        return kind == TObjectKind::okDevice ? DeviceProperty(key, value) : dvNotSupported;
    }
}

TDevResult TFolderConnection::CanWriteProperty(const std::string& objectId, TDeviceProperty,
                                               bool& canWrite) {
    // Nothing is written to a device through this layer.
    canWrite = false;
    const TFolderEntry* entry = nullptr;
    return Entry(objectId, entry);
}

TDevResult TFolderConnection::OpenStream(const std::string& objectId,
                                         std::unique_ptr<TDeviceDataStream>& result,
                                         uint32_t& optimalSize) {
    const TFolderEntry* entry = nullptr;
    if (const TDevResult code = Entry(objectId, entry); !DevSucceeded(code))
        return code;
    if (entry->Kind != TObjectKind::okFile)
        return dvNotSupported;
    // Without waiting: a FIFO put in the file's place since the listing must not hold us.
    // By its name in its folder's handle, as its stat was.
    int folder = -1;
    if (const TDevResult code = FileFolder(objectId, folder); !DevSucceeded(code))
        return code;
    int handle =
        openat(folder, NameOf(objectId).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        return DevResultFromErrno(errno);
    struct statx sx {};
    TFolderEntry now;
    now.Kind = TObjectKind::okFolder;
    if (statx(handle, "", AT_EMPTY_PATH, kStatMask, &sx) != 0) {
        const int error = errno;
        close(handle);
        return DevResultFromErrno(error);
    }
    if (!EntryOfStat(sx, true, now) || now.Kind != TObjectKind::okFile) {
        close(handle);
        return dvFileNotFound;
    }
    // Opened with no other status flag that F_SETFL could change: clearing them all
    // clears O_NONBLOCK without asking for the flags first.
    fcntl(handle, F_SETFL, 0);
    // The data are announced with the size the file has as it is opened.
    FEntries[objectId] = now;
    FFileEntries = true;
    result = std::make_unique<TFileDataStream>(handle);
    optimalSize = kFolderTransferSize;
    return dvOk;
}

} // namespace

std::string GvfsMountDeviceName(const std::string& folderName) {
    const bool mtp = folderName.rfind("mtp:", 0) == 0;
    const bool ptp = folderName.rfind("gphoto2:", 0) == 0;
    if (!mtp && !ptp)
        return {};
    const size_t host = folderName.find("host=");
    if (host == std::string::npos)
        return {};
    std::string raw = folderName.substr(host + 5);
    if (const size_t comma = raw.find(','); comma != std::string::npos)
        raw.resize(comma);
    std::string name;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
            HexValue(raw[i + 2]) >= 0) {
            name += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
            i += 2;
        } else {
            name += c == '_' ? ' ' : c;
        }
    }
    return name.empty() ? folderName : name;
}

std::vector<TFolderDevice> FindFolderDevices(const TFolderDeviceRoots& roots) {
    std::vector<TFolderDevice> devices;
    auto add = [&](TFolderDevice device) {
        for (const auto& known : devices)
            if (known.Root == device.Root)
                return;
        devices.push_back(std::move(device));
    };

    std::string runtimeDir = roots.RuntimeDir;
    if (runtimeDir.empty()) {
        const char* xdg = std::getenv("XDG_RUNTIME_DIR");
        runtimeDir = xdg && *xdg ? xdg : "/run/user/" + std::to_string(getuid());
    }
    std::vector<std::string> names;
    const std::string gvfs = runtimeDir + "/gvfs";
    if (ListFolder(gvfs, names) == 0) {
        for (const std::string& name : names) {
            const std::string deviceName = GvfsMountDeviceName(name);
            if (deviceName.empty() || !IsDirectory(gvfs + "/" + name))
                continue;
            TFolderDevice device = MakeDevice(gvfs + "/" + name, deviceName, true);
            device.Protocol = name.rfind("mtp:", 0) == 0 ? "MTP" : "PTP";
            if (device.Protocol == "PTP")
                device.DeviceType = 1; // a camera
            add(std::move(device));
        }
    }

    const auto mounts = ReadMountTable();
    if (mounts) {
        for (const TMountEntry& mount : *mounts) {
            if (!IsFuseMtpType(mount.FsType))
                continue;
            TFolderDevice device = MakeDevice(mount.MountPoint, BaseName(mount.MountPoint), true);
            device.Protocol = "MTP";
            add(std::move(device));
        }
    }

    std::vector<std::string> mediaDirs = roots.MediaDirs;
    if (!roots.MediaDirsSet && mediaDirs.empty()) {
        const std::string user = UserName();
        if (!user.empty())
            mediaDirs = {"/media/" + user, "/run/media/" + user};
    }
    for (const std::string& media : mediaDirs) {
        if (!mounts || ListFolder(media, names) != 0)
            continue;
        for (const std::string& name : names) {
            const std::string path = media + "/" + name;
            const auto mount = FindMount(*mounts, path);
            // A folder left behind by an unmounted medium is no device.
            if (!mount || mount->MountPoint != path || !IsDirectory(path))
                continue;
            TFolderDevice device = MakeDevice(path, name, IsFuseMtpType(mount->FsType));
            device.Description = "Removable medium";
            add(std::move(device));
        }
    }

    if (const char* named = std::getenv("STOWLINE_DEVICES"); named && *named) {
        const std::string list = named;
        size_t start = 0;
        while (start <= list.size()) {
            const size_t end = std::min(list.find(':', start), list.size());
            std::string root = list.substr(start, end - start);
            start = end + 1;
            while (root.size() > 1 && root.back() == '/')
                root.pop_back();
            if (root.empty() || !IsDirectory(root))
                continue;
            TFolderDevice device = MakeDevice(root, BaseName(root), true);
            ReadDescriptor(device);
            add(std::move(device));
        }
    }
    return devices;
}

std::unique_ptr<TDeviceConnection> OpenFolderDevice(const TFolderDevice& device) {
    return std::make_unique<TFolderConnection>(device);
}

// ---- the source of folder devices ----------------------------------------------------

TDevResult TFolderDeviceApi::GetDevices(std::vector<std::string>& ids) {
    FDevices = FindFolderDevices(FRoots);
    FListed = true;
    ids.clear();
    for (const auto& device : FDevices)
        ids.push_back(device.Id);
    return dvOk;
}

const TFolderDevice* TFolderDeviceApi::Find(const std::string& id) {
    if (!FListed) {
        std::vector<std::string> ids;
        GetDevices(ids);
    }
    for (const auto& device : FDevices)
        if (device.Id == id)
            return &device;
    return nullptr;
}

TDevResult TFolderDeviceApi::GetDeviceFriendlyName(const std::string& id, std::string& name) {
    const TFolderDevice* device = Find(id);
    if (!device)
        return dvNotFound;
    name = device->Name;
    return dvOk;
}

TDevResult TFolderDeviceApi::GetDeviceManufacturer(const std::string& id, std::string& text) {
    const TFolderDevice* device = Find(id);
    if (!device)
        return dvNotFound;
    text = device->Manufacturer;
    return dvOk;
}

TDevResult TFolderDeviceApi::GetDeviceDescription(const std::string& id, std::string& text) {
    const TFolderDevice* device = Find(id);
    if (!device)
        return dvNotFound;
    text = device->Description;
    return dvOk;
}

TDevResult TFolderDeviceApi::OpenDevice(const std::string& id,
                                        std::unique_ptr<TDeviceConnection>& result) {
    const TFolderDevice* device = Find(id);
    if (!device)
        return dvNotFound;
    if (!IsDirectory(device->Root))
        return dvFileNotFound;
    result = OpenFolderDevice(*device);
    return dvOk;
}

} // namespace sl
