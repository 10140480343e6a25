#pragma once
// Progress types shared by everything that moves file data: the transfer threads, the
// stream encryption and the windows that show their progress. Kept free of any other
// dependency so that the foundation and the transfer engine can both use it.

#include <cstdint>
#include <functional>

namespace sl {

// What a progress report is about. The order is fixed: reports and settings may carry
// the number.
enum class TFileAction {
    acNone,
    acCopy,
    acCompress,
    acUnCompress,
    acEncrypt,
    acDecrypt,
    acVerify,
    acZipVerify,
    acAddVerify,
    acFtpWrite,
    acFtpRead,
    acScan,
    acZipCopy,
    acSegmentCopy,
    acPrepare
};

// A progress report. ACount below 0 announces the total of the phase that begins (its
// absolute value; -1 when unknown); 0 or more is the number of bytes handled so far in
// that phase. ASpeedLimit is set on reports made between data blocks, where the receiver
// may slow the work down. Called on the worker's thread: the receiver must not block it
// on the user-interface thread.
using TFileProgressEvent =
    std::function<void(TFileAction AAction, int64_t ACount, bool ASpeedLimit)>;

} // namespace sl
