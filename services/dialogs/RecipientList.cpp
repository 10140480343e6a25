/*
 * Turns a list box into an editor for mail recipients and converts between its items and a comma
 * text. SetText fills the list and Text writes it out again; in between, an item's mark exists
 * only as its check state. Double clicks and the keys caught by the event filter lead to the same
 * Add, Edit and Remove that the owner can call. Add and Edit get their address from AskAddress,
 * which also tidies the shared history and reports to the owner through OnHistoryChanged.
 */
#include "services/dialogs/RecipientList.h"

#include "foundation/LangUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "services/MimeMessage.h"
#include "ui/InpText.h"
#include "ui/ListUtils.h"
#include "ui/ShowMessageDlg.h"

#include <QKeyEvent>
#include <QListWidget>

#include <algorithm>

namespace sl {

namespace {

// The texts of the shared dialogs come from their own text domain.
std::string Dlg(std::string_view text) {
    return dgettext("dialogs", text);
}

enum TMark { mkMailed, mkOnErrors, mkNotMailed };

Qt::CheckState MarkState(int mark) {
    return mark == mkOnErrors    ? Qt::PartiallyChecked
           : mark == mkNotMailed ? Qt::Unchecked
                                 : Qt::Checked;
}

} // namespace

// The list becomes the parent and so deletes this object along with itself.
TRecipientList::TRecipientList(QListWidget* list, TStringList* addressHistory, bool withMarks)
    : QObject(list), FList(list), FHistory(addressHistory), FWithMarks(withMarks) {
    FList->setSelectionMode(QAbstractItemView::SingleSelection);
    FList->installEventFilter(this);
    connect(FList, &QListWidget::itemDoubleClicked, this, [this] { Edit(ItemPos()); });
}

QListWidgetItem* TRecipientList::NewItem(const std::string& address, int mark) {
    // Passing the list to the constructor appends the item at the end and makes the list its
    // owner.
    auto* item = new QListWidgetItem(QString::fromStdString(address), FList);
    if (FWithMarks) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate);
        item->setCheckState(MarkState(mark));
    } else {
        // List items are user checkable by default, so the flag has to be taken away.
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    }
    return item;
}

void TRecipientList::SetText(const std::string& commaText) {
    FList->clear();
    for (std::string item : SplitAddressItems(commaText)) {
        int mark = mkMailed;
        // For an empty item, item[0] is the null character, so it passes as unmarked and is
        // dropped below.
        if (FWithMarks && (item[0] == '#' || item[0] == '*')) {
            mark = item[0] == '#' ? mkOnErrors : mkNotMailed;
            // With marks, "ann,#bob,*" gives ann checked and bob greyed; the lone "*" leaves an
            // empty text and adds no item. Without marks a leading "#" stays part of the address.
            item = Trim(item.substr(1));
        }
        if (!item.empty())
            NewItem(item, mark);
    }
    if (FList->count() > 0)
        FList->setCurrentRow(0);
}

std::string TRecipientList::Text() const {
    std::string text;
    for (int i = 0; i < FList->count(); ++i) {
        const QListWidgetItem* item = FList->item(i);
        // Serves as the test for the first item because items are not empty: SetText skips empty
        // ones and AskAddress refuses them.
        if (!text.empty())
            text += ',';
        if (FWithMarks && item->checkState() == Qt::PartiallyChecked)
            text += '#';
        else if (FWithMarks && item->checkState() == Qt::Unchecked)
            text += '*';
        text += item->text().toStdString();
    }
    return text;
}

int TRecipientList::Count() const {
    return FList->count();
}

// Answers false both when the input is cancelled and when only blanks were entered. On entry,
// address holds the text to start with.
bool TRecipientList::AskAddress(QPoint pos, const std::string& title, std::string& address) {
    if (!InputTextEx(pos, Dlg(title), Dlg("Address:"), false, {}, FHistory, false, address))
        return false;
    // The history keeps the address as the list does, without the blanks around it.
    const std::string typed = address;
    address = Trim(address);
    // Looks for the text as typed, since the input stored it that way. If " ann " was typed, the
    // entry becomes "ann" in its place, or is deleted when "ann" is in the history already.
    if (const int at = FHistory ? FHistory->IndexOf(typed) : -1; at >= 0 && typed != address) {
        if (address.empty() || FHistory->IndexOf(address) >= 0)
            FHistory->Delete(at);
        else
            FHistory->SetString(at, address);
    }
    // Comes before the test for an empty address, because a blank entry may have changed the
    // history too.
    if (OnHistoryChanged)
        OnHistoryChanged();
    return !address.empty();
}

bool TRecipientList::Add(QPoint pos) {
    std::string address;
    if (!AskAddress(pos, "New mail recipient", address))
        return false;
    FList->setCurrentItem(NewItem(address, mkMailed));
    return true;
}

bool TRecipientList::Edit(QPoint pos) {
    QListWidgetItem* item = FList->currentItem();
    if (!item)
        return false;
    std::string address = item->text().toStdString();
    if (!AskAddress(pos, "Edit mail recipient", address))
        return false;
    item->setText(QString::fromStdString(address));
    return true;
}

bool TRecipientList::Remove(QPoint pos) {
    const int row = FList->currentRow();
    if (row < 0)
        return false;
    const std::string text = SafeFormat(Dlg("Remove recipient:\r\n%s\r\nfrom list?"),
                                        FList->item(row)->text().toStdString());
    if (!ConfirmDialogAt(pos, text))
        return false;
    // takeItem gives up the list's ownership, so the item must be deleted here.
    delete FList->takeItem(row);
    // Selects the item that moved up into the gap, or the new last one: removing row 2 of three
    // leaves two, and min(2, 1) selects row 1.
    if (FList->count() > 0)
        FList->setCurrentRow(std::min(row, FList->count() - 1));
    return true;
}

QPoint TRecipientList::ItemPos() const {
    const QListWidgetItem* item = FList->currentItem();
    const QRect rect = item ? FList->visualItemRect(item) : FList->rect();
    // Item rectangles are in viewport coordinates, hence the viewport does the mapping.
    return FList->viewport()->mapToGlobal(rect.bottomLeft());
}

// A handled key answers true even if the question was cancelled, so the list box does not act on
// it as well.
bool TRecipientList::eventFilter(QObject* watched, QEvent* event) {
    if (watched != FList || event->type() != QEvent::KeyPress)
        return false;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Insert:
        Add(ItemPos());
        return true;
    case Qt::Key_Delete:
        Remove(ItemPos());
        return true;
    case Qt::Key_F2:
        Edit(ItemPos());
        return true;
    default:
        return false;
    }
}

} // namespace sl
