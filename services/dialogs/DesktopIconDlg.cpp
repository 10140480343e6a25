/*
 * Edits the name, description and run options of a desktop shortcut in one modal dialog. Execute
 * unpacks the option text with ReadShortcutOptions into the controls, runs the dialog and, on OK,
 * packs them again with BuildShortcutOptions; on Cancel it returns before it touches the caller's
 * values. In between, the click handlers maintain what the controls alone do not hold: the
 * automatic task's number, the error mask and the caption of the chosen action. done stands before
 * the close and keeps the dialog open while the name is not valid.
 */
#include "services/dialogs/DesktopIconDlg.h"

#include "foundation/SlUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "services/DesktopShortcut.h"
#include "services/dialogs/ErrorActionDlg.h"
#include "ui/QtText.h"
#include "ui/ShowMessageDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace sl {

namespace {

// The order is the numbering of the Prompt option: Execute takes Prompt as the index of the button
// to check and writes the checked index back, so "Wait for prompt only on errors" is 3. A caption
// moved here would stand for another number.
const std::array<const char*, 5> StatusCaptions = {
    "Not visible", "Close automatically", "Always wait for prompt",
    "Wait for prompt only on errors", "Show only on errors"};

} // namespace

TDesktopIconDialog::TDesktopIconDialog(QWidget* parent) : TBaseDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QGridLayout();
    // edit refers to the member pointer itself, so the call also sets edName, edDesc or edTasks.
    // The buddy link serves the label's access key and is what FocusedHint searches for.
    auto addField = [&](int row, const char* label, QLineEdit*& edit) {
        edit = new QLineEdit(this);
        auto* l = new QLabel(label, this);
        l->setBuddy(edit);
        fields->addWidget(l, row, 0);
        fields->addWidget(edit, row, 1);
    };
    addField(0, "&Name of desktop shortcut:", edName);
    addField(1, "&Description:", edDesc);
    addField(2, "&Tasks to be executed:", edTasks);
    edTasks->setReadOnly(true);
    btAutoTask = new QToolButton(this);
    btAutoTask->setText("...");
    btAutoTask->setToolTip("Select automatic task");
    fields->addWidget(btAutoTask, 2, 2);
    cbAutoTasks = new QComboBox(this);
    cbAutoTasks->setProperty("notranslate", true); // filled per call
    cbAutoTasks->setVisible(false);
    fields->addWidget(cbAutoTasks, 3, 1, 1, 2, Qt::AlignRight);
    layout->addLayout(fields);

    auto* middle = new QHBoxLayout();
    gbStatus = new QGroupBox("Status window", this);
    auto* statusBox = new QVBoxLayout(gbStatus);
    for (size_t i = 0; i < rbStatus.size(); ++i) {
        // With the group box as parent, Qt treats these buttons as one exclusive set, separate
        // from the action buttons in gbAction.
        rbStatus[i] = new QRadioButton(StatusCaptions[i], gbStatus);
        statusBox->addWidget(rbStatus[i]);
    }
    middle->addWidget(gbStatus);
    gbAction = new QGroupBox("Action after backup", this);
    auto* actionBox = new QGridLayout(gbAction);
    for (int i = 0; i < ShortcutActionCount; ++i) {
        rbAction[i] = new QRadioButton(Q(std::string(ShortcutActionCaption(i))), gbAction);
        // Fills downwards, four buttons to a column: index 5 would land in row 1, column 1. Rows 4
        // and 5 stay free for the check box and the button below.
        actionBox->addWidget(rbAction[i], i % 4, i / 4);
        connect(rbAction[i], &QRadioButton::clicked, this, [this, i] { ActionClick(i); });
    }
    cbChangeable = new QCheckBox("Action changeable by user", gbAction);
    actionBox->addWidget(cbChangeable, 4, 0, 1, 2);
    btErrAct = new QPushButton("Action handling on errors", gbAction);
    actionBox->addWidget(btErrAct, 5, 0, 1, 2);
    connect(btErrAct, &QPushButton::clicked, this, [this] { ErrActClick(); });
    middle->addWidget(gbAction);
    layout->addLayout(middle);

    cbNoSplash = new QCheckBox("No splash screen", this);
    cbParallel = new QCheckBox("Parallel processing of tasks", this);
    cbRunAs = new QCheckBox("Run as administrator", this);
    cbRunAs->setToolTip("The main program is started with its option to raise its rights");
    for (QCheckBox* box : {cbNoSplash, cbParallel, cbRunAs})
        layout->addWidget(box);
    // The user's say over the action is offered neither for parallel runs nor for an automatic
    // task. ChooseAutoTask applies the same rule from its side, so a change to one belongs in
    // both.
    connect(cbParallel, &QCheckBox::toggled, this,
            [this](bool on) { cbChangeable->setVisible(!on && AutoTaskNr < 0); });

    const TButtonRow row = MakeOkCancelRow(this);
    OKBtn = row.OK;
    CancelBtn = row.Cancel;
    layout->addLayout(row.Layout);

    connect(btAutoTask, &QToolButton::clicked, this, [this] {
        cbAutoTasks->setVisible(true);
        cbAutoTasks->setCurrentIndex(-1);
        cbAutoTasks->showPopup();
    });
    // activated comes from a choice by the user alone, so clearing and filling the list in
    // Execute, or setting index -1 above, does not run ChooseAutoTask.
    connect(cbAutoTasks, &QComboBox::activated, this, [this](int index) { ChooseAutoTask(index); });
    TranslateForm();
}

