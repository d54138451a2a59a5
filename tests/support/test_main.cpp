#include "platform/appearance.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

// Every test executable runs inside a QApplication so that event loops,
// queued notifications and widgets behave as in the application.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Catalogues, templates, re-link files and Trash go to a home of the
    // test's own, never into the home of whoever runs the tests.
    // A test's child processes share it.
    std::optional<QTemporaryDir> home;
    if (qEnvironmentVariableIsEmpty("QY_TEST_HOME")) {
        home.emplace(QDir::tempPath() + QStringLiteral("/QuilloryTestHome-XXXXXX"));
        qputenv("QY_TEST_HOME", QFile::encodeName(home->path()));
        for (const char* variable : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
            qputenv(variable, QFile::encodeName(home->filePath(QString::fromLatin1(variable))));
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuilloryTests"));
    // Widgets look as they do in the application, in the pictures too.
    qy::platform::useDarkAppearance(app);
    return RUN_ALL_TESTS();
}
