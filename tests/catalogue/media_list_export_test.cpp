#include "catalogue/media_list_export.h"

#include "model/event_scanner.h"
#include "model/external_media_world.h"
#include "support/python_csv.h"

namespace qy {
namespace {

// The original media of a library as the CSV file a user gets, read back
// the way a spreadsheet script would.
class MediaListExportTest : public test::ExternalMediaWorld { };

// Files inside the events come first; then each file used from outside once,
// however many events use it, by folder and name: a media folder's file with
// the folder's own path, a file at a disk's root in "/".
TEST_F(MediaListExportTest, InternalFilesThenEachExternalFileOnce)
{
    const auto library = makeLibrary(QStringLiteral("Trip"), { QStringLiteral("Day 1"), QStringLiteral("Day 2") });
    const QString far = media(QStringLiteral("Footage/far.tar.mov"), 1000);
    const QString root = media(QStringLiteral("root.mxf"), 1000);
    const QString inFolder = media(QStringLiteral("MF/Final Cut Original Media/2024/p.mov"), 1000);
    auto& day1 = eventFixture(QStringLiteral("Trip"), QStringLiteral("Day 1"));
    day1.addOriginalMedia(QStringLiteral("A001.mov"), 1000);
    day1.addOriginalMedia(QStringLiteral("Take \"2\", final.mov"), 1000);
    day1.addOriginalLink(QStringLiteral("far.tar.mov"), far);
    auto& day2 = eventFixture(QStringLiteral("Trip"), QStringLiteral("Day 2"));
    day2.addOriginalLink(QStringLiteral("far.tar.mov"), far);
    day2.addOriginalLink(QStringLiteral("root.mxf"), root);
    day2.addOriginalLink(QStringLiteral("p.mov"), inFolder);
    for (const QString& name : { QStringLiteral("Day 1"), QStringLiteral("Day 2") })
        EventScanner::scanEventAfter(event(*library, name), 0, true);
    bool mediaFolderFile = false;
    for (const auto& reference :
        event(*library, QStringLiteral("Day 2"))->externalMedia().references(ExternalFileType::Original))
        mediaFolderFile = mediaFolderFile || reference->mediaFolderEventInstance();
    ASSERT_TRUE(mediaFolderFile);

    const QString path = m_dir.filePath(QStringLiteral("media.csv"));
    ASSERT_TRUE(MediaListExport::write(path, MediaListExport::rows(*library)).ok());
    const auto records = test::readCSVWithPython(path);
    ASSERT_TRUE(records);
    QStringList expected { QStringLiteral("Volume|Folder|Filename|Extension|Location") };
    for (const QString& name : event(*library, QStringLiteral("Day 1"))->internalOriginalLeafnames())
        expected << QStringLiteral("Work|/Trip.fcpbundle/Day 1/Original Media/|%1|mov|Internal").arg(name.chopped(4));
    expected << QStringLiteral("Media|/|root|mxf|External") << QStringLiteral("Media|/Footage/|far.tar|mov|External")
             << QStringLiteral("Media|/MF/Final Cut Original Media/2024/|p|mov|External");
    QStringList read;
    for (const QStringList& record : *records)
        read << record.join(QLatin1Char('|'));
    ASSERT_EQ(expected.size(), 6);
    EXPECT_EQ(read.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

} // namespace
} // namespace qy
