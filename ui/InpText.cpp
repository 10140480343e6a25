#include "ui/InpText.h"

#include "ui/CharTableDlg.h"
#include "ui/ListUtils.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <algorithm>

namespace sl {

namespace {
constexpr int FieldLeft = 10;
constexpr int DesignWidth = 340, DesignHeight = 96;

// Enter takes an inline completion: the completed rest of an entry stands selected after
// the typed start. A text selected whole (as the dialog opens) is no completion, yet the
// field would swap it for whatever entry its completer last held, the first of the list
// when nothing was typed. Such a selection is dropped before Enter is handled.
class TEnterKeepsTheText : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            auto* edit = qobject_cast<QLineEdit*>(watched);
            if (edit && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
                edit->hasSelectedText() && edit->selectedText() == edit->text())
                edit->deselect();
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

TInputTextDialog::TInputTextDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Edit text");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(FieldLeft, 8, FieldLeft, 10);
    Descriptor = new QLabel(this);
    Descriptor->setProperty("notranslate", true);
    layout->addWidget(Descriptor);
    TextFeld = new QComboBox(this);
    TextFeld->setEditable(true);
    TextFeld->setInsertPolicy(QComboBox::NoInsert);
    TextFeld->setMaxVisibleItems(InputTextHistoryCount);
    TextFeld->setProperty("notranslate", true);
    SetComboStyle(TextFeld, csSimple);
    layout->addWidget(TextFeld);
    layout->addStretch(1);
    CharTabBtn = new QPushButton("Character table", this);
    CharTabBtn->setAutoDefault(false);
    const TButtonRow row = MakeOkCancelRow(this);
    OKBtn = row.OK;
    CancelBtn = row.Cancel;
    row.Layout->insertWidget(0, CharTabBtn);
    layout->addLayout(row.Layout);
    TextFeld->lineEdit()->installEventFilter(new TEnterKeepsTheText(this));
    connect(TextFeld->lineEdit(), &QLineEdit::returnPressed, this, [this] { done(mrOk); });
    connect(CharTabBtn, &QPushButton::clicked, this, [this] {
        AppendCharacter(SelectCharacter(TopRightPos(CharTabBtn),
                                        TextFeld->font().family().toStdString(), false));
    });
    resize(DesignWidth, DesignHeight);
    defWidth = DesignWidth;
    TranslateForm();
}

TInputTextDialog::~TInputTextDialog() = default;

void TInputTextDialog::setVisible(bool visible) {
    TBaseDialog::setVisible(visible);
    if (visible)
        ShowFromStart(TextFeld->lineEdit());
}

int TInputTextDialog::FieldChrome() const {
    QStyleOptionComboBox opt;
    opt.initFrom(TextFeld);
    opt.editable = true;
    opt.subControls = QStyle::SC_All;
    opt.rect = QRect(0, 0, 1000, TextFeld->sizeHint().height());
    const QRect field = TextFeld->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                          QStyle::SC_ComboBoxEditField, TextFeld);
    return 2 * FieldLeft + (1000 - field.width());
}

void TInputTextDialog::AppendCharacter(char32_t code) {
    if (code != 0)
        TextFeld->setEditText(TextFeld->currentText() + QString::fromUcs4(&code, 1));
    TextFeld->setFocus();
    TextFeld->lineEdit()->end(false);
}

bool TInputTextDialog::Execute(QPoint pos, const std::string& title, const std::string& desc,
                               bool showTable, const std::string& fontName, std::string& text) {
    SetFormPosition(this, pos, false);
    if (!title.empty())
        setWindowTitle(QString::fromStdString(title));
    Descriptor->setText(QString::fromStdString(desc));
    CharTabBtn->setVisible(showTable);
    TextFeld->setFocus();
    if (!fontName.empty()) {
        QFont font = TextFeld->font();
        font.setFamily(QString::fromStdString(fontName));
        TextFeld->setFont(font);
    }
    SetComboStyle(TextFeld, TextFeld->count() > 0 ? csDropDown : csSimple);
    TextFeld->completer()->setCompletionMode(QCompleter::InlineCompletion);
    TextFeld->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    // The box would swap the typed text for an entry that differs only in case as soon as
    // the field loses focus or takes Enter (its matching follows the completer's case
    // rule); the text as typed is the answer, whichever way the dialog is left.
    QObject::disconnect(TextFeld->lineEdit(), &QLineEdit::editingFinished, TextFeld, nullptr);
    QObject::disconnect(TextFeld->lineEdit(), &QLineEdit::returnPressed, TextFeld, nullptr);
    const QString qtext = QString::fromStdString(text);
    TextFeld->setEditText(qtext);
    TextFeld->setToolTip(QString::fromStdString(desc));
    // The text's width and 20 pixels, plus what stands beside the text in the dialog: the
    // margins, the box's frame and its drop-down button, so that the whole text shows.
    const int wanted =
        TextFeld->fontMetrics().horizontalAdvance(qtext) + PixelsForForm(20, this) + FieldChrome();
    layout()->activate();
    resize(std::max({wanted, defWidth, minimumSizeHint().width()}),
           std::max(height(), minimumSizeHint().height()));
    if (exec() != mrOk)
        return false;
    text = TextFeld->currentText().toStdString();
    AddToComboHistory(TextFeld, text);
    return true;
}

bool InputTextEx(QPoint pos, const std::string& title, const std::string& desc, bool showTable,
                 const std::string& fontName, TStringList* histList, bool sorted,
                 std::string& text) {
    TInputTextDialog dialog(QApplication::activeWindow());
    if (histList) {
        dialog.TextFeld->clear();
        TStringList entries = *histList;
        if (sorted) {
            std::vector<std::string> texts = entries.Texts();
            // Sorted as the list box sorts: without regard to case.
            std::stable_sort(texts.begin(), texts.end(),
                             [](const std::string& a, const std::string& b) {
                                 return QString::fromStdString(a).compare(QString::fromStdString(b),
                                                                          Qt::CaseInsensitive) < 0;
                             });
            entries.SetTexts(texts);
        }
        SetComboItems(dialog.TextFeld, entries);
    }
    if (!dialog.Execute(pos, title, desc, showTable, fontName, text))
        return false;
    if (histList) {
        // The box knows only the texts; each keeps the object the caller attached to it.
        TStringList after = ComboItems(dialog.TextFeld);
        for (int i = 0; i < after.Count(); ++i)
            if (const int at = histList->IndexOf(after[i]); at >= 0)
                after.SetObject(i, histList->Objects(at));
        *histList = std::move(after);
    }
    return true;
}

bool InputText(QPoint pos, const std::string& title, const std::string& desc, bool showTable,
               std::string& text) {
    return InputTextEx(pos, title, desc, showTable, {}, nullptr, false, text);
}

} // namespace sl
