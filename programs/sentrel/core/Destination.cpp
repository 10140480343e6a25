#include "programs/sentrel/core/Destination.h"

#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "platform/Mounts.h"
#include "programs/sentrel/core/SentrelUtils.h"

#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace sentrel {

namespace {
std::mutex gRootsMutex;
TDestinationRoots gRoots;

TDestinationRoots Roots() {
    std::lock_guard lock(gRootsMutex);
    TDestinationRoots roots = gRoots;
    if (roots.MediaRoots.empty()) {
        std::string user;
        if (const passwd* pw = ::getpwuid(::geteuid()))
            user = pw->pw_name;
        if (!user.empty())
            roots.MediaRoots = {"/media/" + user + "/", "/run/media/" + user + "/"};
    }
    return roots;
}

// "\040" and the like of fstab's fields.
std::string DecodeOctal(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() + 1) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::string NoTrailing(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string MountId(const sl::TMountEntry& entry) {
    return entry.MountPoint + "|" + entry.Source + "|" + std::to_string(entry.Major) + ":" +
           std::to_string(entry.Minor);
}
} // namespace

void SetDestinationRoots(TDestinationRoots roots) {
    std::lock_guard lock(gRootsMutex);
    gRoots = std::move(roots);
}

std::vector<std::string> ReadFstabMountPoints(const std::string& fstab) {
    std::vector<std::string> points;
    std::ifstream in(fstab);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, point, type;
        if (!(fields >> source >> point >> type) || source.empty() || source[0] == '#')
            continue;
        point = NoTrailing(DecodeOctal(point));
        if (point.empty() || point[0] != '/' || point == "/" || type == "swap")
            continue;
        points.push_back(point);
    }
    return points;
}

TDestinationCheck CheckDestination(const std::string& destination, const std::string& lastMount) {
    TDestinationCheck check;
    std::string path = destination;
    std::string label;
    const int volume = sl::ResolveVolumePath(path, label, false);
    if (volume == sl::vrNotFound) {
        check.Name = VolumeLabelOf(destination, label) ? label : destination;
        return check;
    }
    check.Resolved = sl::AddTrailingDelimiter(path);
    const std::string canonical = NoTrailing(sl::CanonicalExistingPath(path));

    // The mount point that must be there for the destination to be the medium meant.
    const TDestinationRoots roots = Roots();
    std::string required;
    for (const std::string& root : roots.MediaRoots) {
        const std::string base = sl::AddTrailingDelimiter(root);
        if (canonical.size() > base.size() && canonical.compare(0, base.size(), base) == 0) {
            const size_t end = canonical.find('/', base.size());
            required = canonical.substr(0, end);
        }
    }
    for (const std::string& point : ReadFstabMountPoints(roots.Fstab))
        if (sl::IsSubPath(point, canonical) && point.size() > required.size())
            required = point;

    const auto mounts = sl::ReadMountTable();
    if (!mounts) {
        // Nothing can be told without the mount table: the copy itself will say.
        check.Ready = true;
        return check;
    }
    if (!required.empty()) {
        bool mounted = false;
        for (const sl::TMountEntry& entry : *mounts)
            mounted = mounted || NoTrailing(entry.MountPoint) == required;
        if (!mounted) {
            check.Name = required;
            return check;
        }
    }
    const auto holder = sl::FindMount(*mounts, canonical);
    check.Mount = holder ? MountId(*holder) : std::string();
    // A medium plugged in again may come back on another device number: what must stay
    // is the place it is mounted at. A destination that now lies on another mount (the
    // folder the medium was mounted on, say) is not the medium meant.
    const auto pointOf = [](const std::string& id) { return id.substr(0, id.find('|')); };
    // A volume path names its medium by its label, wherever that is mounted now.
    std::string ownLabel;
    const bool byLabel = VolumeLabelOf(destination, ownLabel);
    if (!byLabel && !lastMount.empty() && pointOf(check.Mount) != pointOf(lastMount)) {
        check.Name = holder ? holder->MountPoint : canonical;
        return check;
    }
    check.Ready = true;
    return check;
}

} // namespace sentrel
