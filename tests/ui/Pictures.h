#pragma once
// Pictures of windows for a reviewer: the window as drawn, with its caption on a bar
// above it, saved as build/<tree>/screens/<name>-<light|dark>.png.

#include "ui/StyleUtils.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace sltest {

inline std::filesystem::path ScreensDir() {
    const std::filesystem::path dir = SCREENS_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

inline QImage WindowPicture(QWidget& window) {
    const QImage body = window.grab().toImage();
    const int bar = 26;
    QImage picture(body.width(), body.height() + bar, QImage::Format_RGB32);
    picture.fill(window.palette().color(QPalette::Dark));
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.drawText(QRect(8, 0, body.width() - 16, bar), Qt::AlignVCenter, window.windowTitle());
    painter.drawImage(0, bar, body);
    return picture;
}

inline void SavePicture(QWidget& window, const std::string& name, bool dark) {
    const std::string file =
        (ScreensDir() / (name + "-" + (dark ? "dark" : "light") + ".png")).string();
    EXPECT_TRUE(WindowPicture(window).save(QString::fromStdString(file), "PNG")) << file;
}

// Runs `each` once in the light and once in the dark style; the light style stays.
inline void InBothStyles(const std::function<void(bool dark)>& each) {
    sl::SetDarkStyleName(sl::WindowsDarkStyle);
    for (const bool dark : {false, true}) {
        sl::SelectStyle(dark);
        each(dark);
    }
    sl::SelectStyle(false);
}

} // namespace sltest
