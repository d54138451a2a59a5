/*
 * Hands library paths to Final Cut Pro, either straight away or after the running process has
 * ended. The second way is a small state machine: openLibrariesAlone stores the paths and goes
 * from Idle to Asking, relaunch goes on to Quitting and watches the process, and the watcher's
 * signal calls openAlone, which launches the stored paths and returns to Idle. cancel leaves
 * either waiting state without launching.
 */
#include "catalogue/final_cut_opener.h"

#include "logging/log.h"
#include "model/library_instance.h"
#include "platform/final_cut_app.h"

namespace qy {
namespace {

// Null entries are skipped too. lastName ends as the name of the last library kept, so it names
// the only one when a single path comes back.
QStringList normalPaths(const std::vector<std::shared_ptr<LibraryInstance>>& libraries, QString* lastName = nullptr)
{
    QStringList paths;
    for (const auto& library : libraries) {
        if (!library || !library->normalState())
            continue;
        paths.append(library->fullPath());
        if (lastName)
            *lastName = library->displayName();
    }
    return paths;
}

std::optional<pid_t> runningFinalCut()
{
    const auto app = platform::FinalCutApp::installed();
    if (!app)
        return std::nullopt;
    const QList<pid_t> pids = app->runningProcesses();
    return pids.isEmpty() ? std::nullopt : std::optional<pid_t>(pids.first());
}

} // namespace

FinalCutOpener::FinalCutOpener(QObject* parent) : QObject(parent) {}

FinalCutOpener::~FinalCutOpener()
{
    stopWatching();
}

QString FinalCutOpener::unavailableReason()
{
    if (platform::FinalCutApp::installed())
        return {};
    return tr("Final Cut Pro is not installed on this computer.");
}

void FinalCutOpener::openLibraries(const std::vector<std::shared_ptr<LibraryInstance>>& libraries)
{
    const QStringList paths = normalPaths(libraries);
    if (!paths.isEmpty())
        launch(paths);
}

void FinalCutOpener::openLibrariesAlone(const std::vector<std::shared_ptr<LibraryInstance>>& libraries)
{
    // A request made while another is pending is dropped, so m_paths stays the list the user was
    // asked about.
    if (m_state != State::Idle)
        return;
    QString name;
    m_paths = normalPaths(libraries, &name);
    if (m_paths.isEmpty())
        return;
    if (!runningFinalCut()) {
        openAlone();
        return;
    }
    m_state = State::Asking;
    const bool one = m_paths.size() == 1;
    emit confirmationNeeded(one ? tr("Open '%1' Alone?").arg(name) : tr("Open Libraries Alone?"),
                            one ? tr("To open a library alone Quillory must quit and relaunch Final Cut Pro.")
                                : tr("To open libraries alone Quillory must quit and relaunch Final Cut Pro."));
}

void FinalCutOpener::relaunch()
{
    if (m_state == State::Idle)
        return;
    // Looked up again because Final Cut Pro may have ended while the question was open; then there
    // is nothing to wait for.
    const std::optional<pid_t> pid = runningFinalCut();
    if (!pid) {
        openAlone();
        return;
    }
    // A second call while Quitting replaces the watcher; two of them would each launch the
    // libraries.
    stopWatching();
    m_state = State::Quitting;
    m_watcher = new platform::ProcessTerminationWatcher(*pid, this);
    connect(m_watcher, &platform::ProcessTerminationWatcher::terminated, this, &FinalCutOpener::openAlone);
    if (!m_watcher->requestQuit())
        LGLogError("Could not ask Final Cut Pro (process %@) to quit", QString::number(*pid));
    emit quitting();
}

void FinalCutOpener::cancel()
{
    stopWatching();
    m_state = State::Idle;
    emit finished();
}

void FinalCutOpener::openAlone()
{
    stopWatching();
    // Idle before the signals go out, so a slot that reacts to them can start a new request.
    m_state = State::Idle;
    if (platform::FinalCutApp::installed())
        launch(m_paths);
    emit finished();
}

void FinalCutOpener::launch(const QStringList& paths)
{
    const auto app = platform::FinalCutApp::installed();
    if (!app)
        return;
    if (app->openLibraries(paths))
        return;
    LGLogError("Could not start Final Cut Pro (%@) with %@", app->program(), paths.join(QStringLiteral(", ")));
    emit openFailed(tr("Final Cut Pro could not be started."));
}

void FinalCutOpener::stopWatching()
{
    if (m_watcher) {
        // Disconnected first so that a late signal cannot reach openAlone, and deleted later
        // because this may run inside the watcher's own signal.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
    }
    m_watcher = nullptr;
}

} // namespace qy
