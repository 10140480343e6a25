/*
 * Shows a text filter in widgets and writes the choices back when the window closes with OK. The
 * text in cbFilter is the state the handlers share: a leading '+' in it means AND, and it is kept
 * in step with the two radio buttons. Execute fills the widgets and holds a pointer to the filter
 * while the window runs; done() calls AcceptFilter, which can refuse to close. The history uses
 * the file and section given to LoadFromIni, for reading and for the destructor's writing.
 */
#include "ui/FilterDlg.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/StringUtils.h"
#include "transfer/TextFilter.h"
#include "ui/ListUtils.h"
#include "ui/SelectFromListDlg.h"
#include "ui/ShowMessageDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace sl {

namespace {

constexpr int FilterDropDownCount = 15;

std::string Text(const QComboBox* combo) {
    return combo->currentText().toStdString();
}

void SetText(QComboBox* combo, const std::string& text) {
    combo->setEditText(QString::fromStdString(text));
}

} // namespace

std::string FilterText(const TTextFilter& filter) {
    switch (filter.Mode()) {
    case TFilterMode::fmInclude:
        return SafeFormat(_("only %s"), filter.Filter());
    case TFilterMode::fmExclude:
        return SafeFormat(_("all except %s"), filter.Filter());
    default:
        return _("All files");
    }
}

TFilterDialog::TFilterDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Text filter dialog");
    auto* top = new QVBoxLayout(this);
    gbFilter = new QGroupBox(this);
    gbFilter->setProperty("notranslate", true);
    auto* group = new QVBoxLayout(gbFilter);
    auto* modes = new QHBoxLayout;
    NoMaskBtn = new QRadioButton("All", gbFilter);
    IncMaskBtn = new QRadioButton("All matching", gbFilter);
    ExcMaskBtn = new QRadioButton("All not matching", gbFilter);
    NoMaskBtn->setChecked(true);
    auto* modeGroup = new QButtonGroup(this);
    for (QRadioButton* b : {NoMaskBtn, IncMaskBtn, ExcMaskBtn}) {
        modeGroup->addButton(b);
        modes->addWidget(b);
        // clicked comes from the user and not from setChecked, so Execute can set the buttons
        // without running the handlers; FormShow calls them once everything is set.
        connect(b, &QRadioButton::clicked, this, [this] { NoMaskBtnClick(); });
    }
    modes->addStretch(1);
    group->addLayout(modes);
    lbMask = new QLabel("Filter expressions:", gbFilter);
    group->addWidget(lbMask);
    cbFilter = new QComboBox(gbFilter);
    cbFilter->setEditable(true);
    cbFilter->setMaxVisibleItems(FilterDropDownCount);
    // Enter would otherwise add the typed text to the items, past the history functions.
    cbFilter->setInsertPolicy(QComboBox::NoInsert);
    cbFilter->setToolTip("Filter expressions:");
    cbFilter->setMinimumWidth(360);
    lbMask->setBuddy(cbFilter);
    SetComboStyle(cbFilter, csSimple);
    connect(cbFilter, qOverload<int>(&QComboBox::activated), this, [this] { cbFilterCloseUp(); });
    group->addWidget(cbFilter);
    auto* row = new QHBoxLayout;
    rgEval = new QGroupBox("Evaluate multiple expressions by", gbFilter);
    auto* eval = new QHBoxLayout(rgEval);
    rbOr = new QRadioButton("OR operation", rgEval);
    rbAnd = new QRadioButton("AND operation", rgEval);
    rbOr->setChecked(true);
    eval->addWidget(rbOr);
    eval->addWidget(rbAnd);
    connect(rbOr, &QRadioButton::clicked, this, [this] { rgEvalClick(); });
    connect(rbAnd, &QRadioButton::clicked, this, [this] { rgEvalClick(); });
    row->addWidget(rgEval, 1);
    btnEditMask = new QPushButton("Edit expressions", gbFilter);
    connect(btnEditMask, &QPushButton::clicked, this, [this] { btnEditMaskClick(); });
    row->addWidget(btnEditMask, 0, Qt::AlignBottom);
    group->addLayout(row);
    RegExpCB = new QCheckBox("Use regular expressions", gbFilter);
    connect(RegExpCB, &QCheckBox::clicked, this, [this] { RegExpCBClick(); });
    group->addWidget(RegExpCB);
    top->addWidget(gbFilter);

    const TButtonRow buttons = MakeOkCancelRow(this);
    OKBtn = buttons.OK;
    CancelBtn = buttons.Cancel;
    top->addLayout(buttons.Layout);
    TranslateForm();
}

