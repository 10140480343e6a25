/*
 * Exercises a registry whose roots are ini files in the folder STOWLINE_REGISTRY_DIR names,
 * pointed at a temporary folder in each test. Values written through one TRegistry are read back
 * through another on the same root, then deleted, and the file's bytes are compared at the end.
 * The opener that reads the files is shared state: a test that removes it has to install it again
 * before further reads.
 */
#include "platform/Registry.h"
#include "foundation/IniFileUtils.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace sl;

TEST(Registry, ValuesKeysAndRoots) {
    UseIniFilesForRegistry();
    sltest::TempDir dir;
    setenv("STOWLINE_REGISTRY_DIR", (dir / "reg").c_str(), 1);
    EXPECT_EQ(TRegistry::RootFile(TRegRoot::rrCurrentUser), dir / "reg/user.ini");

    TRegistry user(TRegRoot::rrCurrentUser);
    EXPECT_FALSE(user.ReadString("Software\\Stowline6", "IniPath"));
    user.WriteString("Software\\Stowline6", "IniPath", "/home/u/sl settings/");
    user.WriteInteger("Software\\Stowline6\\Sub", "Count", -2);
    user.WriteString("Software\\Stowline6\\Sub\\Deeper", "", "default value");

    TRegistry again(TRegRoot::rrCurrentUser);
    // Key and value names match regardless of case, and a trailing backslash on the key is
    // ignored.
    EXPECT_EQ(again.ReadString("software\\stowline6\\", "iniPATH"), "/home/u/sl settings/");
    EXPECT_EQ(again.ReadInteger("Software\\Stowline6\\Sub", "Count"), -2);
    EXPECT_EQ(again.ReadString("Software\\Stowline6\\Sub\\Deeper", ""), "default value");
    // Only direct children are listed, so Deeper, which lies below Sub, is missing.
    EXPECT_EQ(again.GetKeyNames("Software\\Stowline6"), std::vector<std::string>{"Sub"});
    EXPECT_EQ(again.GetValueNames("Software\\Stowline6\\Sub\\Deeper"),
              std::vector<std::string>{""});
    EXPECT_FALSE(TRegistry(TRegRoot::rrLocalMachine).KeyExists("Software\\Stowline6"));

    EXPECT_TRUE(again.DeleteKey("Software\\Stowline6\\Sub"));
    // Deleting Sub takes its subkeys with it, while the parent key stays.
    EXPECT_FALSE(again.KeyExists("Software\\Stowline6\\Sub\\Deeper"));
    EXPECT_TRUE(again.KeyExists("Software\\Stowline6"));
    EXPECT_TRUE(again.DeleteValue("Software\\Stowline6", "IniPath"));
    EXPECT_FALSE(again.DeleteValue("Software\\Stowline6", "IniPath"));
    // The store is an ordinary UTF-8 settings file.
    EXPECT_EQ(sltest::ReadFile(dir / "reg/user.ini"), "[Software\\Stowline6]\r\n\r\n");
}

// Without a reader handed in, the registry says so instead of passing for empty.
TEST(Registry, WithoutReaderRaises) {
    sltest::TempDir dir;
    setenv("STOWLINE_REGISTRY_DIR", (dir / "reg").c_str(), 1);
    UseIniFilesForRegistry();
    TRegistry(TRegRoot::rrCurrentUser).WriteString("Software\\Stowline6", "IniPath", "/x/");
    // With no opener a read must raise ENOSYS, though the value was just written.
    SetRegistryFileOpener(nullptr);
    try {
        (void)TRegistry(TRegRoot::rrCurrentUser).ReadString("Software\\Stowline6", "IniPath");
        ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOSYS);
    }
    UseIniFilesForRegistry();
    EXPECT_EQ(TRegistry(TRegRoot::rrCurrentUser).ReadString("Software\\Stowline6", "IniPath"),
              "/x/");
    unsetenv("STOWLINE_REGISTRY_DIR");
}
