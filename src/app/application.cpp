#include "app/application.h"

#include "logging/log.h"

#include <QApplication>
#include <QMainWindow>

namespace qy {

int runApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillory"));
    QApplication::setOrganizationName(QStringLiteral("Quillory"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLORY_VERSION));
    LGLogInfo("Version %@", QApplication::applicationVersion());

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillory"));
    window.resize(1100, 700);
    window.show();
    return app.exec();
}

} // namespace qy
