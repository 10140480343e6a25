/*
 * Shows a list of texts in a modal window and returns the index of the chosen one. The constructor
 * builds the widgets once; Prepare refills them for each call, and Execute runs the dialog and
 * turns its outcome into a row number or -1. Rows keep the order of the given vector, so the
 * result can index it directly.
 */
#include "programs/sentrel/SelectListItemDlg.h"

#include "platform/Translate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace sentrel {

TSelectListItemDialog::TSelectListItemDialog(QWidget* parent) : sl::TBaseDialog(parent) {
    setObjectName("SelectListItemDialog");
    auto* rows = new QVBoxLayout(this);
    laDesc = new QLabel(this);
    laDesc->setWordWrap(true);
    rows->addWidget(laDesc);
    lbItems = new QListWidget(this);
    lbItems->setSelectionMode(QAbstractItemView::SingleSelection);
    lbItems->setMinimumSize(380, 140);
    connect(lbItems, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    rows->addWidget(lbItems, 1);
    Buttons = sl::MakeOkCancelRow(this);
    Buttons.OK->setText(QString::fromStdString(sl::_("OK")));
    Buttons.Cancel->setText(QString::fromStdString(sl::_("Cancel")));
    rows->addLayout(Buttons.Layout);
}

void TSelectListItemDialog::Prepare(QPoint pos, const std::string& title, const std::string& desc,
                                    const std::vector<std::string>& list) {
    setWindowTitle(QString::fromStdString(title));
    laDesc->setText(QString::fromStdString(desc));
    lbItems->clear();
    for (const std::string& item : list)
        lbItems->addItem(QString::fromStdString(item));
    // An empty list has no row to select, and OK is disabled below, which leaves Cancel and a
    // result of -1.
    if (lbItems->count() > 0)
        lbItems->setCurrentRow(0);
    Buttons.OK->setEnabled(lbItems->count() > 0);
    adjustSize();
    SetPosition(pos);
}

int TSelectListItemDialog::Execute(QPoint pos, const std::string& title, const std::string& desc,
                                   const std::vector<std::string>& list) {
    Prepare(pos, title, desc, list);
    lbItems->setFocus();
    // Escape and the close button also end here, even though a row is still selected.
    if (exec() != QDialog::Accepted)
        return -1;
    return lbItems->currentRow();
}

} // namespace sentrel
