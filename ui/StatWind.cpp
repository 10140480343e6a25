#include "ui/StatWind.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace sl {

QString MinimizeName(const QString& name, int maxWidth,
                     const std::function<int(const QString&)>& measure) {
    if (measure(name) <= maxWidth)
        return name;
    const QChar sep = name.contains('/') || !name.contains('\\') ? QChar('/') : QChar('\\');
    const qsizetype lastSep = name.lastIndexOf(sep);
    const QString file = lastSep < 0 ? name : name.mid(lastSep + 1);
    QStringList folders = lastSep < 0 ? QStringList() : name.left(lastSep).split(sep);
    // The first element is the root: "" for "/x", "C:" for "C:\x", else a plain folder
    // that goes like the others.
    bool hasRoot = false;
    QString root;
    if (!folders.isEmpty() && (folders.front().isEmpty() || folders.front().endsWith(':'))) {
        root = folders.takeFirst();
        hasRoot = true;
    }
    const QString dots = "...";
    while (!folders.isEmpty()) {
        folders.removeFirst();
        QStringList parts;
        if (hasRoot)
            parts += root;
        parts += dots;
        parts += folders;
        parts += file;
        const QString candidate = parts.join(sep);
        if (measure(candidate) <= maxWidth)
            return candidate;
    }
    // Only the name stays, and it is cut at its end, "..." showing that it was.
    QString body = lastSep < 0 ? file : dots + sep + file;
    bool cut = false;
    while (measure(cut ? body + dots : body) > maxWidth) {
        if (body.isEmpty())
            return dots;
        body.chop(1);
        cut = true;
    }
    return cut ? body + dots : body;
}

// ---- the hand-over ----

struct TProgressHandOver::TState {
    std::mutex Lock;
    QObject* Target = nullptr; // null once the hand-over is gone
    std::function<void(int64_t)> Apply;
    int64_t Pending = 0;
    bool Queued = false;
};

TProgressHandOver::TProgressHandOver(QObject* target, std::function<void(int64_t)> apply)
    : FState(std::make_shared<TState>()) {
    FState->Target = target;
    FState->Apply = std::move(apply);
}

TProgressHandOver::~TProgressHandOver() {
    std::lock_guard guard(FState->Lock);
    FState->Target = nullptr;
}

namespace {
void PostTo(const std::shared_ptr<void>& keep, auto& state, int64_t position) {
    std::lock_guard guard(state.Lock);
    state.Pending = position;
    if (!state.Target || state.Queued)
        return;
    state.Queued = true;
    // Posting only adds an event to the target thread's queue; the target is alive while
    // the lock is held, since the hand-over clears it under the same lock first.
    QMetaObject::invokeMethod(
        state.Target,
        [keep, &state] {
            int64_t latest = 0;
            {
                std::lock_guard inner(state.Lock);
                state.Queued = false;
                if (!state.Target)
                    return;
                latest = state.Pending;
            }
            // Runs on the target's thread, where the hand-over is also destroyed: it
            // cannot go away during the call.
            state.Apply(latest);
        },
        Qt::QueuedConnection);
}
} // namespace

void TProgressHandOver::Post(int64_t position) const {
    PostTo(FState, *FState, position);
}

TFileProgressEvent TProgressHandOver::Sink() const {
    struct TFeed {
        std::mutex Lock;
        TProgressFeed Feed;
        int Shown = -1;
    };
    auto feed = std::make_shared<TFeed>();
    std::shared_ptr<TState> state = FState;
    return [feed, state](TFileAction, int64_t count, bool) {
        int percent = 0;
        {
            std::lock_guard guard(feed->Lock);
            feed->Feed.Report(count);
            percent = feed->Feed.Percent();
            if (percent == feed->Shown)
                return;
            feed->Shown = percent;
        }
        PostTo(state, *state, percent);
    };
}

// ---- the window ----

