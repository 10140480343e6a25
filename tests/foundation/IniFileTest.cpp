// The settings file: what it writes on disk, what it reads back from files that other
// programs and older versions wrote, and that a failed save never costs the old file.

#include "foundation/AtomicFile.h"
#include "foundation/CharsetUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/IniFileUtils.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sl;
using sltest::FaultGuard;
using sltest::ReadFile;
using sltest::TempDir;
using sltest::WriteFile;

// The writing object lives in an inner block because its destructor does the saving: there is no
// Save call, so the bytes on disk can only be checked after the closing brace. The test then looks
// at the same file three ways: raw bytes, iconv, and a new object opened for reading.
TEST(UnicodeIniFile, WritesUtf16LeWithMarkAndCrLf) {
    TempDir dir;
    const std::string name = dir / "Fetchback.ini";
    {
        TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite);
        ini.WriteString("Config", "Target", "/home/ü/x");
        ini.WriteInteger("Config", "Count", -3);
        ini.WriteBool("Config", "Flag", true);
        ini.WriteProgramInfo("Program", "Fetchback");
    }
    const std::string bytes = ReadFile(name);
    ASSERT_GE(bytes.size(), 2u);
    // U+FEFF with its low byte first, the mark of little-endian UTF-16.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");

    // What iconv shows, as an outside check of the encoding.
    const auto r = sltest::Run({"iconv", "-f", "UTF-16LE", "-t", "UTF-8", name});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // With UTF-16LE named explicitly, iconv treats the mark as an ordinary character, so it comes
    // out in UTF-8 as EF BB BF at the front. [Unicode] has to come before [Config] even though
    // WriteProgramInfo is the last call, and a blank line closes each section.
    EXPECT_EQ(r.Output, "\xEF\xBB\xBF[Unicode]\r\nEncoding=UTF-16LE\r\nProgram=Fetchback\r\n\r\n"
                        "[Config]\r\nTarget=/home/ü/x\r\nCount=-3\r\nFlag=1\r\n\r\n");

    TUnicodeIniFile back(name, TUnicodeIniFile::ForRead);
    // Section and key are asked for in a different case than they were written in.
    EXPECT_EQ(back.ReadString("config", "TARGET", ""), "/home/ü/x");
    EXPECT_EQ(back.ReadInteger("Config", "Count", 0), -3);
    EXPECT_TRUE(back.ReadBool("Config", "Flag", false));
}

TEST(UnicodeIniFile, ReadsEveryEncodingAndConvertsOnWrite) {
    TempDir dir;
    // One text with the awkward cases together: line ends as CR LF, LF and a lone CR, a comment, a
    // key before the first section, blanks around a key and its value, a value with its own equals
    // sign, and a line with none.
    const std::string text =
        "; comment\r\nstray=before any section\n[Main]\nName = Größe \nPath=/a=b\r\n"
        "[Other]\rKey=1\r\nbare line\n";
    const std::string u8 = text;
    struct {
        const char* label;
        std::string bytes;
    } files[] = {
        {"utf8", u8},
        {"utf8bom", "\xEF\xBB\xBF" + u8},
        {"utf16le", EncodeUtf16LE(u8, true)},
        {"utf16be",
         [&] {
             // Big-endian bytes are made by swapping each pair of the little-endian text. The mark
             // is swapped along with the rest, so FF FE turns into FE FF, and the bound i + 1
             // keeps the swap inside the string.
             std::string le = EncodeUtf16LE(u8, true);
             for (size_t i = 0; i + 1 < le.size(); i += 2)
                 std::swap(le[i], le[i + 1]);
             return le;
         }()},
        {"cp1252", *Utf8ToCp1252(u8)},
    };
    for (const auto& f : files) {
        const std::string name = dir / f.label;
        WriteFile(name, f.bytes);
        {
            TUnicodeIniFile ini(name, TUnicodeIniFile::ForRead);
            // The line reads "Name = Größe " with blanks on both sides of the sign and at the end;
            // neither key nor value may keep them.
            EXPECT_EQ(ini.ReadString("Main", "Name", "?"), "Größe") << f.label;
            // The split is at the first equals sign: "Path=/a=b" gives the key Path and the value
            // "/a=b".
            EXPECT_EQ(ini.ReadString("Main", "Path", "?"), "/a=b") << f.label;
            EXPECT_EQ(ini.ReadInteger("Other", "Key", 0), 1) << f.label;
            EXPECT_FALSE(ini.ValueExists("Main", "stray")) << f.label;
            // No [Unicode] section shows up here: the encoding record is added on opening for
            // writing, not on reading.
            EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "Other"})) << f.label;
        }
        EXPECT_EQ(ReadFile(name), f.bytes)
            << f.label << ": a file opened for reading is never written";

        // Opening for writing converts, keeping every section and key.
        { TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite); }
        // The object above changes nothing and dies at once, yet the file is rewritten. The
        // comment and the stray key are gone, "bare line" stays although it has no equals sign,
        // and the missing [Unicode] section goes to the end because the other sections keep their
        // places.
        EXPECT_EQ(DecodeText(ReadFile(name)),
                  "[Main]\r\nName=Größe\r\nPath=/a=b\r\n\r\n[Other]\r\nKey=1\r\nbare line\r\n\r\n"
                  "[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n")
            << f.label;
    }
}

