// Names beyond ASCII in the zip and gzip files the packing thread writes: the Linux tools
// (zipinfo, 7-Zip, python3's zipfile, gzip -dN) read them as the source was named, and so
// do our own readers.

#include "PackTestSupport.h"

#include "support/TestSupport.h"
#include "transfer/ExtFileTools.h"
#include "transfer/WinCopyThread.h"
#include "transfer/ZipRead.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace sl;

namespace {

// Plain ASCII; in code page 437 and Windows-1252 alike; in Windows-1252 only; in neither.
const char* const kNames[] = {"plain.txt", "caf\xC3\xA9.txt", "\xE2\x82\xAC 1.txt",
                              "\xE6\x97\xA5\xE6\x9C\xAC.txt"};

TFileErrorCode Pack(const std::string& source, const std::string& target, bool zip) {
    TCopyOptions options{coOverwrite, coCompress};
    if (zip)
        options += coZipCompress;
    TWinCopyThread thread(source, target, nullptr, options, true, 0x10000);
    thread.Start();
    thread.WaitFor();
    return thread.ErrorCode();
}

// One output line of a command run in the folder, in a UTF-8 locale.
std::string Line(const std::string& folder, const std::string& command) {
    const auto run = sltest::Run({"sh", "-c", command}, {"LC_ALL=C.UTF-8"}, folder);
    EXPECT_EQ(run.ExitCode, 0) << command << "\n" << run.Output;
    std::string out = run.Output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

TEST(PackedNames, LinuxToolsReadTheNamesWeWrite) {
    sltest::TempDir dir;
    int n = 0;
    for (const std::string name : kNames) {
        SCOPED_TRACE(name);
        const std::string folder = dir / std::to_string(++n);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        sltest::WriteFile(folder + "/" + name, "data of " + name);
        // Archive names of plain ASCII: only the stored name is under test.
        ASSERT_EQ(Pack(folder + "/" + name, folder + "/p.zip", true), 0u);
        ASSERT_EQ(Pack(folder + "/" + name, folder + "/p.gz", false), 0u);
        ASSERT_EQ(unlink((folder + "/" + name).c_str()), 0);

        // Flag bit 11 exactly where the name is not plain ASCII.
        const std::string zip = sltest::ReadFile(folder + "/p.zip");
        const uint16_t flags = static_cast<uint8_t>(zip[6]) | static_cast<uint8_t>(zip[7]) << 8;
        EXPECT_EQ((flags & kZipFlagUtf8) != 0, !IsPlainAscii(name));
        EXPECT_EQ(Line(folder, "zipinfo -1 p.zip"), name);
        EXPECT_EQ(Line(folder, "unzip -Z1 p.zip"), name);
        EXPECT_EQ(Line(folder, "7zz l -slt p.zip | sed -n 's/^Path = //p' | tail -n 1"), name);
        EXPECT_EQ(Line(folder, "python3 -c 'import zipfile; "
                               "print(zipfile.ZipFile(\"p.zip\").namelist()[0])'"),
                  name);
        TZipRead reader(folder + "/p.zip");
        reader.ReadDirectory();
        ASSERT_EQ(reader.Count(), 1);
        EXPECT_EQ(reader.Filename(0), name);

        // gzip: OS 11 beyond ASCII; gzip -dN gives the file its stored name back.
        const std::string gz = sltest::ReadFile(folder + "/p.gz");
        EXPECT_EQ(static_cast<uint8_t>(gz[9]), IsPlainAscii(name) ? kGzOsAnsi : kGzOsUtf8);
        TGzFileInfo info;
        ASSERT_TRUE(GetGzFileInfo(folder + "/p.gz", info));
        EXPECT_EQ(info.Filename, name);
        Line(folder, "gzip -dN p.gz");
        EXPECT_EQ(sltest::ReadFile(folder + "/" + name), "data of " + name);
    }
}
