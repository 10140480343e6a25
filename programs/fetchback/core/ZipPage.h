#pragma once
// The zip page of the restore window without its widgets: one zip archive, or a tree of
// folders each holding zip archives, loaded into one transfer list; the folders as a tree
// with three-state selection, the selected folder's files as a sortable list with check
// boxes, the counts and texts the page shows, and the run that restores the selection.
//
// The window's tree and list views only read this model (nodes, rows, texts) and call its
// toggles; every rule of selecting and counting lives here. Everything runs on the
// thread that calls it (the window's); questions and messages go to the IRestoreHost.

#include "foundation/SyncObjs.h"
#include "programs/fetchback/core/RestoreHost.h"
#include "programs/fetchback/core/RestoreOpen.h"
#include "programs/fetchback/core/RestoreRun.h"
#include "programs/fetchback/core/SlFileList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sl {
class TZipRead;
struct TZipListing;
} // namespace sl

namespace fetchback {

// The state image of a folder node.
enum TFolderState : int {
    fsNone = 0, // nothing selected
    fsAll = 1,  // everything selected
    fsPart = 2, // partly selected (with empty folders taking part: also a folder whose
                // files are all deselected but which is itself still restored)
};

// The image of a file row; one more when the file is selected.
enum TFileRowImage : int {
    riPlain = 0,
    riLink = 2,
    riCompressed = 4,
    riEncrypted = 6,
    riCompressedEncrypted = 8,
};

// Sort columns of the file list.
enum TZipColumn : int { zcName = 0, zcDate = 1, zcSize = 2 };

// With more folders than this the tree shows no counts (and whole branches cannot be
// selected).
inline constexpr int kMaxCountedFolders = 5000;

// One folder of the tree. The model owns the nodes; pointers stay valid until the next
// load (or Clear).
struct TFolderNode {
    std::string Name; // the folder's name; the root: the archive's name or the folder path
    std::string Text; // as the tree shows it: Name, with counts " (own+below)" or " (own)"
    // Index of the folder's item in the transfer list plus 1; 0 for a folder that only
    // holds folders.
    int Data = 0;
    int State = fsAll;
    int OwnFiles = 0;    // files of the folder itself
    int BelowFiles = 0;  // files of all folders below it
    int OwnSelected = 0; // of OwnFiles, how many are selected
    bool Expanded = false;
    TFolderNode* Parent = nullptr;
    std::vector<std::unique_ptr<TFolderNode>> Children;

    int FolderItem() const { return Data - 1; }
    bool HasChildren() const { return !Children.empty(); }
};

// What a row of the file list shows.
struct TZipFileRow {
    int Index = -1;       // the file's index in the transfer list
    std::string Caption;  // the file name
    std::string DateText; // short date and time; "???" when it cannot be formatted
    std::string SizeText; // unpacked size
    int Image = riPlain;  // TFileRowImage, plus 1 when selected
    bool Selected = false;
};

// How the last load ended.
enum class TZipLoadResult {
    lrNone,      // nothing loaded yet
    lrLoaded,    // loaded (see UnreadableArchives for archives that could not be read)
    lrNotFound,  // no archive matches: an error box was shown
    lrCancelled, // the password question or the status window was cancelled
};

class TZipPage {
public:
    explicit TZipPage(IRestoreHost& host);
    ~TZipPage();
    TZipPage(const TZipPage&) = delete;
    TZipPage& operator=(const TZipPage&) = delete;

    // ---- loading ----------------------------------------------------------------------
    // Loads the archive named by path (its file name may be a mask: the first match), or
    // with perFolder the archives per folder below the path's folder whose names match
    // the path's file name with the extension ".zip". Asks for the password of encrypted
    // names, shows errors through the host and the scan through status. True when loaded;
    // the tree is built, the first node selected and its files shown.
    bool LoadZipArchive(const std::string& path, bool perFolder, IScanStatus* status = nullptr);
    TZipLoadResult LoadResult() const { return FLoadResult; }
    // Archives of the last load whose directory could not be read (error items).
    int UnreadableArchives() const { return FUnreadable; }
    // Empties the list, the tree and the password.
    void Clear();

