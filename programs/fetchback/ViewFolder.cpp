#include "programs/fetchback/ViewFolder.h"

#include "foundation/TempDir.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fetchback {

namespace fs = std::filesystem;

TViewFolder::TViewFolder(std::string root) : FRoot(std::move(root)) {}

TViewFolder::~TViewFolder() {
    if (!FReady)
        return;
    std::error_code ec;
    fs::remove_all(FPath, ec);
}

bool TViewFolder::Create() {
    try {
        if (FRoot.empty())
            FRoot = sl::GetTempDir() + "SlRest";
    } catch (const std::exception&) {
        return false;
    }
    while (FRoot.size() > 1 && FRoot.back() == '/')
        FRoot.pop_back();
    FPath = FRoot + "/" + std::to_string(getpid()) + "/";
    std::error_code ec;
    fs::create_directories(FPath, ec);
    struct stat st {};
    // Only a real folder of our own, never one somebody put there for us.
    FReady = !ec && lstat(FPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
             st.st_uid == geteuid() && chmod(FRoot.c_str(), 0700) == 0 &&
             chmod(FPath.c_str(), 0700) == 0;
    if (FReady)
        Clear(); // a folder left by a crashed process with our number
    return FReady;
}

bool TViewFolder::Protect(const std::string& file) const {
    return chmod(file.c_str(), 0600) == 0;
}

void TViewFolder::Clear() const {
    if (!FReady)
        return;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(FPath, ec)) {
        std::error_code each;
        fs::remove_all(entry.path(), each);
    }
}

} // namespace fetchback
