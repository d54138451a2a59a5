/*
 * Checks which paths LibraryInstance::isAcceptableLibrary takes as libraries. A table pairs
 * refused paths with near misses that must pass, without creating any of the bundles. The second
 * test swaps the real templates folder for a link and puts it back at the end, since other tests
 * share that folder.
 */
#include "model/library_instance.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace qy {
namespace {

struct AcceptanceCase {
    // Printed with the path when a row fails, as all rows share one expectation.
    const char* what;
    QString path;
    bool accepted;
};

TEST(LibraryAcceptanceTest, RefusesTemplatesDatedNamesEditorCachesAndTrash)
{
    const QString models = platform::modelsFolder();
    // Built from the user's data location, so the row follows the environment the test runs in.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    // The near misses mark where each rule ends. " Archive" shares the templates folder's text but
    // is another folder, so a bare prefix match would fail. A dated name needs eight digits, four
    // digits and a three-letter day in either case; a number may follow only after "-", "+" or a
    // blank, so "mon-2" is refused and "mon2" accepted. Cache folder names, unlike day names, must
    // match in case.
    const QList<AcceptanceCase> cases {
        { "ordinary", QStringLiteral("/media/disk/Edit/Trip.fcpbundle"), true },
        { "null path", QString(), false },
        { "empty path", QStringLiteral(""), false },
        { "template", models + QStringLiteral("/Trip.fcpbundle"), false },
        { "beside the templates", models + QStringLiteral(" Archive/Trip.fcpbundle"), true },
        { "dated", QStringLiteral("/media/disk/20230115_1030_mon.fcpbundle"), false },
        { "dated, capitals and number", QStringLiteral("/media/disk/20230115_1030_Mon-2.fcpbundle"), false },
        { "dated, blank and number", QStringLiteral("/media/disk/20230115_1030_mon 3.fcpbundle"), false },
        { "dated, plus and number", QStringLiteral("/media/disk/20230115_1030_MON+12.fcpbundle"), false },
        { "long day name", QStringLiteral("/media/disk/20230115_1030_monday.fcpbundle"), true },
        { "short date", QStringLiteral("/media/disk/2023_1030_mon.fcpbundle"), true },
        { "dated, number without sign", QStringLiteral("/media/disk/20230115_1030_mon2.fcpbundle"), true },
        { "editor audio cache", QStringLiteral("/media/disk/CacheClip/audio/A.fcpbundle"), false },
        { "raw cache", QStringLiteral("/media/disk/RedCineX/Cache/A.fcpbundle"), false },
        { "cache names in other case", QStringLiteral("/media/disk/cacheclip/Audio/A.fcpbundle"), true },
        { "home trash", trash + QStringLiteral("/files/Trip.fcpbundle"), false },
        { "disk trash", QStringLiteral("/.Trash-1000/files/Trip.fcpbundle"), false },
        { "folder named like a trash", QStringLiteral("/media/disk/Trash Can/Trip.fcpbundle"), true },
    };
    for (const AcceptanceCase& c : cases)
        EXPECT_EQ(LibraryInstance::isAcceptableLibrary(c.path), c.accepted) << c.what << ": " << c.path.toStdString();
}

// Templates kept through a link (the templates folder leads elsewhere) are
// templates wherever they are found, by the link or where it leads.
TEST(LibraryAcceptanceTest, RefusesTemplatesWhereALinkedTemplatesFolderLeads)
{
    const QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString models = platform::modelsFolder();
    // The folder has to go first: QFile::link does not replace what already stands at the link's
    // path.
    ASSERT_TRUE(QDir(models).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), models));
    // Declared after the temporary folder, the guard runs before that folder is deleted, so the
    // link is gone before its target.
    const auto restore = qScopeGuard([&] {
        // This removes the link itself, not the folder it leads to.
        QFile::remove(models);
        platform::modelsFolder();
    });
    EXPECT_FALSE(LibraryInstance::isAcceptableLibrary(elsewhere.filePath(QStringLiteral("Trip.fcpbundle"))));
    EXPECT_FALSE(LibraryInstance::isAcceptableLibrary(models + QStringLiteral("/Trip.fcpbundle")));
    // The folder boundary holds for the link's target too: a sibling whose name merely begins the
    // same is accepted.
    EXPECT_TRUE(LibraryInstance::isAcceptableLibrary(elsewhere.path() + QStringLiteral(" Archive/Trip.fcpbundle")));
}

} // namespace
} // namespace qy
