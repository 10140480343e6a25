#pragma once
// What the parts of Fetchback's main window share (its controls, its directory page, its
// zip page and the rest): the item roles of the folder tree and the small conversions.
// Only the window's own files include this.

#include "ui/QtText.h"

#include <Qt>

#include <string>

namespace fetchback::mainparts {

// The folder tree's items: the path of the folder and whether its children are read.
constexpr int PathRole = Qt::UserRole;
constexpr int LoadedRole = Qt::UserRole + 1;

using sl::Q;
using sl::S;
using sl::Tr;

inline std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace fetchback::mainparts