    // The steps of a load, for the tests.
    // Finds the first archive matching folder/name; asks for the password when its first
    // entry is encrypted with AES and no password is known. False: none found (error
    // box) or the question was not answered with OK.
    bool CheckZipPassword(const std::string& folder, const std::string& name);
    // Lists one archive; the number of file items listed.
    int ScanZipArchive(const std::string& archive);
    // Lists the archives matching mask in folder and below (relative: the path below the
    // folder first chosen, empty at the top); the number of file items listed.
    int ScanZipFolders(const std::string& folder, const std::string& mask,
                       const std::string& relative);
    // Of the files of one name in one folder (over its archives) only the newest is
    // selected.
    void SelectNewestVersions();

    // ---- the folder tree --------------------------------------------------------------
    void BuildFolderTree();
    // The node for a folder path ("/" separating), made relative to RootDir when that is
    // set; missing nodes are added.
    TFolderNode* AddFolderNode(const std::string& path);
    TFolderNode* RootNode() const { return FRootNode; }
    // The top-level nodes (one after a load: the root).
    const std::vector<std::unique_ptr<TFolderNode>>& TopNodes() const { return FTopNodes; }
    TFolderNode* SelectedNode() const { return FSelectedNode; }
    // Every node, depth first (the order the tree shows them when all are expanded).
    std::vector<TFolderNode*> AllNodes() const;
    // "Subdirectory: <text> - All files selected!" or "... - No files selected!" (F11).
    std::string FolderStateText(const TFolderNode* node) const;

    // ---- the file list ----------------------------------------------------------------
    // Selects the node and lists its folder's files, sorted by name.
    void ShowFolderFiles(TFolderNode* node);
    int RowCount() const { return static_cast<int>(FFileIndex.size()); }
    TZipFileRow FileRow(int row) const;
    // Transfer-list indices of the shown files in display order, and in listing order.
    const std::vector<int>& FileIndex() const { return FFileIndex; }
    const std::vector<int>& UFileIndex() const { return FUFileIndex; }
    // A click on a column header: the same column again reverses the order, another one
    // sorts it in its own direction (names A to Z, dates newest first, sizes largest
    // first). Nothing happens without rows.
    void ColumnClick(int column);
    void SortFileList(int column);
    int SortColumn() const { return FColumn; }
    bool SortReversed() const { return FReverse; }
    // "Restore to: " and the destination joined with the file's target.
    std::string RestoreHint(int row, const std::string& destination) const;
    // "File: <name> - Selected!" or "... - Not selected!" (F11).
    std::string FileStateText(int row) const;
    // The mouse over a row: true when it stays over the row it was last seen over (the
    // hint shows); another row is remembered. LeaveRows forgets the row.
    bool HoverRow(int row);
    void LeaveRows() { FLastFileIndex = -1; }

    // ---- selection --------------------------------------------------------------------
    // The row's file selected or deselected; the folder states up to the root follow.
    void ToggleFileSelection(int row);
    // The folder with its files and all folders below selected, or deselected when it was
    // fully selected. False (with the information box) when the tree has too many folders
    // to count and the node has subfolders: nothing changes.
    bool ToggleFolderSelection(TFolderNode* node);
    // The states of the node and its ancestors from their children and their own files.
    void UpdateFolderState(TFolderNode* node);
    // "Select all" and "Select none".
    void SelectAllZipFiles(bool select);
    // Counts the selected files and their size; the count label's text.
    std::string ShowSelectCount();
    int SelectCount() const { return FSelectCount; }
    int64_t SelectSize() const { return FSelectSize; }
    const std::string& SelectCountText() const { return FSelectCountText; }

    // ---- the run ----------------------------------------------------------------------
    // Restores the selected folders and files below run.Options().Target (with its
    // trailing "/"): log lines, counts, the password question with Skip and Cancel, the
    // summary. Failures end the run in order: an error line, the summary. The password
    // stays known until the next load.
    TRunSummary RestoreZipFiles(TRestoreRun& run);
    // The Restore button: the options taken, the log started, the run, the log file.
    TRunSummary RunZipFiles(TRestoreRun& run, const TRestoreOptions& options);

    // ---- "Open" -----------------------------------------------------------------------
    // The row's file extracted into folder for viewing. An encrypted file without a known
    // password asks for one ("To view encrypted file"), for this extraction alone; a wrong
    // one gets its message and rsCancelled. rsNothing for a row without an archive.
    TOpenResult ExtractForViewing(int row, const std::string& folder);

