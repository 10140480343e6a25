// The window tests run in one Qt application on the offscreen platform with two screens
// side by side: a 1920 x 1080 primary and a 1280 x 1024 second one to its right.

#include <QApplication>
#include <QByteArray>
#include <QDir>

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const std::string config = (std::filesystem::temp_directory_path() /
                                ("stowline-screens-" + std::to_string(getpid()) + ".json"))
                                   .string();
    if (FILE* f = std::fopen(config.c_str(), "w")) {
        std::fputs(R"({"screens": [
  {"name": "First", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96},
  {"name": "Second", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96}
]})",
                   f);
        std::fclose(f);
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
    // No desktop's settings reach the tests: there is no session bus to ask.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/stowline-test-bus");

    QApplication app(argc, argv);
    std::remove(config.c_str());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
