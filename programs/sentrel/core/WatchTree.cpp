/*
 * Keeps a tree of watched folders that can be reached by watch descriptor as well as by name, and
 * reports how two such trees differ. FNodes owns the nodes, while Parent and Children are plain
 * pointers into it, so an edit has to change the map and the parent's Children together. AddChild,
 * Move and Remove append the descriptors of discarded nodes to dropped, which tells the caller
 * what no longer has a node. CompareTrees walks the sorted Entries of both trees side by side and
 * uses Children only to go deeper.
 */
#include "programs/sentrel/core/WatchTree.h"

#include <sys/stat.h>

namespace sl {

TEntryState TEntryState::FromStat(const struct stat& st) {
    TEntryState s;
    s.Known = true;
    s.Mode = st.st_mode;
    s.Ino = st.st_ino;
    s.Size = st.st_size;
    // Seconds and nanoseconds become one number, so one comparison covers both: 5 s and 20 ns give
    // 5000000020. The cast comes before the product to keep it 64 bits wide.
    s.MtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.CtimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.Uid = st.st_uid;
    s.Gid = st.st_gid;
    return s;
}

// An entry that could not be read keeps Mode 0, which is no folder type, so it does not count as a
// folder.
bool TEntryState::IsDir() const {
    return S_ISDIR(Mode);
}

TWatchTree::TWatchTree(int rootWd) {
    auto root = std::make_unique<TDirNode>();
    root->Wd = rootWd;
    // The node's address stays the same when its unique_ptr moves into the map and when the map
    // grows, so plain pointers to it hold until it is erased.
    FRoot = root.get();
    FNodes.emplace(rootWd, std::move(root));
}

TDirNode* TWatchTree::Find(int wd) {
    const auto it = FNodes.find(wd);
    return it == FNodes.end() ? nullptr : it->second.get();
}

TDirNode* TWatchTree::AddChild(TDirNode& parent, const std::string& name, int wd,
                               std::vector<int>& dropped) {
    // Tested before the older node goes, so a refused wd leaves the tree and dropped as they were.
    if (FNodes.count(wd))
        return nullptr;
    // Without this, emplace would keep the old pointer under the name and the new node could not
    // be reached from its parent.
    if (const auto old = parent.Children.find(name); old != parent.Children.end())
        Remove(*old->second, dropped);
    auto node = std::make_unique<TDirNode>();
    node->Wd = wd;
    node->Parent = &parent;
    node->Name = name;
    TDirNode* result = node.get();
    FNodes.emplace(wd, std::move(node));
    parent.Children.emplace(name, result);
    return result;
}

// Children come before their folder: for a folder a holding b, b's descriptor is pushed first,
// then a's.
void TWatchTree::Collect(TDirNode& node, std::vector<int>& dropped) {
    for (const auto& [name, child] : node.Children)
        Collect(*child, dropped);
    dropped.push_back(node.Wd);
}

void TWatchTree::Remove(TDirNode& node, std::vector<int>& dropped) {
    if (&node == FRoot)
        return;
    // dropped may hold descriptors from earlier calls; those from here on belong to this subtree.
    const size_t first = dropped.size();
    Collect(node, dropped);
    if (node.Parent)
        node.Parent->Children.erase(node.Name);
    // The node itself is the last one collected: erase it last, its children first.
    for (size_t i = first; i < dropped.size(); ++i)
        FNodes.erase(dropped[i]);
}

void TWatchTree::Move(TDirNode& node, TDirNode& newParent, const std::string& newName,
                      std::vector<int>& dropped) {
    // A move to the node's own place must end here: the lookup below would find the node itself
    // and remove it.
    if (&node == FRoot || (node.Parent == &newParent && node.Name == newName))
        return;
    if (const auto old = newParent.Children.find(newName); old != newParent.Children.end())
        Remove(*old->second, dropped);
    // Has to happen before Name changes, because the old name is the key that finds the entry.
    if (node.Parent)
        node.Parent->Children.erase(node.Name);
    node.Parent = &newParent;
    node.Name = newName;
    newParent.Children.emplace(newName, &node);
}

std::string TWatchTree::Path(const TDirNode& node) const {
    // Names are gathered from the node upwards and joined backwards: c, b, a becomes a/b/c.
    std::vector<const std::string*> parts;
    for (const TDirNode* n = &node; n && n != FRoot; n = n->Parent)
        parts.push_back(&n->Name);
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!path.empty())
            path += '/';
        path += **it;
    }
    return path;
}

std::string TWatchTree::Join(const TDirNode& node, std::string_view name) const {
    std::string path = Path(node);
    if (!path.empty())
        path += '/';
    path += name;
    return path;
}

