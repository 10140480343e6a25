#include "programs/quillsafe/core/ProfileMove.h"

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/WinShell.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "programs/quillsafe/core/MailProfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillsafe {

namespace fs = std::filesystem;

namespace {

std::mutex gObserverMutex;
TMoveObserver gObserver;

void Observe(std::string_view step, const std::string& path) {
    TMoveObserver observer;
    {
        std::lock_guard lock(gObserverMutex);
        observer = gObserver;
    }
    if (observer)
        observer(step, path);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the copy holds every entry of the source with its kind, every file with its
// size and every link with its text: 0, or EIO for the first difference.
int CompareTrees(const std::string& source, const std::string& copy) {
    std::error_code ec;
    fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
    if (ec)
        return ec.value();
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return ec.value();
        const fs::path relative = it->path().lexically_relative(source);
        const std::string from = it->path().string();
        const std::string to = (fs::path(copy) / relative).string();
        struct stat a {};
        struct stat b {};
        if (::lstat(from.c_str(), &a) != 0)
            return errno;
        if (::lstat(to.c_str(), &b) != 0 || (a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
            return EIO;
        if (S_ISREG(a.st_mode) && a.st_size != b.st_size)
            return EIO;
        std::error_code linkError;
        if (S_ISLNK(a.st_mode) &&
            fs::read_symlink(from, linkError) != fs::read_symlink(to, linkError))
            return EIO;
    }
    return ec ? ec.value() : 0;
}

// Whether every entry below part is also below whole, of the same kind: part then holds
// nothing but (pieces of) the profile that whole holds. Anything unreadable counts as a
// difference.
bool HoldsOnlyPartsOf(const std::string& part, const std::string& whole) {
    std::error_code ec;
    fs::recursive_directory_iterator it(part, fs::directory_options::none, ec);
    if (ec)
        return false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return false;
        const std::string other = (fs::path(whole) / it->path().lexically_relative(part)).string();
        struct stat a {};
        struct stat b {};
        if (::lstat(it->path().c_str(), &a) != 0 || ::lstat(other.c_str(), &b) != 0 ||
            (a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
            return false;
    }
    return !ec;
}

// Entries no copy can take to another file system: pipes, sockets, devices.
std::vector<std::string> SpecialEntries(const std::string& source) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
            !S_ISLNK(st.st_mode))
            found.push_back(it->path().string());
    }
    return found;
}

// Removes the tree (its top too unless keepTop); the first error, or 0. A folder that its
// owner may not write or search (a read-only folder of the profile) is opened to him
// first: it goes anyway. With observe the seam sees each entry before it goes.
int RemoveTree(const std::string& path, bool keepTop, bool observe) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) {
        if (observe)
            Observe("remove", path);
        return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    }
    int first = 0;
    if ((st.st_mode & S_IRWXU) != S_IRWXU && ::chmod(path.c_str(), st.st_mode | S_IRWXU) != 0)
        first = errno;
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, ec))
        names.push_back(entry.path().string());
    if (ec && first == 0)
        first = ec.value();
    for (const std::string& name : names)
        if (const int error = RemoveTree(name, false, observe); error != 0 && first == 0)
            first = error;
    if (!keepTop) {
        if (observe)
            Observe("remove", path);
        if (::rmdir(path.c_str()) != 0 && first == 0)
            first = errno;
    }
    return first;
}

// The destination as it was before the copy: removed when the copy made it, else
// emptied and given its permission bits back.
int RemovePartialCopy(const std::string& destination, bool made, mode_t mode) {
    const int error = RemoveTree(destination, !made, false);
    if (!made)
        ::chmod(destination.c_str(), mode & 07777);
    return error;
}

// ---- the record of a move ------------------------------------------------------------

struct TMoveRecord {
    std::string TbApp, Section, Source, Destination;
    bool Made = false; // the move made the destination folder
    unsigned Mode = 0; // else its permission bits before
};

// Values are paths: a line end or a backslash in one is written as "\n" or "\\".
std::string EscapeValue(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string UnescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
            out += value[i] == 'n' ? '\n' : value[i];
        } else {
            out += value[i];
        }
    }
    return out;
}

