#include "platform/PortableDevicesFolder.h"

#include "platform/Mounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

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

private:
    int FHandle;
};

enum class TObjectKind { okDevice, okStorage, okFolder, okFile };

class TFolderConnection final : public TDeviceConnection {
public:
    explicit TFolderConnection(TFolderDevice device) : FDevice(std::move(device)) {}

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
    // The path and kind of an object; a failure for IDs that are not ours.
    TDevResult Locate(const std::string& id, std::string& path, TObjectKind& kind,
                      struct stat* st = nullptr) const;
    std::string ParentOf(const std::string& id) const;
    std::string NameOf(const std::string& id) const;
    TDevResult DeviceProperty(TDeviceProperty key, TPropValue& value) const;

    TFolderDevice FDevice;
};

TDevResult TFolderConnection::Locate(const std::string& id, std::string& path, TObjectKind& kind,
                                     struct stat* st) const {
    if (id == "DEVICE") {
        path = FDevice.Root;
        kind = TObjectKind::okDevice;
        return dvOk;
    }
    if (id.empty() || id[0] != '/')
        return dvInvalidArg;
    if (id == "/") {
        if (FDevice.FoldersAreStorages)
            return dvInvalidArg;
        path = FDevice.Root;
        kind = TObjectKind::okStorage;
    } else {
        // Every part a real name: nothing may lead out of the device's folder.
        size_t start = 1;
        int parts = 0;
        while (start <= id.size()) {
            const size_t end = std::min(id.find('/', start), id.size());
            const std::string part = id.substr(start, end - start);
            if (part.empty() || part == "." || part == "..")
                return dvInvalidArg;
            // Every folder on the way a real one: a link would lead elsewhere.
            if (end < id.size() && !IsDirectory(FDevice.Root + id.substr(0, end)))
                return dvFileNotFound;
            ++parts;
            start = end + 1;
        }
        path = FDevice.Root + id;
        kind = FDevice.FoldersAreStorages && parts == 1 ? TObjectKind::okStorage
                                                        : TObjectKind::okFolder;
    }
    struct stat own {};
    struct stat& info = st ? *st : own;
    if (lstat(path.c_str(), &info) != 0)
        return DevResultFromErrno(errno);
    if (S_ISREG(info.st_mode) && kind == TObjectKind::okFolder)
        kind = TObjectKind::okFile;
    else if (!S_ISDIR(info.st_mode))
        return dvFileNotFound;
    return dvOk;
}

std::string TFolderConnection::ParentOf(const std::string& id) const {
    if (id == "DEVICE")
        return {};
    const size_t slash = id.find_last_of('/');
    if (id == "/" || (slash == 0 && FDevice.FoldersAreStorages))
        return "DEVICE";
    return slash == 0 ? "/" : id.substr(0, slash);
}

std::string TFolderConnection::NameOf(const std::string& id) const {
    if (id == "DEVICE" || id == "/")
        return FDevice.Name;
    return BaseName(id);
}

TDevResult TFolderConnection::EnumObjects(const std::string& parentId,
                                          std::unique_ptr<TDeviceObjectEnum>& result) {
    std::string path;
    TObjectKind kind{};
    if (const TDevResult code = Locate(parentId, path, kind); !DevSucceeded(code))
        return code;
    std::vector<std::string> ids;
    if (kind == TObjectKind::okDevice && !FDevice.FoldersAreStorages) {
        ids.push_back("/");
    } else if (kind != TObjectKind::okFile) {
        std::vector<std::string> names;
        if (const int error = ListFolder(path, names))
            return DevResultFromErrno(error);
        const std::string prefix = kind == TObjectKind::okDevice ? "/"
                                   : parentId == "/"             ? "/"
                                                                 : parentId + "/";
        for (const std::string& name : names) {
            struct stat st {};
            if (lstat((path + "/" + name).c_str(), &st) != 0)
                continue;
            // The device's own level holds storages only (the descriptor is no object).
            const bool wanted = kind == TObjectKind::okDevice
                                    ? S_ISDIR(st.st_mode)
                                    : S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
            if (wanted)
                ids.push_back(prefix + name);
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
    std::string path;
    TObjectKind kind{};
    struct stat st {};
    if (const TDevResult code = Locate(objectId, path, kind, &st); !DevSucceeded(code))
        return code;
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
        value = static_cast<uint64_t>(st.st_size);
        return dvOk;
    case TDeviceProperty::dpDateModified:
        if (kind == TObjectKind::okDevice)
            return dvNotSupported;
        value = PropDateFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        return dvOk;
    case TDeviceProperty::dpDateCreated: {
        if (kind == TObjectKind::okDevice)
            return dvNotSupported;
        struct statx sx {};
        if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0)
            return DevResultFromErrno(errno);
        if (!(sx.stx_mask & STATX_BTIME))
            return dvNotSupported;
        value = PropDateFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
        return dvOk;
    }
    default:
        return kind == TObjectKind::okDevice ? DeviceProperty(key, value) : dvNotSupported;
    }
}

TDevResult TFolderConnection::CanWriteProperty(const std::string& objectId, TDeviceProperty,
                                               bool& canWrite) {
    // Nothing is written to a device through this layer.
    std::string path;
    TObjectKind kind{};
    canWrite = false;
    return Locate(objectId, path, kind);
}

TDevResult TFolderConnection::OpenStream(const std::string& objectId,
                                         std::unique_ptr<TDeviceDataStream>& result,
                                         uint32_t& optimalSize) {
    std::string path;
    TObjectKind kind{};
    if (const TDevResult code = Locate(objectId, path, kind); !DevSucceeded(code))
        return code;
    if (kind != TObjectKind::okFile)
        return dvNotSupported;
    const int handle = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        return DevResultFromErrno(errno);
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
