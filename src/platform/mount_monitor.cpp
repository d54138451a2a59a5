/*
 * Turns changes of a mount table file into signals. A notifier on the open file wakes refresh(),
 * which reads the table again, keys the old and the new volumes by mount identity and reports the
 * differences. The new table is stored before the first signal, so a slot that asks table() sees
 * the state after the change.
 */
#include "platform/mount_monitor.h"
#include "platform/path_bytes.h"

#include <QSocketNotifier>

#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace qy::platform
{
namespace
{

std::map<std::pair<quint64, int>, MountEntry> byMountId(const MountTable& table)
{
    std::map<std::pair<quint64, int>, MountEntry> result;
    for (const MountEntry& entry : table.volumes())
        result[entry.identity()] = entry;
    return result;
}

} // namespace

MountMonitor::MountMonitor(QObject* parent)
    : MountMonitor(QString::fromLatin1(MountTable::defaultPath), parent)
{
}

MountMonitor::MountMonitor(const QString& mountInfoPath, QObject* parent)
    : QObject(parent)
    , m_path(mountInfoPath)
{
    qRegisterMetaType<MountEntry>();
    // The descriptor is only polled: each refresh reads the file anew. It is
    // opened before the first read so that no change after that read is
    // missed.
    m_fd = ::open(platform::pathBytes(m_path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &MountMonitor::refresh);
    }
    // If this first read fails the table stays empty, and the first refresh() that succeeds
    // reports each volume it finds as mounted.
    if (m_path == QLatin1String(MountTable::defaultPath))
        m_table = *MountTable::current();
    else if (Result<MountTable> table = MountTable::read(m_path))
        m_table = std::move(table).value();
}

MountMonitor::~MountMonitor()
{
    // The notifier goes before its descriptor is closed; left to ~QObject as a child, it would
    // outlive it.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void MountMonitor::refresh()
{
    // The process's own table is read once per change for every reader.
    Result<MountTable> read = m_path == QLatin1String(MountTable::defaultPath) ? Result<MountTable>(*MountTable::current())
                                                                              : MountTable::read(m_path);
    if (!read)
        return;
    const auto before = byMountId(m_table);
    const auto after = byMountId(*read);
    m_table = std::move(read).value();

    // A mount ID may be reused, so the device must agree too: ID 40 on 8:17 before and on 8:33
    // after counts as an unmount and a mount.
    auto sameMount
        = [](const MountEntry& a, const MountEntry& b) { return a.major == b.major && a.minor == b.minor; };
    for (const auto& [id, old] : before) {
        auto now = after.find(id);
        if (now == after.end() || !sameMount(old, now->second)) {
            emit willUnmount(old);
            emit didUnmount(old);
        }
    }
    for (const auto& [id, old] : before) {
        auto now = after.find(id);
        if (now != after.end() && sameMount(old, now->second) && old.mountPoint != now->second.mountPoint)
            emit didRename(old, now->second);
    }
    for (const auto& [id, entry] : after) {
        auto old = before.find(id);
        if (old == before.end() || !sameMount(old->second, entry))
            emit didMount(entry);
    }
}

} // namespace qy::platform
