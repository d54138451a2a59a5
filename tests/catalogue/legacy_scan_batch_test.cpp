#include "catalogue/legacy_scan_batch.h"

#include "model/library_instance.h"

#include <gtest/gtest.h>

namespace qy {
namespace {

using Summary = LegacyScanBatch::Summary;

// Libraries asked for while one is tested join its batch and its summary;
// only the running library's end counts and moves the batch on; a library
// already waiting is not queued again; the counts start again afterwards.
TEST(LegacyScanBatchTest, LibrariesAreTestedOneAfterAnotherInOneBatch)
{
    const auto a = std::make_shared<LibraryInstance>();
    const auto b = std::make_shared<LibraryInstance>();
    const auto c = std::make_shared<LibraryInstance>();
    LegacyScanBatch batch;
    EXPECT_EQ(batch.add({ a, a }), a);
    EXPECT_EQ(batch.add({ b, c, a }), nullptr);
    EXPECT_EQ(batch.maximum(), 3);
    EXPECT_EQ(batch.done(), 0);

    // A test started elsewhere ends: not counted, nothing starts.
    EXPECT_EQ(batch.finished(c.get(), true, true), nullptr);
    EXPECT_TRUE(batch.running());
    EXPECT_EQ(batch.done(), 0);

    EXPECT_EQ(batch.finished(a.get(), false, false), b);
    EXPECT_EQ(batch.done(), 1);
    EXPECT_EQ(batch.finished(b.get(), true, false), c);
    EXPECT_EQ(batch.finished(c.get(), true, true), nullptr);
    EXPECT_FALSE(batch.running());
    EXPECT_EQ(batch.takeSummary(), (Summary { 3, 2, 1 }));

    // The next batch counts from 0; a cancelled one keeps what was tested.
    EXPECT_EQ(batch.add({ c }), c);
    EXPECT_EQ(batch.maximum(), 1);
    EXPECT_EQ(batch.done(), 0);
    EXPECT_EQ(batch.add({ a }), nullptr);
    EXPECT_EQ(batch.finished(c.get(), false, false), a);
    batch.cancel();
    EXPECT_FALSE(batch.running());
    EXPECT_EQ(batch.finished(a.get(), true, false), nullptr);
    EXPECT_EQ(batch.takeSummary(), (Summary { 1, 0, 0 }));
    EXPECT_EQ(batch.maximum(), 0);
}

TEST(LegacyScanBatchTest, TheSummarySaysWhatWasFound)
{
    const QString icon = QStringLiteral("[!]");
    const QString unable = QStringLiteral("<br><br>%1 contain%2 missing or off-line media that couldn't be tested.<br>"
                                          "Reconnect the missing media to scan these files.");
    const struct {
        Summary summary;
        QString text;
    } cases[] = {
        { { 1, 0, 0 }, QStringLiteral("One library has been scanned for legacy media.<br><br>No legacy media found.") },
        { { 2, 0, 1 },
            QStringLiteral("2 libraries have been scanned for legacy media.") + unable.arg(QStringLiteral("One library"), QStringLiteral("s"))
                + QStringLiteral("<br><br>No legacy media found.") },
        { { 3, 1, 2 },
            QStringLiteral("3 libraries have been scanned for legacy media.") + unable.arg(QStringLiteral("2 libraries"), QString())
                + QStringLiteral("<br><br>One library contains legacy media, and has been marked with\u00a0[!]. Click on "
                                 "this icon to see a list of the files.") },
        { { 5, 4, 0 },
            QStringLiteral("5 libraries have been scanned for legacy media.<br><br>4 libraries contain legacy media, and "
                           "have been marked with\u00a0[!]. Click on this icon to see a list of the files.") },
    };
    for (const auto& test : cases)
        EXPECT_EQ(LegacyScanBatch::summaryText(test.summary, icon).toStdString(), test.text.toStdString());
}

} // namespace
} // namespace qy
