#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qy::platform {

namespace {

const QString kAppFolder = QStringLiteral("Quillory");

QString created(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default under the home folder (the XDG rule for unset or relative values).
QString xdgBase(const char* variable, const QString& homeDefault)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + u'/' + homeDefault;
}

} // namespace

QString dataFolder()
{
    return created(xdgBase("XDG_DATA_HOME", QStringLiteral(".local/share")) + u'/' + kAppFolder);
}

QString modelsFolder()
{
    return created(dataFolder() + QStringLiteral("/Models"));
}

QString exportAliasesFolder()
{
    return created(dataFolder() + QStringLiteral("/ExportAliases"));
}

QString stateFolder()
{
    return created(xdgBase("XDG_STATE_HOME", QStringLiteral(".local/state")) + u'/' + kAppFolder);
}

QString desktopFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return desktop;
    return QDir::homePath();
}

} // namespace qy::platform
