#pragma once

#include "support/event_loop.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace qy::test {

// Makes the window the active one, so that the keyboard moves in it as a
// user's does: each stop it leaves and enters is told.
inline bool activate(QWidget* window)
{
    window->activateWindow();
    return waitUntil([window] { return QApplication::activeWindow() == window; });
}

// Presses the key where the keyboard is in the window.
inline void press(QWidget* window, Qt::Key key)
{
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, key);
}

// Presses Tab in the window until the keyboard is on the stop; false when
// it does not get there within a round of the window.
inline bool tabOnto(QWidget* window, QWidget* stop)
{
    for (int tabs = 0; tabs < 30 && window->focusWidget() != stop; ++tabs)
        press(window, Qt::Key_Tab);
    return window->focusWidget() == stop;
}

} // namespace qy::test
