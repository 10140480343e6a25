#pragma once
// Where a run writes: the destination text with its placeholders expanded, and the
// folder below it that a device path ("Storage\DCIM\Camera") becomes.

#include "foundation/ExtSysUtils.h"

#include <string>
#include <string_view>
#include <vector>

namespace gadgetsave {

// "%device%" replaced by the device's name made fit for a folder name, then the date
// tokens of the destination placeholders (sl::DeviceVars) at the given moment, each
// found ignoring case. A value holding a later token is expanded again; tokens of no
// table stay as they are.
std::string ExpandDestination(std::string_view destination, std::string_view deviceName,
                              sl::TDateTime time);

// The parts of a device path separated by backslashes. False (and no parts) when a part
// is empty, "." or "..", or holds ":" or "/": such a path could lead out of the
// destination or stand for another folder than the one selected.
bool SplitDevicePath(std::string_view path, std::vector<std::string>& parts);

// The folder below root that a device path becomes, each part one folder; empty when
// the path is no device path (SplitDevicePath).
std::string DeviceFolderTarget(std::string_view root, std::string_view path);

} // namespace gadgetsave
