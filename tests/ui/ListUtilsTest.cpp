// Histories under numbered keys of settings files, and texts put at the top of a list.

#include "ui/ListUtils.h"
#include "ui/HListBox.h"

#include "foundation/IniFileUtils.h"
#include "platform/StringUtils.h"
#include "support/TestSupport.h"

#include <QComboBox>

#include <cerrno>
#include <functional>
#include <map>

#include <gtest/gtest.h>

using namespace sl;

namespace {

// Checks how lists of texts are kept under numbered keys such as History0 and History1 in a
// section of a settings file, and how a text is put at the top of a list or combo box. Saving goes
// through THistoryList or the SaveHistory routines, and the result is read back by the matching
// loader, by direct key reads, or by Python as an independent reader. Tests with a TempDir save
// several times to one file, so the order of their saves matters; others hand a TMemIniFile
// straight to the load and save calls.
TStringList ListOf(const std::vector<std::string>& texts) {
    TStringList list;
    list.SetTexts(texts);
    return list;
}

// The key=value lines of every section as another program sees them: the file decoded
// by Python from its UTF-16 form.
std::map<std::string, std::vector<std::string>> LinesOnDisk(const std::string& file) {
    // The script insists on the byte order mark FF FE, drops it, splits at CR LF and prints each
    // key line behind its section name and a tab. A failed assert in Python ends with a non-zero
    // exit code, which the check below reports together with the output.
    const sltest::TRunResult r =
        sltest::Run({"python3", "-c",
                     "import sys\n"
                     "data = open(sys.argv[1], 'rb').read()\n"
                     "assert data[:2] == b'\\xff\\xfe'\n"
                     "section = ''\n"
                     "for line in data[2:].decode('utf-16-le').split('\\r\\n'):\n"
                     "    if line.startswith('['): section = line[1:-1]\n"
                     "    elif line: print(section + '\\t' + line)\n",
                     file});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::map<std::string, std::vector<std::string>> sections;
    size_t start = 0;
    // Only lines ended by a newline are taken, which is how print writes them. The cut is at the
    // first tab, so a tab inside a value survives, but a section name must not contain one.
    for (size_t end; (end = r.Output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = r.Output.substr(start, end - start);
        const size_t tab = line.find('\t');
        sections[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return sections;
}

} // namespace

// Each writer's keys and values, as another program reads the file, and what comes back.
TEST(HistoryKeys, LayoutsOnDiskAndBack) {
    // Save and Load are a matching pair, Entries is what goes in, Lines is the raw text expected
    // in the file and Back is what Load must return. Back is listed apart from Entries because
    // some layouts lose information.
    struct TCase {
        const char* Name;
        std::function<void(const std::string&, const std::string&, const TStringList&)> Save;
        std::function<TStringList(const std::string&, const std::string&)> Load;
        std::vector<std::string> Entries;
        std::vector<std::string> Lines;
        std::vector<std::string> Back;
    };
    const std::vector<TCase> cases = {
        {"history list: blank as ?",
         [](const std::string& file, const std::string& section, const TStringList& list) {
             THistoryList history;
             history.AssignList(list);
             // A single blank is stored as ?, and a ? is read as a blank. An entry that really was
             // ? cannot be told apart, so " " and "?" both come back as " ".
             history.SaveToIni(file, section, false);
         },
         [](const std::string& file, const std::string& section) {
             THistoryList history;
             history.LoadFromIni(file, section);
             return ListOf(history.Texts());
         },
         {"mail.example.org", " ", "?", "a#\"b\""},
         {"History0=mail.example.org", "History1=?", "History2=?", "History3=a#\"b\""},
         {"mail.example.org", " ", " ", "a#\"b\""}},
        {"routines: empty prefix is History",
         [](const std::string& file, const std::string& section, const TStringList& list) {
             // With an empty prefix the keys are named History0, History1 and so on, the same
             // names THistoryList uses.
             SaveHistory(file, section, "", false, list);
         },
         [](const std::string& file, const std::string& section) {
             TStringList list;
             LoadHistory(file, section, "", list);
             return list;
         },
         {"one", "two"},
         {"History0=one", "History1=two"},
         {"one", "two"}},
        {"routines: own prefix and quotes as #",
         [](const std::string& file, const std::string& section, const TStringList& list) {
             // The last argument stores quotes as #, and the loader must be given the same flag
             // and prefix to turn them back.
             SaveHistoryEx(file, section, "Subject", false, list, 50, true);
         },
         [](const std::string& file, const std::string& section) {
             TStringList list;
             LoadHistoryEx(file, section, "Subject", list, 50, true);
             return list;
         },
         {"say \"hi\"", "no 1"},
         {"Subject0=say #hi#", "Subject1=no 1"},
         {"say \"hi\"", "no 1"}},
        {"routines: a # of the text comes back as a quote",
         [](const std::string& file, const std::string& section, const TStringList& list) {
             // The exchange is not reversible for a text with its own #: #1 "x" is stored as #1
             // #x#, and on loading all three # become quotes.
             SaveHistoryEx(file, section, "Find", false, list, 50, true);
         },
         [](const std::string& file, const std::string& section) {
             TStringList list;
             LoadHistoryEx(file, section, "Find", list, 50, true);
             return list;
         },
         {"#1 \"x\""},
         {"Find0=#1 #x#"},
         {"\"1 \"x\""}},
    };
    // One file with a section per case, read by the other program once.
    sltest::TempDir dir;
    const std::string file = dir / "Prog.ini";
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i].Save(file, "Case" + std::to_string(i), ListOf(cases[i].Entries));
    // Read only after all the saves, so this also shows that saving one section leaves the others
    // in place. It is not const because the lookup below uses operator[]; a section absent from
    // the file gives an empty vector and fails the comparison.
    auto onDisk = LinesOnDisk(file);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        const std::string section = "Case" + std::to_string(i);
        EXPECT_EQ(onDisk[section], cases[i].Lines);
        EXPECT_EQ(cases[i].Load(file, section).Texts(), cases[i].Back);
    }
}

TEST(HistoryKeys, HistoryListReadsUpToMaxLenAcrossGaps) {
    TMemIniFile ini("");
    ini.WriteString("H", "History0", "zero");
    ini.WriteString("H", "History2", "two");
    ini.WriteString("H", "History3", "three");
    ini.WriteString("H", "History4", "");
    ini.WriteString("H", "History5", "five");
    THistoryList history;
    history.SetMaxLen(4);
    // The limit of 4 counts keys tried, not entries found. The gap at History1 uses up one of
    // them; if entries were counted, "five" would have been the fourth.
    history.LoadFromIni(ini, "H");
    EXPECT_EQ(history.Texts(), (std::vector<std::string>{"zero", "two", "three"}));
    // A missing section empties the list.
    history.LoadFromIni(ini, "Other");
    EXPECT_TRUE(history.Empty());
}

TEST(HistoryKeys, SavingReplacesSingleBlankInTheList) {
    TMemIniFile ini("");
    THistoryList history;
    history.AddString(" ");
    history.AddString("x");
    history.SaveToIni(ini, "H", false);
    // AddString puts the newest text first, so the blank is now at index 1. Saving changes the
    // list in memory too, not just the stored value, so a caller that goes on using the list after
    // a save sees the ?.
    EXPECT_EQ(history.Texts(), (std::vector<std::string>{"x", "?"}));
    EXPECT_EQ(ini.ReadString("H", "History1", ""), "?");
}

TEST(HistoryKeys, EraseDropsOtherKeysOnlyWhenAsked) {
    sltest::TempDir dir;
    const std::string file = dir / "Prog.ini";
    const TStringList eight = ListOf({"1", "2", "3", "4", "5", "6", "7", "8"});
    const TStringList other = ListOf({"a", "b", "c", "d", "e", "f", "g", "h"});
    for (bool erase : {false, true}) {
        SCOPED_TRACE(erase);
        // Erasing here gives both passes the same start: exactly eight numbered keys, with nothing
        // left from the pass before.
        SaveHistoryEx(file, "H", "", true, eight, 50, false);
        {
            TUnicodeIniFile ini(file, TUnicodeIniFile::ForWrite);
            // "Top" stands for a key that is not part of the numbered history. The writer is
            // confined to this block so that it is gone before SaveHistoryEx opens the same file.
            ini.WriteString("H", "Top", "12");
            ini.Save();
        }
        // The limit of 5 writes "a" to "e" as History0 to History4. History5 to History7 from the
        // first save must be removed even without erase, while "Top" goes only with it.
        SaveHistoryEx(file, "H", "", erase, other, 5, false);
        const TUnicodeIniFile ini(file, TUnicodeIniFile::ForRead);
        EXPECT_EQ(ini.ReadString("H", "History4", ""), "e");
        // The entries beyond the five written never come back, erase or not.
        EXPECT_EQ(ini.ReadString("H", "History5", ""), "");
        EXPECT_EQ(ini.ReadString("H", "History7", ""), "");
        EXPECT_EQ(ini.ReadString("H", "Top", ""), erase ? "" : "12");
    }
    // THistoryList's erase flag: the same rule.
    THistoryList history;
    history.AddString("only");
    // The section still holds History0 to History4 from the last pass, so a single remaining key
    // proves that the others were dropped.
    history.SaveToIni(file, "H", true);
    const TUnicodeIniFile ini(file, TUnicodeIniFile::ForRead);
    EXPECT_EQ(ini.ReadSectionValues("H"), (std::vector<std::string>{"History0=only"}));
}

// A history saved with a, b, c and then without c reads back a, b: through every writer,
// with its own key prefix, whatever the letter case of the keys already in the file.
TEST(HistoryKeys, RemovedEntriesDoNotComeBack) {
    sltest::TempDir dir;
    const std::string file = dir / "Prog.ini";
    // Section is kept beside the two functions because the test also edits that section directly
    // between two saves. The functions capture the file name by reference and must not outlive
    // this test.
    struct TWriter {
        const char* Name;
        const char* Section;
        std::function<void(const TStringList&)> Save;
        std::function<std::vector<std::string>()> Load;
    };
    const std::vector<TWriter> writers = {
        {"SaveHistory", "S", [&](const TStringList& l) { SaveHistory(file, "S", "", false, l); },
         [&] {
             TStringList back;
             LoadHistory(file, "S", "", back);
             return back.Texts();
         }},
        {"prefix", "P",
         [&](const TStringList& l) { SaveHistoryEx(file, "P", "Server", false, l, 50, true); },
         [&] {
             TStringList back;
             LoadHistoryEx(file, "P", "Server", back, 50, true);
             return back.Texts();
         }},
        {"THistoryList", "T",
         [&](const TStringList& l) {
             THistoryList history;
             history.AssignList(l);
             history.SaveToIni(file, "T", false);
         },
         [&] {
             THistoryList history;
             history.LoadFromIni(file, "T");
             return history.Texts();
         }},
    };
    for (const TWriter& w : writers) {
        SCOPED_TRACE(w.Name);
        w.Save(ListOf({"a", "b", "c", "d"}));
        {
            // Keys written by hand in another letter case are the same keys.
            TUnicodeIniFile ini(file, TUnicodeIniFile::ForWrite);
            for (const std::string& key : ini.ReadSection(w.Section))
                if (key.ends_with('3')) {
                    // The value is read before its key is deleted, then written under the
                    // upper-case name: History3 becomes HISTORY3 and Server3 becomes SERVER3.
                    const std::string value = ini.ReadString(w.Section, key, "");
                    ini.DeleteKey(w.Section, key);
                    ini.WriteString(w.Section, UpperCaseAscii(key), value);
                }
            ini.Save();
        }
        // Going from four entries to two must remove the keys numbered 2 and 3, including the one
        // now in capitals. A removal that compared letter case would leave "d" behind.
        w.Save(ListOf({"a", "b"}));
        EXPECT_EQ(w.Load(), (std::vector<std::string>{"a", "b"}));
        // An empty list is a real save: it must clear the old entries rather than count as nothing
        // to do.
        w.Save(ListOf({}));
        EXPECT_EQ(w.Load(), std::vector<std::string>{});
    }
}

TEST(HistoryKeys, LoadingTheRoutinesWay) {
    TMemIniFile ini("");
    ini.WriteString("H", "History0", "Alpha");
    ini.WriteString("H", "History1", "");
    ini.WriteString("H", "History2", "ALPHA");
    ini.WriteString("H", "History3", "beta");
    ini.WriteString("H", "History4", "gamma");
    TStringList list = ListOf({"kept"});
    // Unlike THistoryList, which is emptied by a missing section, the routines leave the caller's
    // list as it was.
    LoadHistoryFromIni(ini, "Missing", "", list);
    EXPECT_EQ(list.Texts(), (std::vector<std::string>{"kept"}));
    // Empty values skipped, duplicates (ignoring case) dropped, MaxCount keys read.
    LoadHistoryFromIni(ini, "H", "", list, 4);
    // Keys 0 to 3 are read: "Alpha" is taken, the empty value is skipped, "ALPHA" is a duplicate
    // and "beta" is taken. "gamma" is the fifth key and stays out although only two entries were
    // found. "kept" is gone because an existing section replaces the list.
    EXPECT_EQ(list.Texts(), (std::vector<std::string>{"Alpha", "beta"}));
    // A file that does not exist is a missing section.
    sltest::TempDir dir;
    LoadHistory(dir / "none.ini", "H", "", list);
    EXPECT_EQ(list.Texts(), (std::vector<std::string>{"Alpha", "beta"}));
}

TEST(HistoryKeys, SaveFailureLeavesTheOldFile) {
    sltest::TempDir dir;
    const std::string file = dir / "Prog.ini";
    SaveHistory(file, "H", "", false, ListOf({"old"}));
    const std::string before = sltest::ReadFile(file);
    {
        // The hook is asked at each step of the save and returns an error number, or 0 to let the
        // step go on. Only the rename fails here, and the guard's block ends before the file is
        // compared.
        sltest::FaultGuard fault(
            [](std::string_view step, const std::string&) { return step == "rename" ? EIO : 0; });
        EXPECT_ANY_THROW(SaveHistory(file, "H", "", false, ListOf({"new"})));
    }
    EXPECT_EQ(sltest::ReadFile(file), before);
}

TEST(MoveToTop, AddToHistoryEx) {
    struct TCase {
        std::vector<std::string> Before;
        std::string Text;
        int MaxCount;
        std::vector<std::string> After;
    };
    const std::vector<TCase> cases = {
        {{"A", "B", "C"}, "b", 3, {"b", "A", "C"}}, // moves up and takes the new case
        {{"A", "B", "C"}, "D", 3, {"D", "A", "B"}}, // full: the last goes
        {{"A", "B", "C"}, "D", 5, {"D", "A", "B", "C"}},
        {{"A", "B", "C", "E"}, "D", 2, {"D", "A", "B", "C"}}, // one goes, not more
        {{"A", "B"}, "", 5, {"A", "B"}},                      // empty text: nothing
        {{}, "x", 0, {"x"}},                                  // nothing there to delete
        {{"Ünïcode"}, "üNÏCODE", 5, {"üNÏCODE"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TStringList list = ListOf(c.Before);
        // One call removes at most one entry, so a list already over its limit stays over it: four
        // entries with a limit of 2 become D, A, B, C. Moving a text that is already there costs
        // no entry, and the match ignores case beyond ASCII as well.
        AddToHistoryEx(list, c.Text, c.MaxCount);
        EXPECT_EQ(list.Texts(), c.After);
    }
}

TEST(MoveToTop, ObjectsTravelWithTheirEntries) {
    TStringList list;
    auto object = std::make_shared<int>(7);
    list.Add("a");
    list.Add("b", object);
    AddToHistory(list, "B");
    // "B" matches "b" at index 1, and the object must move to index 0 with it instead of being
    // lost when the entry is placed anew.
    EXPECT_EQ(list.Objects(0), object);
    FreeListObjects(list);
    // The local pointer is the last owner, so the list has really given up its share. The entry
    // itself stays, with a null object.
    EXPECT_EQ(object.use_count(), 1);
    EXPECT_EQ(list.Objects(0), nullptr);
}

TEST(ComboHistory, StyleAndSelection) {
    sltest::TempDir dir;
    const std::string file = dir / "Prog.ini";
    SaveHistory(file, "One", "", false, ListOf({"only"}));
    SaveHistory(file, "Three", "", false, ListOf({"a", "b", "c"}));
    QComboBox combo;
    // The change between simple and drop-down style is for editable combos; a choice-only combo
    // keeps its style, as the end of this test shows.
    combo.setEditable(true);
    LoadComboHistory(file, "One", &combo);
    EXPECT_EQ(combo.count(), 1);
    EXPECT_EQ(combo.currentText(), "only");
    EXPECT_EQ(ComboStyle(&combo), csSimple);
    // The limit of 2 leaves out "c". Two items are enough to switch from the simple style to the
    // drop-down.
    LoadComboHistory(file, "Three", &combo, 2);
    EXPECT_EQ(ComboItems(&combo).Texts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ComboStyle(&combo), csDropDown);

    // Adding: the drop-down count is the limit; one item makes it simple again.
    combo.setMaxVisibleItems(2);
    // The combo holds a, b and is at its limit of 2, so "z" pushes out "b".
    AddToComboHistory(&combo, "z");
    EXPECT_EQ(ComboItems(&combo).Texts(), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(combo.currentText(), "z");
    combo.setEditText("B");
    // Takes the text from the edit field. "b" has already been pushed out, so "B" counts as new
    // and "a" is dropped this time.
    UpdateComboHistory(&combo);
    EXPECT_EQ(ComboItems(&combo).Texts(), (std::vector<std::string>{"B", "z"}));
    SaveComboHistory(file, "Saved", true, &combo, -1, false);
    TStringList back;
    // Loading with an empty prefix finds the entries, so the combo is saved under the same History
    // keys as a plain list.
    LoadHistory(file, "Saved", "", back);
    EXPECT_EQ(back.Texts(), (std::vector<std::string>{"B", "z"}));

    QComboBox single;
    single.setEditable(true);
    AddComboHistory(&single, "first");
    EXPECT_EQ(ComboStyle(&single), csSimple);
    AddComboHistory(&single, "second");
    EXPECT_EQ(ComboStyle(&single), csDropDown);

    // A choice-only combo stays one.
    QComboBox choice;
    // A QComboBox is not editable unless told so, which makes this the choice-only case. Adding
    // must select the new item without making the combo editable.
    choice.addItem("x");
    AddToComboHistory(&choice, "y");
    EXPECT_EQ(ComboStyle(&choice), csDropDownList);
    EXPECT_EQ(choice.currentText(), "y");
}
