#pragma once
// The private folder where files are restored for viewing: below the user's temporary
// folder, "SlRest/<process id>" (mode 0700), one per running Fetchback, so that closing
// one window never empties the folder another one is still showing files from. Files in
// it are made readable by the user alone (0600).
//
// Both folders are opened once, without following links, and held open: emptying and
// removing go through those handles, so that a link put in a folder's place later leads
// nowhere.

#include "foundation/FileUtils.h"

#include <string>

namespace fetchback {

class TViewFolder {
public:
    // root: the folder that holds the instance folders (normally GetTempDir() +
    // "SlRest"); an empty root takes that one.
    explicit TViewFolder(std::string root = {});
    // Empties and removes this instance's folder.
    ~TViewFolder();
    TViewFolder(const TViewFolder&) = delete;
    TViewFolder& operator=(const TViewFolder&) = delete;

    // Creates the folders; false when that fails or when either is not a real folder of
    // ours (opening is then not offered).
    bool Create();
    bool Ready() const { return FReady; }
    // This instance's folder, with a trailing "/".
    const std::string& Path() const { return FPath; }
    // The restored file (in this folder) narrowed to 0600; false when it does not exist.
    bool Protect(const std::string& file) const;
    // Removes what this instance put there; the folder itself stays until destruction.
    void Clear() const;

private:
    std::string FRoot;
    std::string FPath;
    std::string FName; // this instance's folder in the root
    sl::TFileHandle FRootFolder;
    sl::TFileHandle FFolder;
    bool FReady = false;
};

} // namespace fetchback
