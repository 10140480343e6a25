#pragma once
// A notification window: a picture, a title and a text, closed by its button or, with a
// delay, by itself. Sentrel shows the warning about missing backup destinations in it.
// It never waits: a program that sits in the tray goes on counting and copying while
// the window is open.

#include "ui/BaseDlg.h"

#include <QTimer>

#include <string>

class QLabel;
class QPushButton;

namespace sentrel {

// The pictures of the window; hint type 4 shows none.
enum THintType { htInformation = 0, htWarning = 1, htError = 2, htQuestion = 3, htNone = 4 };

class TfrmShowHint : public sl::TBaseDialog {
public:
    explicit TfrmShowHint(QWidget* parent = nullptr);
    // Nothing when hint is empty. pos as sl::SetFormPosition takes it (sl::DefaultPos:
    // centred over the main window); delay > 0 closes the window after that many seconds.
    void Execute(QPoint pos, int hintType, const std::string& title, const std::string& hint,
                 int delay);

    QLabel* imgHint;
    QLabel* laHint;
    QPushButton* btClose;
    QTimer Timer;
};

} // namespace sentrel
