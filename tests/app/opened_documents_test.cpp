/*
 * Runs openDocuments against a real window and a scratch tmpfs mount, checking the count it
 * returns, the alert it raises and the lines it logs. The fixture puts two libraries and a plain
 * text file on the mount before the window starts. The test then passes a mix of good and bad
 * paths, dismisses the alert, and passes one good path to see that no alert returns.
 */
#include "app/opened_documents.h"

#include "fixtures/library_fixture.h"
#include "logging/recording_logger.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "window/window_test.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace qy {
namespace {

using test::ScratchMount;

class OpenedDocumentsTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The skip returns from SetUp, so the test body does not run, but TearDown still does,
        // with window null.
        if (!ScratchMount::available())
            GTEST_SKIP() << "the window is tested over a real mount, which needs root";
        m_disk = ScratchMount::tmpfs(QStringLiteral("Edit"));
        ASSERT_TRUE(m_disk);
        for (const char* name : { "Wedding", "Interview" })
            test::LibraryFixture(m_disk->mountPoint(), QString::fromLatin1(name)).addEvent(QStringLiteral("Day 1"));
        // Opening for writing is enough to create the file, which stays empty: a path that exists
        // but is no library.
        QFile notes(m_disk->filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        window = makeWindow(QStringLiteral("/nowhere"));
        ASSERT_TRUE(window->start({}));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // The window goes while the mount and the base fixture's state still exist.
        window.reset();
        WindowTest::TearDown();
    }

    std::unique_ptr<ScratchMount> m_disk;
    std::unique_ptr<LibraryWindowController> window;
};

// A path given that is neither a library nor a folder is told in the window,
// beside the ones taken, with the one reason the log (and so the terminal)
// gives; when every path is taken, nothing is told.
TEST_F(OpenedDocumentsTest, PathsThatCannotBeOpenedAreToldInTheWindow)
{
    const QString gone = m_disk->filePath(QStringLiteral("Gone.fcpbundle"));
    const QString notes = m_disk->filePath(QStringLiteral("notes.txt"));
    const QString link = m_disk->filePath(QStringLiteral("Moved.fcpbundle"));
    // The link's target is never created, so the link itself exists while following it finds
    // nothing.
    ASSERT_TRUE(QFile::link(m_disk->filePath(QStringLiteral("Since deleted.fcpbundle")), link));
    test::HubState hub;
    auto log = std::make_shared<test::RecordingLogger>();
    LGLog::addLogger(log);
    // Four paths go in and only Wedding can be opened, hence 1; the other three give the three
    // reasons below, in the order passed.
    EXPECT_EQ(
        openDocuments(*window, { m_disk->filePath(QStringLiteral("Wedding.fcpbundle")), gone, link, notes }),
        1);
    auto* alert = test::visibleChild<QMessageBox>(*window);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), QStringLiteral("Some items could not be added"));
    const QStringList reasons { QStringLiteral("\u201c%1\u201d does not exist.").arg(gone),
        QStringLiteral("\u201c%1\u201d is a link that leads nowhere.").arg(link),
        QStringLiteral("\u201c%1\u201d is neither a library nor a folder.").arg(notes) };
    EXPECT_EQ(alert->informativeText(), reasons.join(QLatin1Char('\n')));
    LGLog::flushLog();
    const QStringList logged = log->texts().filter(QStringLiteral("Not added"));
    // A fatal check, since the loop below indexes logged by the positions in reasons.
    ASSERT_EQ(logged.size(), reasons.size()) << log->texts().join(u'\n').toStdString();
    for (qsizetype i = 0; i < reasons.size(); ++i)
        EXPECT_TRUE(logged[i].endsWith(reasons[i])) << logged[i].toStdString();
    test::saveScreenshot(alert, QStringLiteral("refused-documents"));
    ASSERT_TRUE(test::shownAlertButton(*window, QStringLiteral("OK")));
    test::shownAlertButton(*window, QStringLiteral("OK"))->click();
    // Waiting for this alert to go keeps the last check from finding it.
    ASSERT_TRUE(test::waitUntil([&] { return !test::visibleChild<QMessageBox>(*window); }));

    EXPECT_EQ(openDocuments(*window, { m_disk->filePath(QStringLiteral("Interview.fcpbundle")) }), 1);
    // Lets an alert queued on the event loop appear before its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(test::visibleChild<QMessageBox>(*window));
}

} // namespace
} // namespace qy
