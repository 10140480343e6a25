// The file associations on temporary XDG folders, checked with the desktop's own tools
// (gio, xdg-mime), and the edit of mimeapps.list that keeps what is not ours.
#include "programs/fetchback/Associations.h"
#include "foundation/AtomicFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace fetchback {
namespace {

class Associations : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    TXdgDirs Xdg{Dir / "data", Dir / "config"};
    const std::string Program = Dir / "opt dir/fetchback";

    std::vector<std::string> Env() const {
        return {"XDG_DATA_HOME=" + Xdg.DataHome, "XDG_CONFIG_HOME=" + Xdg.ConfigHome,
                "XDG_DATA_DIRS=/usr/share",      "HOME=" + Dir.Path(),
                "XDG_CURRENT_DESKTOP=",          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    }
    std::string Tool(const std::vector<std::string>& argv) const {
        const sltest::TRunResult r = sltest::Run(argv, Env());
        return r.Output;
    }
    // Every file below the two folders with its content.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const std::string& root : {Xdg.DataHome, Xdg.ConfigHome}) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file())
                    files[it->path().string()] = sltest::ReadFile(it->path().string());
        }
        return files;
    }
};

TEST_F(Associations, YesRegistersForTheDesktopAndNoRemovesOnlyOurs) {
    // Another program is already the default for ".gz".
    std::filesystem::create_directories(Xdg.ConfigHome);
    sltest::WriteFile(Xdg.ConfigHome + "/mimeapps.list",
                      "[Default Applications]\napplication/gzip=other-archiver.desktop\n"
                      "text/plain=editor.desktop\n");
    // The desktop takes an entry only when its program exists.
    std::filesystem::create_directories(Dir / "opt dir");
    sltest::WriteFile(Program, "#!/bin/sh\n");
    chmod(Program.c_str(), 0755);
    TAssociations associations(Xdg, Program);
    EXPECT_TRUE(associations.Register().empty());

    EXPECT_NE(Tool({"gio", "mime", GzeMimeType}).find("fetchback.desktop"), std::string::npos)
        << Tool({"gio", "mime", GzeMimeType});
    EXPECT_NE(Tool({"gio", "mime", EncMimeType}).find("fetchback.desktop"), std::string::npos);
    sltest::WriteFile(Dir / "letter.odt.gze", "not really");
    sltest::WriteFile(Dir / "photo.jpg.enc", "not really");
    EXPECT_NE(Tool({"gio", "info", "-a", "standard::content-type", Dir / "letter.odt.gze"})
                  .find(GzeMimeType),
              std::string::npos);
    EXPECT_NE(Tool({"gio", "info", "-a", "standard::content-type", Dir / "photo.jpg.enc"})
                  .find(EncMimeType),
              std::string::npos);
    EXPECT_NE(Tool({"xdg-mime", "query", "default", GzeMimeType}).find("fetchback.desktop"),
              std::string::npos);
    // The command: the program's path in quotes (a folder with a blank), and the file.
    const std::string desktop = sltest::ReadFile(Xdg.DataHome + "/applications/fetchback.desktop");
    EXPECT_NE(desktop.find("Exec=\"" + Program + "\" %f\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("MimeType=application/gzip;" + std::string(GzeMimeType)),
              std::string::npos);
    const std::string list = sltest::ReadFile(Xdg.ConfigHome + "/mimeapps.list");
    EXPECT_NE(list.find("application/gzip=fetchback.desktop;other-archiver.desktop;"),
              std::string::npos)
        << list;

    // Yes again changes nothing.
    const auto before = Snapshot();
    EXPECT_TRUE(associations.Register().empty());
    EXPECT_EQ(Snapshot(), before);

    // No: our files and defaults go, the other program's default for ".gz" stays.
    EXPECT_TRUE(associations.Unregister().empty());
    EXPECT_FALSE(std::filesystem::exists(Xdg.DataHome + "/applications/fetchback.desktop"));
    EXPECT_FALSE(std::filesystem::exists(associations.PackageFile()));
    EXPECT_EQ(sltest::ReadFile(Xdg.ConfigHome + "/mimeapps.list"),
              "[Default Applications]\napplication/gzip=other-archiver.desktop;\n"
              "text/plain=editor.desktop\n");
    EXPECT_EQ(Tool({"gio", "mime", GzeMimeType}).find("fetchback.desktop"), std::string::npos);
    EXPECT_EQ(Tool({"gio", "info", "-a", "standard::content-type", Dir / "letter.odt.gze"})
                  .find(GzeMimeType),
              std::string::npos);
}

TEST(MimeAppsList, EditsKeepWhatIsNotOurs) {
    struct Case {
        const char* Before;
        bool Add;
        const char* After;
    };
    const std::string ours =
        std::string(GzeMimeType) + "=fetchback.desktop;\n" + EncMimeType + "=fetchback.desktop;\n";
    const Case cases[] = {
        // Nothing yet: both groups appear with our three types.
        {"", true, "[Default Applications]\napplication/gzip=fetchback.desktop;\n"},
        // A comment and another group stay where they are.
        {"# mine\n[Added Associations]\nimage/png=viewer.desktop;\n", false,
         "# mine\n[Added Associations]\nimage/png=viewer.desktop;\n"},
        // Only our entry goes from a shared list; a list of ours alone goes entirely.
        {"[Default Applications]\napplication/gzip=fetchback.desktop;zz.desktop;\n"
         "application/x-stowline-enc=fetchback.desktop;\n",
         false, "[Default Applications]\napplication/gzip=zz.desktop;\n"},
    };
    for (const Case& c : cases) {
        const std::string after = EditMimeAppsList(c.Before, c.Add);
        EXPECT_NE(after.find(c.After), std::string::npos) << c.Before << "\n->\n" << after;
        if (c.Add) {
            EXPECT_NE(after.find(ours), std::string::npos) << after;
            EXPECT_NE(after.find("[Added Associations]\napplication/gzip=fetchback.desktop;"),
                      std::string::npos)
                << after;
            EXPECT_EQ(EditMimeAppsList(after, true), after);
            EXPECT_EQ(EditMimeAppsList(after, false).find("fetchback"), std::string::npos);
        }
    }
}

TEST_F(Associations, EveryFailedWriteIsReported) {
    TAssociations associations(Xdg, Program);
    sl::SetAtomicWriteFault([](std::string_view step, const std::string& path) {
        return step == "rename" && path.find("fetchback.desktop") != std::string::npos ? EACCES : 0;
    });
    const std::vector<std::string> errors = associations.Register();
    sl::SetAtomicWriteFault({});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("fetchback.desktop"), std::string::npos) << errors[0];
    // The others were still written.
    EXPECT_TRUE(std::filesystem::exists(associations.PackageFile()));
    EXPECT_TRUE(std::filesystem::exists(Xdg.ConfigHome + "/mimeapps.list"));
}

} // namespace
} // namespace fetchback
