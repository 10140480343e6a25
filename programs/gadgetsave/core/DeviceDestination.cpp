/*
 * Works out where a run writes, as text only: no folder is made or looked at here.
 * ExpandDestination fills in the placeholders of the destination, and DeviceFolderTarget appends a
 * device path that SplitDevicePath has accepted part by part.
 */
#include "programs/gadgetsave/core/DeviceDestination.h"

#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "foundation/StringUtils.h"
#include "programs/gadgetsave/core/PortableDeviceUtils.h"

namespace gadgetsave {

std::string ExpandDestination(std::string_view destination, std::string_view deviceName,
                              sl::TDateTime time) {
    std::string s(destination);
    if (s.find('%') == std::string::npos)
        return s;
    s = sl::ReplaceTextNoCase(s, sl::DeviceVars[0], sl::SafeNamePart(deviceName));
    // Each date token alone through the foundation's expansion, so that only the tokens
    // of the device table take effect, in its order.
    for (size_t i = 1; i < sl::DeviceVars.size(); ++i) {
        const std::string_view token = sl::DeviceVars[i];
        if (sl::TextPos(token, s) != 0)
            s = sl::ReplaceTextNoCase(s, token, sl::ReplaceDateTimeVarsAt(token, 0, time));
    }
    return s;
}

bool SplitDevicePath(std::string_view path, std::vector<std::string>& parts) {
    parts.clear();
    std::vector<std::string> result;
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        // At the last part end is npos; the count is then larger than what is left, and substr
        // stops at the end of the path. "Storage\DCIM" gives "Storage" and "DCIM", while a
        // trailing backslash gives an empty part and refuses the path.
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of(":/") != std::string_view::npos)
            return false;
        result.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    parts = std::move(result);
    return true;
}

std::string DeviceFolderTarget(std::string_view root, std::string_view path) {
    std::vector<std::string> parts;
    if (!SplitDevicePath(path, parts))
        return {};
    std::string folder(root);
    for (const std::string& part : parts)
        folder = sl::AddPath(folder, part);
    return folder;
}

} // namespace gadgetsave
