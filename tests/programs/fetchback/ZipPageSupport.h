#pragma once
// Archives for the zip page's tests, made by python3's zipfile with names, contents,
// times and methods exactly as given.

#include "FetchbackTestSupport.h"
#include "programs/fetchback/core/ZipPage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace fetchback {

// Debian's interpreter: a python3 found earlier on the path may start far slower.
inline std::string Python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

struct TZipSpec {
    std::string Name; // a name ending in "/" is a folder entry
    std::string Data;
    std::string When = "2024,5,10,12,0,0"; // year, month, day, hour, minute, second
    bool Deflate = false;
};

inline void MakeZip(const std::string& path, const std::vector<TZipSpec>& entries) {
    std::vector<std::string> argv{Python(), "-c",
                                  "import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                  "    for spec in sys.argv[2:]:\n"
                                  "        name, data, when, method = spec.split('\\t')\n"
                                  "        info = zipfile.ZipInfo(name, tuple(map(int, "
                                  "when.split(','))))\n"
                                  "        info.compress_type = zipfile.ZIP_DEFLATED if method "
                                  "== 'd' else zipfile.ZIP_STORED\n"
                                  "        info.external_attr = (0o40755 << 16 | 0x10) if "
                                  "name.endswith('/') else 0o644 << 16\n"
                                  "        z.writestr(info, data)\n",
                                  path};
    for (const TZipSpec& e : entries)
        argv.push_back(e.Name + "\t" + e.Data + "\t" + e.When + "\t" + (e.Deflate ? "d" : "s"));
    const sltest::TRunResult made = sltest::Run(argv);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
}

// The tree as "state text" lines, indented by depth.
inline std::string TreeText(const TZipPage& page) {
    std::string text;
    for (const TFolderNode* node : page.AllNodes()) {
        int depth = 0;
        for (const TFolderNode* up = node->Parent; up; up = up->Parent)
            ++depth;
        text += std::to_string(node->State) + " " + std::string(2 * depth, ' ') + node->Text + "\n";
    }
    return text;
}

// The node of a folder path below the root ("" the root itself), or nullptr.
inline TFolderNode* NodeOf(const TZipPage& page, const std::string& path) {
    TFolderNode* node = page.RootNode();
    size_t start = 0;
    while (node && start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        TFolderNode* next = nullptr;
        for (const auto& child : node->Children)
            if (child->Name == part)
                next = child.get();
        node = next;
        start = end + 1;
    }
    return node;
}

// The captions of the shown rows, in display order.
inline std::string Rows(const TZipPage& page) {
    std::string text;
    for (int row = 0; row < page.RowCount(); ++row)
        text += (row ? " " : "") + page.FileRow(row).Caption;
    return text;
}

} // namespace fetchback
