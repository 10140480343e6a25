#pragma once
// Fetchback as the program that opens packed and encrypted backup files (".gz", ".gze",
// ".enc") on a freedesktop desktop: a MIME package with types of our own for ".gze" and
// ".enc", a desktop entry that starts the program with the file, and our defaults in the
// user's mimeapps.list. Removing takes away only what is ours: another program's default
// for the same type stays.
//
// No Qt: the window asks the question and shows the errors.

#include <string>
#include <vector>

namespace fetchback {

// The user's data and configuration folders ($XDG_DATA_HOME or ~/.local/share,
// $XDG_CONFIG_HOME or ~/.config), without a trailing "/".
struct TXdgDirs {
    std::string DataHome;
    std::string ConfigHome;
    static TXdgDirs FromEnvironment();
};

inline constexpr const char* GzMimeType = "application/gzip";
inline constexpr const char* GzeMimeType = "application/x-stowline-gze";
inline constexpr const char* EncMimeType = "application/x-stowline-enc";
inline constexpr const char* DesktopFileName = "fetchback.desktop";

// The text of a mimeapps.list with our desktop entry put first (add) or taken out of the
// lists of our types in [Default Applications] and [Added Associations]; other groups,
// keys and entries stay as they were.
std::string EditMimeAppsList(const std::string& text, bool add);

class TAssociations {
public:
    TAssociations(TXdgDirs dirs, std::string programPath);

    // Each gives the errors met (one text per file that could not be written or
    // removed); the other files are still done.
    std::vector<std::string> Register();
    std::vector<std::string> Unregister();

    std::string PackageFile() const;
    std::string DesktopFile() const;
    std::string MimeAppsFile() const;
    // The contents written.
    std::string PackageText() const;
    std::string DesktopText() const;

private:
    TXdgDirs FDirs;
    std::string FProgram;
    // The MIME database of the user's data folder brought up to date.
    void UpdateMimeDatabase(std::vector<std::string>& errors) const;
};

} // namespace fetchback
