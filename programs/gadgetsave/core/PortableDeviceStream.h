#pragma once
// The data of a device object as a stream the copy threads read. It ends at the size the
// device announced: a device that has more data than that, or ends before it, is an error,
// never a file cut short without a word. Reads go forward only.

#include "foundation/Streams.h"
#include "platform/PortableDevices.h"
#include "transfer/ExtFileUtils.h"

#include <cstdint>
#include <memory>
#include <string>

namespace sl {

class TDeviceObjectStream final : public TStream, public TFileBackedSource {
public:
    TDeviceObjectStream(std::unique_ptr<TDeviceDataStream> data, int64_t announcedSize,
                        std::string name);

    // Raises EDeviceReadError when the device fails or has more or less than announced.
    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    // Only the position can be asked (offset 0 from the current position).
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FAnnounced; }

    // The device's file where its data are one here (see TDeviceDataStream::FileHandle).
    int DataHandle() const override { return FData->FileHandle(); }
    // Raises EDeviceReadError as Read does when the device has more than announced.
    void MovedTo(int64_t position) override;

private:
    // At the announced size: the device must have nothing more.
    void CheckEnd();

    std::unique_ptr<TDeviceDataStream> FData;
    int64_t FAnnounced;
    int64_t FPosition = 0;
    bool FEndChecked = false;
    std::string FName;
};

} // namespace sl
