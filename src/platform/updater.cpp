/*
 * Fetches a feed of releases, picks the highest version in it and signals whether that is newer
 * than the running application. start() creates a single-shot timer that scheduleNextCheck() arms;
 * checkForUpdates() stores the time of each reply and arms it again, so the cycle keeps itself
 * going. The settings live in UserDefaults, and their setters rearm the timer once it exists.
 */
#include "platform/updater.h"

#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>

namespace qy::platform {
namespace {

constexpr qint64 kAllowedIntervals[] = { 3600, 86400, 604800, 2629800 };

} // namespace

// Call this first when the QCoreApplication exists and has its version: the application becomes
// the parent, which deletes the updater, and the version is read once, on construction.
Updater& Updater::sharedUpdater()
{
    static Updater* shared = new Updater(QCoreApplication::instance());
    return *shared;
}

Updater::Updater(QObject* parent) : QObject(parent), m_currentVersion(QCoreApplication::applicationVersion()) { }

qint64 Updater::updateCheckInterval() const
{
    const qint64 stored = UserDefaults::standard().integerValue(CheckIntervalKey);
    return stored > 0 ? stored : DefaultCheckInterval;
}

void Updater::setUpdateCheckInterval(qint64 seconds)
{
    const bool allowed = std::find(std::begin(kAllowedIntervals), std::end(kAllowedIntervals), seconds)
                         != std::end(kAllowedIntervals);
    UserDefaults::standard().set(CheckIntervalKey, allowed ? seconds : DefaultCheckInterval);
    scheduleNextCheck();
}

bool Updater::automaticallyChecksForUpdates() const
{
    const QVariant stored = UserDefaults::standard().value(AutomaticChecksKey);
    // A setting that was never stored counts as on.
    return !stored.isValid() || stored.toBool();
}

void Updater::setAutomaticallyChecksForUpdates(bool on)
{
    UserDefaults::standard().set(AutomaticChecksKey, on);
    scheduleNextCheck();
}

void Updater::start()
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &Updater::checkForUpdates);
    }
    scheduleNextCheck();
}

void Updater::scheduleNextCheck()
{
    if (!m_timer)
        return;
    m_timer->stop();
    if (!automaticallyChecksForUpdates() || m_feed.isEmpty())
        return;
    const QDateTime last = UserDefaults::standard().value(LastCheckTimeKey).toDateTime();
    // Without a valid last time the whole interval counts as passed, so the check is due at once.
    const qint64 since = last.isValid() ? last.secsTo(QDateTime::currentDateTimeUtc()) : updateCheckInterval();
    // With an interval of 86400, a check 3600 seconds ago gives a wait of 82800, and one 90000
    // seconds ago gives 0. A last time in the future, as after a clock change, waits one interval
    // at most.
    const qint64 wait = std::clamp<qint64>(updateCheckInterval() - since, 0, updateCheckInterval());
    // Timers take milliseconds in an int: a month fits.
    m_timer->start(static_cast<int>(std::min<qint64>(wait * 1000, std::numeric_limits<int>::max())));
}

void Updater::checkForUpdates()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_feed);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // Stored before scheduleNextCheck(), which reads it, and after a failure too: otherwise an
        // overdue check would be due again at once and repeat without pause.
        UserDefaults::standard().set(LastCheckTimeKey, QDateTime::currentDateTimeUtc());
        scheduleNextCheck();
        if (reply->error() != QNetworkReply::NoError) {
            emit checkFailed(reply->errorString());
            return;
        }
        const Release newest = newestRelease(reply->readAll());
        if (newest.version.isEmpty()) {
            emit checkFailed(tr("The update information could not be read."));
            return;
        }
        if (compareVersions(newest.version, m_currentVersion) > 0)
            emit updateFound(newest);
        else
            emit noUpdateFound();
    });
}

Updater::Release Updater::newestRelease(const QByteArray& appcast)
{
    Release newest;
    Release item;
    QXmlStreamReader xml(appcast);
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("item")) {
            // A title or link of the channel itself may have been read into item; starting afresh
            // keeps it out of the release.
            item = {};
        } else if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("title")) {
            item.title = xml.readElementText();
        } else if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("link")) {
            item.downloadPage = QUrl(xml.readElementText().trimmed());
        } else if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("enclosure")) {
            // Names are compared without their namespace prefix. The url is a fallback: a link
            // with an address wins, whether it comes before or after.
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                if (attribute.name() == QLatin1String("version"))
                    item.version = attribute.value().toString();
                else if (attribute.name() == QLatin1String("shortVersionString"))
                    item.displayVersion = attribute.value().toString();
                else if (attribute.name() == QLatin1String("url") && item.downloadPage.isEmpty())
                    item.downloadPage = QUrl(attribute.value().toString());
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("item")) {
            if (item.displayVersion.isEmpty())
                item.displayVersion = item.version;
            // Versions decide, not the order in the feed. Of equal ones the first stays, and an
            // item without a version is skipped.
            if (!item.version.isEmpty() && (newest.version.isEmpty() || compareVersions(item.version, newest.version) > 0))
                newest = item;
        }
    }
    // A feed that breaks off midway yields no release, even if whole items were read before the
    // error.
    return xml.hasError() ? Release {} : newest;
}

// Compares the parts as numbers: "1.2" is below "1.10" because 2 < 10, and equals "1.2.0" because
// a missing part is 0. A part that is not a whole number also reads as 0.
int Updater::compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qlonglong x = i < left.size() ? left[i].toLongLong() : 0;
        const qlonglong y = i < right.size() ? right[i].toLongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace qy::platform
