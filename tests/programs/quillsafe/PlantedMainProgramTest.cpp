// Quillsafe started from a folder that every account may write, with a ./Stowline
// planted there by another account: it runs the registered main program, never the
// planted one, and without a registered one it fails and says where it looked.
#include "TbTestSupport.h"

#include <gtest/gtest.h>

TEST(QuillsafePlantedMainProgram, OnlyTheRegisteredMainProgramRuns) {
    sltest::TPlantedFolder planted;
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "none registered");
        tbtest::TTbSetup s;
        const std::string registry = s.Dir / (registered ? "registry" : "noreg");
        const sltest::TRunResult r = sltest::Run(
            {std::string(BIN_DIR) + "/quillsafe", "default-release", "/force",
             "/taskdir:" + s.Jobs},
            {"STANDIN_RECORD=" + s.Record, "STOWLINE_REGISTRY_DIR=" + registry}, planted.Path());
        EXPECT_FALSE(planted.PlantRan()) << r.Output;
        EXPECT_EQ(s.MainProgramRan(), registered) << r.Output;
        if (registered) {
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        } else {
            EXPECT_NE(r.ExitCode, 0) << r.Output;
            for (const std::string& part :
                 {std::string("\"Stowline\" not found on this system!"), registry + "/machine.ini",
                  std::string(BIN_DIR) + "/Stowline"})
                EXPECT_NE(r.Output.find(part), std::string::npos) << part << "\n" << r.Output;
        }
    }
}
