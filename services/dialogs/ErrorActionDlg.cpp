/*
 * Shows a five-bit error mask as five check boxes, in a small dialog placed where the caller asks.
 * Execute checks the boxes from the mask, and on OK builds a new mask from them; after Cancel the
 * caller's mask is untouched. Box i stands for ErrorMaskBits[i] in both directions, with its
 * caption from ErrorMaskCaption(i), so the two tables must keep the same order.
 */
#include "services/dialogs/ErrorActionDlg.h"

#include "platform/ExtSysUtils.h"
#include "platform/Translate.h"
#include "services/dialogs/core/AdvancedSettings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace sl {

TErrorActionDialog::TErrorActionDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Subsequent action");
    auto* layout = new QVBoxLayout(this);
    gbErrors = new QGroupBox(this);
    gbErrors->setProperty("notranslate", true); // filled per call
    auto* boxes = new QVBoxLayout(gbErrors);
    for (int i = 0; i < 5; ++i) {
        // The caption is handed over with its length, so it needs no terminating zero.
        cbErrors[i] = new QCheckBox(
            QString::fromUtf8(ErrorMaskCaption(i).data(), int(ErrorMaskCaption(i).size())),
            gbErrors);
        boxes->addWidget(cbErrors[i]);
    }
    layout->addWidget(gbErrors);
    const TButtonRow row = MakeOkCancelRow(this);
    OKBtn = row.OK;
    CancelBtn = row.Cancel;
    layout->addLayout(row.Layout);
    TranslateForm();
}

TErrorActionDialog::~TErrorActionDialog() = default;

bool TErrorActionDialog::Execute(QPoint pos, const std::string& subAction, int& checkMask) {
    SetPosition(pos);
    gbErrors->setTitle(QString::fromStdString(SafeFormat(_("No %s on these errors"), subAction)));
    for (int i = 0; i < 5; ++i)
        cbErrors[i]->setChecked(checkMask & ErrorMaskBits[i]);
    cbErrors[0]->setFocus();
    if (exec() != QDialog::Accepted)
        return false;
    // Starts from zero instead of the old mask, so a box the user cleared also clears its bit.
    int mask = 0;
    for (int i = 0; i < 5; ++i)
        if (cbErrors[i]->isChecked())
            mask |= ErrorMaskBits[i];
    checkMask = mask;
    return true;
}

bool EditErrorActions(QPoint pos, const std::string& subAction, int& checkMask, QWidget* parent) {
    TErrorActionDialog dialog(parent);
    return dialog.Execute(pos, subAction, checkMask);
}

} // namespace sl
