/*
 * Turns a library and a media folder into rows of strings, then writes both rows as a CSV file and
 * compares the lines read back. The rows are checked first, bare, and the file after, quoted, so a
 * failure shows which of the two steps went wrong.
 */
#include "catalogue/list_export.h"

#include "model/external_file_reference.h"
#include "model/external_media_world.h"
#include "model/media_folder_instance.h"

#include <QFile>

namespace qy {
namespace {

using T = ExternalFileType;

// Rows of the items the outline shows, written as the CSV file a user gets.
class ListExportTest : public test::ExternalMediaWorld { };

TEST_F(ListExportTest, LibrariesAndMediaFoldersBecomeRowsOfTheFile)
{
    const auto library = makeLibrary(QStringLiteral("Trip, \"Summer\""), { QStringLiteral("Ev") });
    const auto ev = event(*library, QStringLiteral("Ev"));
    const QString folder = m_disk->filePath(QStringLiteral("MF"));
    media(QStringLiteral("MF/X/p.mov"), 1'234'567);
    // The media folder is reached through one of its files: the reference leads to an event
    // instance, and that to the folder instance the row describes.
    const auto proxy = ExternalFileReference::createForMediaFolder(folder, QStringLiteral("/X/p.mov"), ev, T::Proxy);
    const auto mediaFolder = proxy->mediaFolderEventInstance()->mediaFolderInstance();

    const auto libraryRow = ListExport::row(*library);
    ASSERT_TRUE(libraryRow);
    EXPECT_EQ(libraryRow->mid(0, 6), (QStringList { "Library", "Connected", "Work", "/", "Trip, \"Summer\"", "" }));
    const auto folderRow = ListExport::row(*mediaFolder);
    ASSERT_TRUE(folderRow);
    EXPECT_EQ(folderRow->mid(0, 6), (QStringList { "Media Folder", "Connected", "Media", "/MF/", "", "" }));
    // Megabytes are decimal: 1,234,567 / 1,000,000 gives 1.23, where 1024 * 1024 would give 1.18.
    EXPECT_EQ(folderRow->at(7), QStringLiteral("1.23"));
    EXPECT_EQ(folderRow->at(8), QStringLiteral("1.23"));

    const QString path = m_dir.filePath(QStringLiteral("list.csv"));
    ASSERT_TRUE(ListExport::write(path, ListExport::rows({ library, mediaFolder })).ok());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    EXPECT_EQ(lines[0].trimmed(), "Type,State,Volume,Folder,Filename,Info,Modification Date,Total Size (MB),Potential Gain (MB)");
    // A field holding a comma or a quote is wrapped in quotes and its own quotes are doubled. The
    // prefix ends before the date, which varies.
    EXPECT_TRUE(lines[1].startsWith("Library,Connected,Work,/,\"Trip, \"\"Summer\"\"\",,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("Media Folder,Connected,Media,/MF/,,,")) << lines[2].toStdString();

    EXPECT_FALSE(ListExport::write(m_dir.filePath(QStringLiteral("missing/folder/list.csv")), {}).ok());
}

} // namespace
} // namespace qy
