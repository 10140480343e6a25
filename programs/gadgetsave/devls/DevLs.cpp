// gadgetsave-devls: lists the portable devices and the content of one (or each) of them as
// the device backup program sees it, so that a user can check what it will find.
//
//   gadgetsave-devls                     the devices: index, friendly name, ID
//   gadgetsave-devls --device NAME       the content list of that device (name or ID):
//                                        index, level, type, display name, path
//   gadgetsave-devls [--device NAME] --tree
//                                        the content as an indented tree (of every device
//                                        when none is named)

#include "platform/StringUtils.h"
#include "programs/gadgetsave/core/PortableDeviceUtils.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

using namespace sl;

namespace {

// Every name printed comes from a device (its descriptor, its files) or from the user and
// may hold terminal sequences: they are printed escaped.
std::string Shown(std::string_view text) {
    return EscapeControlChars(text);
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
        std::printf("%6d %5zu %-7s %s\t%s\n", object.Index(), level, TypeText(object.ObjectType()),
                    name.c_str(), shownPath.c_str());
    }
    const TErrorList& errors = content.ErrorObjects();
    for (int i = 0; i < errors.Count(); ++i)
        std::fprintf(stderr, "Error listing %s: %s\n", Shown(errors.Strings(i)).c_str(),
                     DeviceResultMessage(errors.GetErrorCode(i)).c_str());
    return complete;
}

} // namespace

int main(int argc, char** argv) {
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
