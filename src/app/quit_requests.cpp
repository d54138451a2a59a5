/*
 * Funnels quit signals and the session's end into request(), which forwards them to the quit
 * sequence or, before there is one, records them and rejects visible dialogs.
 */
#include "app/quit_requests.h"

#include "app/quit_sequence.h"
#include "app/quit_signals.h"

#include <QApplication>
#include <QDialog>

namespace qy {

QuitRequests::QuitRequests(QGuiApplication& app)
    : QObject(&app)
{
    QuitSignals::install([this] { request(); });
    connect(&app, &QGuiApplication::commitDataRequest, this, &QuitRequests::request);
}

void QuitRequests::handOver(QuitSequence* sequence)
{
    m_sequence = sequence;
}

void QuitRequests::request()
{
    if (m_sequence) {
        m_sequence->requestQuitBySystem();
        return;
    }
    m_pending = true;
    // The alerts and questions of the start wait in loops of their own.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Rejecting ends a dialog's exec() loop, so the code waiting there continues.
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
            dialog->reject();
    }
}

} // namespace qy
