#pragma once
// Sentrel's icon in the desktop's tray: three pictures of our own (monitoring off,
// waiting, changed files pending), its tip, the balloon when the program goes into the
// tray, and the clicks. The window talks to a port, so that the tests can record what
// the icon would show without a desktop.

#include "programs/sentrel/core/MonTask.h"

#include <QIcon>
#include <QPixmap>
#include <QPoint>

#include <functional>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;

namespace sentrel {

// The picture of a state, size x size logical pixels drawn at the device pixel ratio.
QPixmap TrayPicture(TTaskBarStatus status, int size, qreal devicePixelRatio = 1.0);
// The picture in the sizes a tray asks for.
QIcon TrayIconOf(TTaskBarStatus status);
// The main program's logo, as the tray menu's first entry shows it.
QPixmap LogoPicture(int size, qreal devicePixelRatio = 1.0);

class ITrayPort {
public:
    virtual ~ITrayPort() = default;
    // Whether the desktop has a tray to put an icon into.
    virtual bool Available() const = 0;
    virtual bool Visible() const = 0;
    // Shows the icon with the picture and the tip.
    virtual void Add(TTaskBarStatus status, const std::string& tip) = 0;
    virtual void Remove() = 0;
    virtual void SetIcon(TTaskBarStatus status) = 0;
    virtual void SetTip(const std::string& tip) = 0;
    // A balloon without sound.
    virtual void ShowBalloon(const std::string& title, const std::string& text) = 0;
    // The menu of a right click.
    virtual void SetMenu(QMenu* menu) = 0;
    // A left click on the icon.
    std::function<void()> OnTrigger;
};

// The port to Qt's tray icon.
class TQtTrayPort final : public ITrayPort {
public:
    TQtTrayPort();
    ~TQtTrayPort() override;
    bool Available() const override;
    bool Visible() const override;
    void Add(TTaskBarStatus status, const std::string& tip) override;
    void Remove() override;
    void SetIcon(TTaskBarStatus status) override;
    void SetTip(const std::string& tip) override;
    void ShowBalloon(const std::string& title, const std::string& text) override;
    void SetMenu(QMenu* menu) override;

private:
    std::unique_ptr<QSystemTrayIcon> FIcon;
};

} // namespace sentrel