std::vector<int> TWatchTree::Descriptors() const {
    std::vector<int> wds;
    wds.reserve(FNodes.size());
    for (const auto& entry : FNodes)
        wds.push_back(entry.first);
    return wds;
}

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Accepts null, so a walk can go on where one tree lacks the folder. A null result means the entry
// has no node: a file, or a folder without a watch.
const TDirNode* ChildNode(const TDirNode* node, const std::string& name) {
    if (!node)
        return nullptr;
    const auto it = node->Children.find(name);
    return it == node->Children.end() ? nullptr : it->second;
}

// Everything below a folder that only one of the trees has.
void ReportSubtree(const TDirNode* node, const std::string& path, TTreeChange change,
                   const TTreeChangeSink& report) {
    if (!node)
        return;
    for (const auto& [name, state] : node->Entries) {
        const std::string child = JoinPath(path, name);
        if (change == TTreeChange::tcAdded) {
            report(change, child, state.IsDir());
            ReportSubtree(ChildNode(node, name), child, change, report);
        } else {
            ReportSubtree(ChildNode(node, name), child, change, report);
            report(change, child, state.IsDir());
        }
    }
}

void CompareNodes(const TDirNode* known, const TDirNode& fresh, const std::string& path,
                  const TTreeChangeSink& report) {
    static const std::map<std::string, TEntryState> none;
    // A folder without a known node is compared with an empty map, so all its fresh entries come
    // out as added.
    const auto& was = known ? known->Entries : none;
    auto a = was.begin();
    auto b = fresh.Entries.begin();
    // Both maps are sorted by name, so one pass pairs them. With a, c known and b, c fresh: a is
    // removed, b is added, c is compared.
    while (a != was.end() || b != fresh.Entries.end()) {
        const bool onlyKnown = b == fresh.Entries.end() || (a != was.end() && a->first < b->first);
        const bool onlyFresh = a == was.end() || (b != fresh.Entries.end() && b->first < a->first);
        if (onlyKnown) {
            const std::string child = JoinPath(path, a->first);
            ReportSubtree(ChildNode(known, a->first), child, TTreeChange::tcRemoved, report);
            report(TTreeChange::tcRemoved, child, a->second.IsDir());
            ++a;
            continue;
        }
        const std::string child = JoinPath(path, b->first);
        const TEntryState& now = b->second;
        const TDirNode* freshChild = ChildNode(&fresh, b->first);
        if (onlyFresh) {
            report(TTreeChange::tcAdded, child, now.IsDir());
            ReportSubtree(freshChild, child, TTreeChange::tcAdded, report);
            ++b;
            continue;
        }
        const TEntryState& then = a->second;
        const TDirNode* knownChild = ChildNode(known, a->first);
        const bool sameType = (then.Mode & S_IFMT) == (now.Mode & S_IFMT);
        // This test must come first: the zero Mode and Ino of an unread entry would otherwise look
        // like a replacement and report a removal too.
        if (!then.Known) {
            // Reported as there while it could not be looked at: it is there now.
            report(TTreeChange::tcAdded, child, now.IsDir());
            ReportSubtree(freshChild, child, TTreeChange::tcAdded, report);
        } else if (!sameType || then.Ino != now.Ino) {
            // The same name with another inode is another object, as when a new file is renamed
            // over the old one.
            ReportSubtree(knownChild, child, TTreeChange::tcRemoved, report);
            report(TTreeChange::tcRemoved, child, then.IsDir());
            report(TTreeChange::tcAdded, child, now.IsDir());
            ReportSubtree(freshChild, child, TTreeChange::tcAdded, report);
        } else if (now.IsDir()) {
            // A folder's own times change with every entry: look inside it instead.
            if (freshChild)
                CompareNodes(knownChild, *freshChild, child, report);
        } else if (then.Size != now.Size || then.MtimeNs != now.MtimeNs) {
            // A write moves the change time as well, so contents are tested before properties and
            // a file gets one report, not two.
            report(TTreeChange::tcContents, child, false);
        } else if (then.CtimeNs != now.CtimeNs || then.Mode != now.Mode || then.Uid != now.Uid ||
                   then.Gid != now.Gid) {
            report(TTreeChange::tcProperties, child, false);
        }
        ++a;
        ++b;
    }
}

} // namespace

// The roots are taken as the same folder whatever their descriptors; only what lies below them is
// compared.
void CompareTrees(const TWatchTree& known, const TWatchTree& fresh, const TTreeChangeSink& report) {
    CompareNodes(&known.Root(), fresh.Root(), std::string(), report);
}

} // namespace sl
