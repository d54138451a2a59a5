#pragma once

#include "support/event_loop.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace qy::test {

// A session bus of the test's own, ended with the test.
class PrivateBus {
public:
    PrivateBus()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return;
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        while (m_daemon.waitForReadyRead(DeadlineMs) && !m_daemon.canReadLine()) { }
        address = QString::fromLatin1(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished(DeadlineMs);
    }
    QDBusConnection connect(const QString& name)
    {
        m_names << name;
        return QDBusConnection::connectToBus(address, name);
    }
    QString address;

private:
    QProcess m_daemon;
    QStringList m_names;
};

// Environment variables set (or, given no value, unset) for the life of the
// object, then put back.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    void set(const char* name, const std::optional<QByteArray>& value)
    {
        if (!m_saved.count(name))
            m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

private:
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// Stands for the desktop's opener: an "xdg-open" first on the PATH that
// keeps the URLs it is given.
class FakeOpener {
public:
    FakeOpener()
    {
        QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
        if (!script.open(QIODevice::WriteOnly))
            return;
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(log()) + "'\n");
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        script.close();
        m_environment.set("PATH", QFile::encodeName(m_dir.path()) + ':' + qgetenv("PATH"));
    }
    QList<QByteArray> opened() const
    {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

private:
    QString log() const { return m_dir.filePath(QStringLiteral("opened")); }
    QTemporaryDir m_dir;
    ScopedEnvironment m_environment;
};

// A desktop on which nothing shows a folder: a session bus with no file
// manager on it, and either no opener at all or the real xdg-open with no
// application, browser or desktop session to hand a folder to.
class DesktopWithoutFileManager {
public:
    enum class Opener { None, XdgOpenWithNothingToRun };
    explicit DesktopWithoutFileManager(Opener opener)
    {
        m_environment.set("DBUS_SESSION_BUS_ADDRESS", m_bus.address.toLatin1());
        for (const char* session : { "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID" })
            m_environment.set(session, std::nullopt);
        const QByteArray empty = QFile::encodeName(m_dir.path());
        m_environment.set("XDG_DATA_DIRS", empty + "/share");
        m_environment.set("XDG_CONFIG_DIRS", empty + "/etc");
        m_environment.set("BROWSER", empty + "/no-browser");
        if (opener == Opener::None)
            m_environment.set("PATH", empty);
    }
    bool busRunning() const { return !m_bus.address.isEmpty(); }

private:
    QTemporaryDir m_dir;
    PrivateBus m_bus;
    ScopedEnvironment m_environment;
};

} // namespace qy::test
