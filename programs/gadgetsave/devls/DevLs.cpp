// gadgetsave-devls: lists the portable devices and the content of one (or each) of them as
// the device backup program sees it, so that a user can check what it will find.
//
//   gadgetsave-devls                     the devices: index, friendly name, ID
//   gadgetsave-devls --device NAME       the content list of that device (name or ID):
//                                        index, level, type, display name, path
//   gadgetsave-devls [--device NAME] --tree
//                                        the content as an indented tree (of every device
//                                        when none is named)

#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "programs/gadgetsave/core/PortableDeviceUtils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

using namespace sl;

namespace {

// Every name printed comes from a device (its descriptor, its files) or from the user and
// may hold terminal sequences: they are printed escaped. Most names are plain printable
// ASCII without a backslash, which the escaping leaves as they are: those are not walked
// code point by code point.
std::string Shown(std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
    return plain ? std::string(text) : EscapeControlChars(text);
}

// One line of the content list: index (right-aligned in 6), level (in 5), type (left in
// 7), display name, a tab and the path; as printf would write "%6d %5zu %-7s %s\t%s\n",
// without reading the pattern for each of many thousand lines.
void AppendLine(std::string& out, int index, size_t level, const char* type, std::string_view name,
                std::string_view path) {
    char number[24];
    const auto padded = [&](auto value, size_t width) {
        const auto end = std::to_chars(number, number + sizeof number, value).ptr;
        const auto length = static_cast<size_t>(end - number);
        if (length < width)
            out.append(width - length, ' ');
        out.append(number, length);
    };
    padded(index, 6);
    out += ' ';
    padded(level, 5);
    out += ' ';
    const std::string_view typeText = type;
    out += typeText;
    if (typeText.size() < 7)
        out.append(7 - typeText.size(), ' ');
    out += ' ';
    out += name;
    out += '\t';
    out += path;
    out += '\n';
}

// A path part by part: its separators are no escapes (the parts hold no "\").
std::string ShownPath(std::string_view path) {
    std::string shown;
    for (;;) {
        const size_t separator = path.find('\\');
        shown += Shown(path.substr(0, separator));
        if (separator == std::string_view::npos)
            return shown;
        shown += '\\';
        path.remove_prefix(separator + 1);
    }
}

const char* TypeText(TObjectType type) {
    switch (type) {
    case otDevice:
        return "device";
    case otRoot:
        return "storage";
    case otFolder:
        return "folder";
    case otFile:
        return "file";
    default:
        return "unknown";
    }
}

int Usage() {
    std::fputs("usage: gadgetsave-devls [--device NAME] [--tree]\n", stderr);
    return 2;
}

// Lists one device's content; false when part of it could not be listed.
bool ListContent(TPortableDevice& device, bool tree) {
    std::printf("Device: %s (%s)\n", Shown(device.DeviceName()).c_str(),
                Shown(device.DeviceID()).c_str());
    TPortableDeviceContent& content = device.Content();
    const bool complete = content.Refresh();
    // The path as printed, kept while the objects below it are listed: a line costs what
    // it prints, not a walk up to the storage (the list is in pre-order). shownEnds[level]
    // is where the path of that level's last object ends in shownPath.
    std::string shownPath;
    std::vector<size_t> shownEnds;
    std::vector<int> shownIndexes;
    // Lines are gathered and written in large pieces.
    std::string out;
    const auto flush = [&out](bool always) {
        if (always || out.size() >= (size_t(1) << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    };
    for (int i = 0; i < content.ObjectCount(); ++i) {
        TPortableDeviceObject& object = *content.GetObject(i);
        const std::string name = Shown(object.DisplayName());
        if (tree) {
            std::printf("%*s%s\n", 2 * object.Level(), "", name.c_str());
            continue;
        }
        const auto level = static_cast<size_t>(object.Level());
        shownEnds.resize(level + 1);
        shownIndexes.resize(level + 1, -1);
        const TPortableDeviceObject* parent = content.GetObject(object.ParentIndex());
        // Below the storage, and where the device names the parent it was listed below.
        if (level >= 2 && parent && shownIndexes[level - 1] == parent->Index() &&
            object.ParentID() == parent->ObjectID()) {
            shownPath.resize(shownEnds[level - 1]);
            shownPath += '\\';
            shownPath += name;
        } else {
            shownPath = ShownPath(object.Path());
            // The levels above are no longer known as a prefix of it.
            std::fill(shownIndexes.begin(), shownIndexes.end() - 1, -1);
        }
        shownEnds[level] = shownPath.size();
        shownIndexes[level] = object.Index();
        AppendLine(out, object.Index(), level, TypeText(object.ObjectType()), name, shownPath);
        flush(false);
    }
    flush(true);
    const TErrorList& errors = content.ErrorObjects();
    for (int i = 0; i < errors.Count(); ++i)
        std::fprintf(stderr, "Error listing %s: %s\n", Shown(errors.Strings(i)).c_str(),
                     DeviceResultMessage(errors.GetErrorCode(i)).c_str());
    return complete;
}

// The exit code once the listing is out: one that could not be written whole (a full
// disk) is no listing, whatever was found.
int Written(int code) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return code;
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "Error writing the listing: %s\n", SystemErrorMessage(error).c_str());
    return 1;
}

int List(int argc, char** argv) {
    std::string deviceName;
    bool named = false;
    bool tree = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--tree") {
            tree = true;
        } else if (arg == "--device" && i + 1 < argc) {
            deviceName = argv[++i];
            named = true;
        } else if (arg.rfind("--device=", 0) == 0) {
            deviceName = std::string(arg.substr(9));
            named = true;
        } else {
            return Usage();
        }
    }
    try {
        TPortableDeviceManager manager;
        if (named) {
            TPortableDevice* device = manager.GetDeviceByName(deviceName);
            if (!device)
                device = manager.GetDeviceByID(deviceName);
            if (!device) {
                std::fprintf(stderr, "No device named \"%s\"\n", Shown(deviceName).c_str());
                return 1;
            }
            return ListContent(*device, tree) ? 0 : 1;
        }
        const TDeviceList& devices = manager.Devices();
        if (!tree) {
            for (int i = 0; i < devices.Count(); ++i)
                std::printf("%d\t%s\t%s\n", i, Shown(devices.Objects(i).FriendlyName).c_str(),
                            Shown(devices.Strings(i)).c_str());
            if (devices.Count() == 0)
                std::puts("No devices");
            return 0;
        }
        bool complete = true;
        for (int i = 0; i < devices.Count(); ++i) {
            try {
                if (TPortableDevice* device = manager.GetDevice(i))
                    complete = ListContent(*device, true) && complete;
            } catch (const EOleSysError& e) {
                std::fprintf(stderr, "%s: %s\n", Shown(devices.Objects(i).FriendlyName).c_str(),
                             Shown(e.what()).c_str());
                complete = false;
            }
        }
        return complete ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", Shown(e.what()).c_str());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    return Written(List(argc, argv));
}
