#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace qy {

// Offers the crash log that the last run left (see the platform's crash log
// writer) and sends it, with the user's description and the recent log lines,
// to the crash-report server as an XML document in a multipart form. A log
// is offered once: its date is remembered when it is found, and forgotten
// again only when its upload fails, so that it is offered next time.
class CrashReporter : public QObject {
    Q_OBJECT
public:
    static inline const QString LastCrashDateKey = QStringLiteral("CrashReportSender.lastCrashDate");
    static inline const QString AppVersionKey = QStringLiteral("CrashReportSender.appVersion");
    static constexpr int MaxConsoleLines = 99;
    static constexpr int MaxConsoleCharacters = 50000;

    struct Setup {
        QString crashFolder;
        QString applicationName; // the executable's name, which starts each log's name
        QString displayName;
        QString bundleIdentifier;
        QString version;
        QUrl submissionUrl;
    };

    explicit CrashReporter(Setup setup, QObject* parent = nullptr);

    // Whether a non-empty crash log newer than the last one handled is there
    // (its date is then remembered). The first run, and the first run of a
    // new version, offer nothing and remember now.
    bool hasPendingCrashReport();
    QString crashFile() const { return m_crashFile; }
    const Setup& setup() const { return m_setup; }

    // The newest log in folder whose name begins with applicationName; empty when none.
    static QString searchCrashLogFile(const QString& folder, const QString& applicationName);
    // The part of a crash log after its last "**********\n\n".
    static QString crashLogContent(const QString& crashFile);
    // The newest lines that name the application ("<name>["), newest first.
    static QString consoleContent(const QStringList& logLines, const QString& applicationName);
    // The application's recent lines of the system journal; empty when it
    // cannot be read within JournalWaitMs. Waits for the journal: never on
    // the main thread.
    static QStringList recentLogLines(const QString& applicationName);
    static constexpr int JournalWaitMs = 10000;
    // The console content of the recent journal lines, read in the
    // background: done gets it on the main thread, unless context is gone.
    void readConsoleContent(QObject* context, std::function<void(const QString&)> done) const;
    // The document posted: text escaped, the user's home folder written "~".
    QByteArray reportDocument(const QString& crash, const QString& description) const;

    // Posts the report without waiting; reportSent or reportFailed follows.
    void sendReport(const QString& crash, const QString& description);

signals:
    // The server's highest "result" value (-1 when it gave none).
    void reportSent(int serverResult);
    void reportFailed(const QString& error);

private:
    Setup m_setup;
    QString m_crashFile;
    QDateTime m_previousCrashDate;
    QNetworkAccessManager* m_network = nullptr;
};

} // namespace qy