TEST(UnicodeIniFile, ClearEntriesLeavesOnlyTheEncoding) {
    TempDir dir;
    const std::string name = dir / "x.ini";
    // Program stands in the [Unicode] section itself, so the clearing has to empty that section
    // too and not merely spare it.
    WriteFile(name, "[A]\nk=v\n[Unicode]\nEncoding=UTF-16LE\nProgram=X\n");
    { TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite, true); }
    EXPECT_EQ(DecodeText(ReadFile(name)), "[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n");
}

TEST(UnicodeIniFile, NumbersSectionsAndKeys) {
    TempDir dir;
    // Declared after dir and therefore destroyed before it: the destructor's save still finds the
    // folder, without which it would raise EWriteError.
    TUnicodeIniFile ini(dir / "n.ini", TUnicodeIniFile::ForWrite);
    // The default -7 is the value of none of these texts, so a rejected text can be told from a
    // parsed one. Both 0x and $ mark hexadecimal ("$10" is 16), a bare "0x" has no digits and
    // gives the default, and so does a number with letters after it.
    const std::pair<const char*, int64_t> reads[] = {
        {"0x1F", 31},
        {"0x", -7},
        {"$10", 16},
        {"-12", -12},
        {"", -7},
        {"12abc", -7},
        {"9223372036854775807", INT64_MAX},
        {" 42 ", 42},
    };
    for (const auto& [text, value] : reads) {
        ini.WriteString("N", "v", text);
        EXPECT_EQ(ini.ReadInt64("N", "v", -7), value) << text;
    }
    // The lowest 64-bit value has no positive counterpart, so code that formatted it by negating
    // first would overflow.
    ini.WriteInt64("N", "big", INT64_MIN);
    EXPECT_EQ(ini.ReadString("N", "big", ""), "-9223372036854775808");
    // This is 2 to the power of 32. Cut down to 32 bits it would read as 0, so the expected
    // default 5 shows that the range is checked.
    ini.WriteString("N", "huge", "4294967296");
    EXPECT_EQ(ini.ReadInteger("N", "huge", 5), 5) << "outside the 32-bit range";

    ini.WriteString("S", "a", "1");
    ini.WriteString("S", "b", "2");
    ini.WriteString("T", "c", "3");
    // Erasing the values leaves the section itself in place, unlike EraseSection below; a section
    // that does not exist is accepted without an error.
    ini.EraseSectionValues("S");
    ini.EraseSectionValues("missing");
    EXPECT_TRUE(ini.SectionExists("S"));
    EXPECT_TRUE(ini.ReadSection("S").empty());
    ini.DeleteKey("T", "C");
    EXPECT_FALSE(ini.ValueExists("T", "c"));
    ini.EraseSection("t");
    EXPECT_FALSE(ini.SectionExists("T"));
    // An empty section is still written out, as its header and the blank line that closes it.
    EXPECT_EQ(ini.GetText().find("[S]\r\n\r\n") != std::string::npos, true);
}

