// Lists kept as delimited text, lines of a text, and the sorted list without repeats.

#include "ui/DelimitedText.h"

#include <gtest/gtest.h>

using namespace sl;
using List = std::vector<std::string>;

TEST(DelimitedText, WritesAndReadsBackEveryList) {
    const struct {
        List Items;
        const char* Text;
    } cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"a", "b"}, "a,b"},
        {{"two words", "x"}, "\"two words\",x"},
        {{"say \"hi\"", "c,d"}, "\"say \"\"hi\"\"\",\"c,d\""},
        {{"a", "", "b"}, "a,,b"},
        {{"tab\there"}, "\"tab\there\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ListToCommaText(c.Items), c.Text);
        EXPECT_EQ(CommaTextToList(c.Text), c.Items) << c.Text;
    }
}

TEST(DelimitedText, ReadsLenientlyAsHandWrittenListsNeedIt) {
    const struct {
        const char* Text;
        List Items;
    } cases[] = {
        {"a b", {"a", "b"}},               // blanks separate unquoted items
        {"  a , b ", {"a", "b"}},          // blanks around items are dropped
        {"a,", {"a", ""}},                 // a delimiter at the end: one more, empty
        {"\"x y\"z,w", {"x y", "z", "w"}}, // text after a closing quote starts an item
        {"\"open", {"open"}},              // an unclosed quote runs to the end
        {"\"\"\"\"", {"\""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommaTextToList(c.Text), c.Items) << c.Text;
    EXPECT_EQ(DelimitedTextToList("a;'b;c';d", ';', '\''), (List{"a", "b;c", "d"}));
    EXPECT_EQ(ListToDelimitedText({"a", "b;c"}, ';', '\''), "a;'b;c'");
}

TEST(DelimitedText, LinesOfATextAndBack) {
    EXPECT_EQ(TextToLines("a\r\nb\nc\rd"), (List{"a", "b", "c", "d"}));
    EXPECT_EQ(TextToLines("a\r\n"), (List{"a"}));
    EXPECT_EQ(TextToLines("a\r\n\r\nb"), (List{"a", "", "b"}));
    EXPECT_EQ(TextToLines(""), List{});
    EXPECT_EQ(LinesToText({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

TEST(DelimitedText, SortedListIgnoresCaseAndTakesNoEntryTwice) {
    EXPECT_EQ(SortedUniqueList({"pear", "Apple", "banana", "apple", "PEAR"}),
              (List{"Apple", "banana", "pear"}));
}
