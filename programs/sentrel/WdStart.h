#pragma once
// The start screen of a start with /force: the program's picture and its version for a
// moment, before Sentrel goes into the tray. Borderless, centred on the primary screen.

#include <QWidget>

#include <string>

class QLabel;

namespace sentrel {

class TStartScreen : public QWidget {
public:
    explicit TStartScreen(QWidget* parent = nullptr);
    // The version text into lblVers, then shown.
    void ShowMsg(const std::string& versInfo);

    QLabel* lblVers;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace sentrel
