#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QTimer;

namespace qy::platform {

// Checks an appcast feed (RSS whose items carry an enclosure with a version)
// for a version newer than the running one, by hand or every interval when
// automatic checks are on. It tells; it installs nothing. The settings live in
// the user defaults.
class Updater : public QObject {
    Q_OBJECT
public:
    static inline const QString AutomaticChecksKey = QStringLiteral("UPEnableAutomaticChecks");
    static inline const QString CheckIntervalKey = QStringLiteral("UPScheduledCheckInterval");
    static inline const QString LastCheckTimeKey = QStringLiteral("UPLastCheckTime");
    static constexpr qint64 DefaultCheckInterval = 86400;

    // The version offered by the feed.
    struct Release {
        QString version;        // compared with the running version
        QString displayVersion; // shown to the user
        QUrl downloadPage;
        QString title;
    };

    static Updater& sharedUpdater();
    explicit Updater(QObject* parent = nullptr);

    QUrl feedUrl() const { return m_feed; }
    void setFeedUrl(const QUrl& url) { m_feed = url; }
    QString currentVersion() const { return m_currentVersion; }
    void setCurrentVersion(const QString& version) { m_currentVersion = version; }
    qint64 updateCheckInterval() const;
    void setUpdateCheckInterval(qint64 seconds);
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    // Starts the automatic checks: one when the interval has passed since the
    // last, then one per interval, while they are on.
    void start();

    // Reads the feed without waiting; one of the signals below follows.
    void checkForUpdates();

    // The newest release of an appcast; empty version when it has none.
    static Release newestRelease(const QByteArray& appcast);
    // Compares dotted version numbers ("1.10" > "1.9"): <0, 0 or >0.
    static int compareVersions(const QString& a, const QString& b);

signals:
    void updateFound(const qy::platform::Updater::Release& release);
    void noUpdateFound();
    void checkFailed(const QString& error);

private:
    void scheduleNextCheck();

    QUrl m_feed;
    QString m_currentVersion;
    QNetworkAccessManager* m_network = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace qy::platform
