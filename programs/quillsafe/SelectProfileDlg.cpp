/*
 * Shows the mail profiles in a list and hands back the name of the chosen one. The constructor
 * builds and connects the widgets once; Execute lets Prepare refill the list for a showing and
 * then runs the modal loop. A row carries its index in the profile list, and this index, not the
 * visible text, leads back to the name.
 */
#include "programs/quillsafe/SelectProfileDlg.h"

#include "platform/Translate.h"
#include "ui/QtText.h"
#include "ui/WinUtils.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillsafe {

using sl::Q;

TSelectProfileDialog::TSelectProfileDialog(QWidget* parent) : sl::TBaseDialog(parent) {
    setWindowTitle(Q(sl::_("Multiple profiles found")));
    auto* layout = new QVBoxLayout(this);
    lbSelect = new QLabel(Q(sl::_("Select Thunderbird profile:")), this);
    lbProfiles = new QListWidget(this);
    lbSelect->setBuddy(lbProfiles);
    lbProfiles->setMinimumWidth(280);
    lbProfiles->setMinimumHeight(120);
    resize(320, 220);
    auto* buttons = new QDialogButtonBox(this);
    OKBtn = buttons->addButton(Q(sl::_("OK")), QDialogButtonBox::AcceptRole);
    CancelBtn = buttons->addButton(Q(sl::_("Cancel")), QDialogButtonBox::RejectRole);
    OKBtn->setDefault(true);
    layout->addWidget(lbSelect);
    layout->addWidget(lbProfiles, 1);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A double click means OK.
    connect(lbProfiles, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

TSelectProfileDialog::~TSelectProfileDialog() = default;

void TSelectProfileDialog::Prepare(QPoint pos, TProfileList& list, std::string& name) {
    SetPosition(pos.x() < 0 || pos.y() < 0 ? sl::ScreenCenterPos : pos);
    lbProfiles->clear();
    for (int i = 0; i < list.Count(); ++i) {
        auto* item = new QListWidgetItem(Q(list.Profile(i).ProfileName), lbProfiles);
        item->setData(Qt::UserRole, i);
    }
    // This writes to the caller's string, so after a cancel an empty name may have become the
    // default profile's.
    if (name.empty())
        name = list.DefaultProfile();
    // The entry whatever the case of the name as given.
    const QString shown = Q(list.GetProfileName(name));
    // Row 0 stays chosen when no text matches, so a filled list has a current row.
    int selected = 0;
    for (int i = 0; i < lbProfiles->count(); ++i)
        if (lbProfiles->item(i)->text() == shown) {
            selected = i;
            break;
        }
    if (lbProfiles->count() > 0)
        lbProfiles->setCurrentRow(selected);
    lbProfiles->setFocus();
}

bool TSelectProfileDialog::Execute(QPoint pos, TProfileList& list, std::string& name) {
    Prepare(pos, list, name);
    // OK on an empty list counts as a cancel, because there is no entry whose name could be
    // returned.
    if (exec() != QDialog::Accepted || list.Count() == 0)
        return false;
    const QListWidgetItem* item = lbProfiles->currentItem();
    const int index = item ? item->data(Qt::UserRole).toInt() : 0;
    name = list.Name(index);
    return true;
}

} // namespace quillsafe
