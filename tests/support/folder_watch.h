#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/inotify.h>
#include <unistd.h>

namespace qy::test {

// inotify on folders, for tests that must see nothing happen in them:
// opened, read, written, moved or removed.
class FolderWatch {
public:
    FolderWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { }
    ~FolderWatch() { close(m_fd); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool add(const QString& folder, uint32_t mask = IN_ALL_EVENTS)
    {
        return inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask | IN_DONT_FOLLOW) >= 0;
    }
    // The folder and every real folder below it. Folders are listed before
    // they are watched: the listing is no event.
    void addTree(const QString& root, uint32_t mask = IN_ALL_EVENTS)
    {
        for (const QFileInfo& info : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks))
            addTree(info.filePath(), mask);
        add(root, mask);
    }
    // What happened since the last call, one "mask name" line per event.
    QStringList events()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                seen << QStringLiteral("mask %1 on %2").arg(event->mask, 0, 16).arg(event->len ? QString::fromUtf8(event->name) : QString());
            }
        }
        return seen;
    }

private:
    int m_fd;
};

} // namespace qy::test
