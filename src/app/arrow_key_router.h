#pragma once

#include <QObject>

class QWidget;

namespace qy {

// Up and Down typed anywhere in the main window move the outline's
// selection, whichever control has the keyboard (the search field most of
// all). Other windows, the popups over the rows and multi-line text keep
// their arrows. A key handed over is handled once, whatever the outline
// does with it: at the first or last row nothing happens.
class ArrowKeyRouter : public QObject {
    Q_OBJECT
public:
    // Filters the application's events once made.
    ArrowKeyRouter(QWidget* window, QWidget* outline);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    QWidget* m_outline;
    // The copy being handed to the outline, while it is.
    const QEvent* m_handedOver = nullptr;
};

} // namespace qy