TDesktopIconDialog::~TDesktopIconDialog() = default;

bool TDesktopIconDialog::Execute(const std::string& aCaption, const std::string& aTasks,
                                 const std::string& aAutoTasks, std::string& shortcut,
                                 std::string& description, std::string& options, int& runAsStat,
                                 int& autoTask) {
    setWindowTitle(QString::fromStdString(aCaption));
    edName->setText(QString::fromStdString(shortcut));
    edDesc->setText(QString::fromStdString(description));
    // The passed texts are kept so that ChooseAutoTask can put them back when the user returns
    // from an automatic task to none.
    FTask = aTasks;
    FDesc = description;

    int count = 0;
    // Two tasks such as Docs "My Mail" give a count of 2: the field then shows the number of tasks
    // and the tool tip the list. A single task is shown as passed.
    const std::string items = SplitQuotedList(aTasks, ' ', '"', count);
    if (count > 1) {
        edTasks->setText(QString::fromStdString(SafeFormat(_("%u selected tasks"), count)));
        edTasks->setToolTip(QString::fromStdString(items));
    } else {
        edTasks->setText(QString::fromStdString(aTasks));
        edTasks->setToolTip({});
    }
    // An automatic task replaces a single task, while parallel processing needs several, so the
    // two offers exclude each other.
    btAutoTask->setVisible(count <= 1 && !aAutoTasks.empty());
    cbParallel->setVisible(count > 1);

    // The combo box gets the items in the same order, because ChooseAutoTask looks its index up in
    // FAutoItems.
    FAutoItems = AutoTaskListItems(aAutoTasks);
    cbAutoTasks->clear();
    int widest = 0;
    for (const auto& item : FAutoItems) {
        cbAutoTasks->addItem(QString::fromStdString(item));
        widest = std::max(
            widest, cbAutoTasks->fontMetrics().horizontalAdvance(QString::fromStdString(item)));
    }
    cbAutoTasks->setMaxVisibleItems(static_cast<int>(FAutoItems.size()));
    // Ten pixels of room around the widest item, but 201 at most: a text of 120 gives 130, one of
    // 300 gives 201.
    cbAutoTasks->setFixedWidth(std::min(widest + 10, 201));
    cbAutoTasks->setVisible(false);

    // Must be reset before cbParallel is set below: its toggled handler reads AutoTaskNr, which
    // may still hold the choice of an earlier call.
    AutoTaskNr = -1;
    const TShortcutOptions read = ReadShortcutOptions(options);
    rbStatus[static_cast<size_t>(read.Prompt)]->setChecked(true);
    cbNoSplash->setChecked(read.NoSplash);
    cbParallel->setChecked(read.Parallel);
    cbChangeable->setChecked(read.ActionChangeable);
    // Set here as well because toggled is not emitted when the box already had the value read.
    cbChangeable->setVisible(!cbParallel->isChecked());
    // Offered only to a caller that can carry it into its shortcut (runAsStat 0 or more).
    cbRunAs->setChecked(false);
    cbRunAs->setVisible(runAsStat >= 0);
    rbAction[static_cast<size_t>(read.Action)]->setChecked(true);
    // setChecked emits no clicked signal, so the caption, the button state and the tool tip are
    // brought up to date by hand.
    ActionClick(read.Action);
    ActErr = read.ActErr;
    FOpt = read.Other;
    edName->setFocus();
    ShowFromStart(edName);

    if (exec() != QDialog::Accepted)
        return false;
    shortcut = edName->text().toStdString();
    description = edDesc->text().toStdString();
    autoTask = AutoTaskNr;
    if (runAsStat >= 0)
        runAsStat = cbRunAs->isChecked() ? 1 : 0;
    TShortcutOptions o;
    for (size_t i = 0; i < rbStatus.size(); ++i)
        if (rbStatus[i]->isChecked())
            o.Prompt = static_cast<int>(i);
    o.Parallel = cbParallel->isChecked();
    o.NoSplash = cbNoSplash->isChecked();
    // With an automatic task the box is hidden and its state does not count: the option is then
    // set in any case.
    o.ActionChangeable = cbChangeable->isChecked() || AutoTaskNr >= 0;
    o.Action = CheckedAction();
    // A mask the option text brought without an action travels on as it came; one whose
    // action the user took away goes with it.
    o.ActErr = o.Action == scNone && read.Action != scNone ? 0 : ActErr;
    // What ReadShortcutOptions returned as Other has no control in this dialog and goes back as it
    // was read.
    o.Other = FOpt;
    options = BuildShortcutOptions(o);
    return true;
}

