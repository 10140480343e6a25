#include "programs/fetchback/core/ZipPage.h"

#include "foundation/BesideWorkers.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileErrors.h"
#include "transfer/ParallelDeflate.h"
#include "transfer/ZipFormat.h"
#include "transfer/ZipRead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace fetchback {

namespace {

constexpr size_t kZipBuffer = 4 << 20;
constexpr size_t kViewBuffer = 512 << 10; // one entry read for viewing
constexpr size_t kPromptNameLength = 50;
constexpr size_t kRootNameLength = 50;
constexpr size_t kStatusFolderLength = 75;
// A scan lets the window breathe (and reports the entry it reads) every so many entries:
// a window's event processing per entry would cost more than the reading.
constexpr int kScanPumpEvery = 256;
// The code an unexpected failure of reading a directory counts as.
constexpr sl::TFileErrorCode kUnexpectedReadError = 0x4104;

// The part after the last "/", and the part before it ("" without one).
std::string LastPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string JoinRelative(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

bool IsFolderItem(TFileType type) {
    return type == TFileType::ftDir || type == TFileType::ftEmpty;
}

std::string CountText(int count) {
    return sl::FormatCount(sl::_("No files"), sl::_("1 file"), sl::_("%u files"), false, count);
}

std::string InvalidPasswordText() {
    return sl::_("The password entered for\n%s\nis invalid! Please try again!");
}

// Names of the entries of a folder that match the mask, in name order (the listing's own
// order is the file system's and would change from one run to the next).
std::vector<std::string> ListFolder(const std::string& folder, const std::string& mask,
                                    bool folders) {
    std::vector<std::string> names;
    sl::TSearchRec rec;
    const uint32_t attr = sl::faHidden | (folders ? sl::faDirectory : 0u);
    if (sl::FindFirstXL(sl::AddPath(folder, mask), attr, rec) == 0) {
        do {
            const bool isFolder = (rec.Attr & sl::faDirectory) != 0;
            if (isFolder == folders && !(rec.Attr & sl::faSymLink))
                names.push_back(rec.Name);
        } while (sl::FindNextXL(rec) == 0);
        sl::FindCloseXL(rec);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Small plain entries are unpacked and written by a few helper threads beside the run: a
// small file costs its writer mostly the system's work of making it, which several threads
// do side by side while the run walks to the next one. The run keeps to itself every check,
// every question and every word of the log, in the archive's order.
constexpr size_t kMostBeside = 64; // entries handed on and not yet reported
constexpr unsigned kMostHelpers = 2;

} // namespace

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

TZipPage::TZipPage(IRestoreHost& host) : FHost(host) {}

TZipPage::~TZipPage() = default;

// ---- loading ---------------------------------------------------------------------------

void TZipPage::Clear() {
    FListing.reset();
    FList.Clear();
    ClearTree();
    FCryptPwd.clear();
    FKeyMode = 0;
    FUnreadable = 0;
    FErrorList.clear();
}

void TZipPage::ClearTree() {
    FFileIndex.clear();
    FUFileIndex.clear();
    FSelectedNode = nullptr;
    FRootNode = nullptr;
    FNodeByPath.clear();
    FTopNodes.clear();
    FLastFileIndex = -1;
    FSelectCount = 0;
    FSelectSize = 0;
    FSelectCountText.clear();
}

void TZipPage::Pump(int step) {
    if (step % kScanPumpEvery != 0)
        return;
    FHost.Pump();
    if (FStatus && FStatus->Cancelled())
        FScanCancelled = true;
}

void TZipPage::ScanStatus(const std::string& text) {
    if (FStatus)
        FStatus->SetText(text);
}

bool TZipPage::LoadZipArchive(const std::string& path, bool perFolder, IScanStatus* status) {
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : path.substr(0, slash);
    std::string name = LastPart(path);
    if (sl::DirectoryExistsXL(path)) {
        // A folder stands for its archives.
        folder = path;
        name = "*.zip";
    }
    Clear();
    FLoadResult = TZipLoadResult::lrNone;
    FNotFound = false;
    FPasswordCancelled = false;
    FScanCancelled = false;
    if (!CheckZipPassword(folder, name)) {
        FLoadResult = FNotFound ? TZipLoadResult::lrNotFound : TZipLoadResult::lrCancelled;
        Clear();
        return false;
    }

    FStatus = status;
    if (FStatus)
        FStatus->Open(sl::_("Scanning zip archive"));
    FListed = 0;
    if (perFolder) {
        ScanZipFolders(folder, name, "");
        SelectNewestVersions();
    } else {
        ScanZipArchive(FArchive);
    }
    bool loaded = false;
    if (FPasswordCancelled) {
        FLoadResult = TZipLoadResult::lrCancelled;
    } else if (FScanCancelled) {
        FHost.ShowMessage(TMessageKind::mkError, sl::_("Canceled by user"));
        FLoadResult = TZipLoadResult::lrCancelled;
    } else {
        FEmptyDirs = true;
        BuildFolderTree();
        FLoadResult = TZipLoadResult::lrLoaded;
        loaded = true;
    }
    if (FStatus)
        FStatus->Close();
    FStatus = nullptr;
    if (!loaded) {
        // A half-built list must not outlive the load: the tree would point into it.
        const int unreadable = FUnreadable;
        Clear();
        FUnreadable = unreadable;
    }
    ShowSelectCount();
    if (loaded && perFolder && FUnreadable > 0) {
        std::vector<std::string> details;
        for (int i = 0; i < FList.Count(); ++i)
            if (FList.FileType(i) == TFileType::ftError)
                details.push_back(FList.Strings(i));
        FHost.ShowDetails(sl::FormatCount("", sl::_("1 zip archive could not be read"),
                                          sl::_("%u zip archives could not be read"), false,
                                          FUnreadable),
                          EscapedLines(details));
    }
    return loaded;
}

bool TZipPage::CheckZipPassword(const std::string& folder, const std::string& name) {
    FKeyMode = 0;
    const std::vector<std::string> found = ListFolder(folder, name, false);
    if (found.empty()) {
        FNotFound = true;
        FHost.ShowMessage(TMessageKind::mkError,
                          sl::SafeFormat(sl::_("No matching zip archive found in\n%s"), folder));
        return false;
    }
    FArchive = sl::AddPath(folder, found.front());
    int keyMode = 0;
    // Only AES can be read: a question for classic encryption could not be answered.
    if (!sl::GetZipEncryption(FArchive, keyMode) || keyMode < 1 || keyMode > 3)
        return true;
    FKeyMode = keyMode;
    if (!FCryptPwd.empty())
        return true;
    const TPasswordAnswer answer = FHost.AskPassword(
        sl::SafeFormat(sl::_("The zip archive \"%s\" \nhas encrypted filenames and\nrequires a "
                             "password to read the directory!"),
                       found.front()),
        FArchive, false);
    if (answer.Result != TPasswordResult::prOk)
        return false;
    FCryptPwd = answer.Password;
    return true;
}

void TZipPage::ReadArchive(sl::TZipRead& zip, const std::string& archive) {
    int step = 0;
    const sl::TReadDirStatus report = [this, &step](int, const std::string& entry) {
        if (++step % kScanPumpEvery == 0 && FStatus)
            FStatus->SetInfo(entry);
    };
    const sl::TCancelQuery cancel = [this, &step] {
        Pump(step);
        return FScanCancelled;
    };
    for (;;) {
        try {
            zip.ReadDirectory(report, cancel);
            return;
        } catch (const sl::EZipError& e) {
            // Encrypted names that the password does not open: ask again.
            if (sl::ErrorCodePart(e.ZipError()) != sl::errDecrypt || FScanCancelled)
                throw;
            // The directory is read again only for an answer that opens the first name it
            // could not decrypt: a wrong one costs its key alone.
            do {
                FCryptPwd.clear();
                const TPasswordAnswer answer = FHost.AskPassword(
                    sl::SafeFormat(InvalidPasswordText(), LastPart(archive)), archive, false);
                if (answer.Result != TPasswordResult::prOk) {
                    FPasswordCancelled = true;
                    throw;
                }
                FCryptPwd = answer.Password;
            } while (zip.WrongNamePassword(FCryptPwd, FKeyMode));
            zip.InitEncryption(FCryptPwd, FKeyMode);
        }
    }
}

int TZipPage::ScanZipArchive(const std::string& archive) {
    ScanStatus(sl::_("File") + ": " + LastPart(archive));
    FList.AddItem(LastPart(archive), TFileType::ftRoot, sl::GetParentDir(archive), "", 0, 0);
    const int zipItem =
        FList.AddItem("./", TFileType::ftZipName, archive, "", sl::GetFileDate(archive),
                      static_cast<int>(std::max<int64_t>(0, sl::FileGetAttrXL(archive))));
    int listed = 0;
    // An archive that cannot be read stays in the list as an error, so that the run
    // reports it rather than restoring nothing as if all went well.
    const auto unreadable = [&](const std::string& text) {
        FHost.ShowMessage(TMessageKind::mkError, text + ":\n" + archive);
        FList.SetError(zipItem, text + ": " + archive);
        ++FUnreadable;
    };
    try {
        sl::TZipRead zip(archive, FCryptPwd, FKeyMode, kZipBuffer);
        ReadArchive(zip, archive);
        // One folder item per folder, followed by all its files, folders in the order
        // they first appear: a folder whose entries are scattered over the archive is
        // still one node with all its files. A folder entry alone makes an empty folder.
        const std::vector<sl::TPkHeader>& dir = zip.Directory();
        std::vector<std::string> order;
        std::unordered_map<std::string, std::vector<int>> files;
        for (int i = 0; i < static_cast<int>(dir.size()); ++i) {
            const sl::TPkHeader& h = dir[static_cast<size_t>(i)];
            std::string folder = h.IsDir ? h.Name : FolderPart(h.Name);
            while (h.IsDir && !folder.empty() && folder.back() == '/')
                folder.pop_back();
            auto [it, added] = files.try_emplace(folder);
            if (added)
                order.push_back(folder);
            if (!h.IsDir)
                it->second.push_back(i);
        }
        for (const std::string& folder : order) {
            const std::vector<int>& entries = files[folder];
            if (folder.empty() && entries.empty())
                continue;
            FList.AddItem("./" + folder, entries.empty() ? TFileType::ftEmpty : TFileType::ftDir,
                          folder, folder, 0, sl::faDirectory, 0, 0, 0, false, false, false, true);
            for (const int i : entries) {
                const sl::TPkHeader& h = dir[static_cast<size_t>(i)];
                FList.AddItem(LastPart(h.Name), TFileType::ftZipFile, h.Name, h.Name,
                              h.LocalDateTime(), h.Attr, i, static_cast<int64_t>(h.USize),
                              static_cast<int64_t>(h.CSize), h.DataMethod() != sl::kZipStored,
                              false, h.Encrypted(), true);
                ++listed;
            }
        }
        // Kept for the run, which need not read the directory again.
        FListing = zip.TakeListing();
    } catch (const sl::EZipError& e) {
        if (!FScanCancelled && !FPasswordCancelled)
            unreadable(sl::FormatFileError(e.ZipError() & 0xFFF));
    } catch (const std::exception&) {
        unreadable(sl::FormatFileError(kUnexpectedReadError & 0xFFF));
    }
    FListed += listed;
    if (FStatus)
        FStatus->SetInfo(sl::_("Found: ") + CountText(FListed));
    return listed;
}

int TZipPage::ScanZipFolders(const std::string& folder, const std::string& mask,
                             const std::string& relative) {
    const int before = FListed;
    ScanFolder(folder, sl::NewExt(mask, "zip"), relative);
    return FListed - before;
}

void TZipPage::ScanFolder(const std::string& folder, const std::string& mask,
                          const std::string& relative) {
    if (FScanCancelled || FPasswordCancelled)
        return;
    if (relative.empty())
        FList.AddItem(sl::ShortenPath(folder, kRootNameLength), TFileType::ftRoot, folder, relative,
                      0, 0);
    else if (FListed == 0)
        FList.AddItem(LastPart(relative), TFileType::ftSubRoot, folder, relative, 0, 0);
    ScanStatus(sl::_("Directory") + ": " + sl::ShortenPath(folder, kStatusFolderLength));
    const int dirItem = FList.AddAndSelectItem(
        "./" + relative, TFileType::ftDir, folder, relative, sl::GetDirTimeStampXL(folder),
        static_cast<int>(std::max<int64_t>(0, sl::FileGetAttrXL(folder))));
    int listed = 0;
    for (const std::string& name : ListFolder(folder, mask, false)) {
        if (FScanCancelled || FPasswordCancelled)
            return;
        const std::string archive = sl::AddPath(folder, name);
        const int zipItem = FList.AddItem(
            archive, TFileType::ftZipName, archive, relative, sl::GetFileDate(archive),
            static_cast<int>(std::max<int64_t>(0, sl::FileGetAttrXL(archive))));
        try {
            sl::TZipRead zip(archive, FCryptPwd, FKeyMode, kZipBuffer);
            ReadArchive(zip, archive);
            const std::vector<sl::TPkHeader>& dir = zip.Directory();
            for (int i = 0; i < static_cast<int>(dir.size()); ++i) {
                const sl::TPkHeader& h = dir[static_cast<size_t>(i)];
                // The folder's own files lie at the archive's top level.
                if (h.IsDir || h.Name.find('/') != std::string::npos)
                    continue;
                FList.AddItem(h.Name, TFileType::ftZipFile, h.Name, JoinRelative(relative, h.Name),
                              h.LocalDateTime(), h.Attr, i, static_cast<int64_t>(h.USize),
                              static_cast<int64_t>(h.CSize), h.DataMethod() != sl::kZipStored,
                              false, h.Encrypted(), true);
                ++listed;
            }
        } catch (const sl::EZipError& e) {
            if (FScanCancelled || FPasswordCancelled)
                return;
            // The archive stays in the list as an error; the others are still listed.
            FList.SetError(zipItem, sl::FormatFileError(e.ZipError() & 0xFFF) + ": " + archive);
            ++FUnreadable;
        } catch (const std::exception&) {
            FList.SetError(zipItem,
                           sl::FormatFileError(kUnexpectedReadError & 0xFFF) + ": " + archive);
            ++FUnreadable;
        }
    }
    FListed += listed;
    // A subfolder without files of its own is an empty folder (the top stays a folder).
    if (!relative.empty() && listed == 0)
        FList.SetFileType(dirItem, TFileType::ftEmpty);
    if (FStatus)
        FStatus->SetInfo(sl::_("Found: ") + CountText(FListed));
    for (const std::string& sub : ListFolder(folder, "*", true)) {
        if (FScanCancelled || FPasswordCancelled)
            return;
        ScanFolder(sl::AddPath(folder, sub), mask, JoinRelative(relative, sub));
        FHost.Pump();
        if (FStatus && FStatus->Cancelled())
            FScanCancelled = true;
    }
}

void TZipPage::SelectNewestVersions() {
    for (int i = 0; i < FList.Count(); ++i) {
        if (FList.FileType(i) != TFileType::ftDir)
            continue;
        // Names compare as file names do here: exactly.
        std::unordered_map<std::string, int> newest;
        int j = i + 1;
        for (; j < FList.Count() && !IsFolderItem(FList.FileType(j)); ++j) {
            if (!IsFileItem(FList.FileType(j)))
                continue;
            FList.SetSelected(j, false);
            auto [it, added] = newest.try_emplace(FList.Strings(j), j);
            if (!added && FList.FileTransferInfo(j).FTimeStamp >
                              FList.FileTransferInfo(it->second).FTimeStamp)
                it->second = j;
        }
        for (const auto& [name, index] : newest)
            FList.SetSelected(index, true);
        i = j - 1;
    }
}

// ---- the folder tree -------------------------------------------------------------------

TFolderNode* TZipPage::AddFolderNode(const std::string& path) {
    if (!FRootNode)
        return nullptr;
    const std::string relative = FRootDir.empty() ? path : sl::MakeRelativePath(FRootDir, path);
    // The path's parts without empty ones, joined again: the key of the node.
    TFolderNode* node = FRootNode;
    std::string key;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        if (end > start) {
            const std::string part = relative.substr(start, end - start);
            key = key.empty() ? part : key + "/" + part;
            auto it = FNodeByPath.find(key);
            if (it == FNodeByPath.end()) {
                auto child = std::make_unique<TFolderNode>();
                child->Name = part;
                child->Text = part;
                child->Parent = node;
                TFolderNode* added = child.get();
                node->Children.push_back(std::move(child));
                it = FNodeByPath.emplace(key, added).first;
            }
            node = it->second;
        }
        start = end + 1;
    }
    return node;
}

void TZipPage::BuildFolderTree() {
    ClearTree();
    FRootDir.clear();
    int folders = 0;
    for (int i = 0; i < FList.Count(); ++i)
        if (IsFolderItem(FList.FileType(i)))
            ++folders;
    FShowCounts = folders <= kMaxCountedFolders;

    TFolderNode* current = nullptr;
    for (int i = 0; i < FList.Count(); ++i) {
        const TFileType type = FList.FileType(i);
        if (type == TFileType::ftRoot) {
            FRootDir = FList.FileTransferInfo(i).FSource;
            auto node = std::make_unique<TFolderNode>();
            node->Name = FList.Strings(i);
            node->Text = node->Name;
            FRootNode = node.get();
            FNodeByPath.clear();
            FTopNodes.push_back(std::move(node));
            current = nullptr;
        } else if (IsFolderItem(type)) {
            current = AddFolderNode(FList.FileTransferInfo(i).FSource);
            if (current && current->Data == 0)
                current->Data = i + 1;
            else
                current = nullptr; // a second item of one folder cannot be shown
        } else if (IsFileItem(type) && current) {
            // Archive and error items between them do not end a folder's files.
            ++current->OwnFiles;
            if (FList.Selected(i))
                ++current->OwnSelected;
        }
        if ((i + 1) % kScanPumpEvery == 0)
            FHost.Pump();
    }
    for (const auto& top : FTopNodes) {
        CountNode(top.get());
        InitStates(top.get());
        top->Expanded = true;
    }
    if (!FTopNodes.empty())
        ShowFolderFiles(FTopNodes.front().get());
}

void TZipPage::CountNode(TFolderNode* node) {
    node->BelowFiles = 0;
    for (const auto& child : node->Children) {
        CountNode(child.get());
        node->BelowFiles += child->OwnFiles + child->BelowFiles;
    }
    node->Text = node->Name;
    if (FShowCounts) {
        node->Text += " (" + std::to_string(node->OwnFiles);
        if (node->HasChildren())
            node->Text += "+" + std::to_string(node->BelowFiles);
        node->Text += ")";
    }
}

int TZipPage::InitStates(TFolderNode* node) {
    for (const auto& child : node->Children)
        InitStates(child.get());
    SetNodeState(node, FolderState(node));
    return node->State;
}

std::vector<TFolderNode*> TZipPage::AllNodes() const {
    std::vector<TFolderNode*> nodes;
    std::vector<TFolderNode*> stack;
    for (auto it = FTopNodes.rbegin(); it != FTopNodes.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        TFolderNode* node = stack.back();
        stack.pop_back();
        nodes.push_back(node);
        for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it)
            stack.push_back(it->get());
    }
    return nodes;
}

std::string TZipPage::FolderStateText(const TFolderNode* node) const {
    if (!node)
        return {};
    return sl::_("Subdirectory") + ": " + node->Text + " - " +
           (node->State != fsNone ? sl::_("All files selected!") : sl::_("No files selected!"));
}

std::vector<int> TZipPage::FolderFiles(const TFolderNode* node) const {
    std::vector<int> files;
    if (!node || node->Data <= 0)
        return files;
    for (int j = node->Data; j < FList.Count() && !IsFolderItem(FList.FileType(j)); ++j)
        if (IsFileItem(FList.FileType(j)))
            files.push_back(j);
    return files;
}

// ---- the file list ---------------------------------------------------------------------

void TZipPage::ShowFolderFiles(TFolderNode* node) {
    FLastFileIndex = -1;
    FSelectedNode = node;
    FUFileIndex = FolderFiles(node);
    // The name column shows its ascending image: the rows are in that order.
    FReverse = false;
    SortFileList(zcName);
}

void TZipPage::SortFileList(int column) {
    FColumn = column;
    FFileIndex = FUFileIndex;
    const bool reverse = FReverse;
    const auto sortBy = [this, reverse](auto less) {
        std::stable_sort(FFileIndex.begin(), FFileIndex.end(),
                         [&](int a, int b) { return reverse ? less(b, a) : less(a, b); });
    };
    switch (column) {
    case zcDate:
        sortBy([this](int a, int b) {
            return FList.FileTransferInfo(a).FTimeStamp > FList.FileTransferInfo(b).FTimeStamp;
        });
        break;
    case zcSize:
        sortBy([this](int a, int b) {
            return FList.FileTransferInfo(a).USize > FList.FileTransferInfo(b).USize;
        });
        break;
    default: {
        // Names ignoring case, as people sort them; each folded once.
        std::unordered_map<int, std::string> keys;
        keys.reserve(FFileIndex.size());
        for (const int index : FFileIndex)
            keys.emplace(index, sl::ChangeTextCase(FList.Strings(index), sl::TTextChange::tcLower));
        sortBy([&keys](int a, int b) { return keys.at(a) < keys.at(b); });
        break;
    }
    }
}

void TZipPage::ColumnClick(int column) {
    if (FFileIndex.empty())
        return;
    FReverse = column == FColumn ? !FReverse : false;
    SortFileList(column);
}

TZipFileRow TZipPage::FileRow(int row) const {
    TZipFileRow result;
    if (row < 0 || row >= RowCount())
        return result;
    result.Index = FFileIndex[static_cast<size_t>(row)];
    const TFileTransferInfo& info = FList.FileTransferInfo(result.Index);
    result.Caption = FList.Strings(result.Index);
    try {
        result.DateText = DateTimeText(info.FTimeStamp);
    } catch (const std::exception&) {
        result.DateText.clear();
    }
    if (result.DateText.empty())
        result.DateText = "???";
    result.SizeText = sl::FileSizeStr(info.USize);
    if (info.FType == TFileType::ftLink)
        result.Image = riLink;
    else if (info.Compressed && info.Encrypted)
        result.Image = riCompressedEncrypted;
    else if (info.Encrypted)
        result.Image = riEncrypted;
    else if (info.Compressed)
        result.Image = riCompressed;
    result.Selected = info.IsSelected;
    if (result.Selected)
        ++result.Image;
    return result;
}

std::string TZipPage::RestoreHint(int row, const std::string& destination) const {
    if (row < 0 || row >= RowCount())
        return {};
    const TFileTransferInfo& info = FList.FileTransferInfo(FFileIndex[static_cast<size_t>(row)]);
    return sl::_("Restore to: ") + sl::AddPath(destination, info.FDest);
}

std::string TZipPage::FileStateText(int row) const {
    if (row < 0 || row >= RowCount())
        return {};
    const int index = FFileIndex[static_cast<size_t>(row)];
    return sl::_("File") + ": " + FList.Strings(index) + " - " +
           (FList.Selected(index) ? sl::_("Selected!") : sl::_("Not selected!"));
}

bool TZipPage::HoverRow(int row) {
    if (row < 0 || row >= RowCount()) {
        FLastFileIndex = -1;
        return false;
    }
    if (row == FLastFileIndex)
        return true;
    FLastFileIndex = row;
    return false;
}

// ---- selection -------------------------------------------------------------------------

int TZipPage::FolderState(const TFolderNode* node) const {
    bool allChildren = true;
    bool noChildren = true;
    for (const auto& child : node->Children) {
        allChildren = allChildren && child->State == fsAll;
        noChildren = noChildren && child->State == fsNone;
    }
    const int own = node->OwnSelected == node->OwnFiles ? fsAll
                    : node->OwnSelected > 0             ? fsPart
                                                        : fsNone;
    if (allChildren && own == fsAll)
        return fsAll;
    if (noChildren && own == fsNone && !FEmptyDirs)
        return fsNone;
    return fsPart;
}

void TZipPage::SetNodeState(TFolderNode* node, int state) {
    node->State = state;
    if (node->Data > 0)
        FList.SetSelected(node->FolderItem(), state != fsNone);
}

void TZipPage::UpdateFolderState(TFolderNode* node) {
    for (; node; node = node->Parent)
        SetNodeState(node, FolderState(node));
}

void TZipPage::ToggleFileSelection(int row) {
    if (row < 0 || row >= RowCount() || !FSelectedNode)
        return;
    const int index = FFileIndex[static_cast<size_t>(row)];
    const bool select = !FList.Selected(index);
    FList.SetSelected(index, select);
    FSelectedNode->OwnSelected += select ? 1 : -1;
    // The folder's state counts its subfolders too: "everything" only when they are.
    UpdateFolderState(FSelectedNode);
}

void TZipPage::SelectFolderFiles(TFolderNode* node, bool select) {
    for (const int index : FolderFiles(node))
        FList.SetSelected(index, select);
    node->OwnSelected = select ? node->OwnFiles : 0;
}

void TZipPage::SelectSubFolders(TFolderNode* node, bool select) {
    for (const auto& child : node->Children) {
        SelectFolderFiles(child.get(), select);
        SetNodeState(child.get(), select ? fsAll : fsNone);
        SelectSubFolders(child.get(), select);
    }
}

bool TZipPage::ToggleFolderSelection(TFolderNode* node) {
    if (!node)
        return false;
    if (!FShowCounts && node->HasChildren()) {
        FHost.ShowMessage(TMessageKind::mkInformation,
                          sl::_("Since there are too many subdirectories\nonly selection of the "
                                "lowest branch is possible!"));
        return false;
    }
    const bool select = node->State != fsAll;
    SelectFolderFiles(node, select);
    SelectSubFolders(node, select);
    SetNodeState(node, select ? fsAll : fsNone);
    UpdateFolderState(node->Parent);
    return true;
}

void TZipPage::SelectAllZipFiles(bool select) {
    for (int i = 0; i < FList.Count(); ++i) {
        const TFileType type = FList.FileType(i);
        if (IsFileItem(type) || IsFolderItem(type))
            FList.SetSelected(i, select);
    }
    for (TFolderNode* node : AllNodes()) {
        node->State = select ? fsAll : fsNone;
        node->OwnSelected = select ? node->OwnFiles : 0;
    }
    ShowFolderFiles(FSelectedNode);
    ShowSelectCount();
}

std::string TZipPage::ShowSelectCount() {
    FSelectCount = 0;
    FSelectSize = 0;
    for (int i = 0; i < FList.Count(); ++i) {
        if (IsFileItem(FList.FileType(i)) && FList.Selected(i)) {
            ++FSelectCount;
            FSelectSize += FList.FileTransferInfo(i).USize;
        }
    }
    if (FSelectCount == 0) {
        FSelectCountText = sl::_("No files selected!");
    } else {
        FSelectCountText = (FSelectCount == 1 ? sl::_("1 file selected")
                                              : sl::SafeFormat(sl::_("%u "), FSelectCount) +
                                                    sl::_("files selected")) +
                           " (" + sl::FileSizeStr(FSelectSize) + ")";
    }
    return FSelectCountText;
}

// ---- the run ---------------------------------------------------------------------------

TRunSummary TZipPage::RunZipFiles(TRestoreRun& run, const TRestoreOptions& options) {
    run.Options() = options;
    run.Options().Target = sl::AddTrailingDelimiter(options.Target);
    run.LogStart();
    const TRunSummary summary = RestoreZipFiles(run);
    run.WriteLog();
    return summary;
}

TRunSummary TZipPage::RestoreZipFiles(TRestoreRun& run) {
    TRunState state(run, sl::AddTrailingDelimiter(run.Options().Target));
    FErrorList.clear();
    for (int i = 0; i < FList.Count(); ++i)
        if (IsFileItem(FList.FileType(i)) && FList.Selected(i))
            ++state.Summary.Selected;
    try {
        if (!sl::DirectoryExistsXL(state.Target) && !sl::ForceDirectoriesXL(state.Target))
            throw sl::EZipError(sl::SafeFormat(sl::_("Directory \"%s\" not found!"), state.Target),
                                sl::SystemErrorText(errno), sl::errError | sl::errCreateDir);
        state.Root.Reset(open(state.Target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!state.Root.Valid())
            throw sl::EZipError(sl::SafeFormat(sl::_("Directory \"%s\" not found!"), state.Target),
                                sl::SystemErrorText(errno), sl::errError | sl::errCreateDir);
        for (int i = 0; i < FList.Count() && !state.End; ++i) {
            // A pause holds the run with everything handed on in place and reported.
            if (state.Host.Paused() || state.Host.Stopped())
                FinishBeside(state, true);
            if (!run.WaitWhilePaused())
                break;
            RestoreItem(state, i);
            // The window breathes after each file, and now and then over other items.
            if (IsFileItem(FList.FileType(i)) || (i + 1) % kScanPumpEvery == 0)
                state.Host.Pump();
        }
        FinishBeside(state, true);
    } catch (const sl::EZipError& e) {
        FinishBeside(state, true);
        // An archive that cannot be read (or a target that cannot be made) ends the run,
        // in order: the error, then the summary. A Stop while reading is no error.
        if (!state.Host.Stopped()) {
            const std::string text = sl::FormatFileError(e.ZipError());
            run.Log("  *** " + std::string(e.what()));
            run.Log("  *** " + text);
            ++state.Summary.Errors;
            FErrorList.push_back(std::string(e.what()) + "   " +
                                 (e.SysErrorMsg().empty() ? text : e.SysErrorMsg()));
        }
    } catch (const std::exception& e) {
        FinishBeside(state, true);
        run.Log("  *** " + std::string(e.what()));
        ++state.Summary.Errors;
        FErrorList.push_back(e.what());
    }
    state.Writers.reset();
    // The directory stays for the next run.
    if (state.Zip && !FListing)
        FListing = state.Zip->TakeListing();
    state.Zip.reset();
    state.Summary.Stopped = state.Host.Stopped();
    if (run.ReportStopped(state.Summary, state.Summary.Selected, FErrorList))
        return state.Summary;

    const int copied = state.Summary.Restored;
    if (state.Summary.Errors == 0) {
        state.Host.ShowMessage(TMessageKind::mkInformation,
                               sl::FormatCount(sl::_("No files copied"), sl::_("1 file copied"),
                                               sl::_("%u files copied"), false, copied));
    } else {
        state.Host.ShowDetails(sl::SafeFormat(sl::_("%u files copied") + " - " + sl::_("%u errors"),
                                              copied, state.Summary.Errors),
                               EscapedLines(FErrorList));
    }
    return state.Summary;
}

void TZipPage::RestoreItem(TRunState& state, int index) {
    const TFileTransferInfo& item = FList.FileTransferInfo(index);
    TRestoreRun& run = state.Run;
    IRestoreHost& host = state.Host;
    if (IsFileItem(item.FType) && item.IsSelected && RestoreBeside(state, index))
        return;
    switch (item.FType) {
    case TFileType::ftZipName:
        if (item.FSource != state.Archive) {
            FinishBeside(state, true);
            state.Zip.reset();
            state.Archive = item.FSource;
        }
        return;
    case TFileType::ftError:
        // An archive the load could not read: its files are missing from the run.
        FinishBeside(state, true);
        state.Zip.reset();
        state.Archive.clear();
        run.Log("  *** " + FList.Strings(index));
        ++state.Summary.Errors;
        FErrorList.push_back(FList.Strings(index));
        return;
    case TFileType::ftDir:
    case TFileType::ftEmpty: {
        if (!item.IsSelected || (item.FType == TFileType::ftEmpty && !FEmptyDirs))
            return;
        // A folder that would lie outside the target is left to its files to report.
        if (item.FDest.empty() || !sl::IsSafeZipEntryName(item.FDest))
            return;
        // A folder with files to restore is made by the first of them that arrives: one
        // whose files all fail is not left behind empty. Made here is a folder chosen
        // without its files, or one the archive holds as a folder alone.
        for (int j = index + 1; j < FList.Count() && !IsFolderItem(FList.FileType(j)); ++j)
            if (IsFileItem(FList.FileType(j)) && FList.Selected(j))
                return;
        FinishBeside(state, true);
        try {
            sl::TFileHandle folder;
            sl::ZipEntryTargetPath(state.Root.Get(), state.Target, item.FDest + "/", folder);
        } catch (const sl::EZipError& e) {
            const std::string text = sl::FormatFileError(e.ZipError());
            run.Log("  *** " + text);
            ++state.Summary.Errors;
            FErrorList.push_back(sl::_("Error restoring directory: ") + item.FDest + "   " +
                                 (e.SysErrorMsg().empty() ? text : e.SysErrorMsg()));
        }
        return;
    }
    default:
        break;
    }
    if (!IsFileItem(item.FType) || !item.IsSelected)
        return;
    // What this file says comes after what the helpers still write.
    FinishBeside(state, true);
    ++state.Summary.Processed;

    const auto fail = [&](sl::TFileErrorCode word, const std::string& sysText) {
        FileFailed(state, item, word, sysText);
    };
    if (state.Archive.empty()) {
        fail(sl::errError | sl::errNotFound | sl::errZip, {});
        return;
    }
    const sl::TCancelQuery cancel = [&state] {
        const int percent = ProgressPercent(state.Count.load(std::memory_order_relaxed),
                                            state.Size.load(std::memory_order_relaxed));
        if (percent != state.LastPercent) {
            TProgressInfo info;
            info.Kind = TProgressInfo::pkPercent;
            info.Percent = percent;
            state.Host.Progress(info);
            state.LastPercent = percent;
        }
        state.Host.Pump();
        // Pause holds the entry between two blocks; Stop releases it.
        if (state.Zip)
            state.Zip->SetPaused(state.Host.Paused() && !state.Host.Stopped());
        return state.Host.Stopped();
    };
    if (!state.Zip) {
        run.Log(sl::_("Restore files from zip archive") + ": " + state.Archive);
        state.Zip = std::make_unique<sl::TZipRead>(state.Archive, FCryptPwd, FKeyMode, kZipBuffer);
        state.ZipPassword = FCryptPwd;
        state.ZipKeyMode = FKeyMode;
        state.ZipPasswordOpened = false;
        state.Zip->SetOnProgress([&state](sl::TFileAction, int64_t count, bool) {
            if (count < 0) {
                state.Size.store(-count, std::memory_order_relaxed);
                state.Count.store(0, std::memory_order_relaxed);
            } else {
                state.Count.store(count, std::memory_order_relaxed);
            }
        });
        // The directory the load read serves while the archive is unchanged.
        if (!state.Zip->AdoptListing(FListing))
            state.Zip->ReadDirectory({}, cancel);
    }
    TProgressInfo label;
    label.Kind = TProgressInfo::pkFileName;
    label.Text = item.FSource;
    host.Progress(label);
    run.Log("  ->  " + sl::_("Restore: ") + item.FSource + sl::_(" to ") + state.Target);

    sl::TZipRead& zip = *state.Zip;
    const sl::TPkHeader* header = zip.Header(item.DirIndex);
    // The archive may have changed since it was listed: the entry must still be the one.
    if (!header || header->Name != item.FSource || header->IsDir) {
        fail(sl::errError | sl::errNotFound | sl::errZip, {});
        return;
    }
    // An entry that cannot be unpacked whatever the password (classic ZipCrypto, other
    // methods) is reported before any folder is made for it.
    if (!header->Supported()) {
        fail(sl::errError | sl::errFormat | sl::errZip, header->FileInfo().UnsupportedText());
        return;
    }
    // Entry names are untrusted: the path must stay below the target.
    if (!sl::IsSafeZipEntryName(item.FDest)) {
        fail(sl::errError | sl::errCreate | sl::errZip,
             sl::_("The name would leave the target folder"));
        return;
    }
    // The file's folder, walked to from the target without following links once for all
    // its files, and held until the last of them is written.
    const std::string name = LastPart(item.FDest);
    int folder = -1;
    try {
        folder = state.WalkTo(FolderPart(item.FDest));
    } catch (const sl::EZipError& e) {
        fail(e.ZipError(), e.SysErrorMsg());
        return;
    }
    const std::string target = state.Target + item.FDest;
    struct stat present {};
    if (fstatat(folder, name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link in the file's place could lead the data elsewhere.
        if (S_ISLNK(present.st_mode)) {
            fail(sl::errError | sl::errCreate | sl::errZip, sl::_("The name is a symbolic link"));
            return;
        }
        if (!run.CanOverwrite(target, header->UnixTime())) {
            run.Log("   => " + sl::_("An existing file was not overwritten"));
            return;
        }
        const int64_t attr = sl::FileGetAttrXL(target);
        if (attr >= 0 && (attr & sl::faReadOnly) && !run.Options().ReadProtected) {
            fail(sl::errError | sl::errCreate | sl::errZip, sl::SystemErrorText(EACCES));
            return;
        }
    }

    // Classic ZipCrypto and strong encryption cannot be read whatever the password: the
    // extraction reports them as unsupported without a question.
    const bool ask = header->Encrypted() && header->Supported();
    std::string prompt = sl::_("To restore encrypted file:\n%s\nrequires a password!");
    TCodeMismatches mismatches;
    for (;;) {
        if (ask) {
            if (FCryptPwd.empty()) {
                const TPasswordAnswer answer = host.AskPassword(
                    sl::SafeFormat(prompt, sl::ShortenPath(item.FSource, kPromptNameLength)),
                    item.FSource, true);
                if (answer.Result == TPasswordResult::prSkip)
                    return;
                if (answer.Result != TPasswordResult::prOk && mismatches.Result() > 0) {
                    fail(static_cast<sl::TFileErrorCode>(mismatches.Result()),
                         mismatches.ErrorText());
                    return;
                }
                if (answer.Result != TPasswordResult::prOk) {
                    state.Summary.Cancelled = true;
                    state.End = true;
                    return;
                }
                FCryptPwd = answer.Password;
            }
            // A wrong answer is told by its key alone, before a decryptor or a worker is
            // set up for it and without reading the entry again. A password that opened
            // an entry of the archive already is left to the extraction's own check, so
            // that the right one costs no more derivations per entry than before.
            const bool known = state.ZipPasswordOpened && state.ZipPassword == FCryptPwd;
            if (!known && zip.WrongPassword(*header, FCryptPwd)) {
                FCryptPwd.clear();
                prompt = InvalidPasswordText();
                continue;
            }
            if (state.ZipPassword != FCryptPwd || state.ZipKeyMode != header->EncMode) {
                zip.InitEncryption(FCryptPwd, header->EncMode);
                state.ZipPasswordOpened = state.ZipPassword == FCryptPwd && state.ZipPasswordOpened;
                state.ZipPassword = FCryptPwd;
                state.ZipKeyMode = header->EncMode;
            }
        }
        state.LastPercent = -1;
        try {
            zip.ExtractToFolder(*header, folder, name, target, run.Options().ArchiveBit, cancel);
            state.ZipPasswordOpened = state.ZipPasswordOpened || ask;
            FileRestored(state);
            return;
        } catch (const sl::EZipError& e) {
            if (host.Stopped()) {
                state.End = true;
                return;
            }
            if (ask && !FCryptPwd.empty() && sl::ErrorCodePart(e.ZipError()) == sl::errDecrypt) {
                FCryptPwd.clear();
                prompt = InvalidPasswordText();
                continue;
            }
            if (ask && mismatches.AskAgain(zip.Encryption(), static_cast<int>(e.ZipError()),
                                           FCryptPwd, e.SysErrorMsg())) {
                FCryptPwd.clear();
                prompt = InvalidPasswordText();
                continue;
            }
            fail(e.ZipError(), e.SysErrorMsg());
            return;
        }
    }
}

void TZipPage::FileFailed(TRunState& state, const TFileTransferInfo& item, sl::TFileErrorCode word,
                          const std::string& sysText) {
    const std::string text = sl::FormatFileError(word);
    state.Run.Log("  *** " + text + (sysText.empty() ? "" : ": " + sysText));
    ++state.Summary.Errors;
    FErrorList.push_back(sl::_("Error restoring file: ") + item.FName + "   " +
                         (sysText.empty() ? text : sysText));
}

void TZipPage::FileRestored(TRunState& state) {
    ++state.Summary.Restored;
    TProgressInfo count;
    count.Kind = TProgressInfo::pkCount;
    count.Text = sl::FormatCount(sl::_("No files restored"), sl::_("1 file restored"),
                                 sl::_("%u files restored"), false, state.Summary.Restored);
    state.Host.Progress(count);
}

bool TZipPage::RestoreBeside(TRunState& state, int index) {
    const TFileTransferInfo& item = FList.FileTransferInfo(index);
    // Pause and the first file of an archive (which opens the reader) take the run's own
    // way; so does anything that asks, fails or is not small and plain: that way reports it.
    if (!state.Zip || state.Archive.empty() || state.Host.Paused() || state.Host.Stopped())
        return false;
    sl::TZipRead& zip = *state.Zip;
    const sl::TPkHeader* header = zip.Header(item.DirIndex);
    if (!header || header->Name != item.FSource || !zip.CanExtractBeside(*header) ||
        !sl::IsSafeZipEntryName(item.FDest))
        return false;
    const std::string target = state.Target + item.FDest;
    if (state.InFlight.count(target))
        return false;
    const std::string name = LastPart(item.FDest);
    int folder = -1;
    try {
        folder = state.WalkTo(FolderPart(item.FDest));
    } catch (const sl::EZipError&) {
        return false;
    }
    struct stat present {};
    if (fstatat(folder, name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(present.st_mode) || !state.Run.CanOverwrite(target, header->UnixTime()))
            return false;
        const int64_t attr = sl::FileGetAttrXL(target);
        if (attr >= 0 && (attr & sl::faReadOnly) && !state.Run.Options().ReadProtected)
            return false;
    }
    auto handle = std::make_shared<sl::TFileHandle>(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!handle->Valid())
        return false;
    if (!state.Writers) {
        zip.PrepareBeside();
        state.Writers = std::make_unique<sl::TBesideWorkers>(
            std::clamp(sl::DeflateWorkers(), 1u, kMostHelpers));
    }
    if (state.Pending.size() >= kMostBeside)
        FinishBeside(state, false, true);
    const bool archiveBit = state.Run.Options().ArchiveBit;
    state.Pending.push_back({state.Writers->Add([&zip, header, handle, name, target, archiveBit] {
                                 zip.ExtractBeside(*header, std::move(*handle), name, target,
                                                   archiveBit);
                             }),
                             index, target});
    state.InFlight.insert(target);
    // The window shows the file on its way; Stop and Pause, asked after each file, take
    // effect once the files handed on are in place.
    TProgressInfo label;
    label.Kind = TProgressInfo::pkFileName;
    label.Text = item.FSource;
    state.Host.Progress(label);
    FinishBeside(state, false);
    return true;
}

void TZipPage::FinishBeside(TRunState& state, bool all, bool oldest) {
    while (!state.Pending.empty()) {
        TRunState::TBeside& next = state.Pending.front();
        if (!all && !oldest && !state.Writers->Done(next.Job))
            return;
        // What the extraction raised: its word and system text.
        sl::TFileErrorCode word = 0;
        std::string sysText;
        try {
            state.Writers->Wait(next.Job);
        } catch (const sl::EZipError& e) {
            word = e.ZipError();
            sysText = e.SysErrorMsg();
        } catch (const std::exception& e) {
            word = sl::errError | sl::errExtract | sl::errZip;
            sysText = e.what();
        }
        const TFileTransferInfo& item = FList.FileTransferInfo(next.Index);
        ++state.Summary.Processed;
        state.Run.Log("  ->  " + sl::_("Restore: ") + item.FSource + sl::_(" to ") + state.Target);
        if (word == 0)
            FileRestored(state);
        else
            FileFailed(state, item, word, sysText);
        state.InFlight.erase(next.Target);
        state.Pending.pop_front();
        if (oldest)
            return;
    }
}

// ---- "Open" ---------------------------------------------------------------------------

TOpenResult TZipPage::ExtractForViewing(int row, const std::string& folder) {
    TOpenResult result;
    if (row < 0 || row >= RowCount())
        return result;
    const int index = FileRow(row).Index;
    const TFileTransferInfo& info = FList.FileTransferInfo(index);
    // The archive item nearest before the file names the archive.
    std::string archive;
    for (int i = index - 1; i >= 0 && archive.empty(); --i)
        if (FList.FileType(i) == TFileType::ftZipName)
            archive = FList.FileTransferInfo(i).FSource;
    if (archive.empty())
        return result;
    std::string password = info.Encrypted ? FCryptPwd : std::string();
    if (info.Encrypted && password.empty()) {
        const TPasswordAnswer answer = FHost.AskPassword(
            sl::SafeFormat(sl::_("To view encrypted file:\n%s\nrequires a password!"),
                           sl::ShortenPath(info.FName, kPromptNameLength)),
            info.FName, false);
        if (answer.Result != TPasswordResult::prOk) {
            result.Result = rsCancelled;
            return result;
        }
        password = answer.Password;
    }
    result.Target = sl::AddTrailingDelimiter(folder) + info.FName;
    try {
        sl::TZipRead zip(archive, password, FKeyMode, kViewBuffer);
        zip.ReadDirectory();
        zip.ExtractToFile(info.DirIndex, result.Target, false, [this] {
            FHost.Pump();
            return false;
        });
        result.Result = rsRestored;
    } catch (const sl::EZipError& e) {
        if (sl::ErrorCodePart(e.ZipError()) == sl::errDecrypt) {
            FHost.ShowMessage(
                TMessageKind::mkError,
                sl::SafeFormat(sl::_("The password entered for file:\n%s\nis invalid!"),
                               info.FName));
            result.Result = rsCancelled;
        } else {
            result.Result = static_cast<int>(e.ZipError());
        }
    }
    return result;
}

} // namespace fetchback
