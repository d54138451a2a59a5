// The application started over a catalogue and backup that cannot be read
// goes on with an empty catalogue, keeps the old files aside and quits the
// normal way, its new catalogue saved.

#include "app/running_app.h"
#include "catalogue/catalogue.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <csignal>

namespace qy {
namespace {

TEST(UnreadableCatalogue, TheApplicationGoesOnWithAnEmptyCatalogueAndKeepsTheOldFilesAside)
{
    RunningApp app;
    const QString data = app.dataFolder();
    for (const QString& name : { QStringLiteral("libraries.plist"), QStringLiteral("libraries.plist.backup") }) {
        QFile file(data + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("damaged " + name.toUtf8());
    }

    app.start();
    ASSERT_TRUE(app.waitForLog("Finished loading libraries")) << app.log();
    EXPECT_NE(app.log().find("Neither the catalogue nor its backup could be read"), std::string::npos) << app.log();

    const QStringList aside = QDir(data).entryList({ QStringLiteral("*.unreadable-*") }, QDir::Files);
    ASSERT_EQ(aside.size(), 2) << aside.join(QStringLiteral(", ")).toStdString();
    for (const QString& name : aside) {
        QFile kept(data + QLatin1Char('/') + name);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_TRUE(kept.readAll().startsWith("damaged libraries.plist")) << name.toStdString();
    }

    ASSERT_GE(app.quitWith(SIGTERM), 0) << app.log();
    EXPECT_TRUE(app.endedNormally()) << app.log();
    Catalogue::registerArchiveClasses();
    auto saved = Catalogue::create(data);
    ASSERT_TRUE(QFile::exists(saved->savedLibrariesLocation())) << app.log();
    ASSERT_TRUE(saved->loadLibraries());
    EXPECT_TRUE(saved->unreadableCatalogueKeptAs().isEmpty());
    EXPECT_TRUE(saved->volumes().empty());
}

} // namespace
} // namespace qy
