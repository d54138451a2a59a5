/*
 * Finds an installed application through its desktop entry, matches running processes to its
 * program, launches it, and watches one process until it ends. installed() builds the FinalCutApp
 * that the other queries start from, and its resolved program path is what runningProcesses()
 * compares with /proc. ProcessTerminationWatcher works from a process id alone: its constructor
 * chooses a pidfd or a polling timer, and both lead to check(), which emits terminated(). It needs
 * a running event loop to deliver that signal.
 */
#include "platform/final_cut_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace qy::platform {
namespace {

// The user's own folder comes before the system ones, so installed() meets a user's entry first.
QStringList applicationFolders()
{
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

// Keys of the [Desktop Entry] group; localized keys are ignored.
QMap<QString, QString> readDesktopEntry(const QString& path)
{
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    QTextStream in(&file);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // Splits at the first "=" only, so "Exec=app a=b" gives the value "app a=b". A line
        // without "=" or with nothing before it is dropped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inEntry || line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

bool isFileFieldCode(const QString& argument)
{
    return argument == QLatin1String("%f") || argument == QLatin1String("%F") || argument == QLatin1String("%u")
        || argument == QLatin1String("%U");
}

} // namespace

std::optional<FinalCutApp> FinalCutApp::installed()
{
    // Identifiers form the outer loop: the first one found in any folder wins over the second one
    // in an earlier folder.
    for (const QString& identifier : BundleIdentifiers) {
        for (const QString& folder : applicationFolders()) {
            const QString path = QDir(folder).filePath(identifier + QLatin1String(".desktop"));
            if (!QFileInfo(path).isFile())
                continue;
            const QMap<QString, QString> keys = readDesktopEntry(path);
            const QStringList exec = QProcess::splitCommand(keys.value(QStringLiteral("Exec")));
            if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true") || exec.isEmpty())
                continue;
            FinalCutApp app;
            app.m_entryPath = path;
            app.m_version = keys.value(QStringLiteral("X-Version"));
            const QString found = QStandardPaths::findExecutable(exec.first());
            // Links are resolved because /proc shows the real executable. The result is empty when
            // the program does not exist, though the entry still counts as installed.
            app.m_program = QFileInfo(found.isEmpty() ? exec.first() : found).canonicalFilePath();
            app.m_execArguments = exec.mid(1);
            return app;
        }
    }
    return std::nullopt;
}

// An entry without a version gives the same empty answer as no entry at all.
std::optional<QString> FinalCutApp::installedVersion()
{
    const auto app = installed();
    if (!app || app->version().isEmpty())
        return std::nullopt;
    return app->version();
}

bool FinalCutApp::isRunning()
{
    const auto app = installed();
    return app && !app->runningProcesses().isEmpty();
}

QList<pid_t> FinalCutApp::runningProcesses() const
{
    QList<pid_t> pids;
    // An exe link that cannot be read gives an empty target, so an empty program would match those
    // processes.
    if (m_program.isEmpty())
        return pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (isPid && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == m_program)
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Rebuilds the argument list from the Exec line. With paths a and b, "--new %i %F" becomes "--new
// a b": %F expands to one argument per path and the other code is dropped. "%%" stands for a plain
// percent sign, so "50%%" becomes "50%".
bool FinalCutApp::openLibraries(const QStringList& paths) const
{
    QStringList arguments;
    for (const QString& argument : m_execArguments) {
        if (isFileFieldCode(argument))
            arguments += paths;
        else if (argument.size() == 2 && argument.startsWith(QLatin1Char('%')) && argument != QLatin1String("%%"))
            continue;
        else
            arguments.append(QString(argument).replace(QLatin1String("%%"), QLatin1String("%")));
    }
    return QProcess::startDetached(m_program, arguments);
}

ProcessTerminationWatcher::ProcessTerminationWatcher(pid_t pid, QObject* parent) : QObject(parent), m_pid(pid)
{
    // A pidfd stays tied to this very process, even if its number is reused later. ESRCH means the
    // process has already gone; on other errors, such as a kernel without this call, a timer polls
    // instead.
    m_pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd >= 0) {
        // A pidfd becomes readable when its process ends.
        m_notifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ProcessTerminationWatcher::check);
    } else if (errno == ESRCH) {
        m_terminated = true;
    } else {
        m_poll = new QTimer(this);
        m_poll->setInterval(250);
        connect(m_poll, &QTimer::timeout, this, &ProcessTerminationWatcher::check);
        m_poll->start();
    }
    // Deferred to the event loop, since nobody can have connected to the signal while the
    // constructor runs.
    if (m_terminated)
        QTimer::singleShot(0, this, &ProcessTerminationWatcher::terminated);
}

ProcessTerminationWatcher::~ProcessTerminationWatcher()
{
    if (m_pidfd >= 0)
        close(m_pidfd);
}

// True means that the signal was sent or the process had already gone, not that it has quit;
// terminated() tells that.
bool ProcessTerminationWatcher::requestQuit()
{
    if (m_terminated)
        return true;
    if (m_pidfd >= 0)
        return syscall(SYS_pidfd_send_signal, m_pidfd, SIGTERM, nullptr, 0) == 0;
    return kill(m_pid, SIGTERM) == 0;
}

void ProcessTerminationWatcher::check()
{
    if (m_terminated)
        return;
    // A zombie still answers kill(pid, 0); its state in /proc tells it has ended.
    if (m_notifier == nullptr) {
        // A missing stat file means the process is gone. The state letter follows the name in
        // parentheses, as in "123 (app) Z 1". With a pidfd this test is not needed, since becoming
        // readable is the answer.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        const bool alive = stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
        if (alive)
            return;
    }
    // Set before the signal goes out, so a connected slot already sees isTerminated() as true. The
    // notifier must be switched off because an ended process's pidfd stays readable and would keep
    // firing.
    m_terminated = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_poll)
        m_poll->stop();
    emit terminated();
}

} // namespace qy::platform
