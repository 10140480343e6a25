#pragma once
// What the directory watcher knows about the tree it watches: one node per watched
// folder (found by its watch descriptor, named by its place below the watched folder) and,
// per folder, the state of every entry as last seen. A rename of a folder moves its node,
// so the names below it follow without touching them. After the change queue overflowed,
// a fresh tree is read and compared with the known one to find what was missed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct stat;

namespace sl {

// One entry of a folder as last seen; a name reported as there whose state could not be
// read (it went away at once) is kept with Known false.
struct TEntryState {
    bool Known = false;
    uint32_t Mode = 0; // type and permission bits
    uint64_t Ino = 0;
    int64_t Size = 0;
    int64_t MtimeNs = 0;
    int64_t CtimeNs = 0;
    uint32_t Uid = 0;
    uint32_t Gid = 0;

    static TEntryState FromStat(const struct stat& st);
    bool IsDir() const;
};

struct TDirNode {
    int Wd = -1;
    TDirNode* Parent = nullptr;
    std::string Name;
    std::map<std::string, TDirNode*> Children; // the watched subfolders by name
    std::map<std::string, TEntryState> Entries;
};

class TWatchTree {
public:
    explicit TWatchTree(int rootWd);
    TWatchTree(const TWatchTree&) = delete;
    TWatchTree& operator=(const TWatchTree&) = delete;

    TDirNode& Root() { return *FRoot; }
    const TDirNode& Root() const { return *FRoot; }
    TDirNode* Find(int wd);
    bool Contains(int wd) const { return FNodes.count(wd) != 0; }
    size_t NodeCount() const { return FNodes.size(); }

    // A new node for the folder name of parent watched as wd. An older node at that name
    // goes first (its descriptors are added to dropped). Nothing when wd is known already:
    // the folder is watched elsewhere (a bind mount, or a rename not yet read).
    TDirNode* AddChild(TDirNode& parent, const std::string& name, int wd,
                       std::vector<int>& dropped);
    // Detaches the node with everything below it; their descriptors go to dropped.
    void Remove(TDirNode& node, std::vector<int>& dropped);
    // Moves the node below newParent as newName (an older node there goes, as in AddChild).
    void Move(TDirNode& node, TDirNode& newParent, const std::string& newName,
              std::vector<int>& dropped);

    // The place of the node below the watched folder ("" for the watched folder itself),
    // and that of a name inside it; "/" separates.
    std::string Path(const TDirNode& node) const;
    std::string Join(const TDirNode& node, std::string_view name) const;

    // Every descriptor the tree holds.
    std::vector<int> Descriptors() const;

private:
    void Collect(TDirNode& node, std::vector<int>& dropped);

    std::unordered_map<int, std::unique_ptr<TDirNode>> FNodes;
    TDirNode* FRoot;
};

// How an entry differs between a known tree and a fresh one.
enum class TTreeChange {
    tcAdded,
    tcRemoved,
    tcContents,   // size or modification time
    tcProperties, // only the change time, mode bits or owner
};

// Calls report for every entry that differs between the two trees, folder by folder in
// name order: an added folder before what it holds, a removed one after it. A replaced
// entry (another inode or type) is removed, then added. Entries below a folder that the
// known tree did not watch count as added; below one the fresh tree does not watch,
// nothing can be said.
using TTreeChangeSink =
    std::function<void(TTreeChange change, const std::string& path, bool isDir)>;
void CompareTrees(const TWatchTree& known, const TWatchTree& fresh, const TTreeChangeSink& report);

} // namespace sl
