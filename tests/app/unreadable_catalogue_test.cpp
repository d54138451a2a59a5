// The application started over a catalogue and backup that cannot be read
// goes on with an empty catalogue, keeps the old files aside and quits the
// normal way, its new catalogue saved.

#include "catalogue/catalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace qy {
namespace {

TEST(UnreadableCatalogue, TheApplicationGoesOnWithAnEmptyCatalogueAndKeepsTheOldFilesAside)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath(QStringLiteral("data/Quillory"));
    QDir().mkpath(data);
    for (const QString& name : { QStringLiteral("libraries.plist"), QStringLiteral("libraries.plist.backup") }) {
        QFile file(data + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("damaged " + name.toUtf8());
    }

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUILLORY_DISCOVERY_SCOPE"), QStringLiteral("/nowhere"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../quillory"), { QStringLiteral("--verbose") });
    ASSERT_TRUE(app.waitForStarted());
    QByteArray output;
    while (!output.contains("Finished loading libraries") && app.waitForReadyRead(20000))
        output += app.readAll();
    ASSERT_TRUE(output.contains("Finished loading libraries")) << output.toStdString();
    EXPECT_TRUE(output.contains("Neither the catalogue nor its backup could be read")) << output.toStdString();

    const QStringList aside = QDir(data).entryList({ QStringLiteral("*.unreadable-*") }, QDir::Files);
    ASSERT_EQ(aside.size(), 2) << aside.join(QStringLiteral(", ")).toStdString();
    for (const QString& name : aside) {
        QFile kept(data + QLatin1Char('/') + name);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_TRUE(kept.readAll().startsWith("damaged libraries.plist")) << name.toStdString();
    }

    ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(20000));
    output += app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << output.toStdString();
    Catalogue::registerArchiveClasses();
    auto saved = Catalogue::create(data);
    ASSERT_TRUE(QFile::exists(saved->savedLibrariesLocation())) << output.toStdString();
    ASSERT_TRUE(saved->loadLibraries());
    EXPECT_TRUE(saved->unreadableCatalogueKeptAs().isEmpty());
    EXPECT_TRUE(saved->volumes().empty());
}

} // namespace
} // namespace qy