TStatusWindow::TStatusWindow(QWidget* parent) : TBaseDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle("Status");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 5);
    layout->setSpacing(4);
    StatusLabel = new QLabel(this);
    ProgLabel = new QLabel(this);
    for (QLabel* label : {StatusLabel, ProgLabel}) {
        // Labels show their texts as given: file names must not turn into markup. A long
        // text is shortened to the bar's width (ShowShortened), it never widens the window.
        label->setTextFormat(Qt::PlainText);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        label->setProperty("shortened", true);
        // An empty line keeps its room, so the window does not jump when it fills.
        label->setMinimumHeight(label->fontMetrics().height());
        layout->addWidget(label);
    }
    ProgressBar = new TNewProgressBar(this);
    ProgressBar->setFixedHeight(14);
    // The open part in the field colour and the done part in the highlight colour: on a
    // highlight background the bar's own blue hardly differs, and it reads full.
    ProgressBar->SetBackColor(palette().color(QPalette::Base));
    ProgressBar->SetBarColor(palette().color(QPalette::Highlight));
    ProgressBar->SetBorder(0);
    ProgressBar->SetInterval(10);
    ProgressBar->SetTransparent(false);
    layout->addWidget(ProgressBar);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setAutoDefault(false);
    QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { Stopped = true; });
    layout->addSpacing(4);
    layout->addWidget(btnCancel, 0, Qt::AlignHCenter);
    resize(441, 106);
    FHandOver = std::make_unique<TProgressHandOver>(
        this, [this](int64_t position) { SetProgress(position); });
    TranslateForm();
}

TStatusWindow::~TStatusWindow() = default;

void TStatusWindow::ShowStatus(QPoint pos, const std::string& titel, const std::string& stat,
                               bool allowBreak, int interval) {
    Stopped = false;
    // The window is as high as its lines, its bar and, when the work can be cancelled, its
    // Cancel button need.
    btnCancel->setVisible(allowBreak);
    const bool wasVisible = isVisible();
    if (!wasVisible || !titel.empty())
        setWindowTitle(QString::fromStdString(titel));
    SetInfo({});
    FStatus = stat;
    StatusLabel->setText(QString::fromStdString(stat));
    if (!wasVisible) {
        if (interval >= 1) {
            ProgressBar->SetInterval(interval);
            ProgressBar->SetStyle(npsContinuous);
            ProgressBar->Reset(); // also when it already was a running bar
            ProgressBar->show();
        } else if (interval < 0) {
            ProgressBar->SetStyle(npsNormal);
            ProgressBar->Reset();
            ProgressBar->show();
        } else {
            ProgressBar->hide();
        }
        SetPosition(pos);
    }
    layout()->activate();
    resize(std::max(width(), minimumSizeHint().width()), minimumSizeHint().height());
    if (wasVisible)
        repaint();
    else
        show();
}

void TStatusWindow::ShowShortened(QLabel* label, const std::string& text) {
    const QFontMetrics metrics(label->font());
    label->setText(MinimizeName(QString::fromStdString(text), ProgressBar->width(),
                                [&](const QString& s) { return metrics.horizontalAdvance(s); }));
}

void TStatusWindow::SetStatus(const std::string& text) {
    FStatus = text;
    ShowShortened(StatusLabel, text);
}

void TStatusWindow::SetInfo(const std::string& text) {
    FInfo = text;
    ShowShortened(ProgLabel, text);
}

void TStatusWindow::SetProgress(int64_t position) {
    ProgressBar->SetPosition(
        std::clamp(position, ProgressBar->Min(), std::max(ProgressBar->Min(), ProgressBar->Max())));
}

void TStatusWindow::reject() {
    // Escape presses Cancel while it is shown; the window stays until the caller hides it.
    if (btnCancel->isVisible())
        btnCancel->click();
}

void TStatusWindow::closeEvent(QCloseEvent* event) {
    // The close box or Alt+F4 must not hide the window while the work goes on unseen:
    // it is Cancel, and the caller hides the window once the work has stopped. The
    // caller's own close() is no such request.
    if (event->spontaneous()) {
        event->ignore();
        reject();
        return;
    }
    event->accept();
}

} // namespace sl
