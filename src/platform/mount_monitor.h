#pragma once

#include "platform/mount_table.h"

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace qy::platform
{

// Follows the mount table and reports the volumes (system mounts left out)
// that appear, go and move, as signals on the thread the monitor lives on
// (create it on the main thread).
//
// The kernel flags /proc/self/mountinfo with POLLPRI on every change of the
// table; the monitor then reads it again and compares it with the last copy,
// mount by mount id. Linux tells only after the fact, so willUnmount is
// emitted just before didUnmount for the same mount, once it is already gone.
// A mount moved elsewhere (mount --move: same mount id, same device) is
// didRename. Within one change, unmounts come first, then renames, then
// mounts. When the table cannot be read, the last copy is kept and nothing
// is reported.
class MountMonitor : public QObject
{
    Q_OBJECT
public:
    explicit MountMonitor(QObject* parent = nullptr);
    // Follows another mountinfo file. The kernel's POLLPRI wakes the monitor
    // only for a procfs file; for any other file call refresh() after a change.
    explicit MountMonitor(const QString& mountInfoPath, QObject* parent = nullptr);
    ~MountMonitor() override;

    const MountTable& table() const { return m_table; }
    // Reads the table again and reports what changed since the last read.
    void refresh();

signals:
    void didMount(const qy::platform::MountEntry& entry);
    void willUnmount(const qy::platform::MountEntry& entry);
    void didUnmount(const qy::platform::MountEntry& entry);
    void didRename(const qy::platform::MountEntry& oldEntry, const qy::platform::MountEntry& newEntry);

private:
    QString m_path;
    MountTable m_table;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace qy::platform
