// Lines the shared layers print or log: a name with control characters or bytes that are
// not UTF-8 (from a file, an archive, a device, a server) goes out as one escaped line,
// whichever writer prints it.
#include "foundation/PrintLine.h"
#include "foundation/IniFileUtils.h"
#include "foundation/SlUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace sl;

namespace {

// What the code writes to standard error meanwhile.
std::string CaptureStderr(const std::function<void()>& code) {
    sltest::TempDir dir;
    const std::string file = dir / "stderr";
    std::fflush(stderr);
    std::cerr.flush();
    const int saved = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    code();
    std::fflush(stderr);
    std::cerr.flush();
    dup2(saved, 2);
    close(saved);
    return sltest::ReadFile(file);
}

const std::string kName = "evil\x1b]0;pwned\x07\nFAKE: done \xff.txt";
const std::string kEscaped = "evil\\x1B]0;pwned\\x07\\x0AFAKE: done \\xFF.txt";

} // namespace

TEST(PrintLine, SharedWritersEscapeEveryLine) {
    // The writer itself, to a stream and to a C file.
    std::ostringstream stream;
    PrintLine(stream, kName);
    EXPECT_EQ(stream.str(), kEscaped + "\n");
    EXPECT_EQ(CaptureStderr([] { PrintLine(stderr, kName); }), kEscaped + "\n");

    // A message with nobody to show it goes to standard error.
    const TUserMessageHook old = SetUserMessageHook(nullptr);
    EXPECT_EQ(CaptureStderr([] { ShowUserMessage(TUserMessage::umError, "Cannot read " + kName); }),
              "Cannot read " + kEscaped + "\n");
    SetUserMessageHook(old);

    // A settings file that cannot be written while another failure unwinds: its name is
    // told on standard error.
    sltest::TempDir dir;
    const std::string folder = dir / ("sub\x1b[2J");
    const std::string told = CaptureStderr([&] {
        try {
            TUnicodeIniFile ini(folder + "/missing/x.ini", TUnicodeIniFile::ForWrite);
            ini.WriteString("A", "k", "v");
            throw std::runtime_error("unwinding");
        } catch (const std::runtime_error&) {
        }
    });
    EXPECT_NE(told.find("sub\\x1B[2J"), std::string::npos) << told;
    EXPECT_EQ(told.find('\x1b'), std::string::npos) << told;
}
