#include <QApplication>
#include <gtest/gtest.h>

// Every test executable runs inside a QApplication so that event loops,
// queued notifications and widgets behave as in the application.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuilloryTests"));
    return RUN_ALL_TESTS();
}
