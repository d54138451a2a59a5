/*
 * Feeds an updater a canned appcast through a local HTTP server and checks which outcome it
 * signals. The fixture first moves the shared defaults into a temporary file, so the settings and
 * the last check time of a test stay out of the real ones. Its helper starts a new server and
 * updater for each check; within a test only those defaults carry over.
 */
#include "platform/updater.h"
#include "platform/user_defaults.h"
#include "support/event_loop.h"
#include "support/local_http_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qy::platform {
namespace {

// The highest version stands in the middle, so taking the first or last item gives a wrong answer.
// As text 1.9 sorts above 1.10; by numeric parts 10 beats 9. The label "1.10 beta" differs from
// the version, which shows which of the two is reported.
const QByteArray kAppcast = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <item><title>Quillory 1.9</title><link>https://quillory.app/download/1.9</link>
      <enclosure url="https://quillory.app/q-1.9.tar.gz" sparkle:version="1.9" sparkle:shortVersionString="1.9"/></item>
    <item><title>Quillory 1.10</title><link>https://quillory.app/download/1.10</link>
      <enclosure url="https://quillory.app/q-1.10.tar.gz" sparkle:version="1.10" sparkle:shortVersionString="1.10 beta"/></item>
    <item><title>Quillory 0.9</title>
      <enclosure url="https://quillory.app/q-0.9.tar.gz" sparkle:version="0.9"/></item>
  </channel>
</rss>)";

class UpdaterTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        UserDefaults::standard().useFile(m_dir.filePath(QStringLiteral("defaults.ini")));
    }

    // What a check against a feed answering status and body tells.
    QString check(const QString& running, int status, const QByteArray& body)
    {
        test::LocalHttpServer server(status, body);
        Updater updater;
        updater.setFeedUrl(server.url(QStringLiteral("/quillory/download/appcast.xml")));
        updater.setCurrentVersion(running);
        // Stays empty until a signal arrives, which is what the wait below tests.
        QString outcome;
        QObject::connect(&updater, &Updater::updateFound, [&outcome](const Updater::Release& release) {
            outcome = QStringLiteral("update %1 at %2").arg(release.displayVersion, release.downloadPage.toString());
        });
        QObject::connect(&updater, &Updater::noUpdateFound, [&outcome] { outcome = QStringLiteral("none"); });
        QObject::connect(&updater, &Updater::checkFailed, [&outcome] { outcome = QStringLiteral("failed"); });
        updater.checkForUpdates();
        // Not an ASSERT, which cannot be used in a function returning a value. After a timeout the
        // empty outcome fails the caller's comparison too.
        EXPECT_TRUE(test::waitUntil([&] { return !outcome.isEmpty(); }));
        return outcome;
    }

    QTemporaryDir m_dir;
};

TEST_F(UpdaterTest, TellsOfANewerVersionOnly)
{
    EXPECT_EQ(check(QStringLiteral("1.2"), 200, kAppcast),
        QStringLiteral("update 1.10 beta at https://quillory.app/download/1.10"));
    EXPECT_EQ(check(QStringLiteral("1.10"), 200, kAppcast), QStringLiteral("none"));
    EXPECT_EQ(check(QStringLiteral("1.2"), 404, "missing"), QStringLiteral("failed"));
    // A 200 answer with cut-off XML is a failure, not "no update".
    EXPECT_EQ(check(QStringLiteral("1.2"), 200, "<rss><channel><item>"), QStringLiteral("failed"));
    EXPECT_TRUE(UserDefaults::standard().value(Updater::LastCheckTimeKey).toDateTime().isValid());
}

TEST_F(UpdaterTest, KeepsOnlyTheFourIntervalsThePreferencesOffer)
{
    Updater updater;
    // An interval outside the four falls back to 86400 seconds, one day: both 7200 and 0 do.
    for (const auto& [asked, kept] : { std::pair<qint64, qint64> { 3600, 3600 }, { 86400, 86400 }, { 604800, 604800 },
             { 2629800, 2629800 }, { 7200, 86400 }, { 0, 86400 } }) {
        updater.setUpdateCheckInterval(asked);
        EXPECT_EQ(updater.updateCheckInterval(), kept) << asked;
    }
    EXPECT_TRUE(updater.automaticallyChecksForUpdates());
    updater.setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    EXPECT_LT(Updater::compareVersions(QStringLiteral("1.9"), QStringLiteral("1.10")), 0);
    // Missing parts count as zero.
    EXPECT_EQ(Updater::compareVersions(QStringLiteral("2"), QStringLiteral("2.0.0")), 0);
}

} // namespace
} // namespace qy::platform
