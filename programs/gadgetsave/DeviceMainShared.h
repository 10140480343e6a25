#pragma once
// What the parts of Gadgetsave's main window share (its controls, its device tree and file
// list, its settings controls, its task files and the rest): the window's title, a task's
// name and the small conversions. Only the window's own files include this.

#include "foundation/PathUtils.h"
#include "ui/QtText.h"

#include <filesystem>
#include <string>

namespace gadgetsave::mainparts {

inline constexpr const char* Title = "Backup files from a portable device";

using sl::Q;
using sl::S;
using sl::Tr;

// The task's name as the caption and the shortcut show it: its file name without extension.
inline std::string TaskBase(const std::string& taskName) {
    return sl::DelExt(std::filesystem::path(taskName).filename().string());
}

} // namespace gadgetsave::mainparts
