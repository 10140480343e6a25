#pragma once
// Scratch space for data that must be complete before they go on (decrypted data, which
// are checked by their code before they are inflated): small amounts stay in memory,
// larger ones go to a private temporary file.

#include "foundation/FileUtils.h"
#include "foundation/Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace sl {

// Data up to this size stay in memory.
constexpr int64_t kMemoryScratchLimit = 0x100000;

// A temporary file nobody else can open or find: it is made in a new folder of mode
// 0700 with a unique name under the given folder, and both are unlinked at once, so
// that nothing is left behind whatever way the program ends. Raises
// EExtFileStreamError ("Cannot create file") when it cannot be made.
class TPrivateTempStream : public TExtFileStream {
public:
    explicit TPrivateTempStream(const std::string& tempDir);
    ~TPrivateTempStream() override;

private:
    explicit TPrivateTempStream(std::pair<std::string, int> made);
    static std::pair<std::string, int> Create(const std::string& tempDir);
};

// Memory for up to kMemoryScratchLimit bytes, else a private temporary file in tempDir.
std::unique_ptr<TStream> NewScratchStream(int64_t size, const std::string& tempDir);

} // namespace sl
