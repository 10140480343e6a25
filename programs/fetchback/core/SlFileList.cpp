/*
 * Keeps an ordered list of display names, each paired with a heap-allocated item record that the
 * list owns. The various add methods differ only in which fields they fill, and all end in Append.
 * Access by index tolerates a bad index: reads fall back to an empty value or the shared FNoItem,
 * and changes are dropped without a report. An index is just a position, so sorting, removing or
 * clearing makes remembered indexes stale. Searches run from the front and return the first match.
 */
#include "programs/fetchback/core/SlFileList.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/StringUtils.h"
#include "programs/fetchback/core/RestoreCmdLine.h"

#include <algorithm>

namespace fetchback {

// ftZipFile is not tested because the item constructors store it as ftFile.
bool IsFileItem(TFileType type) {
    return type == TFileType::ftFile || type == TFileType::ftLink;
}

bool IsDirItem(TFileType type, bool withEmpty) {
    return type == TFileType::ftDir || (withEmpty && type == TFileType::ftEmpty);
}

// Members are initialised in the order the struct declares them, not the order written here. FName
// stands before FDest there, so aDest is read before it is moved from; swapping the two
// declarations would leave FName built from a moved-from string. FromZip tests aType because FType
// has already lost the difference.
TFileTransferInfo::TFileTransferInfo(TFileType aType, std::string aSource, std::string aDest,
                                     sl::TDateTime aTmSt, int aAttr, int aIndex, int64_t aUSize,
                                     int64_t aFSize, bool aComp, bool aZip, bool aEnc, bool aSel)
    : FType(aType == TFileType::ftZipFile ? TFileType::ftFile : aType), IsSelected(aSel),
      Compressed(aComp), ZipCompressed(aZip), Encrypted(aEnc),
      FromZip(aType == TFileType::ftZipFile), FName(FileNameOf(aDest)), FSource(std::move(aSource)),
      FDest(std::move(aDest)), FTimeStamp(aTmSt), DirIndex(aIndex), FAttr(aAttr), USize(aUSize),
      FSize(aFSize) {}

// Size comes before attributes here, the reverse of the long form. Both are integers, so swapped
// arguments would still compile.
TFileTransferInfo::TFileTransferInfo(TFileType aType, std::string aSource, std::string aDest,
                                     sl::TDateTime aTmSt, int64_t aFSize, int aAttr)
    : TFileTransferInfo(aType, std::move(aSource), std::move(aDest), aTmSt, aAttr, 0, 0, aFSize,
                        false, false, false, false) {}

TFileTransferInfo TFileTransferInfo::CreateAndSelect(TFileType aType, std::string aSource,
                                                     std::string aDest, sl::TDateTime aTmSt,
                                                     int aAttr, bool aComp) {
    return TFileTransferInfo(aType, std::move(aSource), std::move(aDest), aTmSt, aAttr, 0, 0, 0,
                             aComp, false, false, true);
}

TFileTransferList::TFileTransferList() {
    // FNoItem keeps the type ftNone; its time stamp stands in for entries without an item in
    // SortByDate.
    FNoItem.FTimeStamp = sl::Now();
}

std::string TFileTransferList::Strings(int index) const {
    return InRange(index) ? FItems[size_t(index)].first : std::string();
}

int TFileTransferList::IndexOf(std::string_view name) const {
    for (int i = 0; i < Count(); ++i)
        if (sl::SameTextUtf8(FItems[size_t(i)].first, name))
            return i;
    return -1;
}

void TFileTransferList::Clear() {
    FItems.clear();
}

// Names are not checked for duplicates, so a caller that wants unique entries has to search first.
int TFileTransferList::Append(std::string name, std::unique_ptr<TFileTransferInfo> item) {
    FItems.emplace_back(std::move(name), std::move(item));
    return Count() - 1;
}

int TFileTransferList::AddItem(std::string aName, TFileType aType, std::string aSource,
                               std::string aDest, sl::TDateTime aTmSt, int aAttr, int aIndex,
                               int64_t aUSize, int64_t aFSize, bool aComp, bool aZip, bool aEnc,
                               bool aSel) {
    return Append(std::move(aName), std::make_unique<TFileTransferInfo>(
                                        aType, std::move(aSource), std::move(aDest), aTmSt, aAttr,
                                        aIndex, aUSize, aFSize, aComp, aZip, aEnc, aSel));
}

int TFileTransferList::AddItem(std::string aName, TFileType aType, std::string aSource,
                               std::string aDest, sl::TDateTime aTmSt, int aAttr) {
    return AddItem(std::move(aName), aType, std::move(aSource), std::move(aDest), aTmSt, aAttr, 0,
                   0, 0, false, false, false, false);
}

// With an empty target, IndexOfDestFile cannot find such an item by a file name; IndexOfSourceFile
// can.
int TFileTransferList::AddItem(std::string aName, TFileType aType, std::string aSource,
                               sl::TDateTime aTmSt, int64_t aFSize, int aAttr) {
    return Append(std::move(aName), std::make_unique<TFileTransferInfo>(aType, std::move(aSource),
                                                                        "", aTmSt, aFSize, aAttr));
}

// Time stamp and size are 0, so an error entry goes behind dated items in SortByDate and to the
// front in SortBySize.
int TFileTransferList::AddError(std::string aMsg) {
    return Append(std::move(aMsg),
                  std::make_unique<TFileTransferInfo>(TFileType::ftError, "", "", 0, 0, 0));
}

int TFileTransferList::AddAndSelectItem(std::string aName, TFileType aType, std::string aSource,
                                        std::string aDest, sl::TDateTime aTmSt, int aAttr,
                                        bool aComp) {
    return Append(std::move(aName),
                  std::make_unique<TFileTransferInfo>(TFileTransferInfo::CreateAndSelect(
                      aType, std::move(aSource), std::move(aDest), aTmSt, aAttr, aComp)));
}

void TFileTransferList::UpdateItem(int fIndex, std::string aSource, sl::TDateTime aTmSt, int aAttr,
                                   int aIndex, int64_t aUSize, int64_t aFSize, bool aComp,
                                   bool aZip, bool aEnc) {
    TFileTransferInfo* item = MutableInfo(fIndex);
    // An equal time stamp changes nothing, so of several versions with the same time the first one
    // stays. Display name, type, target and selection are kept even when the rest is replaced.
    if (!item || !(aTmSt > item->FTimeStamp))
        return;
    item->FSource = std::move(aSource);
    item->FTimeStamp = aTmSt;
    item->FAttr = aAttr;
    item->DirIndex = aIndex;
    item->USize = aUSize;
    item->FSize = aFSize;
    item->Compressed = aComp;
    item->ZipCompressed = aZip;
    item->Encrypted = aEnc;
}

void TFileTransferList::SetError(int fIndex, std::string aMsg) {
    if (!InRange(fIndex))
        return;
    // The binding is a reference, so the assignments below change the entry itself. The old
    // display name is lost and IndexOf no longer finds it, while source, target and selection
    // remain in the record.
    auto& [name, item] = FItems[size_t(fIndex)];
    if (!item)
        item = std::make_unique<TFileTransferInfo>();
    item->FType = TFileType::ftError;
    name = std::move(aMsg);
}

void TFileTransferList::UpdateIndex(int fIndex, int aIndex) {
    if (TFileTransferInfo* item = MutableInfo(fIndex))
        item->DirIndex = aIndex;
}

int TFileTransferList::IndexOfDestFile(std::string_view fileName) const {
    for (int i = 0; i < Count(); ++i) {
        const auto& item = FItems[size_t(i)].second;
        if (item && sl::SameTextUtf8(item->FDest, fileName))
            return i;
    }
    return -1;
}

int TFileTransferList::IndexOfSourceFile(std::string_view fileName, int maxCount) const {
    // In a list of 10, a maxCount of 3 checks indexes 0 to 2, 50 checks all ten, and 0 checks
    // none.
    const int limit = maxCount < 0 ? Count() : std::min(maxCount, Count());
    for (int i = 0; i < limit; ++i) {
        const auto& item = FItems[size_t(i)].second;
        if (item && sl::SameTextUtf8(item->FSource, fileName))
            return i;
    }
    return -1;
}

void TFileTransferList::SortByDate() {
    // Entries with equal times keep their order. The comparison must stay strict, as >= would
    // break what the sort requires. Only the owning pointers move, so a pointer from MutableInfo
    // still refers to the same item afterwards, though its index may differ.
    std::stable_sort(FItems.begin(), FItems.end(), [this](const auto& a, const auto& b) {
        const sl::TDateTime ta = a.second ? a.second->FTimeStamp : FNoItem.FTimeStamp;
        const sl::TDateTime tb = b.second ? b.second->FTimeStamp : FNoItem.FTimeStamp;
        return ta > tb;
    });
}

void TFileTransferList::SortBySize() {
    // Entries of size 0, such as those from AddAndSelectItem, come first and keep their order
    // among themselves.
    std::stable_sort(FItems.begin(), FItems.end(), [](const auto& a, const auto& b) {
        const int64_t sa = a.second ? a.second->FSize : 0;
        const int64_t sb = b.second ? b.second->FSize : 0;
        return sa < sb;
    });
}

// Destroys the item, so pointers and references to it become invalid, and later entries move down
// by one. A loop removing several entries should run from the last index to the first.
void TFileTransferList::RemoveEntry(int index) {
    if (InRange(index))
        FItems.erase(FItems.begin() + index);
}

// The reference to a listed item holds until that entry is removed or the list is cleared.
const TFileTransferInfo& TFileTransferList::FileTransferInfo(int index) const {
    if (!InRange(index) || !FItems[size_t(index)].second)
        return FNoItem;
    return *FItems[size_t(index)].second;
}

// Null for a bad index, so each caller tests the result before writing; FNoItem is never handed
// out for changes.
TFileTransferInfo* TFileTransferList::MutableInfo(int index) {
    return InRange(index) ? FItems[size_t(index)].second.get() : nullptr;
}

// A bad index gives ftNone, taken from FNoItem.
TFileType TFileTransferList::FileType(int index) const {
    return FileTransferInfo(index).FType;
}

// Stores the type as given: the change from ftZipFile to ftFile happens only in the constructor,
// and FromZip is not touched.
void TFileTransferList::SetFileType(int index, TFileType type) {
    if (TFileTransferInfo* item = MutableInfo(index))
        item->FType = type;
}

bool TFileTransferList::Selected(int index) const {
    return InRange(index) && FItems[size_t(index)].second &&
           FItems[size_t(index)].second->IsSelected;
}

void TFileTransferList::SetSelected(int index, bool value) {
    if (TFileTransferInfo* item = MutableInfo(index))
        item->IsSelected = value;
}

} // namespace fetchback
