/*
 * Reads the directory of one zip archive, or of the archives in a folder and its subfolders, into
 * the flat list FList, then builds a folder tree over that list and keeps the selection in both.
 * The order of the list carries meaning: files follow their folder item, and an archive item
 * precedes the files read from it. Tree nodes and visible rows hold plain indexes into FList, so
 * the list may not change without a new BuildFolderTree. A load runs from CheckZipPassword through
 * the scan to the tree, while cancelling and password refusals travel upwards as member flags.
 */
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

#include "programs/fetchback/core/ZipPageRun.h"

namespace fetchback {

using namespace ZipPageParts;

namespace {

constexpr size_t kViewBuffer = 512 << 10; // one entry read for viewing
constexpr size_t kRootNameLength = 50;
constexpr size_t kStatusFolderLength = 75;
// The code an unexpected failure of reading a directory counts as.
constexpr sl::TFileErrorCode kUnexpectedReadError = 0x4104;

// The top folder has an empty relative path, so names there get no leading slash: "" and "a.txt"
// give "a.txt", "docs" and "a.txt" give "docs/a.txt".
std::string JoinRelative(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

std::string CountText(int count) {
    return sl::FormatCount(sl::_("No files"), sl::_("1 file"), sl::_("%u files"), false, count);
}

// Names of the entries of a folder that match the mask, in name order (the listing's own
// order is the file system's and would change from one run to the next).
std::vector<std::string> ListFolder(const std::string& folder, const std::string& mask,
                                    bool folders) {
    std::vector<std::string> names;
    sl::TSearchRec rec;
    // Directories are asked for only when folders are wanted, yet each record is still checked
    // below, so a call returns either files or folders and not a mixture.
    const uint32_t attr = sl::faHidden | (folders ? sl::faDirectory : 0u);
    if (sl::FindFirstXL(sl::AddPath(folder, mask), attr, rec) == 0) {
        do {
            const bool isFolder = (rec.Attr & sl::faDirectory) != 0;
            // Symbolic links are left out of both kinds of listing. For folders this also keeps
            // ScanFolder from following a link back to a parent and recursing without end.
            if (isFolder == folders && !(rec.Attr & sl::faSymLink))
                names.push_back(rec.Name);
        } while (sl::FindNextXL(rec) == 0);
        sl::FindCloseXL(rec);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TZipPage::TZipPage(IRestoreHost& host) : FHost(host) {}

TZipPage::~TZipPage() = default;

// ---- loading ---------------------------------------------------------------------------

void TZipPage::Clear() {
    // Everything tied to the previous load goes together, because the tree and the kept listing
    // describe exactly the entries in FList. The password and key mode are dropped too, so
    // LoadZipArchive has to clear before CheckZipPassword fills them in.
    FListing.reset();
    FList.Clear();
    ClearTree();
    FCryptPwd.clear();
    FKeyMode = 0;
    FUnreadable = 0;
    FErrorList.clear();
}

void TZipPage::ClearTree() {
    // FSelectedNode, FRootNode and FNodeByPath are plain pointers to nodes that FTopNodes and the
    // nodes' Children own. They are reset here along with the owners so that none is left pointing
    // at a destroyed node.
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
    // Step 0 is a multiple as well, so the first call already lets the host work. Once set,
    // FScanCancelled stays set until the next load resets it, and the scan loops can test it at
    // any later point.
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
    // Splits the path into a folder and a file name: "a.zip" gives the folder ".", "/a.zip" gives
    // "/", and "/x/a.zip" gives "/x".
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
    // A refusal here happens before the status window is opened, so there is nothing to close.
    // FNotFound tells a missing archive from a cancelled password question, since both come back
    // as false.
    if (!CheckZipPassword(folder, name)) {
        FLoadResult = FNotFound ? TZipLoadResult::lrNotFound : TZipLoadResult::lrCancelled;
        Clear();
        return false;
    }

    // The status object is only borrowed for the duration of the scan. The pointer is set back to
    // null below, and the methods using it test for null because a caller may pass none.
    FStatus = status;
    if (FStatus)
        FStatus->Open(sl::_("Scanning zip archive"));
    FListed = 0;
    if (perFolder) {
        ScanZipFolders(folder, name, "");
        // Has to run before BuildFolderTree, which counts each folder's selected files from the
        // flags that this call sets.
        SelectNewestVersions();
    } else {
        // FArchive is the one file CheckZipPassword picked, so with a folder as the path and
        // perFolder off only the first archive in name order is read.
        ScanZipArchive(FArchive);
    }
    bool loaded = false;
    // Tested first so that refusing the password ends the load without a further message, whereas
    // a cancelled scan is reported.
    if (FPasswordCancelled) {
        FLoadResult = TZipLoadResult::lrCancelled;
    } else if (FScanCancelled) {
        FHost.ShowMessage(TMessageKind::mkError, sl::_("Canceled by user"));
        FLoadResult = TZipLoadResult::lrCancelled;
    } else {
        // Needed before the tree is built, because InitStates works through FolderState, which
        // reads this flag.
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
        // Clear sets FUnreadable to zero, hence the copy around it: the count of failed archives
        // survives a load that was given up.
        Clear();
        FUnreadable = unreadable;
    }
    ShowSelectCount();
    // Only the per-folder scan collects its failures silently. ScanZipArchive shows its own
    // message at once, so a summary there would tell the user twice.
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
    // The name serves as a mask, so a plain file name and "*.zip" take the same way and a missing
    // file is simply an empty result.
    const std::vector<std::string> found = ListFolder(folder, name, false);
    if (found.empty()) {
        FNotFound = true;
        FHost.ShowMessage(TMessageKind::mkError,
                          sl::SafeFormat(sl::_("No matching zip archive found in\n%s"), folder));
        return false;
    }
    // ListFolder sorts its result, which makes this choice the same on each run. The encryption of
    // this one archive decides the key mode used for all archives of a per-folder scan.
    FArchive = sl::AddPath(folder, found.front());
    int keyMode = 0;
    // Only AES can be read: a question for classic encryption could not be answered.
    if (!sl::GetZipEncryption(FArchive, keyMode) || keyMode < 1 || keyMode > 3)
        return true;
    // Set before the question is asked, because the key mode has to accompany the password to each
    // TZipRead. Without encrypted names, or with a mode outside 1 to 3, it stays 0 and nothing is
    // asked.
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
    // Shared by both callbacks: the report counts entries and the cancel query only reads the
    // count. It is not reset when the directory is read again after a new password.
    int step = 0;
    const sl::TReadDirStatus report = [this, &step](int, const std::string& entry) {
        if (++step % kScanPumpEvery == 0 && FStatus)
            FStatus->SetInfo(entry);
    };
    // Pump is what updates FScanCancelled, so it has to run before the flag is returned. Between
    // two pumps the query just repeats the last known answer.
    const sl::TCancelQuery cancel = [this, &step] {
        Pump(step);
        return FScanCancelled;
    };
    // Leaves either by the return after a complete read or by an exception. Another round happens
    // only after a decryption error that was answered with a password fitting the first unreadable
    // name.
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
                // The refused password is dropped before asking, so that it is not left in
                // FCryptPwd if the user gives up at this point.
                FCryptPwd.clear();
                const TPasswordAnswer answer = FHost.AskPassword(
                    sl::SafeFormat(InvalidPasswordText(), LastPart(archive)), archive, false);
                if (answer.Result != TPasswordResult::prOk) {
                    // The flag is set before the original decryption error is thrown on. Callers
                    // catch the same exception type for real failures and can tell a refusal from
                    // a damaged archive only by this flag.
                    FPasswordCancelled = true;
                    throw;
                }
                // Stored in the member rather than locally, so the archives scanned after this
                // one, and later viewing, start with the corrected password.
                FCryptPwd = answer.Password;
            } while (zip.WrongNamePassword(FCryptPwd, FKeyMode));
            // Gives the same reader the new key before the loop reads the directory again; without
            // it the next round would fail on the same name.
            zip.InitEncryption(FCryptPwd, FKeyMode);
        }
    }
}

int TZipPage::ScanZipArchive(const std::string& archive) {
    ScanStatus(sl::_("File") + ": " + LastPart(archive));
    // The root item has to come first: BuildFolderTree opens a tree at it, and folder items met
    // before any root would get no node.
    FList.AddItem(LastPart(archive), TFileType::ftRoot, sl::GetParentDir(archive), "", 0, 0);
    // The index is kept so that a failure can later turn this very item into an error. A negative
    // attribute value is stored as 0.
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
        // The map finds a folder's files quickly but has no useful order, so this vector remembers
        // the order in which folders first appeared.
        std::vector<std::string> order;
        std::unordered_map<std::string, std::vector<int>> files;
        for (int i = 0; i < static_cast<int>(dir.size()); ++i) {
            const sl::TPkHeader& h = dir[static_cast<size_t>(i)];
            std::string folder = h.IsDir ? h.Name : FolderPart(h.Name);
            // A folder entry named "docs/" has to give the same key as the files inside it, which
            // are filed under "docs". Otherwise one folder would appear twice.
            while (h.IsDir && !folder.empty() && folder.back() == '/')
                folder.pop_back();
            auto [it, added] = files.try_emplace(folder);
            if (added)
                order.push_back(folder);
            if (!h.IsDir)
                it->second.push_back(i);
        }
        for (const std::string& folder : order) {
            // A folder with entries gets ftDir, one without files directly in it gets ftEmpty,
            // even if its subfolders hold some. The nameless top level is skipped when it has no
            // files, as there would be nothing to show.
            const std::vector<int>& entries = files[folder];
            if (folder.empty() && entries.empty())
                continue;
            FList.AddItem("./" + folder, entries.empty() ? TFileType::ftEmpty : TFileType::ftDir,
                          folder, folder, 0, sl::faDirectory, 0, 0, 0, false, false, false, true);
            for (const int i : entries) {
                // The position i in the directory is stored with the item, since extraction
                // addresses an entry by that index and not by its name.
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
        // Cancelling and refusing the password also surface as EZipError. They are the user's
        // decision, so they must neither mark the archive as unreadable nor raise an error
        // message.
        if (!FScanCancelled && !FPasswordCancelled)
            unreadable(sl::FormatFileError(e.ZipError() & 0xFFF));
    } catch (const std::exception&) {
        // Only the low 12 bits go into the message text: 0x4104 & 0xFFF is 0x104. The zip errors
        // above are cut down in the same way.
        unreadable(sl::FormatFileError(kUnexpectedReadError & 0xFFF));
    }
    FListed += listed;
    if (FStatus)
        FStatus->SetInfo(sl::_("Found: ") + CountText(FListed));
    return listed;
}

int TZipPage::ScanZipFolders(const std::string& folder, const std::string& mask,
                             const std::string& relative) {
    // ScanFolder adds to the running total FListed, so the number found by this call is the
    // difference. The total itself is reset by LoadZipArchive.
    const int before = FListed;
    ScanFolder(folder, sl::NewExt(mask, "zip"), relative);
    return FListed - before;
}

void TZipPage::ScanFolder(const std::string& folder, const std::string& mask,
                          const std::string& relative) {
    // Tested on entry, before each archive and before each subfolder, so that a cancelled scan
    // unwinds through all levels of recursion. The incomplete list is thrown away by
    // LoadZipArchive.
    if (FScanCancelled || FPasswordCancelled)
        return;
    // The top call has an empty relative path and creates the root item. Below it, an ftSubRoot
    // item is added only as long as no file at all has been listed.
    if (relative.empty())
        FList.AddItem(sl::ShortenPath(folder, kRootNameLength), TFileType::ftRoot, folder, relative,
                      0, 0);
    else if (FListed == 0)
        FList.AddItem(LastPart(relative), TFileType::ftSubRoot, folder, relative, 0, 0);
    ScanStatus(sl::_("Directory") + ": " + sl::ShortenPath(folder, kStatusFolderLength));
    // Added before the archives are read, because the files that follow belong to the nearest
    // folder item before them. The index is kept for the change to ftEmpty further down.
    const int dirItem = FList.AddAndSelectItem(
        "./" + relative, TFileType::ftDir, folder, relative, sl::GetDirTimeStampXL(folder),
        static_cast<int>(std::max<int64_t>(0, sl::FileGetAttrXL(folder))));
    int listed = 0;
    // Several archives may hold the same folder at different times. Their files all land behind
    // the one folder item, and SelectNewestVersions later chooses among them.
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
                // The entry is known by its bare name inside the archive, while its destination
                // includes the folder being scanned: "a.txt" found under "docs" is restored as
                // "docs/a.txt".
                FList.AddItem(h.Name, TFileType::ftZipFile, h.Name, JoinRelative(relative, h.Name),
                              h.LocalDateTime(), h.Attr, i, static_cast<int64_t>(h.USize),
                              static_cast<int64_t>(h.CSize), h.DataMethod() != sl::kZipStored,
                              false, h.Encrypted(), true);
                ++listed;
            }
        } catch (const sl::EZipError& e) {
            // Leaves the whole folder, not just this archive, and does so before SetError, so an
            // interrupted read is not counted as an unreadable archive.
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
    // Entries listed before a read failed are counted too. The empty-folder test that follows
    // looks at this folder's own files alone, not at those of its subfolders.
    FListed += listed;
    // A subfolder without files of its own is an empty folder (the top stays a folder).
    if (!relative.empty() && listed == 0)
        FList.SetFileType(dirItem, TFileType::ftEmpty);
    if (FStatus)
        FStatus->SetInfo(sl::_("Found: ") + CountText(FListed));
    // Subfolders come last on purpose: their folder items end this folder's run of files, so files
    // of this folder listed after them would be attached to the wrong node.
    for (const std::string& sub : ListFolder(folder, "*", true)) {
        if (FScanCancelled || FPasswordCancelled)
            return;
        ScanFolder(sl::AddPath(folder, sub), mask, JoinRelative(relative, sub));
        // ReadArchive lets the host work only while entries arrive. This call keeps the program
        // responsive, and cancelling possible, in trees with many folders but few archives.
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
        // After the loop j stands on the next folder item or at the end of the list, so the range
        // from i + 1 up to j holds this folder's archives and files.
        int j = i + 1;
        for (; j < FList.Count() && !IsFolderItem(FList.FileType(j)); ++j) {
            if (!IsFileItem(FList.FileType(j)))
                continue;
            // All versions are deselected first and one per name is selected afterwards. With
            // "a.txt" stamped 10, 30 and 20 in three archives, the one stamped 30 wins; on equal
            // stamps the version listed first stays.
            FList.SetSelected(j, false);
            auto [it, added] = newest.try_emplace(FList.Strings(j), j);
            if (!added && FList.FileTransferInfo(j).FTimeStamp >
                              FList.FileTransferInfo(it->second).FTimeStamp)
                it->second = j;
        }
        for (const auto& [name, index] : newest)
            FList.SetSelected(index, true);
        // The outer loop adds one, so the next round begins exactly at the folder item where the
        // inner loop stopped.
        i = j - 1;
    }
}

// ---- the folder tree -------------------------------------------------------------------

TFolderNode* TZipPage::AddFolderNode(const std::string& path) {
    // There is no tree to hang a folder into until BuildFolderTree has met a root item; the caller
    // treats null as a folder without a node.
    if (!FRootNode)
        return nullptr;
    const std::string relative = FRootDir.empty() ? path : sl::MakeRelativePath(FRootDir, path);
    // The path's parts without empty ones, joined again: the key of the node.
    TFolderNode* node = FRootNode;
    // Grows with each part, so "a//b" looks up "a" and then "a/b". Parents that are not there yet
    // are created on the way and keep Data at 0 until their own list item turns up. An empty
    // relative path creates nothing and returns the root.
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
                // Taken before the move, which empties child. The node itself stays at its address
                // when Children grows, so the pointers in FNodeByPath remain valid.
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
    // Decides more than the captions: without counts, ToggleFolderSelection also refuses folders
    // that have subfolders.
    FShowCounts = folders <= kMaxCountedFolders;

    TFolderNode* current = nullptr;
    for (int i = 0; i < FList.Count(); ++i) {
        const TFileType type = FList.FileType(i);
        if (type == TFileType::ftRoot) {
            // Folder paths after this item are made relative to its source. Each root starts a
            // tree of its own, which is why the path lookup is emptied with it.
            FRootDir = FList.FileTransferInfo(i).FSource;
            auto node = std::make_unique<TFolderNode>();
            node->Name = FList.Strings(i);
            node->Text = node->Name;
            FRootNode = node.get();
            FNodeByPath.clear();
            FTopNodes.push_back(std::move(node));
            current = nullptr;
        } else if (IsFolderItem(type)) {
            // Data holds the item's index plus one, so 0 can mean "no item" even for the first
            // entry of the list. The same value is the index of the item right behind the folder,
            // where FolderFiles starts.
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
        // Both passes need the file counts gathered by the loop above, so they can only run once
        // the whole list has been attached to nodes.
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
        // Children are counted first because their totals go into this one. A folder with 3 files
        // and one child having 2 of its own and 4 below it shows "(3+6)"; a folder without
        // subfolders shows just "(3)".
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
    // Works from the bottom up, since FolderState judges a folder by the states already stored in
    // its children.
    for (const auto& child : node->Children)
        InitStates(child.get());
    SetNodeState(node, FolderState(node));
    return node->State;
}

std::vector<TFolderNode*> TZipPage::AllNodes() const {
    // Walks the tree with a stack of its own instead of recursion. Nodes are pushed in reverse so
    // that they are popped in display order, each parent before its children.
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
    // Runs to the next folder item, the same boundary BuildFolderTree uses for OwnFiles, so the
    // number of indexes agrees with that count. Archive and error items in between are passed
    // over.
    for (int j = node->Data; j < FList.Count() && !IsFolderItem(FList.FileType(j)); ++j)
        if (IsFileItem(FList.FileType(j)))
            files.push_back(j);
    return files;
}

// ---- the file list ---------------------------------------------------------------------

void TZipPage::ShowFolderFiles(TFolderNode* node) {
    // The remembered row belongs to the folder shown before and would make HoverRow take a
    // different file for the same one. A null node is allowed and shows an empty list.
    FLastFileIndex = -1;
    FSelectedNode = node;
    FUFileIndex = FolderFiles(node);
    // The name column shows its ascending image: the rows are in that order.
    FReverse = false;
    SortFileList(zcName);
}

void TZipPage::SortFileList(int column) {
    FColumn = column;
    // Each sort starts from the list order and not from the previous result, so files that compare
    // equal do not depend on which columns were clicked before.
    FFileIndex = FUFileIndex;
    const bool reverse = FReverse;
    const auto sortBy = [this, reverse](auto less) {
        // Reversing swaps the arguments instead of turning the finished result round. Equal files
        // therefore keep their list order in both directions.
        std::stable_sort(FFileIndex.begin(), FFileIndex.end(),
                         [&](int a, int b) { return reverse ? less(b, a) : less(a, b); });
    };
    switch (column) {
    case zcDate:
        // Dates and sizes compare with "greater", so their normal direction is newest or largest
        // first; only names ascend. Sizes 5, 9 and 7 come out as 9, 7, 5.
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
    // A second click on the same column turns the direction, another column starts in its normal
    // one. This has to happen before SortFileList, which overwrites FColumn.
    FReverse = column == FColumn ? !FReverse : false;
    SortFileList(column);
}

TZipFileRow TZipPage::FileRow(int row) const {
    TZipFileRow result;
    if (row < 0 || row >= RowCount())
        return result;
    // Rows are positions in the sorted view, whereas Index is the position in FList, which stays
    // the same when the view is sorted differently.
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
    // The order of the tests matters: a link keeps its image even if it is compressed or
    // encrypted, and the combined case has to precede the two single ones.
    if (info.FType == TFileType::ftLink)
        result.Image = riLink;
    else if (info.Compressed && info.Encrypted)
        result.Image = riCompressedEncrypted;
    else if (info.Encrypted)
        result.Image = riEncrypted;
    else if (info.Compressed)
        result.Image = riCompressed;
    result.Selected = info.IsSelected;
    // Relies on the image for a selected file directly following the one for an unselected file,
    // so the image values must stay in such pairs.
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
        // Forgetting the row on leaving makes a return to it count as new. Calls with 3, 3 and 4
        // give false, true and false: true means the pointer is still on the same file.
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
    // Both start as true, so a folder without subfolders is judged by its own files alone. The
    // children's states must be up to date before the call.
    bool allChildren = true;
    bool noChildren = true;
    for (const auto& child : node->Children) {
        allChildren = allChildren && child->State == fsAll;
        noChildren = noChildren && child->State == fsNone;
    }
    // No files of its own means 0 of 0 selected and counts as fsAll, which leaves the decision to
    // the subfolders.
    const int own = node->OwnSelected == node->OwnFiles ? fsAll
                    : node->OwnSelected > 0             ? fsPart
                                                        : fsNone;
    if (allChildren && own == fsAll)
        return fsAll;
    // While FEmptyDirs is set this result is not given: a folder with 0 of 3 files selected is
    // fsPart, and SetNodeState then keeps its folder item selected. fsNone comes from the methods
    // that store it directly.
    if (noChildren && own == fsNone && !FEmptyDirs)
        return fsNone;
    return fsPart;
}

void TZipPage::SetNodeState(TFolderNode* node, int state) {
    node->State = state;
    // A parent created only to hold its subfolders has no list item, so only its state in the tree
    // changes.
    if (node->Data > 0)
        FList.SetSelected(node->FolderItem(), state != fsNone);
}

void TZipPage::UpdateFolderState(TFolderNode* node) {
    // Goes upwards one level at a time because each parent reads the state just stored in its
    // child. A null node, as the parent of a top node is, ends the walk at once.
    for (; node; node = node->Parent)
        SetNodeState(node, FolderState(node));
}

void TZipPage::ToggleFileSelection(int row) {
    if (row < 0 || row >= RowCount() || !FSelectedNode)
        return;
    const int index = FFileIndex[static_cast<size_t>(row)];
    const bool select = !FList.Selected(index);
    FList.SetSelected(index, select);
    // FolderState reads this counter and not the list, so it has to follow each change of a file's
    // flag. The overall totals are not touched here; they are current again after ShowSelectCount.
    FSelectedNode->OwnSelected += select ? 1 : -1;
    // The folder's state counts its subfolders too: "everything" only when they are.
    UpdateFolderState(FSelectedNode);
}

void TZipPage::SelectFolderFiles(TFolderNode* node, bool select) {
    // Changes the files and their counter but leaves the state to the caller, which knows whether
    // it is to be stored directly or worked out.
    for (const int index : FolderFiles(node))
        FList.SetSelected(index, select);
    node->OwnSelected = select ? node->OwnFiles : 0;
}

void TZipPage::SelectSubFolders(TFolderNode* node, bool select) {
    for (const auto& child : node->Children) {
        SelectFolderFiles(child.get(), select);
        // Stored directly rather than through FolderState, which would turn a deselected folder
        // into fsPart while FEmptyDirs is set.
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
    // A partly selected folder is completed first; only a fully selected one is deselected.
    const bool select = node->State != fsAll;
    SelectFolderFiles(node, select);
    SelectSubFolders(node, select);
    SetNodeState(node, select ? fsAll : fsNone);
    // The parents come last, since their states depend on the one just stored here. They are
    // worked out from their children, not simply set to the same value.
    UpdateFolderState(node->Parent);
    return true;
}

void TZipPage::SelectAllZipFiles(bool select) {
    for (int i = 0; i < FList.Count(); ++i) {
        const TFileType type = FList.FileType(i);
        if (IsFileItem(type) || IsFolderItem(type))
            FList.SetSelected(i, select);
    }
    // The nodes keep their own states and counters, so they are set to match the flags just
    // written to the list. No FolderState call is needed, as the whole tree gets one value.
    for (TFolderNode* node : AllNodes()) {
        node->State = select ? fsAll : fsNone;
        node->OwnSelected = select ? node->OwnFiles : 0;
    }
    // Rebuilds the rows of the folder on display, which also returns them to ascending name order.
    ShowFolderFiles(FSelectedNode);
    ShowSelectCount();
}

std::string TZipPage::ShowSelectCount() {
    // Counted afresh over the whole list, so the totals cannot drift from the flags. Selected
    // folder items are not counted, and the size is the uncompressed one.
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

// ---- "Open" ---------------------------------------------------------------------------

TOpenResult TZipPage::ExtractForViewing(int row, const std::string& folder) {
    TOpenResult result;
    if (row < 0 || row >= RowCount())
        return result;
    // FileRow turns the row into a list index, which is needed because the search below depends on
    // the list's order and not on that of the view.
    const int index = FileRow(row).Index;
    const TFileTransferInfo& info = FList.FileTransferInfo(index);
    // The archive item nearest before the file names the archive.
    std::string archive;
    // Walks backwards, because in a per-folder list several archives can precede the file and the
    // nearest one is where it was read from.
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
        // Used for this one file only and not stored in FCryptPwd, so the next encrypted file asks
        // again if the load itself needed no password.
        password = answer.Password;
    }
    result.Target = sl::AddTrailingDelimiter(folder) + info.FName;
    try {
        sl::TZipRead zip(archive, password, FKeyMode, kViewBuffer);
        // This reader is a new one, and DirIndex refers to positions in the directory, so the
        // directory has to be read before the entry can be extracted.
        zip.ReadDirectory();
        // The callback only keeps the host responsive; by returning false it lets the extraction
        // go on to its end.
        zip.ExtractToFile(info.DirIndex, result.Target, false, [this] {
            FHost.Pump();
            return false;
        });
        result.Result = rsRestored;
    } catch (const sl::EZipError& e) {
        // A password that does not fit is explained here and then reported as cancelled, so the
        // caller has no error code left to show. Other zip errors are passed on by their code in
        // Result.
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
