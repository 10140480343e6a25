#pragma once
// The status window that a click on the tray icon opens: which folders are watched, the
// time to the next backup and the files waiting, with buttons that start a backup at
// once, list the waiting files and open the main window. It opens beside the desktop's
// panel, found by comparing the screen's geometry with its work area.

#include "programs/sentrel/core/MonTask.h"
#include "ui/BaseDlg.h"
#include "ui/ListSelectDlg.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace sentrel {

// Results of the status window besides Close (sl::mrCancel, 2) and the open button
// (sl::mrYes, 6).
inline constexpr int InfoStartResult = 11;

// The edge the desktop's panel takes: 0 left, 1 top, 2 right, 3 bottom, -1 when the work
// area leaves the whole screen.
int PanelEdge(const QRect& screen, const QRect& workArea);
// The corner the status window's bottom-right corner goes to, 50 pixels in from the
// work area's corner beside the panel (bottom right without a panel).
QPoint InfoWindowPoint(int panelEdge, const QRect& workArea);
// "Directories to be monitored", then a line per enabled task that is watched: its
// ordinal, "Directory: " and the folder; or "The monitoring is not active!".
std::string InfoWindowText(const std::vector<std::unique_ptr<TMonTask>>& tasks);

using TGetFileList = std::function<std::vector<std::string>()>;

class TShowInfoDialog : public sl::TBaseDialog {
public:
    explicit TShowInfoDialog(QWidget* parent = nullptr);
    ~TShowInfoDialog() override;
    // Fills and places the window. A pos with both coordinates negative centres it on
    // the screen; else pos is its top-left corner, or with bottomRight its bottom-right
    // one, and it is kept inside the work area. The start and file-list buttons show
    // only with getFileList.
    void Prepare(const std::string& title, const std::string& infoText,
                 const std::string& buttonText, QPoint pos, bool bottomRight, bool showDesktopBtn,
                 bool showStat, TGetFileList getFileList);
    // Prepare, then modal: the result of the button pressed.
    int Execute(const std::string& title, const std::string& infoText,
                const std::string& buttonText, QPoint pos, bool bottomRight, bool showDesktopBtn,
                bool showStat, TGetFileList getFileList);
    void ShowStatus(const std::string& timeStatus, const std::string& fileStatus);
    void btShowListClick();
    // Escape and the window's close button are Close.
    void reject() override;

    QLabel* laInfo;
    QLabel* laTime;
    QLabel* laFiles;
    QToolButton* btShowList;
    QToolButton* btStart;
    QPushButton* btOpen;
    QPushButton* btClose;
    std::unique_ptr<sl::TListSelectDialog> FileList;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TGetFileList FGetFileList;
};

} // namespace sentrel