    // ---- the page's data --------------------------------------------------------------
    const TFileTransferList& ZipFileList() const { return FList; }
    bool ShowCounts() const { return FShowCounts; }
    bool EmptyDirs() const { return FEmptyDirs; }
    const std::string& RootDir() const { return FRootDir; }
    int KeyMode() const { return FKeyMode; }
    const std::string& CryptPwd() const { return FCryptPwd; }
    void ClearPassword() { FCryptPwd.clear(); }
    // The transfer-list indices of the files of a node's own folder, in listing order.
    std::vector<int> FolderFiles(const TFolderNode* node) const;
    // The error lines of the last run (the summary's details).
    const std::vector<std::string>& ErrorList() const { return FErrorList; }

private:
    struct TRunState;
    void ClearTree();
    void ReadArchive(sl::TZipRead& zip, const std::string& archive);
    void ScanFolder(const std::string& folder, const std::string& mask,
                    const std::string& relative);
    int FolderState(const TFolderNode* node) const;
    void SelectFolderFiles(TFolderNode* node, bool select);
    void SelectSubFolders(TFolderNode* node, bool select);
    void SetNodeState(TFolderNode* node, int state);
    void CountNode(TFolderNode* node);
    int InitStates(TFolderNode* node);
    struct TEntryPlan;
    void RestoreItem(TRunState& state, int index);
    // A folder entry: made here when chosen without its files, or held by the archive
    // alone; a folder with files to restore is made by the first of them.
    void RestoreFolder(TRunState& state, int index);
    // The reader of the run's current archive, with the directory the load read.
    void OpenReader(TRunState& state, const sl::TCancelQuery& cancel);
    // Every check of a file entry, made once before anything is written: the entry as the
    // archive holds it now, its name, its folder and what stands at its place. False
    // (reported) where the entry is not to be written.
    bool PlanEntry(TRunState& state, const TFileTransferInfo& item, TEntryPlan& plan);
    // The password questions and the one extraction of a planned entry.
    void ExtractEntry(TRunState& state, const TFileTransferInfo& item, const TEntryPlan& plan,
                      const sl::TCancelQuery& cancel);
    // A small plain file handed to the helpers beside the run, after the run's checks;
    // false where the run's own way must take it.
    bool RestoreBeside(TRunState& state, int index);
    // Reports the files handed on that are done, in order: all of them (waiting for
    // each), the oldest alone (waiting for it), or those done already.
    void FinishBeside(TRunState& state, bool all, bool oldest = false);
    void FileFailed(TRunState& state, const TFileTransferInfo& item, sl::TFileErrorCode word,
                    const std::string& sysText);
    void FileRestored(TRunState& state);
    void ScanStatus(const std::string& text);
    void Pump(int step);

    IRestoreHost& FHost;
    TFileTransferList FList;
    std::vector<std::unique_ptr<TFolderNode>> FTopNodes;
    TFolderNode* FRootNode = nullptr;
    TFolderNode* FSelectedNode = nullptr;
    // Every node below the root by its path relative to the root.
    std::unordered_map<std::string, TFolderNode*> FNodeByPath;
    std::string FRootDir;
    std::vector<int> FFileIndex;
    std::vector<int> FUFileIndex;
    int FColumn = zcName;
    bool FReverse = false;
    int FLastFileIndex = -1;
    bool FShowCounts = true;
    bool FEmptyDirs = false;
    int FSelectCount = 0;
    int64_t FSelectSize = 0;
    std::string FSelectCountText;
    int FKeyMode = 0;
    std::string FCryptPwd;
    std::string FArchive; // the archive CheckZipPassword found
    // The directory the last scan read, for the run (nullptr: read again).
    std::unique_ptr<sl::TZipListing> FListing;
    TZipLoadResult FLoadResult = TZipLoadResult::lrNone;
    bool FNotFound = false;
    bool FPasswordCancelled = false;
    int FUnreadable = 0;
    std::vector<std::string> FErrorList;
    int FListed = 0; // files listed by the scan in progress
    IScanStatus* FStatus = nullptr;
    bool FScanCancelled = false;
};

} // namespace fetchback
