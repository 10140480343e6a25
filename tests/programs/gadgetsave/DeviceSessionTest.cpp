// Loading a task onto a device and the unattended run: the question while a device is
// not ready, saved folders at any depth, and the exit codes.
#include "DeviceTestSupport.h"

#include "platform/PortableDevicesScripted.h"
#include "programs/gadgetsave/core/DeviceSession.h"
#include "transfer/TextFilter.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace gadgetsave {
namespace {

using Texts = std::vector<std::string>;

using sltest::TScriptedHost;

class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        Phone = Api->Add("usb:phone", "Phone");
        Phone->AddStorage("s1", "Internal");
        Phone->AddFolder("a", "s1", "A");
        Phone->AddFolder("b", "a", "B");
        Phone->AddFolder("c", "b", "C");
        Phone->AddFile("f", "c", "deep.txt", "deep");
        Phone->AddFolder("m", "s1", "Music");
        Phone->AddFile("g", "m", "song.mp3", "la");
    }
    std::string WriteTask(const Texts& dirs) {
        TDeviceTask task;
        task.DeviceName = "Phone";
        task.Destination = Out.Path();
        task.Dirs = dirs;
        SaveTaskFile(Out / "t.gsj", task, sl::TTextFilter(true, true), "1");
        return Out / "t.gsj";
    }
    // Changes keys of a task file as an editor would: each line "key=..." becomes
    // "key=value".
    static void EditTask(const std::string& file, const Texts& keyValues) {
        Texts argv{"python3", "-c",
                   "import re, sys\n"
                   "p = sys.argv[1]; t = open(p, encoding='utf-16').read()\n"
                   "for kv in sys.argv[2:]:\n"
                   "    k = kv.split('=')[0]\n"
                   "    t = re.sub('(?m)^' + k + '=[^\\r\\n]*', lambda m: kv, t)\n"
                   "open(p, 'w', encoding='utf-16').write(t)\n",
                   file};
        argv.insert(argv.end(), keyValues.begin(), keyValues.end());
        const sltest::TRunResult edit = sltest::Run(argv);
        ASSERT_EQ(edit.ExitCode, 0) << edit.Output;
    }
    int Run(TScriptedHost& host, const std::string& file) {
        TDeviceSession session(host, sltest::SharedFactory(Api));
        TDeviceTask task;
        sl::TTextFilter filter(true, true);
        return session.RunUnattended(file, task, filter);
    }

    std::shared_ptr<sl::TScriptedDeviceApi> Api = std::make_shared<sl::TScriptedDeviceApi>();
    std::shared_ptr<sl::TScriptedDevice> Phone;
    sltest::TempDir Out;
};

TEST_F(SessionTest, AMissingMiddleFolderIsAnErrorTheOthersAreCopied) {
    TScriptedHost host;
    const std::string file = WriteTask({"Internal\\A\\B\\C", "Internal\\Gone", "Internal\\Music"});
    EXPECT_EQ(Run(host, file), ecErrors);
    EXPECT_EQ(sltest::ReadFile(Out / "Internal/A/B/C/deep.txt"), "deep");
    EXPECT_EQ(sltest::ReadFile(Out / "Internal/Music/song.mp3"), "la");
    EXPECT_TRUE(host.Has("Internal\\Gone"));
    EXPECT_TRUE(host.Questions.empty());
    EXPECT_EQ(host.Lines[std::find(host.Lines.begin(), host.Lines.end(), std::string(25, '=')) -
                         host.Lines.begin() + 1]
                  .rfind("==> Start: ", 0),
              0u);
    EXPECT_EQ(host.Lines.back().rfind("==> Backup finished: ", 0), 0u);

    TScriptedHost clean;
    EXPECT_EQ(Run(clean, WriteTask({"Internal\\A\\B\\C", "Internal\\Music"})), ecOk);
}

TEST_F(SessionTest, NotReadyDevicesAskAndNoEndsTheRun) {
    TScriptedHost host;
    const std::string file = WriteTask({"Internal"});
    Api->Devices.clear();
    EXPECT_EQ(Run(host, file), ecNoRun);
    EXPECT_EQ(host.Questions.size(), 1u);
    EXPECT_NE(host.Questions[0].find("\"Phone\" is not ready"), std::string::npos);

    // A device that shows no storage is not ready either; connecting it after the first
    // question lets the run go on.
    Api->Add("usb:phone", "Phone"); // only its device object
    TScriptedHost patient;
    patient.Answers = 1;
    patient.OnQuestion = [&] { Api->Devices = {Phone}; };
    EXPECT_EQ(Run(patient, file), ecOk);
    EXPECT_EQ(patient.Questions.size(), 1u);
    EXPECT_EQ(sltest::ReadFile(Out / "Internal/Music/song.mp3"), "la");

    TScriptedHost missing;
    EXPECT_EQ(Run(missing, Out / "none.gsj"), ecNoRun);
    EXPECT_TRUE(missing.Questions.empty());
}

// What the task holds but cannot be used is an error of the run; a task with no folder
// at all ran nothing.
TEST_F(SessionTest, UnusableTaskFoldersAreErrorsAndNoFolderIsNoRun) {
    struct Case {
        const char* Name;
        Texts Dirs;
        int DirCount; // -1: as many as Dirs
        int Exit;
        const char* Line;
    } cases[] = {
        {"no device path",
         {"Internal\\..\\Music", "Internal\\Music"},
         -1,
         ecErrors,
         "  *** Folder \"Internal\\..\\Music\" of the task is no device path"},
        {"missing under the count",
         {"Internal\\Music"},
         3,
         ecErrors,
         "  *** 2 of the task's 3 folders are missing"},
        {"no folder", {}, -1, ecNoRun, "No directory selected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = WriteTask(c.Dirs);
        if (c.DirCount >= 0)
            EditTask(file, {"DirCount=" + std::to_string(c.DirCount)});
        TScriptedHost host;
        EXPECT_EQ(Run(host, file), c.Exit) << ::testing::PrintToString(host.Lines);
        EXPECT_TRUE(host.Has(c.Line)) << ::testing::PrintToString(host.Lines);
    }
}

// A stopped unattended run says so before its end line: its saved log must not read as
// a complete backup.
TEST_F(SessionTest, AStoppedRunSaysSoInItsLog) {
    TScriptedHost host;
    host.StopNow = true;
    EXPECT_EQ(Run(host, WriteTask({"Internal\\Music"})), ecNoRun);
    const auto stop = std::find(host.Lines.begin(), host.Lines.end(), "  *** Stopped by user");
    ASSERT_NE(stop, host.Lines.end()) << ::testing::PrintToString(host.Lines);
    EXPECT_EQ((stop + 1)->rfind("==> Backup finished: ", 0), 0u);
}

// A stored regular expression that does not compile takes every file: the run says so,
// as an error.
TEST_F(SessionTest, AFilterThatDoesNotCompileIsSaid) {
    const std::string file = WriteTask({"Internal\\Music"});
    EditTask(file, {"Regular=1", "FilterMode=1", "Filter=([a-"});
    TScriptedHost host;
    EXPECT_EQ(Run(host, file), ecErrors) << ::testing::PrintToString(host.Lines);
    EXPECT_TRUE(host.Has("  *** File filter \"([a-\"")) << ::testing::PrintToString(host.Lines);
    EXPECT_EQ(sltest::ReadFile(Out / "Internal/Music/song.mp3"), "la");
}

} // namespace
} // namespace gadgetsave
