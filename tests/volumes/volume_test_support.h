/*
 * Test doubles for volume tests: an item that records what is delivered to it and a source that
 * serves a preset list. Tests fill or trigger them, then read back the recorded paths, counters
 * and volume. The item's path list is guarded by a mutex and the counters are atomic, so callbacks
 * and assertions may run on different threads.
 */
#pragma once

#include "model/root_item.h"
#include "platform/keyed_archiver.h"
#include "platform/keyed_unarchiver.h"
#include "volumes/volume_source.h"
#include "watching/es_event.h"

#include <QFile>
#include <QStringList>

#include <mutex>

namespace qy::test {

// A catalogue item at a folder of its volume that records the file-system
// events handed to it.
class RecordingItem : public RootItem {
public:
    explicit RecordingItem(QString fullPath) : m_fullPath(std::move(fullPath)) { }
    QString fullPath() const override { return m_fullPath; }
    void handleESEvent(const ESEvent& event) override
    {
        std::lock_guard lock(m_mutex);
        m_paths.append(event.path());
    }
    void reactToOnlineStatus() override { ++m_reactions; }
    bool followsFileEvents() const override { return true; }
    QStringList eventPaths() const
    {
        // Copies the list under the lock, so a caller can go through it while further events are
        // appended.
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    int reactions() const { return m_reactions; }

private:
    QString m_fullPath;
    mutable std::mutex m_mutex;
    QStringList m_paths;
    std::atomic<int> m_reactions = 0;
};

// A source that lists the items it is given.
class ListingSource : public VolumeSource {
public:
    static inline const QString ClassName = QStringLiteral("QYSourceInstance");
    void setVolume(const std::shared_ptr<VolumeInstance>& volume) override { m_volume = volume; }
    void reactToOnlineStatus() override { ++reactions; }
    std::vector<std::shared_ptr<RootItem>> rootItems() const override { return items; }
    QString archiveClassName() const override { return ClassName; }
    // Only the name is archived, under the key decode reads; items, volume and reactions do not
    // survive a round trip.
    void encode(platform::KeyedArchiver& archiver) const override { archiver.encodeString(QStringLiteral("name"), name); }
    void decode(platform::KeyedUnarchiver& unarchiver) override { name = unarchiver.decodeString(QStringLiteral("name")); }

    std::shared_ptr<VolumeInstance> volume() const { return m_volume.lock(); }
    QString name;
    std::vector<std::shared_ptr<RootItem>> items;
    std::atomic<int> reactions = 0;

private:
    // Weak, so the source does not keep its volume alive; volume() gives null once it is gone.
    std::weak_ptr<VolumeInstance> m_volume;
};

// Replaces existing content; zero bytes leaves an empty file and still succeeds.
inline bool writeFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(bytes, 'x')) == bytes;
}

} // namespace qy::test

// GoogleTest finds PrintTo by argument-dependent lookup, so it must sit in QString's own
// namespace.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE
