#pragma once
// Helpers of the engine's tests: reference deflate data made by zlib itself, and a
// worker thread run to its end.

#include "transfer/ExtFileTools.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <zlib.h>

namespace sltest {

// Raw deflate (no zlib or gzip wrapper) of data, as zlib makes it at the given level.
inline std::string RawDeflate(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Starts the thread, waits for it and gives its result word; Done must be set by then.
inline sl::TFileErrorCode RunToEnd(sl::TCopyThread& thread) {
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(thread.Done());
    return thread.ErrorCode();
}

} // namespace sltest
