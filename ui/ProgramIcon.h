#pragma once
// The start of the small tools that draw a program's icon at build time: the usage, a
// transparent square canvas in a 128-unit space, and the PNG written at the end. Each
// program's tool only draws. Header-only, so that the tools link Qt's Gui alone.

#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace sl {

// Usage: NAME FILE.png [SIZE]; 0 when the file was written, 1 when it could not be, 2 for
// a wrong call.
inline int DrawProgramIcon(int argc, char** argv, const char* name,
                           const std::function<void(QPainter&)>& draw) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.png [SIZE]\n", name);
        return 2;
    }
    const int size = argc > 2 ? std::atoi(argv[2]) : 128;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 128.0, size / 128.0);
    draw(p);
    p.end();
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", name, argv[1]);
        return 1;
    }
    return 0;
}

} // namespace sl
