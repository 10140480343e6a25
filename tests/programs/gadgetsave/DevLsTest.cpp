// gadgetsave-devls run as a user would: the device list, one device's content list, the
// tree, and its answers to a device it cannot find or an option it does not know.

#include "DeviceTestSupport.h"

#include <gtest/gtest.h>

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

} // namespace
