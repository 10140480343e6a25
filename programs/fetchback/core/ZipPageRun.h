#pragma once
// What the zip page's loading and its run share: the state a run keeps between entries and
// a few small helpers. Only the zip page's own files include it.

#include "foundation/BesideWorkers.h"
#include "foundation/FileUtils.h"
#include "foundation/LangUtils.h"
#include "programs/fetchback/core/ZipPage.h"
#include "transfer/ZipFormat.h"
#include "transfer/ZipRead.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace fetchback {

namespace ZipPageParts {

// A scan lets the window breathe (and reports the entry it reads) every so many entries:
// a window's event processing per entry would cost more than the reading.
inline constexpr int kScanPumpEvery = 256;

inline constexpr size_t kZipBuffer = 4 << 20;

inline constexpr size_t kPromptNameLength = 50;

// The part after the last "/", and the part before it ("" without one).
inline std::string LastPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline std::string FolderPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

inline bool IsFolderItem(TFileType type) {
    return type == TFileType::ftDir || type == TFileType::ftEmpty;
}

inline std::string InvalidPasswordText() {
    return sl::_("The password entered for\n%s\nis invalid! Please try again!");
}

// Small plain entries are unpacked and written by a few helper threads beside the run: a
// small file costs its writer mostly the system's work of making it, which several threads
// do side by side while the run walks to the next one. The run keeps to itself every check,
// every question and every word of the log, in the archive's order.
inline constexpr size_t kMostBeside = 64; // entries handed on and not yet reported
inline constexpr unsigned kMostHelpers = 2;

} // namespace ZipPageParts

// What a run keeps between items: the archive of the files that follow and its reader,
// opened when the first selected file of the archive comes.
struct TZipPage::TRunState {
    TRestoreRun& Run;
    IRestoreHost& Host;
    std::string Target;
    // The target folder, opened once: every folder and file of the run is made below it,
    // walked to without following links, so that nothing swapped in can lead outside.
    sl::TFileHandle Root;
    // The folder of the files that come now (below Root), walked to once for all of them.
    std::string FolderPath;
    sl::TFileHandle Folder;
    std::string Archive;
    std::unique_ptr<sl::TZipRead> Zip;
    std::string ZipPassword; // what the reader was last given
    int ZipKeyMode = 0;
    bool ZipPasswordOpened = false; // ZipPassword has opened an entry of the archive
    std::vector<std::string> Errors;
    TRunSummary Summary;
    bool End = false;
    // Progress of the running extraction, written by the reader's worker.
    std::atomic<int64_t> Size{0};
    std::atomic<int64_t> Count{0};
    int LastPercent = -1;
    // Entries handed to the helpers, in the archive's order, until they are reported, and
    // their targets (a second entry of the same name waits for the first).
    struct TBeside {
        sl::TBesideWorkers::TTicket Job;
        int Index;
        std::string Target;
    };
    std::deque<TBeside> Pending;
    std::unordered_set<std::string> InFlight;
    // Made with the first entry handed on; ends (its jobs done) before the reader does.
    std::unique_ptr<sl::TBesideWorkers> Writers;

    TRunState(TRestoreRun& run, std::string target)
        : Run(run), Host(run.Host()), Target(std::move(target)) {}

    // The handle of the folder of a file (folderPath relative to Target; Root's for the
    // top), walked to from Root without following links once for all the files that come
    // from it, and held until another folder is wanted. Raises EZipError.
    int WalkTo(const std::string& folderPath) {
        if (folderPath.empty())
            return Root.Get();
        if (folderPath != FolderPath || !Folder.Valid()) {
            Folder.Reset();
            FolderPath.clear();
            sl::ZipEntryTargetPath(Root.Get(), Target, folderPath + "/", Folder);
            FolderPath = folderPath;
        }
        return Folder.Get();
    }
};

// What one file entry comes to, decided once: the entry, the folder it goes into (walked
// to below the target without following links), and its name and path there.
struct TZipPage::TEntryPlan {
    const sl::TPkHeader* Header = nullptr;
    int Folder = -1;
    std::string Name;
    std::string Target;
};

} // namespace fetchback
