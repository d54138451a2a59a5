/*
 * Builds three libraries on a freshly mounted ext4 disk, one of them holding a movie in an old
 * codec, then runs three scan batches through a real library window. All the batches go through
 * the window's one LegacyScan, and its summaryShown signal appends each alert to a list. The
 * length of that list tells the test that a batch has ended, so each stage depends on the count
 * left by the stage before. The libraries must be listed, and the archive's file names loaded,
 * before the first batch starts.
 */
#include "window/library_window_controller.h"

#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "fixtures/media_maker.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "support/event_loop.h"
#include "support/scratch_mount.h"
#include "support/screenshot.h"
#include "window/legacy_scan.h"
#include "window/outline_model.h"
#include "window_test.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QTextDocumentFragment>

namespace qy {
namespace {

using test::LibraryFixture;
using test::ScratchMount;
using test::waitUntil;

class WindowLegacyScanTest : public test::WindowTest { };

// Libraries asked for while one is tested join its batch under one progress
// sheet and one summary; a cancelled batch is summed up at once, and the end
// of its running test does not count in the next batch.
TEST_F(WindowLegacyScanTest, LibrariesAreTestedInOneBatchAndSummedUp)
{
    if (!ScratchMount::available())
        GTEST_SKIP() << "the window is tested over a real mount, which needs root";
    auto disk = ScratchMount::ext4(QStringLiteral("Edit"), QStringLiteral("Edit"), 32);
    ASSERT_TRUE(disk);
    const QString clients = disk->filePath(QStringLiteral("Clients"));
    LibraryFixture old(clients, QStringLiteral("Archive 2009"), QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B30"));
    const QString originals = old.addEvent(QStringLiteral("Tapes")).path() + QStringLiteral("/Original Media");
    // The folder has to exist before the movie is written, since this file does not go through
    // addOriginalMedia as those of the other two libraries do.
    test::FixtureFiles::makeFolder(originals);
    test::MediaMaker maker(originals);
    if (!maker.available())
        GTEST_SKIP() << "ffmpeg is not installed: cannot make a movie in a legacy format";
    maker.movie(QStringLiteral("tape.mov"), { QStringLiteral("cinepak") });
    // The first letter of the name fills %1, so the last arguments end in 0B3W and 0B3T and differ
    // from each other and from the archive's 0B30.
    for (const char* name : { "Wedding", "Trip" })
        LibraryFixture(clients, QString::fromLatin1(name), QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0B3%1").arg(name[0]))
            .addEvent(QStringLiteral("Day 1"))
            .addOriginalMedia(QStringLiteral("A001.mov"), 4000);

    auto window = makeWindow(disk->mountPoint());
    ASSERT_TRUE(window->start({}));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    OutlineModel& model = *window->outlineModel();
    // Rows can be there while the disk is still being read, so both conditions are awaited
    // together.
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 3 && !window->diskWorkInProgress(); }));
    std::map<QString, std::shared_ptr<LibraryInstance>> libraries;
    for (int row = 0; row < 3; ++row) {
        auto library = std::dynamic_pointer_cast<LibraryInstance>(model.rootItemAt(model.index(row, 0)));
        ASSERT_TRUE(library);
        // Keyed by name, so the test does not depend on the order of the rows; at() throws if a
        // library is missing.
        libraries[library->displayName()] = library;
    }
    const auto archive = libraries.at(QStringLiteral("Archive 2009"));
    // The check for an empty list comes first because front() on an empty container is undefined.
    ASSERT_TRUE(waitUntil([&] {
        const auto events = archive->events();
        return !events.empty() && !events.front()->internalOriginalLeafnames().isEmpty();
    }));

    LegacyScan& scan = window->legacyScan();
    // A QPointer turns null when its alert is deleted, so a closed summary cannot leave a dangling
    // pointer here.
    std::vector<QPointer<QMessageBox>> summaries;
    QObject::connect(&scan, &LegacyScan::summaryShown, [&](QMessageBox* alert) { summaries.emplace_back(alert); });
    // A missing alert or label gives an empty string, which fails the comparison instead of
    // crashing. The conversion from HTML turns the inline icon into the character U+FFFC.
    const auto summaryText = [&](size_t index) {
        QMessageBox* alert = summaries.at(index);
        const auto* text = alert ? alert->findChild<QLabel*>(QStringLiteral("legacyScanSummary")) : nullptr;
        return text ? QTextDocumentFragment::fromHtml(text->text()).toPlainText() : QString();
    };

    window->runLegacyScanOnLibraries({ libraries.at(QStringLiteral("Wedding")) });
    // Wedding is named again but counts once: one library from the first call plus Archive 2009
    // and Trip make the maximum of 3 checked below.
    window->runLegacyScanOnLibraries({ archive, libraries.at(QStringLiteral("Trip")), libraries.at(QStringLiteral("Wedding")) });
    QProgressDialog* progress = scan.progressSheet();
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
    EXPECT_EQ(progress->labelText(), QStringLiteral("Scanning for legacy media..."));
    EXPECT_EQ(progress->maximum(), 3);
    qy::test::saveScreenshot(progress, QStringLiteral("progress"));

    ASSERT_TRUE(waitUntil([&] { return summaries.size() == 1; }));
    EXPECT_FALSE(scan.progressSheet());
    EXPECT_FALSE(scan.batch().running());
    QMessageBox* alert = summaries.at(0);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Legacy scan completed"));
    // Covers the plural for the libraries scanned and the singular for those with legacy media:
    // three went in, and only the archive has the cinepak movie.
    EXPECT_EQ(summaryText(0).toStdString(),
        QStringLiteral("3 libraries have been scanned for legacy media.\n\nOne library contains legacy media, and has "
                       "been marked with \ufffc. Click on this icon to see a list of the files.")
            .toStdString());
    // The no-break space keeps the icon on the same line as the word before it. It is looked for
    // in the raw HTML because toPlainText turns it into an ordinary space.
    EXPECT_TRUE(alert->findChild<QLabel*>(QStringLiteral("legacyScanSummary"))->text().contains(QStringLiteral("with\u00a0<img")));
    EXPECT_TRUE(archive->hasLegacyMedia());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    qy::test::saveScreenshot(alert, QStringLiteral("summary"));
    alert->close();

    // Cancelled at once: summed up with what was done, the sheet gone.
    window->runLegacyScanOnLibraries({ archive, libraries.at(QStringLiteral("Trip")) });
    ASSERT_TRUE(scan.progressSheet());
    auto* cancel = scan.progressSheet()->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    cancel->click();
    // click() runs its slots before it returns, so the second summary is expected at once, without
    // waiting on the event loop.
    ASSERT_EQ(summaries.size(), 2);
    EXPECT_FALSE(scan.batch().running());
    EXPECT_FALSE(scan.progressSheet());
    ASSERT_TRUE(summaries.at(1));
    summaries.at(1)->close();

    // The cancelled test's end, whenever it comes, is not counted again.
    window->runLegacyScanOnLibraries({ libraries.at(QStringLiteral("Wedding")) });
    ASSERT_TRUE(waitUntil([&] { return summaries.size() == 3; }));
    // The count of one is the point here: had the end of the cancelled test been added to this
    // batch, the text would not begin with "One library".
    EXPECT_TRUE(summaryText(2).startsWith(QStringLiteral("One library has been scanned for legacy media.\n\nNo legacy")))
        << summaryText(2).toStdString();
}

} // namespace
} // namespace qy
