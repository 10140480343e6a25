/*
 * Edits a Runbell command line through check boxes, radio buttons and a list of groups. Execute
 * parses the line into FOptions, ShowOptions puts that into the controls, and after OK Options()
 * reads them back for the new command line. done() checks the input first and keeps the dialog
 * open while there is a problem. Groups and actions are matched by index alone, so the list rows,
 * the radio buttons and the model must keep the same order.
 */
#include "programs/runbell/ShortcutDlg.h"

#include "foundation/InitProg.h"
#include "foundation/SlUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "ui/QtText.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StatWind.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace runbell {

using sl::Q;

TShortcutDialog::TShortcutDialog(QWidget* parent) : sl::TBaseDialog(parent) {
    setObjectName("ShortcutDialog");
    setWindowTitle("Create Desktop shortcut");
    auto* layout = new QVBoxLayout(this);
    lbHeading = new QLabel("Settings to start backups as different user", this);
    QFont bold = lbHeading->font();
    bold.setBold(true);
    lbHeading->setFont(bold);
    layout->addWidget(lbHeading);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    lbConfigsLabel = new QLabel("&Backup groups:", this);
    lbConfigs = new QListWidget(this);
    // Each click switches one group on or off without a modifier key and leaves the others as they
    // are.
    lbConfigs->setSelectionMode(QAbstractItemView::MultiSelection);
    lbConfigs->setToolTip("Select the backup groups to be started");
    lbConfigs->setMinimumWidth(200);
    lbConfigsLabel->setBuddy(lbConfigs);
    left->addWidget(lbConfigsLabel);
    left->addWidget(lbConfigs, 1);
    columns->addLayout(left, 1);

    rgAction = new QGroupBox("Action after backups", this);
    auto* actions = new QVBoxLayout(rgAction);
    // In the order of TShortcutAction, since a button's index is cast to that type, and one
    // caption for each element of rbAction.
    const char* captions[] = {"N&one",   "&Prompt",   "S&tandby", "&Hibernate",
                              "&Logoff", "Sh&utdown", "&Restart"};
    for (size_t i = 0; i < rbAction.size(); ++i) {
        rbAction[i] = new QRadioButton(captions[i], rgAction);
        actions->addWidget(rbAction[i]);
        // A change of action sends toggled twice, from the button going off and from the one going
        // on; only the second is acted on.
        connect(rbAction[i], &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                rgActionClick();
        });
    }
    actions->addStretch(1);
    columns->addWidget(rgAction);
    layout->addLayout(columns, 1);

    cbTerm = new QCheckBox("T&erminate all running programs before starting backups", this);
    cbWritelog = new QCheckBox("&Write log file", this);
    cbLockScreen = new QCheckBox("Lo&ck screen during backup", this);
    layout->addWidget(cbTerm);
    layout->addWidget(cbWritelog);
    layout->addWidget(cbLockScreen);

    lbName = new QLabel("N&ame:", this);
    edName = new QLineEdit(this);
    lbName->setBuddy(edName);
    layout->addWidget(lbName);
    layout->addWidget(edName);

    lbIniPathLabel = new QLabel("Path for settings and log:", this);
    lbIniPath = new QLabel(this);
    lbIniPath->setProperty("shortened", true);
    lbIniPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbIniPath->setMinimumWidth(100);
    // Ignored keeps a long path from widening the dialog; ShowIniPath shortens the text to fit
    // instead.
    lbIniPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lbIniPath->setProperty("notranslate", true);
    layout->addWidget(lbIniPathLabel);
    layout->addWidget(lbIniPath);

    const sl::TButtonRow row = sl::MakeOkCancelRow(this);
    OKBtn = row.OK;
    CancelBtn = row.Cancel;
    layout->addLayout(row.Layout);
    // Before the resize, because sizeHint depends on the length of the translated captions.
    TranslateForm();
    // Whatever its language, the list keeps room for the groups.
    resize(sizeHint().expandedTo(QSize(480, 400)));
}

TShortcutDialog::~TShortcutDialog() = default;

bool TShortcutDialog::Execute(const std::string& title, const std::string& nameLabel,
                              const std::string& okCaption, std::string& commandLine,
                              std::string& name, const std::string& groups, bool showLockScreen) {
    setWindowTitle(Q(title));
    OKBtn->setText(Q(okCaption.empty() ? sl::_("OK") : okCaption));
    // The label brings its key along; one without takes the first letter.
    lbName->setText(Q(nameLabel.find('&') == std::string::npos ? "&" + nameLabel : nameLabel));
    edName->setText(Q(name));
    // Init supplies the group list and the lock-screen setting before ParseOptions applies the
    // command line to the same object.
    FOptions.Init(SplitGroupList(groups), showLockScreen);
    ParseOptions(FOptions, commandLine);
    ShowOptions();
    lbConfigs->setFocus();
    SetPosition(sl::DefaultPos);
    // On Cancel the caller's command line and name stay untouched, though FOptions keeps what was
    // parsed.
    if (exec() != QDialog::Accepted)
        return false;
    FOptions = Options();
    name = edName->text().toStdString();
    commandLine = BuildShortcutCommandLine(FOptions);
    return true;
}

