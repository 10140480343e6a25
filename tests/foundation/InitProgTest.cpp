// Start-up of a program: where its configuration and settings live, which language it
// speaks, where the main program is, and how settings of another folder or the previous
// version are taken over. Every case runs with its own home, application-data and
// registry folders.

#include "foundation/InitProg.h"
#include "foundation/CharsetUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/LangUtils.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace sl;
using sltest::ReadFile;
using sltest::WriteFile;

namespace {

// SetUp records these variables and TearDown puts them back. A variable that SetUp changes has to
// stand in this list, or the test's value stays behind for the tests that run later in the same
// process.
const char* const kEnvironment[] = {"HOME",     "XDG_CONFIG_HOME", "STOWLINE_REGISTRY_DIR",
                                    "LANGUAGE", "LC_ALL",          "LC_MESSAGES",
                                    "LANG",     "SLTEST_DIR"};

// A file written by Python in the given encoding ("utf-16" puts a byte-order mark first).
void WriteEncoded(const std::string& path, const std::string& text, const std::string& encoding) {
    // Creates the folders above the file as well, with ordinary permissions; StartUpTable has to
    // allow for that when it checks the mode of the settings folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (encoding == "utf-8") {
        WriteFile(path, text);
        return;
    }
    // The encoding name goes straight to Python's open, and newline='' keeps it from translating
    // line ends, so "\r\n" in the text reaches the file as it is.
    const auto r = sltest::Run({"python3", "-c",
                                "import sys; open(sys.argv[1], 'w', encoding=sys.argv[2], "
                                "newline='').write(sys.argv[3])",
                                path, encoding, text});
    // ASSERT returns from this function only; the calling test runs on, already marked as failed.
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

// The code under test keeps its results in globals (CfgName, LangCode, SettingsDir, MainIniName)
// and reads its surroundings from the environment, the current folder and PrgPath. SetUp points
// these into Dir and clears what an earlier test left; TearDown puts back what the rest of the
// process relies on. Each test gets its own fixture object and so its own Dir.
class InitProg : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kEnvironment) {
            const char* value = std::getenv(name);
            // Copied, because the pointer from getenv may no longer hold once setenv changes the
            // variable. nullopt keeps "not set" apart from "set to nothing", which TearDown needs
            // in order to choose between setenv and unsetenv.
            FSavedEnv[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        FSavedPrgPath = PrgPath;
        FSavedPrgName = PrgName;
        FSavedDir = std::filesystem::current_path();

        setenv("HOME", (Dir / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
        setenv("STOWLINE_REGISTRY_DIR", (Dir / "reg").c_str(), 1);
        // These three take precedence over LANG when the message language is chosen, so they must
        // be gone for LANG to decide.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            unsetenv(name);
        setenv("LANG", "C.UTF-8", 1);
        std::filesystem::create_directories(Dir / "prog");
        std::filesystem::create_directories(Dir / "work");
        // The current folder differs from the program folder, so a result built from a relative
        // path shows which of the two it was resolved against.
        std::filesystem::current_path(Dir / "work");
        // Ends with a slash, because file names are appended to it directly: "prog/" gives
        // "prog/Fetchback.ini".
        PrgPath = Dir / "prog/";
        PrgName = "Fetchback";
        CfgName.clear();
        LangCode.clear();
        SettingsDir.clear();
        MainIniName.clear();
        // Options set by one test would otherwise still be in force in the next.
        SetProgramArguments({});
        SetCatalogueRoots({TEST_LOCALE_DIR});
    }

    void TearDown() override {
        // Comes before Dir is destroyed, so that the process does not stand in a folder that is
        // about to be deleted.
        std::filesystem::current_path(FSavedDir);
        for (const auto& [name, value] : FSavedEnv) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        PrgPath = FSavedPrgPath;
        PrgName = FSavedPrgName;
        // The language in use is also state of the process; without this, a test that ended in
        // German would leave its translations to the next.
        UseLanguage("");
    }

    // "{tmp}" in a text stands for the test's folder.
    std::string Expand(std::string text) const {
        // The search starts from the front after each replacement, so it ends only because the
        // folder's path does not contain "{tmp}" itself. The 5 is the length of that mark.
        for (size_t pos; (pos = text.find("{tmp}")) != std::string::npos;)
            text.replace(pos, 5, Dir.Path());
        return text;
    }

    sltest::TempDir Dir;

private:
    std::map<std::string, std::optional<std::string>> FSavedEnv;
    std::string FSavedPrgPath;
    std::string FSavedPrgName;
    std::filesystem::path FSavedDir;
};

} // namespace

// The configuration file, language and settings folder a program ends up with.
TEST_F(InitProg, StartUpTable) {
    struct TFile {
        const char* path;
        const char* text;
        const char* encoding;
    };
    struct {
        const char* label;
        // Options may start with a slash or a dash, in either case ("/LANG:"), and may be
        // shortened ("-port"). "--" ends them: in the row with "/lang:sv" before it, the later
        // /portable, /ini and /lang have no effect.
        std::vector<std::string> args;
        // "C" names no language, so a row with "C" and neither a usable /lang nor a LangID ends in
        // "en". The Hebrew row ends there too, although LANG names a language.
        const char* lang;    // LANG
        const char* iniPath; // registry value IniPath, nullptr for none
        std::vector<TFile> files;
        // An /ini path normally gives just the folder: "/ini:{tmp}/abs/my.ini" leads to
        // abs/Stowline.cfg. A bare name without a folder, as in "/ini:50%.ini", leaves the default
        // in place. Together with /portable the name counts as well and the path starts at the
        // program folder: "/ini:sub/my.ini" becomes prog/sub/my.cfg.
        const char* cfgName;
        // Names shrink to their first two letters in lower case, whether they come from the option
        // or from LangID: "german" gives "ge", "italiano" gives "it". An option with a text beats
        // LangID (DE over it), while an empty "/lang:" leaves the choice to LangID.
        const char* langCode;
        // Moved only by the registry value IniPath; the /ini and /portable rows change the
        // configuration file and keep this folder at its default. A relative IniPath starts at the
        // application-data folder, and the result ends with a slash even where the value has none.
        const char* settingsDir;
    } cases[] = {
        {"no options",
         {},
         "fr_FR.UTF-8",
         nullptr,
         {},
         "{tmp}/config/Stowline6/Stowline.cfg",
         "fr",
         "{tmp}/config/Stowline6/"},
        {"lang with a name",
         {"/lang:german"},
         "C",
         nullptr,
         {},
         "{tmp}/config/Stowline6/Stowline.cfg",
         "ge",
         "{tmp}/config/Stowline6/"},
        {"lang wins over LangID",
         {"/lang:DE"},
         "C",
         nullptr,
         {{"{tmp}/config/Stowline6/Stowline.cfg", "[Language]\r\nLangID=it\r\n", "utf-8"}},
         "{tmp}/config/Stowline6/Stowline.cfg",
         "de",
         "{tmp}/config/Stowline6/"},
        {"empty lang, LangID of a UTF-16 file",
         {"/lang:"},
         "C",
         nullptr,
         {{"{tmp}/config/Stowline6/Stowline.cfg", "[Language]\r\nLangID=de\r\n", "utf-16"}},
         "{tmp}/config/Stowline6/Stowline.cfg",
         "de",
         "{tmp}/config/Stowline6/"},
        {"empty lang, LangID of a UTF-8 file with a mark",
         {"-lang:"},
         "C",
         nullptr,
         {{"{tmp}/config/Stowline6/Stowline.cfg",
           "[Config]\nDarkMode=1\n[Language]\nLangID=italiano\n", "utf-8-sig"}},
         "{tmp}/config/Stowline6/Stowline.cfg",
         "it",
         "{tmp}/config/Stowline6/"},
        {"empty lang, LangID of a Windows-1252 file",
         {"/LANG:"},
         "C",
         nullptr,
         {{"{tmp}/config/Stowline6/Stowline.cfg",
           "[Config]\r\nName=Café\r\n[Language]\r\nLangID=Fr\r\n", "cp1252"}},
         "{tmp}/config/Stowline6/Stowline.cfg",
         "fr",
         "{tmp}/config/Stowline6/"},
        {"ini with an environment variable",
         {"-ini:%sltest_dir%/Other/"},
         "C",
         nullptr,
         {{"{tmp}/Other/Stowline.cfg", "[Language]\nLangID=nl\n", "utf-8"}},
         "{tmp}/Other/Stowline.cfg",
         "nl",
         "{tmp}/config/Stowline6/"},
        {"ini with an absolute file",
         {"/ini:{tmp}/abs/my.ini"},
         "C",
         nullptr,
         {},
         "{tmp}/abs/Stowline.cfg",
         "en",
         "{tmp}/config/Stowline6/"},
        {"ini with a single percent sign",
         {"/ini:50%.ini"},
         "C",
         nullptr,
         {},
         "{tmp}/config/Stowline6/Stowline.cfg",
         "en",
         "{tmp}/config/Stowline6/"},
        {"ini with a relative file",
         {"/ini:sub/my.ini"},
         "C",
         nullptr,
         {},
         "{tmp}/work/sub/Stowline.cfg",
         "en",
         "{tmp}/config/Stowline6/"},
        {"portable",
         {"/portable"},
         "C",
         nullptr,
         {{"{tmp}/prog/Stowline.cfg", "[Language]\nLangID=sv\n", "utf-8"}},
         "{tmp}/prog/Stowline.cfg",
         "sv",
         "{tmp}/config/Stowline6/"},
        {"portable abbreviated with ini of a relative name",
         {"-port", "/ini:sub/my.ini"},
         "C",
         nullptr,
         {},
         "{tmp}/prog/sub/my.cfg",
         "en",
         "{tmp}/config/Stowline6/"},
        {"ini of a bare name with portable",
         {"/ini:my.ini", "/portable"},
         "C",
         nullptr,
         {},
         "{tmp}/prog/my.cfg",
         "en",
         "{tmp}/config/Stowline6/"},
        {"words after the end of the options are none",
         {"/lang:sv", "--", "/portable", "/ini:{tmp}/elsewhere/x.ini", "/lang:pl"},
         "C",
         nullptr,
         {},
         "{tmp}/config/Stowline6/Stowline.cfg",
         "sv",
         "{tmp}/config/Stowline6/"},
        {"positional paths are no options",
         {"/home/u/x.gz", "/tmp"},
         "C",
         nullptr,
         {},
         "{tmp}/config/Stowline6/Stowline.cfg",
         "en",
         "{tmp}/config/Stowline6/"},
        {"IniPath absolute",
         {},
         "C",
         "{tmp}/moved",
         {{"{tmp}/moved/Stowline.cfg", "[Language]\nLangID=pl\n", "utf-8"}},
         "{tmp}/moved/Stowline.cfg",
         "pl",
         "{tmp}/moved/"},
        {"IniPath relative lies below the application data",
         {},
         "C",
         "Elsewhere/sub",
         {},
         "{tmp}/config/Elsewhere/sub/Stowline.cfg",
         "en",
         "{tmp}/config/Elsewhere/sub/"},
        {"Hebrew",
         {},
         "he_IL.UTF-8",
         nullptr,
         {},
         "{tmp}/config/Stowline6/Stowline.cfg",
         "en",
         "{tmp}/config/Stowline6/"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Files and registry values of the previous row would otherwise decide this one: a
        // leftover IniPath would move the folder, a leftover LangID the language. The program
        // folder is made again at once because PrgPath still points to it.
        std::filesystem::remove_all(Dir / "config");
        std::filesystem::remove_all(Dir / "reg");
        std::filesystem::remove_all(Dir / "prog");
        std::filesystem::create_directories(Dir / "prog");
        setenv("LANG", c.lang, 1);
        // Used by the row with "%sltest_dir%", which spells the name in lower case and so also
        // tests the lookup regardless of case.
        setenv("SLTEST_DIR", Dir.Path().c_str(), 1);
        if (c.iniPath)
            TRegistry(TRegRoot::rrCurrentUser)
                .WriteString("Software\\Stowline6", "IniPath", Expand(c.iniPath));
        std::map<std::string, std::string> written;
        for (const auto& f : c.files) {
            WriteEncoded(Expand(f.path), f.text, f.encoding);
            // The bytes as they lie on disk, not the text of the row, since the encodings differ.
            written[Expand(f.path)] = ReadFile(Expand(f.path));
        }
        // Has to be found out before the calls below, which create the folder. Where a row has put
        // its configuration file there, the folder already exists with ordinary permissions, and
        // the check for 0700 would not apply.
        const bool folderExisted = std::filesystem::exists(Expand(c.settingsDir));
        std::vector<std::string> args;
        for (const auto& a : c.args)
            args.push_back(Expand(a));
        // Must come before InitTranslation, which takes /lang, /ini and /portable from these
        // arguments.
        SetProgramArguments(args);

        EXPECT_EQ(GetIniPath(DefaultSettingsSubDir), Expand(c.settingsDir));
        InitTranslation(GetIniPath(DefaultSettingsSubDir), "Stowline.cfg", {"test"});
        EXPECT_EQ(CfgName, Expand(c.cfgName));
        EXPECT_EQ(LangCode, c.langCode);
        EXPECT_EQ(GetCurrentLanguage(), c.langCode);

        // The return value is the program's own settings file, named after PrgName; the folder and
        // the main program's file come back through the globals SettingsDir and MainIniName.
        EXPECT_EQ(InitSettingsDir(false, true), Expand(c.settingsDir) + "Fetchback.ini");
        EXPECT_EQ(SettingsDir, Expand(c.settingsDir));
        EXPECT_EQ(MainIniName, Expand(c.settingsDir) + "Stowline.ini");
        struct stat st {};
        ASSERT_EQ(stat(SettingsDir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        if (!folderExisted) {
            // A settings folder that the call had to make itself is open to its owner alone.
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }

        // The configuration file is only ever read.
        (void)ReadDarkMode();
        // A byte comparison also notices a rewrite that keeps the content: opening the UTF-8 or
        // Windows-1252 file for writing would convert it to UTF-16.
        for (const auto& [path, bytes] : written)
            EXPECT_EQ(ReadFile(path), bytes) << path;
    }
}

TEST_F(InitProg, ApplicationDataFallsBackToHomeAndProgramFolder) {
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(AppDataDir(), Dir / "home/.config/");
    // An empty file name stands for the program's own, so the result is Fetchback.cfg. The
    // relative folder is placed below the application data.
    InitTranslation(DefaultSettingsSubDir, "", {});
    EXPECT_EQ(CfgName, Dir / "home/.config/Stowline6/Fetchback.cfg");
    EXPECT_EQ(GetSettingsDir("Stowline6/", true), Dir / "home/.config/Stowline6/");
    EXPECT_TRUE(std::filesystem::is_directory(Dir / "home/.config/Stowline6"));

    // The XDG rules ask for an absolute path here, so a relative value is treated as if the
    // variable were not set.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(AppDataDir(), Dir / "home/.config/");
}

TEST_F(InitProg, SettingsFolderThatCannotBeMadeGivesTheDefault) {
    // A plain file sits where a parent folder would have to be, so "plainfile/sub" cannot be
    // created, whatever rights the test runs with.
    WriteFile(Dir / "plainfile", "x");
    TRegistry(TRegRoot::rrCurrentUser)
        .WriteString("Software\\Stowline6", "IniPath", Dir / "plainfile/sub");
    // The failure is not reported to the caller: the default folder is created and used in place
    // of the one the registry names.
    EXPECT_EQ(InitSettingsDir(false, true), Dir / "config/Stowline6/Fetchback.ini");
    EXPECT_EQ(SettingsDir, Dir / "config/Stowline6/");
    EXPECT_TRUE(std::filesystem::is_directory(Dir / "config/Stowline6"));

    // A program on a removable drive keeps its settings beside itself.
    EXPECT_EQ(InitSettingsDir(true, false), Dir / "prog/Fetchback.ini");
    EXPECT_EQ(SettingsDir, Dir / "prog/");
    // The call before had filled this global, so the second call has to empty it rather than leave
    // it alone.
    EXPECT_EQ(MainIniName, "");
}

TEST_F(InitProg, DarkModeFromTheConfigurationFile) {
    // ReadDarkMode goes by the global CfgName, so the test sets it directly and needs no start-up
    // call. A missing file means "off" and raises nothing.
    CfgName = Dir / "none/Stowline.cfg";
    EXPECT_FALSE(ReadDarkMode());
    CfgName = Dir / "Stowline.cfg";
    WriteFile(CfgName, EncodeUtf16LE("[Config]\r\nDarkMode=1\r\n", true));
    EXPECT_TRUE(ReadDarkMode());
    WriteFile(CfgName, EncodeUtf16LE("[Config]\r\nDarkMode=0\r\n", true));
    // Same path as the check before, new content: the answer comes from the file at each call and
    // is not remembered.
    EXPECT_FALSE(ReadDarkMode());
    CfgName = Dir.Path(); // a folder is no configuration file
    EXPECT_FALSE(ReadDarkMode());
}

TEST_F(InitProg, GermanCatalogueWithLangOption) {
    SetProgramArguments({"/lang:de"});
    InitTranslation(DefaultSettingsSubDir, "Stowline.cfg", {"test"});
    EXPECT_EQ(_("Errors during backup"), "Fehler bei der Sicherung");
    // The prefix for drives is translated as well and follows the current language.
    EXPECT_EQ(DrivePrefix(), "Lw?");

    // A second start-up without options has to undo the first: the language falls back to "en"
    // from the LANG that SetUp chose, and the German texts must no longer be used.
    SetProgramArguments({});
    InitTranslation(DefaultSettingsSubDir, "Stowline.cfg", {"test"});
    EXPECT_EQ(LangCode, "en");
    EXPECT_EQ(_("Errors during backup"), "Errors during backup");
    EXPECT_EQ(DrivePrefix(), "Drv?");
}

TEST_F(InitProg, ExpandEnvVars) {
    setenv("SLTEST_A", "/data/a", 1);
    // The value names its own variable, so expanding results again would never come to an end.
    setenv("SLTEST_P", "%SLTEST_P%", 1);
    unsetenv("SLTEST_UNSET");
    // Names are found regardless of case, and an unset variable disappears together with its
    // percent signs. In "%SLTEST_A%%rest" the first two signs form a pair, and the third has no
    // partner and stays.
    const std::pair<const char*, const char*> cases[] = {
        {"%SLTEST_A%/x", "/data/a/x"},
        {"%sltest_a%/x/%SLTEST_A%", "/data/a/x//data/a"},
        {"<%SLTEST_UNSET%>", "<>"},
        {"50%", "50%"},
        {"a%b%SLTEST_A%", "aSLTEST_A%"}, // "%b%" is the name looked up, then "A%" has no partner
        {"%SLTEST_A%%rest", "/data/a%rest"},
        {"%SLTEST_P%!", "%SLTEST_P%!"}, // a value is not expanded again
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ExpandEnvVars(text), expected) << text;
}

TEST_F(InitProg, MainProgramLookupOrder) {
    TRegistry machine(TRegRoot::rrLocalMachine);
    // Whatever stands in the current folder is never taken, alone or beside the others.
    WriteFile(Dir / "work/Stowline", "current folder");
    // The current folder is "work", where the file has just been written, so a lookup by bare name
    // would have found it.
    EXPECT_EQ(GetMainProgram(), "");

    WriteFile(Dir / "prog/Stowline", "program folder");
    EXPECT_EQ(GetMainProgram(), Dir / "prog/Stowline");

    // The registry comes first.
    std::filesystem::create_directories(Dir / "installed");
    WriteFile(Dir / "installed/Stowline", "registry");
    // Written to the machine's part of the registry; program folder and registry now both offer a
    // file, and the registry's wins.
    machine.WriteString("Software\\Stowline6", "Program", Dir / "installed/Stowline");
    EXPECT_EQ(GetMainProgram(), Dir / "installed/Stowline");

    // A relative registry value would name the current folder's file: not taken.
    machine.WriteString("Software\\Stowline6", "Program", "Stowline");
    // "Stowline" would resolve to the file in "work". The value is passed over and the search goes
    // on with the program folder instead of giving up.
    EXPECT_EQ(GetMainProgram(), Dir / "prog/Stowline");
    machine.WriteString("Software\\Stowline6", "Program", Dir / "installed/Stowline");

    // A folder of that name does not count; nor does a program folder that is not absolute.
    std::filesystem::remove(Dir / "prog/Stowline");
    std::filesystem::create_directories(Dir / "prog/Stowline");
    // The registry still names this path, so both places now fail: one has no file, the other has
    // a folder in its place.
    std::filesystem::remove(Dir / "installed/Stowline");
    EXPECT_EQ(GetMainProgram(), "");
    // With an empty program folder the candidate would be plain "Stowline", which is again the
    // file in the current folder.
    PrgPath = "";
    EXPECT_EQ(GetMainProgram(), "");
    PrgPath = Dir / "prog/";

    // A link is followed to its file.
    WriteFile(Dir / "real", "x");
    std::filesystem::create_symlink(Dir / "real", Dir / "installed/Stowline");
    // The link's own path is returned, not that of the file it leads to.
    EXPECT_EQ(GetMainProgram(), Dir / "installed/Stowline");
    std::filesystem::remove(Dir / "real");
    // The link is still there but leads nowhere, so the target has to exist too.
    EXPECT_EQ(GetMainProgram(), "");

    // The message says where it looked.
    const std::string text = MainProgramNotFoundText();
    // Searching backwards from position 0 can only match at the very start, so this tests how the
    // text begins.
    EXPECT_EQ(text.rfind("\"Stowline\" not found on this system!", 0), 0u) << text;
    // A user needs these four to put things right: the registry file, the path tried beside the
    // program, the key and the name of the value.
    for (const std::string& part : {Dir / "reg/machine.ini", Dir / "prog/Stowline",
                                    std::string("Software\\Stowline6"), std::string("Program")})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// A registry file that other accounts may change moves nothing: its IniPath is passed
// over (the default folder is used) and its Program is not found, with the reason.
TEST_F(InitProg, ARegistryOtherAccountsMayChangeIsNotRead) {
    TRegistry(TRegRoot::rrCurrentUser).WriteString("Software\\Stowline6", "IniPath", Dir / "moved");
    WriteFile(Dir / "Stowline", "registry");
    TRegistry(TRegRoot::rrLocalMachine)
        .WriteString("Software\\Stowline6", "Program", Dir / "Stowline");
    // Both values take effect while the folder is private. Without this step, the results after
    // the chmod could also come from values that had not been written properly.
    EXPECT_EQ(GetIniPath(DefaultSettingsSubDir), Dir / "moved/");
    EXPECT_EQ(GetMainProgram(), Dir / "Stowline");

    // Only the folder is opened up, not the files in it: whoever may write to a folder can replace
    // its files, so the folder's mode counts as well.
    ASSERT_EQ(chmod((Dir / "reg").c_str(), 0777), 0);
    EXPECT_EQ(GetIniPath(DefaultSettingsSubDir), Dir / "config/Stowline6/");
    EXPECT_EQ(GetMainProgram(), "");
    const std::string text = MainProgramNotFoundText();
    // The message has to give the cause, with file, folder and mode; a bare "not found" would be
    // misleading, since the registry does hold a value.
    EXPECT_NE(text.find("The registry file " + Dir / "reg/machine.ini" +
                        " is not used: its folder " + Dir / "reg" +
                        " may be changed by other accounts (mode 0777)."),
              std::string::npos)
        << text;
}

TEST_F(InitProg, SettingsFileCopiedFromDefaultFolderOrMigrated) {
    const std::string defaultCopy = Dir / "config/Stowline6/Fetchback.ini";
    const std::string old = Dir / "config/Stowline5/Fetchback.ini";
    // Moves the settings folder away from the default one. Otherwise source and target of the copy
    // would be the same file.
    TRegistry(TRegRoot::rrCurrentUser).WriteString("Software\\Stowline6", "IniPath", Dir / "moved");

    // A file inside the default folder is never copied onto.
    EXPECT_TRUE(CopySettingsFile(defaultCopy));
    EXPECT_FALSE(std::filesystem::exists(defaultCopy));

    // Neither here nor in the default folder: the previous version's file comes over.
    std::filesystem::create_directories(Dir / "config/Stowline5");
    WriteFile(old, "old version");
    // Also creates the folder "moved", which the copy needs as its target.
    std::string name = InitSettingsDir(false, true);
    ASSERT_EQ(name, Dir / "moved/Fetchback.ini");
    // False tells that the default folder has no file to offer; PrepareSettingsFile then brings
    // over the one from Stowline5.
    EXPECT_FALSE(CopySettingsFile(name));
    PrepareSettingsFile(name);
    EXPECT_EQ(ReadFile(name), "old version");

    // An existing file stays as it is.
    std::filesystem::create_directories(Dir / "config/Stowline6");
    WriteFile(defaultCopy, "default folder");
    // Both a default copy and an old version exist now, and neither may replace the user's file.
    PrepareSettingsFile(name);
    EXPECT_EQ(ReadFile(name), "old version");

    // A missing file is copied from the default folder, time stamp kept.
    std::filesystem::remove(name);
    TFileTime stamp{13000000000, 0};
    // Gives the source a known stamp, so the comparison below does not depend on when the test
    // wrote the file.
    ASSERT_EQ(SetFileTimeStamp(defaultCopy, stamp, false), 0);
    EXPECT_TRUE(CopySettingsFile(name));
    EXPECT_EQ(ReadFile(name), "default folder");
    EXPECT_EQ(GetFileTimeStamp(name), stamp);

    // A failed copy is ignored and leaves nothing behind.
    std::filesystem::remove(name);
    {
        // Any result other than 0 makes the step fail; here that is the writing itself, after the
        // new file has been started.
        sltest::FaultGuard fault(
            [](std::string_view step, const std::string&) { return step == "write" ? 28 : 0; });
        EXPECT_TRUE(CopySettingsFile(name));
        PrepareSettingsFile(name);
    }
    EXPECT_FALSE(std::filesystem::exists(name));
    // Counts the entries of the folder: a half-written temporary file would make it 1.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir / "moved"),
                            std::filesystem::directory_iterator()),
              0);
}

TEST_F(InitProg, VersionTextAndTitle) {
    // The number says how many parts to keep. 0 is treated like 1, a version with fewer parts than
    // asked for stays as it is ("6.0" with 3), and an empty version leaves the word alone with its
    // blank.
    const std::tuple<const char*, int, const char*> cases[] = {
        {"6.0.3.12", 3, "Version 6.0.3"}, {"6.0.3.12", 4, "Version 6.0.3.12"},
        {"6.0.3.12", 1, "Version 6"},     {"6.0", 3, "Version 6.0"},
        {"6.0.3", 0, "Version 6"},        {"", 3, "Version "},
    };
    for (const auto& [version, parts, text] : cases)
        EXPECT_EQ(VersionString(version, parts), text) << version << " " << parts;

    // This test program carries the version record the build writes (tests/CMakeLists.txt):
    // the project's version with a fourth part 0.
    const std::string version = PROJECT_VERSION_TEXT;
    const TProgramInfo info = InitProgramInfo("Fetchback", "1.0.0.0", "(c) nobody");
    EXPECT_EQ(ProgramVersion.InternalName, "foundation_tests");
    EXPECT_EQ(ProgramVersion.Copyright, "Stowline");
    EXPECT_EQ(ProgramVersion.Comments, VersionString(version, 3));
    EXPECT_EQ(info.Name, "foundation_tests");
    EXPECT_EQ(info.VersionPart, " (" + VersionString(version, 3) + ")");
    // The title is the name followed by VersionPart, which brings its own leading blank and
    // brackets.
    EXPECT_EQ(info.Title, "foundation_tests (" + VersionString(version, 3) + ")");
    EXPECT_FALSE(info.FileTime.IsZero());

    // With the stored version emptied, GetProgVersion has to fetch it from the program again;
    // falling back to its second argument would give "Version 0.0".
    ProgramVersion.Version.clear();
    EXPECT_EQ(GetProgVersion(2, "0.0.0.0"), VersionString(version, 2));
}

TEST_F(InitProg, DefaultFolders) {
    std::filesystem::create_directories(Dir / "config");
    // The desktop's list of user folders lies in the configuration folder and may refer to $HOME,
    // which has to be replaced by the HOME that SetUp chose.
    WriteFile(Dir / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    std::string appPath, userPath, progPath;
    GetDefaultDirs(appPath, userPath, progPath);
    EXPECT_EQ(appPath, Dir / "config/Stowline6/");
    // The folder Papers does not exist: the path is taken from the list without a look at the
    // disk, and gets a closing slash.
    EXPECT_EQ(userPath, Dir / "home/Papers/");
    EXPECT_EQ(progPath.back(), '/');
    // Asking for the default folders must not create them, unlike InitSettingsDir.
    EXPECT_FALSE(std::filesystem::exists(Dir / "config/Stowline6"));
}

// Catalogues beside the program come first, then those of the installed share folder.
TEST_F(InitProg, CataloguesBesideTheProgramThenInShareFolder) {
    // Compiles a catalogue with a single message, so the text that comes back tells which of the
    // two folders it was read from.
    auto catalogue = [&](const std::string& mo, const char* text) {
        std::filesystem::create_directories(std::filesystem::path(mo).parent_path());
        const std::string po = Dir / "x.po";
        WriteFile(po, std::string("msgid \"Errors during backup\"\nmsgstr \"") + text + "\"\n");
        const auto r = sltest::Run({"msgfmt", "-o", mo, po});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    };
    PrgPath = Dir / "usr/bin/";
    std::filesystem::create_directories(PrgPath);
    // An empty list brings back the default search, which is worked out from PrgPath; SetUp had
    // replaced it with the test catalogues.
    SetCatalogueRoots({});
    EXPECT_EQ(GetCatalogueRoots(),
              (std::vector<std::string>{Dir / "usr/bin/locale",
                                        Dir / "usr/bin/../share/stowline/locale"}));
    catalogue(Dir / "usr/share/stowline/locale/de/LC_MESSAGES/Units.mo", "installiert");
    SetProgramArguments({"/lang:de"});
    // The domain "Units" has to match the file name Units.mo. No catalogue lies beside the program
    // yet, so the one in the share folder is used.
    InitTranslation(DefaultSettingsSubDir, "Stowline.cfg", {"Units"});
    EXPECT_EQ(_("Errors during backup"), "installiert");

    catalogue(Dir / "usr/bin/locale/de/LC_MESSAGES/Units.mo", "beim Programm");
    // Choosing the language again makes the new file count: the folder beside the program comes
    // first in the list and now hides the installed catalogue.
    UseLanguage("de");
    EXPECT_EQ(_("Errors during backup"), "beim Programm");
}
