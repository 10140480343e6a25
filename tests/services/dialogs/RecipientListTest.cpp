// The recipient list both mail dialogs share: the comma text with and without the marks
// "#" (greyed: only on errors) and "*" (unchecked: not mailed), and adding, editing and
// removing through the text input, the keys and the question.
#include "services/dialogs/RecipientList.h"

#include "services/svcdlg/ScriptedBoxes.h"
#include "ui/DialogDriver.h"
#include "ui/InpText.h"
#include "ui/ListUtils.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace sl;
using sltest::WithDialog;

namespace {

// The items as "text/state" (state 0 unchecked, 1 greyed, 2 checked, - none).
std::vector<std::string> Shown(const QListWidget& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.count(); ++i) {
        const QListWidgetItem* item = list.item(i);
        const QVariant state = item->data(Qt::CheckStateRole);
        items.push_back(item->text().toStdString() + "/" +
                        (state.isValid() ? std::to_string(state.toInt()) : "-"));
    }
    return items;
}

void Answer(const std::function<void()>& open, const std::string& text) {
    WithDialog<TInputTextDialog>(
        [&](TInputTextDialog& input) {
            input.TextFeld->setCurrentText(QString::fromStdString(text));
            input.OKBtn->click();
        },
        [&] {
            open();
            return 0;
        });
}

} // namespace

TEST(RecipientListTest, CommaTextWithAndWithoutMarks) {
    struct Case {
        bool Marks;
        std::string Text;
        std::vector<std::string> Items;
        std::string Back;
    };
    const Case cases[] = {
        {true,
         "a@x.org,#b@x.org,*c@x.org",
         {"a@x.org/2", "b@x.org/1", "c@x.org/0"},
         "a@x.org,#b@x.org,*c@x.org"},
        // Commas inside quotes do not separate; blanks and empty items go.
        {true,
         " \"Doe, Jane\" <j@x.org> ,, # k@x.org ,*",
         {"\"Doe, Jane\" <j@x.org>/2", "k@x.org/1"},
         "\"Doe, Jane\" <j@x.org>,#k@x.org"},
        // Without marks "#" and "*" are part of the address, and no item has a check box.
        {false, "#a@x.org,*b@x.org", {"#a@x.org/-", "*b@x.org/-"}, "#a@x.org,*b@x.org"},
        {false, "", {}, ""},
    };
    for (const Case& c : cases) {
        QListWidget list;
        TStringList history;
        TRecipientList recipients(&list, &history, c.Marks);
        recipients.SetText(c.Text);
        EXPECT_EQ(Shown(list), c.Items) << c.Text;
        EXPECT_EQ(recipients.Text(), c.Back) << c.Text;
        EXPECT_EQ(list.currentRow(), c.Items.empty() ? -1 : 0) << c.Text;
    }
}

TEST(RecipientListTest, AddEditAndRemoveByButtonsAndKeys) {
    QListWidget list;
    TStringList history;
    history.Add("old@x.org");
    TRecipientList recipients(&list, &history, true);
    int historyChanges = 0;
    recipients.OnHistoryChanged = [&] { ++historyChanges; };
    recipients.SetText("#a@x.org,*b@x.org");

    Answer([&] { EXPECT_TRUE(recipients.Add({})); }, "new@x.org");
    EXPECT_EQ(Shown(list), (std::vector<std::string>{"a@x.org/1", "b@x.org/0", "new@x.org/2"}));
    EXPECT_EQ(list.currentRow(), 2);
    EXPECT_EQ(history.Texts(), (std::vector<std::string>{"new@x.org", "old@x.org"}));

    // Edit keeps the mark; F2 edits, Insert adds.
    list.setCurrentRow(0);
    Answer([&] { QTest::keyClick(&list, Qt::Key_F2); }, "  first@x.org ");
    Answer([&] { QTest::keyClick(&list, Qt::Key_Insert); }, "more@x.org");
    EXPECT_EQ(recipients.Text(), "#first@x.org,*b@x.org,new@x.org,more@x.org");
    EXPECT_EQ(history.Strings(0), "more@x.org");
    EXPECT_NE(history.IndexOf("first@x.org"), -1); // kept without the blanks
    EXPECT_EQ(historyChanges, 3);

    // Delete asks; No keeps the item, Yes removes it and selects the next.
    TScriptedBoxes boxes({"no", "yes"});
    list.setCurrentRow(1);
    QTest::keyClick(&list, Qt::Key_Delete);
    EXPECT_EQ(list.count(), 4);
    EXPECT_TRUE(recipients.Remove({}));
    EXPECT_EQ(recipients.Text(), "#first@x.org,new@x.org,more@x.org");
    EXPECT_EQ(list.currentRow(), 1);
    ASSERT_EQ(boxes.Texts.size(), 2u);
    EXPECT_NE(boxes.Texts[0].find("Remove recipient: b@x.org from list?"), std::string::npos)
        << boxes.Texts[0];

    // Nothing selected: edit and remove do nothing.
    list.setCurrentRow(-1);
    EXPECT_FALSE(recipients.Edit({}));
    EXPECT_FALSE(recipients.Remove({}));
}