int TDesktopIconDialog::CheckedAction() const {
    for (int i = 0; i < ShortcutActionCount; ++i)
        if (rbAction[static_cast<size_t>(i)]->isChecked())
            return i;
    return scNone;
}

// The translated caption in FAct serves twice: in the tool tip here and, through ErrActClick, in
// the title of the error dialog. Without an action there is nothing to suppress on errors, so the
// button is disabled.
void TDesktopIconDialog::ActionClick(int action) {
    FAct = _(std::string(ShortcutActionCaption(action)));
    btErrAct->setEnabled(action != scNone);
    btErrAct->setToolTip(action == scNone
                             ? QString()
                             : QString::fromStdString(SafeFormat(_("Disable %s on errors"), FAct)));
}

void TDesktopIconDialog::ErrActClick() {
    if (CheckedAction() == scNone)
        return;
    // ActErr is passed by reference and changes only when that dialog is accepted; it reaches the
    // option text later, with this dialog's own OK.
    EditErrorActions(btErrAct->mapToGlobal(btErrAct->rect().bottomRight()), FAct, ActErr, this);
}

// A number of 0 is a choice too, so the test is for negative, not for zero. Both branches
// overwrite the description: going back to none restores the one passed to Execute, not one typed
// since.
void TDesktopIconDialog::ChooseAutoTask(int index) {
    const TAutoTaskChoice choice = AutoTaskChoice(FAutoItems, index);
    AutoTaskNr = choice.Number;
    if (choice.Number >= 0) {
        edTasks->setText(QString::fromStdString(choice.Text));
        edDesc->setText(QString::fromStdString(choice.Text));
    } else {
        edTasks->setText(QString::fromStdString(FTask));
        edDesc->setText(QString::fromStdString(FDesc));
    }
    cbChangeable->setVisible(choice.Number < 0 && !cbParallel->isChecked());
    cbAutoTasks->setVisible(false);
}

// Returning without the base call leaves exec running, so the user can correct the name. Cancel
// skips the check, and Execute can rely on a name that passed it.
void TDesktopIconDialog::done(int result) {
    const std::string name = edName->text().toStdString();
    // The name becomes a file name in the desktop folder.
    if (result == QDialog::Accepted && !IsValidShortcutName(name)) {
        ErrorDialog(ShortcutNameError(name));
        edName->setFocus();
        return;
    }
    TBaseDialog::done(result);
}

bool TDesktopIconDialog::FormKeyDown(QKeyEvent* key) {
    if (key->key() == Qt::Key_F1) {
        ShowHelp("sl-dlink.html");
        return true;
    }
    return TBaseDialog::FormKeyDown(key);
}

// The control's own hint wins. Otherwise the label whose buddy has the focus supplies the text
// without its access key mark: "&Description:" becomes "Description:".
std::string TDesktopIconDialog::FocusedHint() const {
    std::string hint = TBaseDialog::FocusedHint();
    if (!hint.empty() || !focusWidget())
        return hint;
    for (const QLabel* label : findChildren<QLabel*>())
        if (label->buddy() == focusWidget())
            return label->text().remove('&').toStdString();
    return hint;
}

bool EditShortcutOptionsEx(const std::string& aCaption, const std::string& aTasks,
                           const std::string& aAutoTasks, std::string& shortcut,
                           std::string& description, std::string& options, int& runAsStat,
                           int& autoTask, QWidget* parent) {
    TDesktopIconDialog dialog(parent);
    return dialog.Execute(aCaption, aTasks, aAutoTasks, shortcut, description, options, runAsStat,
                          autoTask);
}

bool EditShortcutOptions(const std::string& aCaption, const std::string& aTasks,
                         std::string& shortcut, std::string& description, std::string& options,
                         QWidget* parent) {
    // The -1 hides "Run as administrator" and the empty task list hides the automatic choice, so
    // both values come back as -1 and can be dropped.
    int runAs = -1, autoTask = -1;
    return EditShortcutOptionsEx(aCaption, aTasks, {}, shortcut, description, options, runAs,
                                 autoTask, parent);
}

} // namespace sl
