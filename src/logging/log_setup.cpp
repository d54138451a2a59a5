/*
 * Sets up where log messages go and how callers wait for them. The quiet configuration is made
 * first on every launch; a verbose launch then raises the global level, switches asynchronous
 * logging off and adds a file logger on top. The version line comes last, once the loggers are in
 * place.
 */
#include "logging/log_setup.h"

#include "logging/lg_asl_logger.h"
#include "logging/lg_file_logger.h"
#include "logging/lg_tty_logger.h"
#include "logging/log.h"
#include "logging/log_file_manager.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QFile>

namespace qy {

namespace {

// Hooks the flush to aboutToQuit once per process. Without an application object nothing is marked
// as connected, so a later call can still make the connection.
void flushWhenTheApplicationQuits()
{
    static bool connected = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (connected || !app)
        return;
    connected = true;
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] { LGLog::applicationWillTerminate(); });
}

} // namespace

void setUpLogging(bool verbose, const QString& version, const QString& verboseLogFolder)
{
    gLogLevel = LogLevelDefault;
    gLogAsync = true;
    LGLog::addLogger(LGASLLogger::sharedInstance());
    // A terminal shows what needs the user's attention there, unless asked for everything.
    LGLog::addLogger(LGTTYLogger::sharedInstance(), verbose ? LGLog::AllFlags : int(LogFlagError | LogFlagWarning));
    flushWhenTheApplicationQuits();
    if (!verbose)
        return;

    gLogLevel = LogLevelVerbose;
    gLogAsync = false;
    const QString folder = verboseLogFolder.isEmpty() ? platform::desktopFolder() : verboseLogFolder;
    auto manager = std::make_shared<LogFileManager>(folder, QString::fromLatin1(VerboseLogFileName));
    auto fileLogger = std::make_shared<LGFileLogger>(manager);
    fileLogger->setRollingFrequency(LGFileLogger::DefaultRollingFrequency);
    manager->setMaximumNumberOfLogFiles(1);
    LGLog::addLogger(fileLogger, LogLevelVerbose);
    // Old logs must go before the version line is logged; removing them afterwards could delete
    // the file that holds it.
    for (const QString& path : manager->unsortedLogFilePaths())
        QFile::remove(path);
    LGLogInfo("Version %@", version);
}

} // namespace qy