void TShortcutDialog::ShowOptions() {
    lbConfigs->clear();
    for (size_t i = 0; i < FOptions.Groups.size(); ++i) {
        auto* item = new QListWidgetItem(Q(FOptions.Groups[i]), lbConfigs);
        // The item is already in the list at this point, which setSelected needs, as the selection
        // belongs to the view.
        item->setSelected(FOptions.Selected[i]);
    }
    // NoUpdate makes the first row current for the keyboard without changing the selection just
    // restored. An empty list gets -1, no current row.
    lbConfigs->setCurrentRow(lbConfigs->count() > 0 ? 0 : -1, QItemSelectionModel::NoUpdate);
    rbAction[static_cast<size_t>(FOptions.Action)]->setChecked(true);
    cbWritelog->setChecked(FOptions.WriteLog);
    cbLockScreen->setVisible(FOptions.ShowLockScreen);
    cbLockScreen->setChecked(FOptions.ShowLockScreen && FOptions.LockScreen);
    // Called directly because toggled isn't sent when the button was checked already, as on a
    // second Execute with the same action.
    rgActionClick();
    cbTerm->setChecked(FOptions.Term && FOptions.TermEnabled());
    ShowIniPath();
}

void TShortcutDialog::ShowIniPath() {
    const std::string path = FOptions.IniPath.empty() ? sl::SettingsDir : FOptions.IniPath;
    const QFontMetrics metrics(lbIniPath->font());
    // Before the first layout the list's width may still be below its minimum of 200, so the
    // larger of the two counts.
    const int width = std::max(lbConfigs->width(), lbConfigs->minimumWidth());
    lbIniPath->setText(sl::MinimizeName(
        Q(path), width, [&](const QString& text) { return metrics.horizontalAdvance(text); }));
    // The tooltip carries the full path, which the label may show only in shortened form.
    lbIniPath->setToolTip(Q(path));
}

// ShowOptions ran before exec(), when the list didn't have its final width yet, so the path is
// shortened anew.
void TShortcutDialog::FormShow() {
    ShowIniPath();
}

// Starts from a copy of FOptions, so that values without an editable control, such as IniPath,
// survive the round trip.
TShortcutOptions TShortcutDialog::Options() const {
    TShortcutOptions options = FOptions;
    // Row i stands for Selected[i]; the second bound keeps the index inside the vector should the
    // two differ in length.
    for (int i = 0; i < lbConfigs->count() && i < static_cast<int>(options.Selected.size()); ++i)
        options.Selected[static_cast<size_t>(i)] = lbConfigs->item(i)->isSelected();
    for (size_t i = 0; i < rbAction.size(); ++i)
        if (rbAction[i]->isChecked())
            options.SetAction(static_cast<TShortcutAction>(i));
    // Set after SetAction, so the box has the last word. A disabled box counts as off.
    options.Term = cbTerm->isEnabled() && cbTerm->isChecked();
    options.WriteLog = cbWritelog->isChecked();
    options.LockScreen = options.ShowLockScreen && cbLockScreen->isChecked();
    return options;
}

// The probe carries nothing but the checked action, which leaves the rule for the terminate box in
// TShortcutOptions::TermEnabled. FOptions isn't changed.
void TShortcutDialog::rgActionClick() {
    TShortcutOptions probe;
    for (size_t i = 0; i < rbAction.size(); ++i)
        if (rbAction[i]->isChecked())
            probe.Action = static_cast<TShortcutAction>(i);
    cbTerm->setEnabled(probe.TermEnabled());
    // The tick is removed, not just greyed out, so it doesn't come back when the user returns to
    // an action that allows it.
    if (!probe.TermEnabled())
        cbTerm->setChecked(false);
}

// Only OK is checked. On a problem the base call is left out, which keeps the dialog open with the
// entries as they are.
void TShortcutDialog::done(int result) {
    if (result == QDialog::Accepted) {
        const TShortcutOptions options = Options();
        const std::string name = edName->text().toStdString();
        const std::string problem = CheckShortcutInput(options, name);
        if (!problem.empty()) {
            // The title goes in front: the list of characters holds a "|", which the
            // box would otherwise take for the end of a title.
            sl::ErrorDialog(windowTitle().toStdString() + "|" + problem);
            // With a group selected the focus goes to the name; with none, to the list, where a
            // group has to be chosen first.
            bool any = false;
            for (bool selected : options.Selected)
                any = any || selected;
            if (any)
                edName->setFocus();
            else
                lbConfigs->setFocus();
            return;
        }
    }
    sl::TBaseDialog::done(result);
}

bool TShortcutDialog::FormKeyDown(QKeyEvent* key) {
    if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
        sl::ShowHelp("sl-runbell.html");
        return true;
    }
    return sl::TBaseDialog::FormKeyDown(key);
}

// Tries the base class's hint, then the action group, then the label whose buddy has the focus;
// with none of them the hint is empty.
std::string TShortcutDialog::FocusedHint() const {
    std::string hint = sl::TBaseDialog::FocusedHint();
    const QWidget* focus = focusWidget();
    if (!hint.empty() || !focus)
        return hint;
    // A radio button of the action group tells the group's caption, a labelled field
    // its label.
    if (focus->parentWidget() == rgAction)
        return rgAction->title().toStdString();
    // text() returns a copy, so removing the key mark leaves the label alone: "N&ame:" gives
    // "Name:".
    for (const QLabel* label : findChildren<QLabel*>())
        if (label->buddy() == focus)
            return label->text().remove('&').toStdString();
    return hint;
}

} // namespace runbell
