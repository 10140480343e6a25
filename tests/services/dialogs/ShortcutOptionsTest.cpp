// The desktop shortcut's run options without a window: an existing shortcut's option text
// read into the controls and written back, and the automatic-task list.
#include "services/dialogs/core/ShortcutOptions.h"

#include <gtest/gtest.h>

using namespace sl;

TEST(ShortcutOptions, ReadThenWriteGivesEachOptionOnce) {
    struct Case {
        const char* In;
        const char* Out;
    };
    const Case cases[] = {
        // Options that match the controls come back as they were, in their order.
        {" /prompt:silent /hide /end:shutdown /erractions:5",
         " /prompt:silent /hide /end:shutdown /erractions:5"},
        // Parallel processing is read into its box and written once; it hides /noaction.
        {" /parallel /prompt:wait /parallel /noaction", " /prompt:wait /parallel /hide"},
        {" /noaction", " /prompt:delay /hide /noaction"},
        // Unknown words and unknown action values travel unchanged, after the controls.
        {" /nosound /end:poweroff \"-ini:/a b/x.ini\"",
         " /prompt:delay /hide /nosound /end:poweroff \"/ini:/a b/x.ini\""},
        // Abbreviations and any case; a word that is no option is dropped.
        {"task.buj /PROMPT:Error /sus:hibernate /erractions:3",
         " /prompt:error /hide /suspend:hibernate /erractions:3"},
        {" /end:lockdown /end:hybrid", " /prompt:delay /hide /end:hybrid"},
        {" /prompt:nonsense", " /prompt:delay /hide"},
        {"", " /prompt:delay /hide"},
    };
    for (const auto& c : cases) {
        const TShortcutOptions o = ReadShortcutOptions(c.In);
        EXPECT_EQ(BuildShortcutOptions(o), c.Out) << c.In;
        // What the dialog writes reads back the same.
        EXPECT_EQ(BuildShortcutOptions(ReadShortcutOptions(c.Out)), c.Out) << c.In;
    }
}

TEST(ShortcutOptions, ControlsFromOptionText) {
    const TShortcutOptions o =
        ReadShortcutOptions(" /prompt:silent /hide /end:shutdown /erractions:5 /parallel");
    EXPECT_EQ(o.Prompt, spSilent);
    EXPECT_TRUE(o.NoSplash);
    EXPECT_EQ(o.Action, scShutdown);
    EXPECT_EQ(ShortcutActionCaption(o.Action), "Shutdown");
    EXPECT_EQ(o.ActErr, 5);
    EXPECT_TRUE(o.Parallel);
    EXPECT_EQ(o.Other, "");

    // Switching the read options off removes them.
    TShortcutOptions off = o;
    off.Parallel = false;
    off.NoSplash = false;
    off.Action = scNone;
    off.ActErr = 0;
    EXPECT_EQ(BuildShortcutOptions(off), " /prompt:silent");
}

TEST(ShortcutOptions, AutomaticTasks) {
    const auto items = AutoTaskListItems("\"1: Daily, at noon\",3: Weekly  ");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], "Automatic backups:");
    EXPECT_EQ(items[2], "1: Daily, at noon");
    EXPECT_EQ(items[3], "3: Weekly");
    EXPECT_EQ(items[4], "None");

    const TAutoTaskChoice three = AutoTaskChoice(items, 3);
    EXPECT_EQ(three.Number, 3);
    EXPECT_EQ(three.Text, "Automatic backup 3: Weekly");
    const TAutoTaskChoice all = AutoTaskChoice(items, 1);
    EXPECT_EQ(all.Number, 0);
    EXPECT_EQ(all.Text, "Automatic backups: All tasks started by request");
    for (const int index : {0, 4, 9, -1})
        EXPECT_EQ(AutoTaskChoice(items, index).Number, -1) << index;
    EXPECT_EQ(AutoTaskListItems("").size(), 3u);
}
