#pragma once
// What the directory browser does that needs no window: the roots of its folder tree and
// the folders and files under them, where a start folder opens, going up and home, new
// folders, deleting folder trees for good or to the Trash, the volume's space, the
// history of chosen folders and the settings section. The dialog (ShellDirDlg) shows
// this state in its tree, list and combo box and calls these operations.

#include "ui/ArchiveFolders.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sl {

// The four roots of the tree, as the buttons to its left choose them.
enum TDirRoot { drDesktop, drDocuments, drComputer, drNetwork };

// A folder of the tree (or, in the file list, a file).
struct TDirItem {
    std::string Name;
    std::string Path;
    bool IsLink = false;    // a symbolic link (to a folder, in the tree)
    bool IsArchive = false; // an archive file shown as a folder, or a folder inside one
    int64_t Size = 0;
    int64_t ModTime = 0; // seconds since 1970
};

// Deletes the folder Root, or Root/Sub when Sub is not empty: first every subfolder
// (recursively), then every file; the folder itself goes when all it held is gone and
// DeleteRoot is set or Sub is not empty. Symbolic links are removed as links, never
// followed. Failures, Files and Dirs count up. Nothing happens when the folder does not
// exist.
void DeleteDirectoryTree(const std::string& root, const std::string& sub, bool deleteRoot,
                         int& failures, int& files, int& dirs);

// "<free> free of <total>" for the volume holding dir; empty when the system cannot tell.
std::string GetVolumeSpace(const std::string& dir);

// The user's documents folder (user-dirs.dirs; the home folder when it names none).
std::string DocumentsDir();
std::string DesktopDir();

// The folder as the browser returns it: with one trailing "/".
std::string DirResult(const std::string& dir);

class TShellDirLogic {
public:
    static constexpr int MaxHistory = 15;

    // ---- what the caller chose for this show ----
    bool Hidden = false;    // hidden folders and files are shown
    bool ZipAsFiles = true; // archives are files, not folders of the tree
    std::string DefaultDir; // the home button's folder
    std::shared_ptr<const TArchiveFolderProvider> Provider;

    // ---- the tree ----
    TDirRoot Root() const { return FRoot; }
    void SetRoot(TDirRoot root); // clears the selection
    // The top-level items of the current root: the desktop or documents folder; the
    // root folder, the home folder and the mounted volumes; the network mounts.
    std::vector<TDirItem> TopLevel() const;
    // The folders shown below a folder of the tree, sorted by name; with a provider and
    // ZipAsFiles clear, the archives among its files too, and the folders inside an
    // archive. A folder that cannot be read has none.
    std::vector<TDirItem> SubFolders(const std::string& path) const;
    bool HasSubFolders(const std::string& path) const;
    // The files of a folder for the file list, sorted by name (archives only when they
    // are no folders of the tree).
    std::vector<TDirItem> Files(const std::string& path) const;

    // The selected folder (empty: none).
    const std::string& Selected() const { return FSelected; }
    void Select(const std::string& path) { FSelected = path; }
    // Empty path: the default folder; still empty: the Desktop root with nothing selected.
    // A folder that does not exist opens the documents folder (the current folder when
    // that is unknown) under Computer; one on a network mount opens under Network.
    void GoToDirectory(std::string path);
    // The selection is a folder of the file system that exists (not one in an archive).
    bool OkEnabled() const;
    static bool IsFolder(const std::string& path);
    // The archive and the path inside it when the path lies in an archive the provider
    // lists; false otherwise.
    bool SplitArchivePath(const std::string& path, std::string& archive, std::string& inner) const;

    // One folder up: from a top-level item or under the Desktop or Documents root the
    // root becomes Computer. False when there is nothing above.
    bool Up();
    // Goes to the default folder: "" when done, else the error text (the folder is then
    // dropped from the history). The process's current folder stays as it is.
    std::string Home();
    // Makes the folder `name` in the selected one and selects it: "" or the error text.
    // The name is one path component.
    std::string NewFolder(const std::string& name);

    enum TDeleteMode { dlDefinitely, dlToTrash };
    struct TDeleteResult {
        bool Ok = false;
        std::string Message; // the information or the error text for the user
    };
    // Deletes the selected folder; the selection first goes one folder up. A folder that
    // is or holds the root, a folder of the system (/usr, /etc, /var...), the home folder,
    // one of the user's XDG folders, the settings folder or a mount point is refused, as
    // are folders inside archives.
    TDeleteResult DeleteSelected(TDeleteMode mode);
    // Why a folder may not be deleted; empty when it may.
    std::string DeleteRefusal(const std::string& path) const;

    // ---- the history, newest first ----
    std::vector<std::string> History;
    void AddToDirHistory(const std::string& dir);
    void RemoveFromDirHistory(const std::string& dir);

    // ---- settings ----
    struct TDirSettings {
        int Top = 0; // 0 centres the window on the screen
        int Left = -1;
        int Height = -1;
        int DirWidth = -1;
        int FileWidth = -1;
        bool FileView = false;
    };
    TDirSettings Settings; // -1: keep the window's current value
    std::string IniName, IniSection;
    // Remembers both names; reads the section when the file exists and it is named.
    // True when it was read.
    bool LoadFromIni(const std::string& iniName, const std::string& section);
    // Rewrites the section (history and Settings) when both names are set; errors are
    // ignored, as a chooser that cannot keep its settings still chose the folder.
    void WriteDirSettings() const;

private:
    TDirRoot FRoot = drComputer;
    std::string FSelected;
    bool ArchivesAsFolders() const { return Provider && !ZipAsFiles; }
    std::vector<TDirItem> List(const std::string& path, bool folders) const;
};

} // namespace sl
