#pragma once
// What a user with the keyboard meets in a dialog: every Alt+letter the visible controls
// offer belongs to one control (else it only moves the focus between them), and the tab
// stop that follows a control.
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace sltest {

// The mnemonic letters of the visible buttons, group boxes and labels with a buddy, each
// with the texts that carry it.
inline std::map<QChar, std::vector<std::string>> VisibleMnemonics(QWidget& dialog) {
    std::map<QChar, std::vector<std::string>> letters;
    const auto add = [&](const QString& text) {
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != '&')
                continue;
            if (text[i + 1] != '&')
                letters[text[i + 1].toLower()].push_back(text.toStdString());
            ++i;
        }
    };
    for (const QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
        if (b->isVisible())
            add(b->text());
    for (const QGroupBox* g : dialog.findChildren<QGroupBox*>())
        if (g->isVisible() && g->isCheckable())
            add(g->title());
    for (const QLabel* l : dialog.findChildren<QLabel*>())
        if (l->isVisible() && l->buddy())
            add(l->text());
    return letters;
}

inline void ExpectOwnMnemonics(QWidget& dialog, const std::string& where) {
    for (const auto& [letter, texts] : VisibleMnemonics(dialog)) {
        std::string all;
        for (const auto& text : texts)
            all += " \"" + text + "\"";
        EXPECT_EQ(texts.size(), 1u)
            << where << ": Alt+" << QString(letter).toStdString() << ":" << all;
    }
}

// The control Tab moves to from `from` (none: nullptr).
inline QWidget* NextTabStop(QWidget* from) {
    for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain())
        if (!from->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() &&
            w->isEnabled())
            return w;
    return nullptr;
}

} // namespace sltest
