// gadgetsave-devls run as a user would: the device list, one device's content list, the
// tree, and its answers to a device it cannot find or an option it does not know.

#include "DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class DevLs : public ::testing::Test {
protected:
    void SetUp() override {
        sltest::MakeTree(Dir / "Phone", {
                                            {"device.info", "Name=My Phone\n"},
                                            {"Internal/DCIM/a b.jpg", "a"},
                                            {"Internal/Music/", ""},
                                            {"Card/x.bin", "x"},
                                        });
    }
    sltest::TRunResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(BIN_DIR) + "/gadgetsave-devls");
        // An empty runtime folder: phone mounts of this machine stay out of the output.
        return sltest::Run(
            args, {"STOWLINE_DEVICES=" + (Dir / "Phone"), "XDG_RUNTIME_DIR=" + (Dir / "run")});
    }

    sltest::TempDir Dir;
};

TEST_F(DevLs, ListsDevicesAndContent) {
    const auto devices = Run({});
    ASSERT_EQ(devices.ExitCode, 0) << devices.Output;
    EXPECT_NE(devices.Output.find("My Phone\tfolder:" + (Dir / "Phone") + "\n"), std::string::npos)
        << devices.Output;

    const auto content = Run({"--device", "my phone"});
    ASSERT_EQ(content.ExitCode, 0) << content.Output;
    EXPECT_EQ(content.Output, "Device: My Phone (folder:" + (Dir / "Phone") +
                                  ")\n"
                                  "     0     0 device  My Phone\tMy Phone\n"
                                  "     1     1 storage Card\tCard\n"
                                  "     2     2 file    x.bin\tCard\\x.bin\n"
                                  "     3     1 storage Internal\tInternal\n"
                                  "     4     2 folder  DCIM\tInternal\\DCIM\n"
                                  "     5     3 file    a b.jpg\tInternal\\DCIM\\a b.jpg\n"
                                  "     6     2 folder  Music\tInternal\\Music\n");

    const auto tree = Run({"--tree"});
    ASSERT_EQ(tree.ExitCode, 0) << tree.Output;
    EXPECT_NE(tree.Output.find("My Phone\n  Card\n    x.bin\n  Internal\n    DCIM\n"
                               "      a b.jpg\n    Music\n"),
              std::string::npos)
        << tree.Output;
}

TEST_F(DevLs, UnknownDeviceAndOptions) {
    const auto missing = Run({"--device=Other"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Output.find("No device named \"Other\""), std::string::npos);
    EXPECT_EQ(Run({"--verbose"}).ExitCode, 2);
    EXPECT_EQ(Run({"--device"}).ExitCode, 2);
}

// A listing that cannot be written whole (a full disk: /dev/full refuses every write) is
// no listing: the lister says so and ends with 1, whatever it found on the device.
TEST_F(DevLs, AListingThatCannotBeWrittenIsAFailure) {
    for (const std::string options : {"", "--tree", "--device 'my phone'"}) {
        SCOPED_TRACE(options);
        const auto run = sltest::Run(
            {"sh", "-c",
             "exec '" + std::string(BIN_DIR) + "/gadgetsave-devls' " + options + " > /dev/full"},
            {"STOWLINE_DEVICES=" + (Dir / "Phone"), "XDG_RUNTIME_DIR=" + (Dir / "run")});
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        EXPECT_NE(run.Output.find("Error writing the listing: "), std::string::npos) << run.Output;
    }
}

} // namespace

namespace {

// Names come from the device (its descriptor, its files): control characters in them,
// C1 controls included, are printed escaped, never as terminal sequences.
TEST(DevLsNames, ControlCharactersArePrintedEscaped) {
    sltest::TempDir dir;
    const std::string root = dir / "Evil";
    sltest::MakeTree(root, {
                               {"device.info", "Name=Evil\x1b]0;owned\x07 Phone\xc2\x9b"
                                               "2J\n"},
                               {"Internal/a\xc2\x9b"
                                "31m.txt",
                                "x"},
                               {"Internal/b\x1b[2J.txt", "y"},
                           });
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), std::string(BIN_DIR) + "/gadgetsave-devls");
        return sltest::Run(args, {"STOWLINE_DEVICES=" + root, "XDG_RUNTIME_DIR=" + (dir / "run")});
    };
    const std::string escapedName = "Evil\\x1B]0;owned\\x07 Phone\\x9B2J";
    for (const auto& args :
         std::vector<std::vector<std::string>>{{}, {"--tree"}, {"--device", "folder:" + root}}) {
        const auto result = run(args);
        SCOPED_TRACE(result.Output);
        EXPECT_EQ(result.ExitCode, 0);
        EXPECT_EQ(result.Output.find('\x1b'), std::string::npos);
        EXPECT_EQ(result.Output.find('\x07'), std::string::npos);
        EXPECT_EQ(result.Output.find("\xc2\x9b"), std::string::npos);
        EXPECT_NE(result.Output.find(escapedName), std::string::npos);
        if (!args.empty()) {
            EXPECT_NE(result.Output.find("a\\x9B31m.txt"), std::string::npos);
        }
    }
    // The name asked for is echoed escaped too.
    const auto missing = run({"--device", "no\x1b[2Jsuch"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Output.find("No device named \"no\\x1B[2Jsuch\""), std::string::npos)
        << missing.Output;
}

} // namespace

namespace {

// On a phone mount every stat is a round trip to the phone: listing a device stats each
// object once at most, however deep it lies, so a deep tree takes time in proportion to
// its objects. Counted with strace, from outside the program.
TEST(DevLsCost, AtMostOneStatPerObjectWhateverTheDepth) {
    if (sltest::Run({"strace", "-o", "/dev/null", "true"}).ExitCode != 0)
        GTEST_SKIP() << "strace cannot trace programs here (not installed, or ptrace refused)";
    sltest::TempDir dir;
    const std::string root = dir / "Deep";
    std::vector<std::pair<std::string, std::string>> entries{{"device.info", "Name=Deep\n"}};
    // A chain 150 folders deep with a file on each level, and a wide folder beside it.
    std::string chain = "Internal";
    for (int level = 0; level < 150; ++level) {
        chain += "/d";
        entries.emplace_back(chain + "/f.txt", "x");
    }
    for (int i = 0; i < 200; ++i)
        entries.emplace_back("Card/Wide/IMG_" + std::to_string(i) + ".jpg", "y");
    sltest::MakeTree(root, entries);
    const int objects = 1 + 2 + 150 * 2 + 1 + 200; // device, storages, chain, wide folder

    const std::string trace = dir / "trace";
    const auto listed =
        sltest::Run({"strace", "-f", "-o", trace, "-e", "trace=stat,lstat,fstat,newfstatat,statx",
                     std::string(BIN_DIR) + "/gadgetsave-devls", "--device", "Deep"},
                    // The leak checker cannot work under a tracer.
                    {"STOWLINE_DEVICES=" + root, "XDG_RUNTIME_DIR=" + (dir / "run"),
                     "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(listed.ExitCode, 0) << listed.Output;
    std::string deepest = "Internal";
    for (int level = 0; level < 150; ++level)
        deepest += "\\d";
    EXPECT_NE(listed.Output.find("\t" + deepest + "\\f.txt\n"), std::string::npos);
    const std::string calls = sltest::ReadFile(trace);
    const long stats = std::count(calls.begin(), calls.end(), '\n');
    // The program's start (loader, sanitizer, mount table) stats a few dozen files.
    EXPECT_LE(stats, objects + 100) << "for " << objects << " objects";
}

} // namespace