// The record's file, locked for as long as it is open: one move at a time, and the next
// start leaves a move alone that another Quillsafe is making. An empty file is no record.
class TMoveJournal {
public:
    // 0, EBUSY when another Quillsafe holds it, or the errno value of the open.
    int Open(const std::string& name, bool create) {
        FName = name;
        sl::TWriteOpen how;
        how.Kind = sl::TWriteKind::wkUpdate;
        how.Links = sl::TWriteLinks::wlNoLink;
        how.Create = create;
        how.Private = true;
        how.OwnFileOnly = true;
        if (const int error = sl::OpenWriteFile(name, how, FFile); error != 0)
            return error;
        if (::flock(FFile.Get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno == EWOULDBLOCK ? EBUSY : errno;
            FFile.Reset();
            return error;
        }
        return 0;
    }
    bool IsOpen() const { return FFile.Valid(); }

    std::optional<TMoveRecord> Read() const {
        std::string text;
        char block[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = ::pread(FFile.Get(), block, sizeof block, at)) > 0 && text.size() < 65536) {
            text.append(block, static_cast<size_t>(n));
            at += n;
        }
        TMoveRecord record;
        size_t from = 0;
        while (from < text.size()) {
            const size_t end = std::min(text.find('\n', from), text.size());
            const std::string line = text.substr(from, end - from);
            from = end + 1;
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq);
            const std::string value = UnescapeValue(line.substr(eq + 1));
            if (key == "TbApp")
                record.TbApp = value;
            else if (key == "Section")
                record.Section = value;
            else if (key == "Source")
                record.Source = value;
            else if (key == "Destination")
                record.Destination = value;
            else if (key == "Made")
                record.Made = value == "1";
            else if (key == "Mode")
                record.Mode = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 8));
        }
        if (record.Source.empty() || record.Destination.empty())
            return std::nullopt;
        return record;
    }

    int Write(const TMoveRecord& r) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", r.Mode);
        const std::string text =
            "TbApp=" + EscapeValue(r.TbApp) + "\nSection=" + EscapeValue(r.Section) +
            "\nSource=" + EscapeValue(r.Source) + "\nDestination=" + EscapeValue(r.Destination) +
            "\nMade=" + (r.Made ? "1" : "0") + "\nMode=" + mode + "\n";
        if (::ftruncate(FFile.Get(), 0) != 0 || ::lseek(FFile.Get(), 0, SEEK_SET) != 0)
            return errno;
        if (const int error = sl::WriteAll(FFile.Get(), text, FName); error != 0)
            return error;
        return ::fsync(FFile.Get()) == 0 ? 0 : errno;
    }

    void Clear() {
        if (FFile.Valid() && ::ftruncate(FFile.Get(), 0) == 0)
            ::fsync(FFile.Get());
    }

private:
    std::string FName;
    sl::TFileHandle FFile;
};

// The next start's decision: which folder the lists name holds the profile; the other
// one goes when it holds nothing but parts of the profile.
TInterruptedMove Resolve(const TMoveRecord& r) {
    const std::string named = SectionFolder(r.TbApp, r.Section);
    const bool sourceThere = IsFolder(r.Source);
    const bool destinationThere = IsFolder(r.Destination);
    const std::string interrupted =
        sl::SafeFormat(sl::_("A move of the mail data from \"%s\" to \"%s\" was interrupted."),
                       r.Source, r.Destination);
    const auto left = [&](const std::string& folder) {
        return TInterruptedMove{
            interrupted + "\r\n" +
                sl::SafeFormat(sl::_("\"%s\" holds other files as well and was left as it "
                                     "is; it can be removed."),
                               folder),
            true};
    };
    if (!named.empty() && sl::SamePath(named, r.Destination)) {
        // The lists named the complete copy: the old folder was being removed.
        std::string problem;
        try {
            RepointInstallsIni(r.TbApp, r.Source, r.Destination);
        } catch (const sl::Exception& e) {
            problem = std::string("\r\n") + e.what();
        }
        if (!sourceThere || sl::IsEmptyDir(r.Source)) {
            if (problem.empty())
                return {};
            return {interrupted + problem, true};
        }
        if (!HoldsOnlyPartsOf(r.Source, r.Destination)) {
            // installs.ini may still name the folder left here: that is said too.
            TInterruptedMove result = left(r.Source);
            result.Text += problem;
            return result;
        }
        const int error = RemoveTree(r.Source, true, false);
        const std::string text =
            interrupted + "\r\n" +
            sl::SafeFormat(sl::_("The mail data are whole in \"%s\"; the rest of the old "
                                 "folder was removed."),
                           r.Destination) +
            (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string()) + problem;
        return {text, error != 0 || !problem.empty()};
    }
    if (!named.empty() && sl::SamePath(named, r.Source)) {
        if (!sourceThere && destinationThere) {
            // Renamed on one file system, the lists not yet told: they are now.
            try {
                TProfileList list;
                list.AddProfile(r.Section, "", false, false, r.Source, r.Section);
                CommitProfilesUpdate(PrepareProfilesUpdate(r.TbApp, list, r.Section, r.Destination),
                                     list);
            } catch (const sl::Exception& e) {
                return {interrupted + "\r\n" + e.what(), true};
            }
            return {interrupted + "\r\n" +
                        sl::SafeFormat(sl::_("The mail data are in \"%s\"; profiles.ini "
                                             "names that folder now."),
                                       r.Destination),
                    false};
        }
        if (!sourceThere || !destinationThere)
            return {};
        // The copy was not complete, or not yet named: the profile is whole where it was.
        const bool empty = sl::IsEmptyDir(r.Destination);
        if (!empty && !HoldsOnlyPartsOf(r.Destination, r.Source))
            return left(r.Destination);
        const int error = RemovePartialCopy(r.Destination, r.Made, r.Mode);
        if (empty && error == 0)
            return {};
        return {interrupted + "\r\n" +
                    sl::SafeFormat(sl::_("The mail data are whole in \"%s\"; the incomplete "
                                         "copy in \"%s\" was removed."),
                                   r.Source, r.Destination) +
                    (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string()),
                error != 0};
    }
    return {interrupted + "\r\n" +
                sl::_("profiles.ini names neither folder now: both were left as they are."),
            true};
}

} // namespace

