#pragma once
// The list the zip page keeps of what it has listed: folders, archives and files, each a
// display name with an item record. The list owns its items.

#include "foundation/ExtSysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fetchback {

enum class TFileType {
    ftRoot,    // root of a listing
    ftZipName, // a zip archive
    ftDir,     // a folder
    ftFile,    // a file
    ftZipFile, // a file inside a zip archive; only when creating items (stored as ftFile)
    ftDirUp,
    ftEmpty, // a folder without files
    ftTarget,
    ftLink,    // a file that is a link
    ftSubRoot, // root of a sub-listing
    ftError,   // an error entry whose string is the message
    ftNone,    // no item
};

bool IsFileItem(TFileType type);
bool IsDirItem(TFileType type, bool withEmpty);

struct TFileTransferInfo {
    TFileType FType = TFileType::ftNone;
    bool IsSelected = false;
    bool Compressed = false;
    bool ZipCompressed = false;
    bool Encrypted = false;
    bool FromZip = false;
    std::string FName;            // the file name part of FDest
    std::string FSource;          // source path or name
    std::string FDest;            // target path, relative to the destination
    sl::TDateTime FTimeStamp = 0; // local time
    int DirIndex = 0; // the entry's index in its archive (or of an item in another list)
    int FAttr = 0;
    int64_t USize = 0; // unpacked size
    int64_t FSize = 0; // stored size

    TFileTransferInfo() = default;
    // ftZipFile becomes ftFile with FromZip set.
    TFileTransferInfo(TFileType aType, std::string aSource, std::string aDest, sl::TDateTime aTmSt,
                      int aAttr, int aIndex, int64_t aUSize, int64_t aFSize, bool aComp, bool aZip,
                      bool aEnc, bool aSel);
    // No flags, not selected, index 0, unpacked size 0.
    TFileTransferInfo(TFileType aType, std::string aSource, std::string aDest, sl::TDateTime aTmSt,
                      int64_t aFSize, int aAttr);
    // Selected, sizes and index 0.
    static TFileTransferInfo CreateAndSelect(TFileType aType, std::string aSource,
                                             std::string aDest, sl::TDateTime aTmSt, int aAttr,
                                             bool aComp = false);
};

class TFileTransferList {
public:
    TFileTransferList();
    TFileTransferList(const TFileTransferList&) = delete;
    TFileTransferList& operator=(const TFileTransferList&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    // The display name; empty for an index out of range.
    std::string Strings(int index) const;
    // Index of the first display name equal to the text ignoring case, else -1.
    int IndexOf(std::string_view name) const;
    void Clear();

    // Each add returns the new index.
    int AddItem(std::string aName, TFileType aType, std::string aSource, std::string aDest,
                sl::TDateTime aTmSt, int aAttr, int aIndex, int64_t aUSize, int64_t aFSize,
                bool aComp, bool aZip, bool aEnc, bool aSel);
    // Unselected, without sizes.
    int AddItem(std::string aName, TFileType aType, std::string aSource, std::string aDest,
                sl::TDateTime aTmSt, int aAttr);
    // Unselected, with a stored size and no target.
    int AddItem(std::string aName, TFileType aType, std::string aSource, sl::TDateTime aTmSt,
                int64_t aFSize, int aAttr);
    int AddError(std::string aMsg);
    int AddAndSelectItem(std::string aName, TFileType aType, std::string aSource, std::string aDest,
                         sl::TDateTime aTmSt, int aAttr, bool aComp = false);

    // For an index inside the list and a time stamp newer than the item's: source, time
    // stamp, attributes, index, both sizes and the three flags replaced.
    void UpdateItem(int fIndex, std::string aSource, sl::TDateTime aTmSt, int aAttr, int aIndex,
                    int64_t aUSize, int64_t aFSize, bool aComp, bool aZip, bool aEnc);
    // The item becomes ftError and its string the message.
    void SetError(int fIndex, std::string aMsg);
    void UpdateIndex(int fIndex, int aIndex);

    // First item whose FDest equals the name ignoring case, else -1.
    int IndexOfDestFile(std::string_view fileName) const;
    // The same on FSource among the first maxCount items (all when negative).
    int IndexOfSourceFile(std::string_view fileName, int maxCount = -1) const;

    // Newest first.
    void SortByDate();
    // Smallest stored size first.
    void SortBySize();
    void RemoveEntry(int index);

    // The item, or NoItem for an index out of range or an entry without item.
    const TFileTransferInfo& FileTransferInfo(int index) const;
    TFileTransferInfo* MutableInfo(int index);
    TFileType FileType(int index) const;
    void SetFileType(int index, TFileType type);
    bool Selected(int index) const;
    void SetSelected(int index, bool value);

    const TFileTransferInfo& NoItem() const { return FNoItem; }

private:
    bool InRange(int index) const { return index >= 0 && index < Count(); }
    int Append(std::string name, std::unique_ptr<TFileTransferInfo> item);

    std::vector<std::pair<std::string, std::unique_ptr<TFileTransferInfo>>> FItems;
    TFileTransferInfo FNoItem;
};

} // namespace fetchback
