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

class AnsweringHost final : public IDeviceHost {
public:
    void LogLine(int indent, const std::string& text) override {
        Lines.push_back(std::string(size_t(indent), ' ') + text);
    }
    void RewriteLastLine(int indent, const std::string& text) override {
        Lines.pop_back();
        LogLine(indent, text);
    }
    bool Confirm(const std::string& text) override {
        Questions.push_back(text);
        if (OnQuestion)
            OnQuestion();
        return Answers-- > 0;
    }
    void ShowMessage(TMessageKind, const std::string&) override {}
    void Progress(const std::string&) override {}
    void Pump() override {}
    bool Paused() const override { return false; }
    bool Stopped() const override { return false; }
    bool Has(std::string_view text) const {
        return std::any_of(Lines.begin(), Lines.end(),
                           [&](const std::string& l) { return l.find(text) != l.npos; });
    }
    Texts Lines, Questions;
    int Answers = 0; // this many Yes, then No
    std::function<void()> OnQuestion;
};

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
    int Run(AnsweringHost& host, const std::string& file) {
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
    AnsweringHost host;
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

    AnsweringHost clean;
    EXPECT_EQ(Run(clean, WriteTask({"Internal\\A\\B\\C", "Internal\\Music"})), ecOk);
}

TEST_F(SessionTest, NotReadyDevicesAskAndNoEndsTheRun) {
    AnsweringHost host;
    const std::string file = WriteTask({"Internal"});
    Api->Devices.clear();
    EXPECT_EQ(Run(host, file), ecNoRun);
    EXPECT_EQ(host.Questions.size(), 1u);
    EXPECT_NE(host.Questions[0].find("\"Phone\" is not ready"), std::string::npos);

    // A device that shows no storage is not ready either; connecting it after the first
    // question lets the run go on.
    Api->Add("usb:phone", "Phone"); // only its device object
    AnsweringHost patient;
    patient.Answers = 1;
    patient.OnQuestion = [&] { Api->Devices = {Phone}; };
    EXPECT_EQ(Run(patient, file), ecOk);
    EXPECT_EQ(patient.Questions.size(), 1u);
    EXPECT_EQ(sltest::ReadFile(Out / "Internal/Music/song.mp3"), "la");

    AnsweringHost missing;
    EXPECT_EQ(Run(missing, Out / "none.gsj"), ecNoRun);
    EXPECT_TRUE(missing.Questions.empty());
}

} // namespace
} // namespace gadgetsave
