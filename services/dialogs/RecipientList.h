#pragma once
// The recipient list of the mail dialogs, shared by Runbell's and Quillsafe's: a list
// box of addresses that the user adds to ("New mail recipient"), edits ("Edit mail
// recipient", also by a double click or F2) and removes from ("Remove recipient: ...
// from list?", also by Delete); Insert adds. New addresses go through the text input
// with the address history, which the input updates.
//
// With marks (Quillsafe) every item has a check box of three states: checked for an
// address that is mailed, greyed for one mailed only on errors ("#" in the comma text),
// unchecked for one listed but not mailed ("*"). Without marks the items are plain.

#include <QObject>
#include <QPoint>

#include <functional>
#include <string>

class QListWidget;
class QListWidgetItem;

namespace sl {

class TStringList;

class TRecipientList : public QObject {
public:
    // The list and the history belong to the caller and outlive this object.
    TRecipientList(QListWidget* list, TStringList* addressHistory, bool withMarks);

    // Fills the list from a comma text (commas in quotes or angle brackets do not
    // separate); the marks are read only with marks.
    void SetText(const std::string& commaText);
    // The items in their order as comma text, with marks "#" and "*" before greyed and
    // unchecked items.
    std::string Text() const;
    int Count() const;

    // Each asks at pos and answers whether the list changed. Add appends a checked item
    // and selects it; Edit replaces the selected item's text and keeps its mark.
    bool Add(QPoint pos);
    bool Edit(QPoint pos);
    bool Remove(QPoint pos);

    // Called after the text input changed the address history.
    std::function<void()> OnHistoryChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QListWidget* FList;
    TStringList* FHistory;
    bool FWithMarks;
    QListWidgetItem* NewItem(const std::string& address, int mark);
    bool AskAddress(QPoint pos, const std::string& title, std::string& address);
    // Where a question asked from the keyboard appears: at the current item.
    QPoint ItemPos() const;
};

} // namespace sl