void SetMoveObserver(TMoveObserver observer) {
    std::lock_guard lock(gObserverMutex);
    gObserver = std::move(observer);
}

TProfileMoveResult MoveProfileFolder(const TProfileMove& move) {
    const std::string& source = move.Source;
    const std::string& destination = move.Destination;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0)
        return {errno};
    if (!S_ISDIR(st.st_mode))
        return {ENOTDIR};
    struct stat present {};
    bool exists = true;
    if (::lstat(destination.c_str(), &present) != 0) {
        if (errno != ENOENT)
            return {errno};
        exists = false;
    } else if (!S_ISDIR(present.st_mode)) {
        return {ENOTDIR};
    } else if (std::error_code ec; !fs::is_empty(destination, ec) || ec) {
        // A failed copy empties the destination again: files that were there before
        // would go with it (rename refuses such a folder on one file system alike).
        return {ec ? ec.value() : ENOTEMPTY};
    }

    TMoveJournal journal;
    if (!move.JournalName.empty()) {
        // Without its record a kill could leave a copy nothing names: no move then.
        int error = journal.Open(move.JournalName, true);
        if (error == 0) {
            error = journal.Write(
                {move.TbApp, move.Section, source, destination, !exists, present.st_mode & 07777});
            if (error != 0)
                journal.Clear();
        }
        if (error != 0) {
            TProfileMoveResult result{error};
            result.NotRecorded = error != EBUSY;
            return result;
        }
        Observe("recorded", destination);
    }
    // The record goes once the move has ended either way.
    const auto done = [&journal](TProfileMoveResult result) {
        journal.Clear();
        return result;
    };
    const auto nameDestination = [&move] {
        return move.NameDestination ? move.NameDestination() : std::string();
    };

    if (::rename(source.c_str(), destination.c_str()) == 0) {
        TProfileMoveResult result;
        result.Renamed = true;
        Observe("renamed", destination);
        result.ListError = nameDestination();
        if (!result.ListError.empty()) {
            if (::rename(destination.c_str(), source.c_str()) != 0) {
                result.UndoError = errno;
            } else if (exists && ::mkdir(destination.c_str(), 0700) == 0) {
                ::chmod(destination.c_str(), present.st_mode & 07777);
            }
        }
        return done(result);
    }
    if (errno != EXDEV)
        return done({errno});

    // Another file system: the whole profile is copied first. What a copy cannot take
    // refuses the move before anything is copied.
    if (std::vector<std::string> special = SpecialEntries(source); !special.empty()) {
        TProfileMoveResult result{ENOTSUP};
        result.Special = std::move(special);
        return done(result);
    }
    bool made = false;
    if (!exists) {
        if (::mkdir(destination.c_str(), 0700) != 0)
            return done({errno});
        made = true;
    }
    // The copy is never more open than the profile, not even while it is being made;
    // while it is filled it is the owner's to write (the profile's folder may be
    // read-only), and it gets the profile's mode after its contents.
    const mode_t mode = st.st_mode & 07777;
    if (::chmod(destination.c_str(), mode | S_IRWXU) != 0) {
        const int error = errno;
        RemovePartialCopy(destination, made, present.st_mode);
        return done({error});
    }
    int error = sl::ShellItemOperation(source, destination,
                                       sl::FOF_SILENT | sl::FOF_NOCONFIRMATION | sl::FOF_NOERRORUI,
                                       sl::FO_COPY);
    if (error == 0)
        error = CompareTrees(source, destination);
    if (error == 0 && ::chmod(destination.c_str(), mode) != 0)
        error = errno;
    if (error != 0) {
        RemovePartialCopy(destination, made, present.st_mode);
        return done({error});
    }
    Observe("copied", destination);
    TProfileMoveResult result;
    // The lists name the complete copy before anything of the profile goes.
    result.ListError = nameDestination();
    if (!result.ListError.empty()) {
        RemovePartialCopy(destination, made, present.st_mode);
        return done(result);
    }
    Observe("listed", destination);
    result.SourceLeft = RemoveTree(source, false, true) != 0;
    return done(result);
}

TInterruptedMove ResolveInterruptedMove(const std::string& journalName) {
    TMoveJournal journal;
    if (journalName.empty() || journal.Open(journalName, false) != 0)
        return {};
    const std::optional<TMoveRecord> record = journal.Read();
    if (!record)
        return {};
    TInterruptedMove result = Resolve(*record);
    journal.Clear();
    return result;
}

} // namespace quillsafe
