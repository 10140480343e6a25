#pragma once
// The small conversions a window makes between the core's texts (std::string, UTF-8) and
// Qt's, and the translated words of its controls.

#include "platform/Translate.h"

#include <QString>

#include <string>
#include <string_view>

namespace sl {

inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A text whose lines end in CR LF, as Qt shows it: each line end one LF.
inline QString QLines(const std::string& text) {
    QString q = QString::fromStdString(text);
    q.replace("\r\n", "\n");
    return q;
}

inline std::string S(const QString& text) {
    return text.toStdString();
}

inline std::string Tr(std::string_view text) {
    return _(text);
}

// The translated word for a control.
inline QString QTr(std::string_view text) {
    return Q(_(text));
}

} // namespace sl