TEST(UnicodeIniFile, LineBreaksInValuesMakeNoNewKeys) {
    TempDir dir;
    const std::string name = dir / "b.ini";
    {
        TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite);
        // The value carries the three kinds of line break. Written as they are, they would turn
        // into a key Injected and a section [Evil] on the next load.
        ini.WriteString("M", "Text", "line one\r\nInjected=1\n[Evil]\rx=2");
    }
    TUnicodeIniFile back(name, TUnicodeIniFile::ForRead);
    // Each break becomes one blank, and CR LF counts as a single break. The equals signs in the
    // value do no harm, as the line is split at the first one.
    EXPECT_EQ(back.ReadString("M", "Text", ""), "line one Injected=1 [Evil] x=2");
    EXPECT_EQ(back.ReadSection("M"), std::vector<std::string>{"Text"});
    EXPECT_FALSE(back.SectionExists("Evil"));
}

TEST(UnicodeIniFile, FailedSaveKeepsTheOldFile) {
    TempDir dir;
    const std::string name = dir / "keep.ini";
    {
        TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite);
        ini.WriteString("A", "k", "old");
    }
    const std::string before = ReadFile(name);
    for (const char* step : {"create", "write", "sync", "rename"}) {
        // The hook is asked at each step of the atomic write: the errno value it returns makes
        // that step fail, and 0 lets it go on. The guard is declared before ini, so it outlives
        // the object.
        FaultGuard guard(
            [&](std::string_view s, const std::string&) { return s == step ? ENOSPC : 0; });
        TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite);
        ini.WriteString("A", "k", "new");
        try {
            ini.Save();
            ADD_FAILURE() << "no error at " << step;
        } catch (const EWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Error writing to \"" + name + "\"") << step;
        }
        EXPECT_EQ(ReadFile(name), before) << "the failed save at " << step << " kept the old file";
        // Once the fault is gone the same object saves; its destructor has nothing left.
        SetAtomicWriteFault([&](std::string_view, const std::string&) { return 0; });
        // This works only if the failed save kept the change marked as unsaved; otherwise the
        // second Save would have nothing to write and "old" would stay in the file.
        ini.Save();
        EXPECT_EQ(TMemIniFile(name).ReadString("A", "k", ""), "new");
        // back to the old content for the next step
        WriteFile(name, before);
    }
    // No temporary file stays behind.
    int entries = 0;
    for (auto it = std::filesystem::directory_iterator(dir.Path()); it != decltype(it)(); ++it)
        ++entries;
    // The one entry is keep.ini, after four failed and four successful saves.
    EXPECT_EQ(entries, 1);
}

TEST(UnicodeIniFile, DestructorReportsAFailedWrite) {
    TempDir dir;
    const std::string name = dir / "missing-folder/x.ini";
    // A destructor is noexcept by default, so this one has to be declared as able to throw, or the
    // missing folder would end the program instead of raising EWriteError.
    EXPECT_THROW({ TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite); }, EWriteError);
    // While another exception unwinds, the failure does not end the program.
    EXPECT_THROW(
        {
            TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite);
            throw std::runtime_error("first");
        },
        std::runtime_error);
}

// A settings file whose write permission is off (also behind a link) is not replaced:
// the save raises EWriteError and the file keeps its text and mode.
TEST(UnicodeIniFile, WriteProtectedFileIsKept) {
    TempDir dir;
    const std::string name = dir / "locked.ini";
    WriteFile(name, "[A]\nk=old\n");
    // Replacing a file by a rename needs write permission on the folder, not on the file, so mode
    // 0444 alone would not stop a save. The refusal has to come from a check of the file's own
    // mode.
    ASSERT_EQ(chmod(name.c_str(), 0444), 0);
    ASSERT_EQ(symlink("locked.ini", (dir / "link.ini").c_str()), 0);
    for (const std::string& path : {name, dir / "link.ini"}) {
        SCOPED_TRACE(path);
        // Opened for reading, so UpdateFile is the single attempt to save. With ForWrite the
        // destructor would try again and raise outside the EXPECT_THROW.
        TUnicodeIniFile ini(path, TUnicodeIniFile::ForRead);
        ini.WriteString("A", "k", "new");
        EXPECT_THROW(ini.UpdateFile(), EWriteError);
        EXPECT_EQ(ReadFile(name), "[A]\nk=old\n");
        struct stat st {};
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
    }
    // A temporary file left by a refused save would appear here as a third name.
    EXPECT_EQ(sltest::FolderEntries(dir.Path()),
              (std::vector<std::string>{"link.ini", "locked.ini"}));
}

