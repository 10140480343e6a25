#pragma once
// The words the directory watcher and its owner share: what to watch for, what happened,
// and the messages the worker hands to the owner's thread.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/Exceptions.h"

namespace sl {

// What kinds of change are watched for. A set holds bit 1 << value, so the set of
// woFileName, woDirName, woSize, woLastWrite and woCreation is 91, as stored by callers.
enum class TWatchOption : uint8_t {
    woFileName,   // files created, deleted, renamed
    woDirName,    // folders created, deleted, renamed
    woAttributes, // mode bits and the like
    woSize,       // contents written
    woLastWrite,  // contents written, modification time set
    woLastAccess, // files read, access time set
    woCreation,   // time stamps set
    woSecurity,   // owner, permissions, access control lists, extended attributes
};
using TWatchOptions = uint8_t;
constexpr TWatchOptions WatchOptionBit(TWatchOption option) {
    return TWatchOptions(1u << unsigned(option));
}
inline constexpr TWatchOptions AllWatchOptions = 0xff;

// What happened to a name; the values are the system's action codes 1 to 5 minus 1.
enum class TWatchAction : uint8_t {
    waAdded,
    waRemoved,
    waModified,
    waRenamedOld,
    waRenamedNew,
};
using TWatchActions = uint8_t;
constexpr TWatchActions WatchActionBit(TWatchAction action) {
    return TWatchActions(1u << unsigned(action));
}
inline constexpr TWatchActions AllWatchActions = 0x1f;

// The error code of a change queue that overflowed: changes of that interval were not
// reported one by one and the watcher looks at the tree again to find them. The number is
// the one callers of the suite know for this case.
inline constexpr int32_t WatchOverflowError = 1022;

// A failure to start watching: the code is the errno value where the system refused
// something, else 0.
class EDirectoryWatchError : public EOSError {
public:
    using EOSError::EOSError;
};

// One message from the worker to the owner: a change (Action, Name relative to the
// watched folder) or an error (Code, Text).
struct TWatchMessage {
    bool IsError = false;
    TWatchAction Action = TWatchAction::waAdded;
    int32_t Code = 0;
    std::string Text;

    static TWatchMessage Change(TWatchAction action, std::string name) {
        return {false, action, 0, std::move(name)};
    }
    static TWatchMessage Error(int32_t code, std::string text) {
        return {true, TWatchAction::waAdded, code, std::move(text)};
    }
};

// Seams for tests; every member may stay empty. Except StopRequested they run on the
// worker's thread.
struct TDirWatchHooks {
    // Before each wait for the system's change queue: a test holds the reader back here.
    std::function<void()> BeforeRead;
    // Before a folder (relative name, "" for the watched folder itself) gets its watch:
    // an errno value makes adding the watch fail with it, 0 lets it go on.
    std::function<int(const std::string& relName)> BeforeAddWatch;
    // The folders that existed at start have their watches (also after each full rescan).
    std::function<void()> TreeWatched;
    // On the owner's thread, in Stop, once the worker has been told to end.
    std::function<void()> StopRequested;
};

} // namespace sl
