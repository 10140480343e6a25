/*
 * Lists one level of a disk folder or of a zip archive as folder and file entries. The path
 * decides the source: when SplitZipPath finds an archive among its leading parts, the entries come
 * from the archive's directory, otherwise from the disk. The internal listing functions take two
 * output pointers, and a null one means that kind is not collected, so the folder query and the
 * file query share the same walk. Listing for display swallows archive errors, while
 * ListArchiveLevel lets them reach its caller. No listing is kept between calls, so each call
 * reads the disk or the archive again.
 */
#include "programs/fetchback/core/FolderContents.h"

#include "programs/fetchback/core/RestoreCmdLine.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/ZipFormat.h"
#include "transfer/ZipRead.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <strings.h>
#include <sys/stat.h>

namespace fetchback {

namespace {

namespace fs = std::filesystem;

void SortByName(std::vector<TFolderEntry>& list) {
    std::sort(list.begin(), list.end(), [](const TFolderEntry& a, const TFolderEntry& b) {
        const int c = strcasecmp(a.Name.c_str(), b.Name.c_str());
        // Names that differ just in case, such as "Readme" and "README", fall back to byte order,
        // so their order does not change from one listing to the next.
        return c != 0 ? c < 0 : a.Name < b.Name;
    });
}

// The entries of one level of an archive: inner "" is its top. Raises the reader's
// error for an archive that cannot be read.
void ListArchiveOrThrow(const std::string& archive, const std::string& inner,
                        std::vector<TFolderEntry>* folders, std::vector<TFolderEntry>* files) {
    sl::TZipRead zip(archive);
    zip.ReadDirectory();
    const std::vector<sl::TPkHeader>& directory = zip.Directory();
    // The added "/" makes the match stop at a whole component: inner "docs" takes "docs/a.txt" but
    // not "docs2/a.txt".
    const std::string prefix = inner.empty() ? "" : inner + "/";
    std::set<std::string> seen;
    for (const sl::TPkHeader& header : directory) {
        if (!header.Name.starts_with(prefix))
            continue;
        const std::string rest = header.Name.substr(prefix.size());
        if (rest.empty())
            continue;
        const size_t slash = rest.find('/');
        // A remaining "/" means the entry lies deeper, so its first component is a folder of this
        // level, even if the archive has no entry for that folder. With inner "docs",
        // "docs/2024/a.txt" yields the folder "2024". The set keeps it from being added again for
        // the next file below it, and the first entry met supplies the time shown.
        if (slash != std::string::npos) {
            const std::string name = rest.substr(0, slash);
            if (folders && !name.empty() && name != "." && name != ".." && seen.insert(name).second)
                folders->push_back({name, 0, sl::DosTimeToUnixTime(header.TimeStamp), false});
        } else if (header.IsDir) {
            if (folders && rest != "." && rest != ".." && seen.insert(rest).second)
                folders->push_back({rest, 0, sl::DosTimeToUnixTime(header.TimeStamp), false});
        } else if (files) {
            files->push_back({rest, static_cast<int64_t>(header.USize),
                              sl::DosTimeToUnixTime(header.TimeStamp), false});
        }
    }
}

void ListArchive(const std::string& archive, const std::string& inner,
                 std::vector<TFolderEntry>* folders, std::vector<TFolderEntry>* files) {
    try {
        ListArchiveOrThrow(archive, inner, folders, files);
    } catch (const std::exception&) {
        // An archive that cannot be read (or needs a password) shows nothing here; the
        // restore run reports it.
    }
}

void ListFolder(const std::string& path, bool zipAsFolders, std::vector<TFolderEntry>* folders,
                std::vector<TFolderEntry>* files) {
    std::error_code ec;
    // An error on opening or stepping ends the loop, and the entries gathered so far remain in the
    // result.
    for (fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat st {};
        // This call follows links, so a link to a folder is listed as a folder, and a link whose
        // target is gone fails here and is left out.
        if (stat(it->path().c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (folders && !name.starts_with('.'))
                folders->push_back({name, 0, st.st_mtim.tv_sec, false});
        } else if (S_ISREG(st.st_mode)) {
            const bool archive = IsZipName(name);
            TFolderEntry entry{name, st.st_size, st.st_mtim.tv_sec, archive};
            if (archive && zipAsFolders) {
                if (folders)
                    folders->push_back(entry);
            } else if (files) {
                files->push_back(entry);
            }
        }
    }
}

void List(const std::string& path, bool zipAsFolders, std::vector<TFolderEntry>* folders,
          std::vector<TFolderEntry>* files) {
    // SplitZipPath rewrites its argument when it finds an archive, so it works on a copy.
    std::string archive = path;
    std::string inner;
    if (SplitZipPath(archive, inner))
        ListArchive(archive, inner, folders, files);
    else
        ListFolder(path, zipAsFolders, folders, files);
    if (folders)
        SortByName(*folders);
    if (files)
        SortByName(*files);
}

} // namespace

std::vector<TFolderEntry> SubFolders(const std::string& path, bool zipAsFolders) {
    std::vector<TFolderEntry> folders;
    List(path, zipAsFolders, &folders, nullptr);
    return folders;
}

std::vector<TFolderEntry> FolderFiles(const std::string& path, bool zipAsFolders) {
    std::vector<TFolderEntry> files;
    List(path, zipAsFolders, nullptr, &files);
    return files;
}

bool MayHaveSubFolders(const std::string& path, bool zipAsFolders) {
    if (IsInZipPath(path))
        return true;
    // A folder of very many files is not read to its end only to draw the sign.
    constexpr int MaxLook = 2000;
    int looked = 0;
    std::error_code ec;
    for (fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // The 2001st entry ends the look with a yes; at worst the sign is drawn on a folder that
        // opens to nothing.
        if (++looked > MaxLook)
            return true;
        const std::string name = it->path().filename().string();
        // Errors of a single entry go into their own code, since ec would end the loop.
        std::error_code each;
        if (it->is_directory(each) && !name.starts_with('.'))
            return true;
        if (zipAsFolders && IsZipName(name) && it->is_regular_file(each))
            return true;
    }
    // A missing folder answers no, while other read errors leave the question open and count as
    // yes. A folder that may not be opened raises no error here, because the iterator's option
    // turns it into an empty one.
    return ec.value() != 0 && ec != std::errc::no_such_file_or_directory;
}

bool IsBrowsable(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return true;
    std::string archive = path;
    std::string inner;
    // The archive itself must exist, but the inner part is not looked up in its directory.
    return SplitZipPath(archive, inner) && fs::is_regular_file(archive, ec);
}

bool FileTypeExists(const std::string& folder, const std::vector<std::string>& extensions) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name must be longer than the extension, so a file called just ".gz" does not count.
        for (const std::string& ext : extensions)
            if (name.size() > ext.size() &&
                strcasecmp(name.c_str() + name.size() - ext.size(), ext.c_str()) == 0 &&
                it->is_regular_file(ec))
                return true;
    }
    return false;
}

bool IsZipName(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".zip") == 0;
}

void ListArchiveLevel(const std::string& archive, const std::string& inner,
                      std::vector<TFolderEntry>& folders, std::vector<TFolderEntry>& files) {
    // Entries are appended to what the vectors already hold, and the sort then covers old and new
    // together, so callers pass empty vectors to get this level alone.
    ListArchiveOrThrow(archive, inner, &folders, &files);
    SortByName(folders);
    SortByName(files);
}

} // namespace fetchback