TEST(UnicodeIniFile, SaveKeepsModeAndWritesThroughLinks) {
    TempDir dir;
    const std::string real = dir / "real.ini";
    const std::string link = dir / "link.ini";
    WriteFile(real, "[A]\nk=1\n");
    // 0640 differs from both the 0644 a new file gets under umask 022 and the 0600 of a file with
    // a password, so a mode that was not carried over is noticed.
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
    {
        TUnicodeIniFile ini(link, TUnicodeIniFile::ForWrite);
        ini.WriteString("A", "k", "2");
    }
    struct stat st {};
    // lstat looks at the link itself, while stat below follows it. A save that renamed its new
    // file onto the link's name would turn the link into a plain file and leave real.ini
    // unchanged.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(TMemIniFile(real).ReadString("A", "k", ""), "2");
}

TEST(UnicodeIniFile, ReadIniBool) {
    TempDir dir;
    const std::string cfg = dir / "Stowline.cfg";
    WriteFile(cfg, "[Config]\r\nDarkMode=1\r\n[Language]\r\nLangID=de\r\n");
    EXPECT_TRUE(ReadIniBool(cfg, "Config", "DarkMode", false));
    EXPECT_FALSE(ReadIniBool(cfg, "Config", "Other", false));
    // The default is true here, so a missing file has to hand back the caller's default and not
    // simply false.
    EXPECT_TRUE(ReadIniBool(dir / "none.cfg", "Config", "DarkMode", true));
}

// A stored password can be decoded by anyone who has the suite: a file that holds one is
// the owner's alone, whatever the umask, the old file's mode or the kind of settings file.
TEST(UnicodeIniFile, FileWithAStoredPasswordIsTheOwnersAlone) {
    TempDir dir;
    // The umask belongs to the whole process. It is fixed at 022 so that a new file's default
    // comes out as 0644, and TRestore puts the old one back on each way out, also when an ASSERT
    // returns early.
    const mode_t oldMask = umask(022);
    struct TRestore {
        mode_t Mask;
        ~TRestore() { umask(Mask); }
    } restore{oldMask};
    // Masks with 07777 so that set-id and sticky bits would count as a difference too. A lambda
    // that returns a value cannot use ASSERT, hence EXPECT.
    const auto mode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    struct TCase {
        const char* Name;
        mode_t Before; // 0: no file yet
        const char* Password;
        mode_t After;
    } cases[] = {
        {"new.ini", 0, "s3cret", 0600},
        {"shared.ini", 0644, "s3cret", 0600},
        {"open.ini", 0666, "s3cret", 0600},
        // No password: the file keeps its bits, a new one gets the default.
        {"plain.ini", 0644, "", 0644},
        {"plainnew.ini", 0, "", 0644},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = dir / c.Name;
        if (c.Before != 0) {
            WriteFile(name, "[Mail]\r\nSMTP=mail.example.org\r\n");
            // The mode is set by chmod because the umask would trim it at creation: 0666 would
            // become 0644.
            ASSERT_EQ(chmod(name.c_str(), c.Before), 0);
        }
        {
            TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite);
            ini.WriteStoredPassword("Mail", "Password", c.Password);
            // Storing an empty password does not make the file a secret one, which is why the
            // plain rows keep or get 0644.
            EXPECT_EQ(ini.HoldsSecret(), *c.Password != '\0');
        }
        EXPECT_EQ(mode(name), c.After);
        EXPECT_EQ(
            TUnicodeIniFile(name, TUnicodeIniFile::ForRead).ReadStoredPassword("Mail", "Password"),
            c.Password);
    }
    // The plain settings file (the registry's kind) and a save in the middle of the work.
    const std::string plain = dir / "plain-utf8.ini";
    WriteFile(plain, "[A]\nk=1\n");
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
    TMemIniFile ini(plain);
    ini.WriteStoredPassword("A", "Pwd", "x");
    // Saved while the object is still alive, so the mode is checked without the destructor's help.
    ini.UpdateFile();
    EXPECT_EQ(mode(plain), 0600u);
    EXPECT_EQ(TMemIniFile(plain).ReadStoredPassword("A", "Pwd"), "x");
}