TFilterDialog::~TFilterDialog() {
    if (FIniName.empty() || FSection.empty())
        return;
    try {
        // This runs whichever way the window was closed, Cancel included.
        SaveComboHistory(FIniName, FSection, true, cbFilter);
    } catch (const std::exception&) {
        // A destructor cannot report; the history is a convenience and the next start
        // simply shows the older one.
    }
}

// Both names are stored even when one is empty; that turns off loading here and saving in the
// destructor.
void TFilterDialog::LoadFromIni(const std::string& iniName, const std::string& iniSection) {
    FIniName = iniName;
    FSection = iniSection;
    if (!FIniName.empty() && !FSection.empty())
        LoadComboHistory(FIniName, FSection, cbFilter);
}

bool TFilterDialog::Execute(QPoint pos, const std::string& titel, const std::string& desc,
                            bool showRegular, bool showListBtn, TTextFilter& filter) {
    setWindowTitle(QString::fromStdString(titel));
    gbFilter->setTitle(QString::fromStdString(desc));
    RegExpCB->setVisible(showRegular);
    btnEditMask->setVisible(showListBtn);
    // "+a|b" ticks the AND button, "a|b" the OR button.
    const std::string text = filter.Filter();
    (text.starts_with('+') ? rbAnd : rbOr)->setChecked(true);
    FFilter = &filter;
    AddToComboHistory(cbFilter, text);
    SetText(cbFilter, text);
    RegExpCB->setChecked(filter.Regular());
    // NoMaskBtnClick clears the check box when the filter is off, so the original kind has to be
    // kept apart for AcceptFilter.
    FWasRegular = filter.Regular();
    switch (filter.Mode()) {
    case TFilterMode::fmInclude:
        IncMaskBtn->setChecked(true);
        break;
    case TFilterMode::fmExclude:
        ExcMaskBtn->setChecked(true);
        break;
    default:
        NoMaskBtn->setChecked(true);
    }
    SetPosition(pos);
    const bool ok = exec() == QDialog::Accepted;
    // The pointer is good only during exec(), because the filter belongs to the caller.
    FFilter = nullptr;
    return ok;
}

void TFilterDialog::FormShow() {
    // With one entry or none there is nothing to choose from, so the box gets no drop-down list.
    SetComboStyle(cbFilter, cbFilter->count() > 1 ? csDropDown : csSimple);
    cbFilter->setEnabled(!NoMaskBtn->isChecked());
    // NoMaskBtnClick must come first: it may clear the check box that RegExpCBClick then reads.
    NoMaskBtnClick();
    if (RegExpCB->isVisible())
        RegExpCBClick();
}

// Choosing "All" replaces the text on screen by "*" and locks it. The filter's own text is not
// lost, since AcceptFilter does not store the box's text in this mode.
void TFilterDialog::NoMaskBtnClick() {
    const bool all = NoMaskBtn->isChecked();
    RegExpCB->setEnabled(!all);
    if (all)
        RegExpCB->setChecked(false);
    // The list editor splits at '|', which has its own meaning inside a regular expression, so it
    // is offered for masks only. The check box has to be settled before this line.
    btnEditMask->setEnabled(!RegExpCB->isChecked());
    cbFilter->setEnabled(!all);
    if (all)
        SetText(cbFilter, "*");
    lbMask->setEnabled(cbFilter->isEnabled());
    // FormShow also calls this handler, so the focus moves only if the window is already visible.
    if (isVisible() && !all)
        cbFilter->setFocus();
}

