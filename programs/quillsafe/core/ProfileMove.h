#pragma once
// Moving a profile's folder as one piece. On one file system the folder is renamed.
// Between file systems it is copied whole, the copy is compared with the folder, the
// profile lists are made to name the copy, and only then is the folder removed; a copy
// that fails half-way (a full disk) is removed again, so the profile is always whole in
// one place and never split between two. A record of the move kept beside Quillsafe's
// settings while it runs lets the next start finish or undo a move that a kill
// interrupted, so that whatever the moment of the kill, the lists name a whole profile
// and no partial copy stays behind unnamed.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillsafe {

struct TProfileMoveResult {
    int Error = 0;           // 0, or the errno value of the step that failed
    bool SourceLeft = false; // moved, but parts of the old folder could not be removed
    // Entries a copy cannot take to another file system (pipes, sockets, devices): the
    // move was refused before anything was copied.
    std::vector<std::string> Special;
    bool Renamed = false;     // one file system: the folder was renamed, not copied
    std::string ListError;    // the lists could not name the new folder: the move was undone
    int UndoError = 0;        // ... except that the renamed folder could not be renamed back
    bool NotRecorded = false; // Error is that of the record: nothing was moved
};

struct TProfileMove {
    std::string Source;
    std::string Destination; // a name that does not exist in an existing folder, or an
                             // empty folder
    // Makes the profile lists name the destination, once the profile is whole there and
    // before anything of the source goes; the reason when they could not, else empty.
    std::function<std::string()> NameDestination;
    // The record of the move: the file, and what the next start needs to read the lists
    // (the client's folder and the profile's section of "profiles.ini"). No file: none.
    std::string JournalName;
    std::string TbApp;
    std::string Section;
};

// Moves the folder. On an error the source is as it was and the destination as it was
// before the call (an empty folder that was there stays). EBUSY when another Quillsafe
// holds the record (a move in progress).
TProfileMoveResult MoveProfileFolder(const TProfileMove& move);

// What the next start tells about a move that a kill interrupted.
struct TInterruptedMove {
    std::string Text; // empty: there was none
    bool Error = false;
};

// Finishes or undoes the move the record names when its Quillsafe was killed: the profile
// lists decide which folder holds the profile; what is left of the other one is removed
// when it holds nothing but entries of the profile, else left and named. A move still in
// progress (its record held by another Quillsafe) is left alone.
TInterruptedMove ResolveInterruptedMove(const std::string& journalName);

// Test seam: called at the steps of a move with the step's name and the folder or entry
// it concerns: "recorded" once the record is written, "renamed" after the rename on one
// file system, "copied" once the copy is complete and compared, "listed" once the lists
// name it, "remove" before each entry of the old folder is removed.
using TMoveObserver = std::function<void(std::string_view step, const std::string& path)>;
void SetMoveObserver(TMoveObserver observer);

} // namespace quillsafe
