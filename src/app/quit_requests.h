#pragma once

#include <QObject>
#include <QPointer>

class QGuiApplication;

namespace qy {

class QuitSequence;

// Where every request to quit from outside goes (SIGTERM, SIGINT, SIGHUP and
// the end of the desktop session), from the first moment on. Once the main
// window is up they go to its quit sequence. Before that the application is
// still starting, and may be waiting in a loop of its own for the answer to
// an alert or a question: a request closes it unanswered and is kept, so that
// the start ends instead of running the main loop.
class QuitRequests : public QObject {
    Q_OBJECT
public:
    explicit QuitRequests(QGuiApplication& app);

    // From now on, requests quit through sequence.
    void handOver(QuitSequence* sequence);
    // A request came before the hand-over.
    bool pending() const { return m_pending; }

private:
    void request();

    QPointer<QuitSequence> m_sequence;
    bool m_pending = false;
};

} // namespace qy