void TFilterDialog::RegExpCBClick() {
    const bool regular = RegExpCB->isChecked();
    btnEditMask->setEnabled(!regular);
    // OR and AND join several masks; a regular expression is taken as one, so the group is hidden.
    rgEval->setVisible(btnEditMask->isEnabled());
    // The match-all texts of the two filter kinds.
    const std::string text = Text(cbFilter);
    // Only the match-all text is translated, as "*" alone is no valid regular expression. Other
    // text, such as "*.txt", stays as typed.
    if (regular && text == "*")
        SetText(cbFilter, ".");
    else if (!regular && text == ".")
        SetText(cbFilter, "*");
}

// Turns the choice of button into text: AND makes "a|b" into "+a|b", OR takes the sign off again.
// The check for an existing '+' prevents a second one.
void TFilterDialog::rgEvalClick() {
    std::string text = Text(cbFilter);
    if (rbAnd->isChecked()) {
        if (!text.starts_with('+'))
            text.insert(0, "+");
    } else if (text.starts_with('+')) {
        text.erase(0, 1);
    }
    SetText(cbFilter, text);
}

void TFilterDialog::btnEditMaskClick() {
    std::string text = Text(cbFilter);
    // The sign belongs to the whole list, not to its first expression, so it comes off before
    // splitting and is put back from the radio button afterwards.
    if (text.starts_with('+'))
        text.erase(0, 1);
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        // "a|b|" gives "a", "b" and an empty line; an empty text gives one empty line. At the last
        // piece `bar` is npos, which as a length takes the rest.
        lines.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    std::string selected;
    if (!EditStringList(TopRightPos(this), lbMask->text().toStdString(),
                        windowTitle().toStdString() + ":", "", soEdit | soOrder | soDelAll, 1,
                        TTextChange::tcNone, "", lines, selected))
        return;
    std::string joined;
    for (const std::string& line : lines) {
        // The bar depends on what is already joined, so empty lines at the front leave no bar: ""
        // and "a" give "a".
        if (!joined.empty())
            joined += '|';
        joined += line;
    }
    if (rbAnd->isChecked())
        joined.insert(0, "+");
    SetText(cbFilter, joined);
}

// The reverse of rgEvalClick: a text picked from the history brings its own sign, and the buttons
// follow it.
void TFilterDialog::cbFilterCloseUp() {
    (Text(cbFilter).starts_with('+') ? rbAnd : rbOr)->setChecked(true);
}

bool TFilterDialog::AcceptFilter() {
    // Outside Execute there is no filter to write to, so closing is simply allowed.
    if (!FFilter)
        return true;
    std::string text = Text(cbFilter);
    if (text.empty()) {
        // An empty box means everything. The kind is reset first, so that MatchAll answers for a
        // mask filter.
        FFilter->SetRegular(false);
        text = FFilter->MatchAll();
        SetText(cbFilter, text);
    } else {
        // The kind is set before SetFilter, which takes the text, and the error message below
        // picks its examples by it. A hidden check box counts as not ticked.
        FFilter->SetRegular(RegExpCB->isVisible() && RegExpCB->isChecked());
    }
    const TFilterMode mode = IncMaskBtn->isChecked()   ? TFilterMode::fmInclude
                             : ExcMaskBtn->isChecked() ? TFilterMode::fmExclude
                                                       : TFilterMode::fmOff;
    if (mode == TFilterMode::fmOff) {
        // The text stays as it was; only the mode (and the kind, kept with it) change.
        FFilter->SetRegular(FWasRegular);
        FFilter->SetMode(mode);
        return true;
    }
    try {
        // The mode and the history follow only after the text was accepted; a text that throws
        // leaves both alone.
        FFilter->SetFilter(text);
    } catch (const EFilterError&) {
        const bool regular = FFilter->Regular();
        ErrorDialog(
            SafeFormat(dgettext("dialogs", "Invalid filter mask!\r\nShould resemble %s or %s"),
                       regular ? "\\D" : "*", regular ? "A+[bc]." : "[ab]*"));
        cbFilter->setFocus();
        return false;
    }
    FFilter->SetMode(mode);
    AddToComboHistory(cbFilter, FFilter->Filter());
    return true;
}

void TFilterDialog::done(int result) {
    // QDialog's accept() and reject() both end in done(). Returning before the base call keeps
    // exec() running, and a Cancel does not reach AcceptFilter.
    if (result == QDialog::Accepted && !AcceptFilter())
        return;
    TBaseDialog::done(result);
}

} // namespace sl
