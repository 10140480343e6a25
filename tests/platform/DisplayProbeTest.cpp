#include "platform/DisplayProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A listening local socket at `path`, as a compositor or an X server keeps one.
class TListener {
public:
    explicit TListener(const std::string& path) {
        FFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ::unlink(path.c_str());
        EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(::listen(FFd, 4), 0);
    }
    ~TListener() { ::close(FFd); }

private:
    int FFd = -1;
};

std::string TempDir() {
    char tmpl[] = "/tmp/probeXXXXXX";
    return ::mkdtemp(tmpl);
}

} // namespace

TEST(DisplayProbe, OnlyASocketThatAnswersIsADisplay) {
    const std::string dir = TempDir();
    const std::string sock = dir + "/wayland-7";
    {
        TListener live(sock);
        EXPECT_TRUE(sl::WaylandDisplayAnswers(sock));
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        EXPECT_TRUE(sl::WaylandDisplayAnswers("wayland-7"));
        setenv("WAYLAND_DISPLAY", "wayland-7", 1);
        unsetenv("DISPLAY");
        EXPECT_TRUE(sl::DisplayReachable());
    }
    // The socket file stays behind a closed compositor: it names no live display.
    EXPECT_TRUE(std::filesystem::exists(sock));
    EXPECT_FALSE(sl::WaylandDisplayAnswers("wayland-7"));
    EXPECT_FALSE(sl::DisplayReachable());
    unsetenv("WAYLAND_DISPLAY");
    std::filesystem::remove_all(dir);

    // X display names: malformed ones and a number no server listens on.
    for (const char* name : {"", "nonsense", ":", ":x", "host::1", ":987654", ":59873"})
        EXPECT_FALSE(sl::XDisplayAnswers(name)) << name;
    setenv("DISPLAY", ":59873", 1);
    EXPECT_FALSE(sl::DisplayReachable());
    unsetenv("DISPLAY");
    unsetenv("XDG_RUNTIME_DIR");
}
