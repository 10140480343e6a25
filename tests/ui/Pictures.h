#pragma once
// Pictures of windows for a reviewer: the window as drawn, with its caption on a bar
// above it, saved as build/<tree>/screens/<name>-<light|dark>.png; each picture is also
// checked for controls that are cut off or lie on top of each other.

#include "ui/StyleUtils.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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

// What the picture's name ends with under the font in force ("-12pt" for the larger one).
inline std::string& PictureFontSuffix() {
    static std::string suffix;
    return suffix;
}

// Hands the windows what a change of font or style posted to them, as a running program's
// event loop does before the user's next step: a window kept between shows is then sized
// for the new font, not measured in the old one.
inline void SettleWindows() {
    QCoreApplication::sendPostedEvents();
}

// Runs `each` once in the light and once in the dark style; the light style stays.
inline void InBothStyles(const std::function<void(bool dark)>& each) {
    sl::SetDarkStyleName(sl::WindowsDarkStyle);
    for (const bool dark : {false, true}) {
        sl::SelectStyle(dark);
        SettleWindows();
        each(dark);
    }
    sl::SelectStyle(false);
    SettleWindows();
}

// Runs `each` in both styles, first with the application's font and then with a 12 pt
// font, as a user who enlarged the desktop's font sees the windows; the font and the
// picture names are restored afterwards.
inline void InBothStylesAndFonts(const std::function<void(bool dark)>& each) {
    const QFont old = QApplication::font();
    InBothStyles(each);
    QFont large = old;
    large.setPointSize(12);
    QApplication::setFont(large);
    SettleWindows();
    PictureFontSuffix() = "-12pt";
    InBothStyles(each);
    PictureFontSuffix().clear();
    QApplication::setFont(old);
    SettleWindows();
}

// The controls of a window as a person reads them: every visible label, button, field and
// box, not the parts inside a combo box or a spin box, and not those of a dialog the window
// owns: that one is a window of its own, not part of this one's picture.
inline std::vector<QWidget*> Controls(QWidget& window) {
    std::vector<QWidget*> controls;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || w->window() != window.window())
            continue;
        const QWidget* parent = w->parentWidget();
        if (qobject_cast<const QComboBox*>(parent) || qobject_cast<const QAbstractSpinBox*>(parent))
            continue;
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
            qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w))
            controls.push_back(w);
    }
    return controls;
}

// Nothing cut off and nothing on top of another: each text shows whole (labels that
// shorten or wrap their text on purpose aside), each field is as high as its text needs,
// each control lies inside its parent, and no two controls of one parent overlap.
inline void ExpectNothingCutOff(QWidget& window, const std::string& name) {
    SCOPED_TRACE(name + PictureFontSuffix());
    const std::vector<QWidget*> controls = Controls(window);
    const auto id = [](const QWidget* w) {
        std::string text;
        if (const auto* label = qobject_cast<const QLabel*>(w))
            text = label->text().toStdString();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            text = button->text().toStdString();
        return std::string(w->metaObject()->className()) + " '" + text + "' " +
               w->objectName().toStdString();
    };
    for (QWidget* w : controls) {
        const QSize hint = w->minimumSizeHint();
        const auto* label = qobject_cast<const QLabel*>(w);
        const bool shortens = label && (label->wordWrap() || label->property("shortened").toBool());
        const bool empty = label && label->text().isEmpty();
        if (!shortens && !empty) {
            EXPECT_GE(w->width(), label ? w->sizeHint().width() : hint.width()) << id(w);
        }
        if (!empty) {
            EXPECT_GE(w->height(), hint.height()) << id(w);
        }
        if (const QWidget* parent = w->parentWidget()) {
            EXPECT_TRUE(parent->rect().contains(w->geometry())) << id(w) << " leaves its parent";
        }
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j) {
            if (controls[i]->parentWidget() == controls[j]->parentWidget()) {
                EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                    << id(controls[i]) << " and " << id(controls[j]) << " overlap";
            }
        }
    }
}

// Saves the picture and checks that nothing in it is cut off: a picture a reviewer looks
// at is also one the suite has measured.
inline void SavePicture(QWidget& window, const std::string& name, bool dark) {
    const std::string file =
        (ScreensDir() / (name + PictureFontSuffix() + "-" + (dark ? "dark" : "light") + ".png"))
            .string();
    EXPECT_TRUE(WindowPicture(window).save(QString::fromStdString(file), "PNG")) << file;
    ExpectNothingCutOff(window, name);
}

} // namespace sltest
