#include "programs/gadgetsave/core/PortableDeviceStream.h"

#include "foundation/LangUtils.h"
#include "programs/gadgetsave/core/PortableDeviceUtils.h"

#include <algorithm>

namespace sl {

TDeviceObjectStream::TDeviceObjectStream(std::unique_ptr<TDeviceDataStream> data,
                                         int64_t announcedSize, std::string name)
    : FData(std::move(data)), FAnnounced(std::max<int64_t>(announcedSize, 0)),
      FName(std::move(name)) {}

void TDeviceObjectStream::CheckEnd() {
    if (FEndChecked)
        return;
    char probe = 0;
    size_t got = 0;
    const TDevResult code = FData->Read(&probe, 1, got);
    if (!DevSucceeded(code))
        throw EDeviceReadError(SafeFormat(_("Error reading \"%s\" from the device: %s"), FName,
                                          DeviceResultMessage(code)),
                               code);
    if (got > 0)
        throw EDeviceReadError(
            SafeFormat(_("\"%s\" has more data on the device than the %d bytes it announced"),
                       FName, FAnnounced),
            dvInvalidData);
    FEndChecked = true;
}

size_t TDeviceObjectStream::Read(void* buffer, size_t count) {
    if (count == 0)
        return 0;
    if (FPosition >= FAnnounced) {
        CheckEnd();
        return 0;
    }
    const auto want =
        static_cast<size_t>(std::min<int64_t>(int64_t(count), FAnnounced - FPosition));
    size_t got = 0;
    const TDevResult code = FData->Read(buffer, want, got);
    if (!DevSucceeded(code))
        throw EDeviceReadError(SafeFormat(_("Error reading \"%s\" from the device: %s"), FName,
                                          DeviceResultMessage(code)),
                               code);
    got = std::min(got, want);
    // The end of the data before the announced size: the object shrank, or the device
    // lost part of it. Either way the copy is not the object.
    if (got == 0)
        throw EDeviceReadError(
            SafeFormat(_("\"%s\" ended on the device after %d of the %d bytes it announced"), FName,
                       FPosition, FAnnounced),
            dvInvalidData);
    FPosition += static_cast<int64_t>(got);
    // The reader stops at the announced size, so the check cannot wait for its next call.
    if (FPosition == FAnnounced)
        CheckEnd();
    return got;
}

void TDeviceObjectStream::MovedTo(int64_t position) {
    FPosition = std::min(position, FAnnounced);
    // The kernel stops at the announced size: whether the device has more is asked here.
    if (FPosition == FAnnounced)
        CheckEnd();
}

size_t TDeviceObjectStream::Write(const void*, size_t) {
    throw EWriteError(SafeFormat(_("\"%s\" cannot be written"), FName));
}

int64_t TDeviceObjectStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == TSeekOrigin::soCurrent)
        return FPosition;
    if (origin == TSeekOrigin::soBeginning && offset == FPosition)
        return FPosition;
    throw EStreamError(SafeFormat(_("\"%s\" can only be read from start to end"), FName));
}

} // namespace sl
