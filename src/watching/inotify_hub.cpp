/*
 * Multiplexes a few kernel inotify descriptors among many clients. add() turns a path into a
 * WatchId and records the client as a subscriber; events come in through onReadable(), when a
 * notifier fires, or readNow(), when a client asks, and both drain instances into per-client
 * queues through readInstance(). handOver() then calls clients on the current thread, or post()
 * schedules deliverQueued() on theirs. m_mutex guards the tables and queues but is released before
 * a client's handler runs, so handlers may call back in. A client must attach() before add().
 */
#include "watching/inotify_hub.h"

#include "logging/log.h"
#include "platform/path_bytes.h"
#include "platform/thread_handoff.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qy {

namespace {

// What the kernel reports whatever a watch's mask.
constexpr uint32_t kAlways = IN_IGNORED | IN_UNMOUNT | IN_Q_OVERFLOW;

// A WatchId holds the instance's index in its upper 32 bits and the kernel's descriptor in the
// lower: instance 2 with descriptor 5 is 0x200000005.
int instanceOf(InotifyHub::WatchId watch)
{
    return int(watch >> 32);
}

int descriptorOf(InotifyHub::WatchId watch)
{
    return int(quint32(watch));
}

// A positive number in a file of /proc; 0 when it cannot be read.
int procNumber(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const long value = length > 0 ? std::strtol(text, nullptr, 10) : 0;
    // Zero and negative values count as unreadable, and a value too large for int is cut to its
    // maximum.
    return value > 0 ? int(std::min<long>(value, std::numeric_limits<int>::max())) : 0;
}

} // namespace

InotifyHub& InotifyHub::shared()
{
    // Never destroyed: reads posted to the main thread may run during exit.
    static InotifyHub* const hub = new InotifyHub();
    return *hub;
}

InotifyHub::InotifyHub() : m_context(new QObject())
{
    // The first caller of shared() may be on any thread; the notifiers need the application's
    // event loop, so their context moves there. With no application yet it stays on the creating
    // thread.
    if (QCoreApplication* app = QCoreApplication::instance(); app && app->thread() != m_context->thread())
        m_context->moveToThread(app->thread());
}

bool InotifyHub::onHomeThread() const
{
    return QThread::currentThread() == m_context->thread();
}

Status InotifyHub::attach(Client* client, QObject* context)
{
    std::lock_guard lock(m_mutex);
    if (m_clients.contains(client))
        return {};
    if (m_instances.empty() && openInstance() < 0)
        return Status::failure(QString::fromLocal8Bit(std::strerror(errno)));
    Record& record = m_clients[client];
    record.context = context;
    // A later client may be allocated at the address of one that left; the serial keeps deliveries
    // meant for the old one from reaching it.
    record.serial = m_nextSerial++;
    return {};
}

void InotifyHub::detach(Client* client)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_clients.find(client);
    if (found == m_clients.end())
        return;
    Record& record = found->second;
    // Walks a copy, since unsubscribe() erases from record.watches.
    for (const WatchId watch : std::vector<WatchId>(record.watches.begin(), record.watches.end()))
        unsubscribe(client, record, watch);
    m_clients.erase(found);
    if (!m_clients.empty())
        return;
    // The notifiers belong to the main thread, and one of them may be
    // reporting right now: close there, once it is done.
    if (!onHomeThread())
        QMetaObject::invokeMethod(m_context, platform::handedOver([this] { closeIfUnused(); }), Qt::QueuedConnection);
    else if (m_dispatching == 0)
        closeInstances();
}

void InotifyHub::closeIfUnused()
{
    // A client may have attached since this call was posted, so the emptiness is checked again
    // under the lock.
    std::lock_guard lock(m_mutex);
    if (m_clients.empty())
        closeInstances();
}

void InotifyHub::closeInstances()
{
    for (Instance& instance : m_instances) {
        // The notifier goes before its descriptor is closed, so it never polls a closed or reused
        // number.
        instance.notifier.reset();
        ::close(instance.fd);
    }
    m_instances.clear();
    m_instanceOfDevice.clear();
}

int InotifyHub::openInstance()
{
    // Without IN_NONBLOCK the read loop in readInstance() would block at the end of the queue with
    // m_mutex held.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    // Instances are appended and later cleared together, never removed singly, so an index inside
    // a WatchId stays valid.
    m_instances.push_back(Instance { fd, 0, nullptr });
    const int instance = int(m_instances.size()) - 1;
    listen(instance, fd);
    return instance;
}

void InotifyHub::listen(int instance, int fd)
{
    // A QSocketNotifier works on the thread it is made on, so this must run on the home thread,
    // with m_mutex held.
    auto make = [this, instance, fd] {
        Instance& slot = m_instances[instance];
        slot.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(slot.notifier.get(), &QSocketNotifier::activated,
                         [this, instance] { onReadable(instance); });
    };
    if (onHomeThread()) {
        make();
        return;
    }
    // What the kernel queues meanwhile waits in the instance.
    QMetaObject::invokeMethod(m_context, platform::handedOver([this, instance, fd, make] {
        std::lock_guard lock(m_mutex);
        // By now the instances may have been closed, or closed and opened again, so the slot must
        // still hold this descriptor and lack a notifier.
        if (instance < int(m_instances.size()) && m_instances[instance].fd == fd && !m_instances[instance].notifier)
            make();
    }), Qt::QueuedConnection);
}

// A device keeps its instance until all are closed. With MaxInstances at 4 and no failure to open,
// the first four devices get indexes 0 to 3, a fifth shares index 0 and a sixth index 1, the first
// with the fewest devices.
int InotifyHub::instanceFor(dev_t device)
{
    if (const auto found = m_instanceOfDevice.find(device); found != m_instanceOfDevice.end())
        return found->second;
    // A disk of its own while there are few, else the least shared.
    const auto unused = std::find_if(m_instances.begin(), m_instances.end(),
                                     [](const Instance& instance) { return instance.devices == 0; });
    int chosen = unused != m_instances.end() ? int(unused - m_instances.begin()) : -1;
    if (chosen < 0 && int(m_instances.size()) < MaxInstances)
        chosen = openInstance();
    if (chosen < 0 && !m_instances.empty()) {
        chosen = int(std::min_element(m_instances.begin(), m_instances.end(),
                                      [](const Instance& a, const Instance& b) { return a.devices < b.devices; })
                     - m_instances.begin());
    }
    if (chosen < 0)
        return -1;
    ++m_instances[chosen].devices;
    m_instanceOfDevice.emplace(device, chosen);
    return chosen;
}

std::optional<InotifyHub::WatchId> InotifyHub::add(Client* client, const QByteArray& path, uint32_t mask,
                                                   dev_t device, int* error)
{
    std::lock_guard lock(m_mutex);
    const auto record = m_clients.find(client);
    const int instance = record == m_clients.end() ? -1 : instanceFor(device);
    if (instance < 0) {
        if (error)
            *error = record == m_clients.end() ? EBADF : errno;
        return std::nullopt;
    }
    // Without IN_MASK_ADD the kernel would replace the other clients' masks.
    const int wd = ::inotify_add_watch(m_instances[instance].fd, path.constData(), mask | IN_MASK_ADD);
    if (wd < 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    // The kernel returns the same descriptor for a folder already watched in this instance, so
    // both clients end up with the same WatchId.
    const WatchId watch = (WatchId(instance) << 32) | WatchId(quint32(wd));
    if (!m_watches.contains(watch) && m_watchLimit != 0) {
        // A folder no client watched yet: one more watch of the user's.
        if (m_watchLimit < 0 || int(m_watches.size()) >= m_watchLimit / 2)
            readWatchLimit();
        // With a limit of 8192 the process may hold 4096 folders; the next new one, if the limit
        // read again is no higher, loses its kernel watch at once. The IN_IGNORED that follows
        // finds no entry and is skipped.
        if (m_watchLimit > 0 && int(m_watches.size()) >= m_watchLimit / 2) {
            ::inotify_rm_watch(m_instances[instance].fd, wd);
            if (error)
                *error = ENOSPC;
            return std::nullopt;
        }
    }
    // Drops flags such as IN_ONLYDIR and IN_MASK_ADD, leaving the event bits readInstance()
    // compares with.
    const uint32_t events = mask & IN_ALL_EVENTS;
    auto [entry, isNew] = m_watches.try_emplace(watch);
    const auto isMine = [client](const Subscriber& s) { return s.client == client; };
    if (!isNew) {
        // Other clients watch this folder already: what the kernel queued
        // for them before now is theirs alone (a stream must not hear of
        // its root being made before it watched it).
        const auto mine = std::find_if(entry->second.begin(), entry->second.end(), isMine);
        const bool others = entry->second.size() > (mine != entry->second.end() ? 1u : 0u);
        // The drain is needed just when this client is new here or asks for further events;
        // otherwise nothing queued could reach it wrongly.
        if (others && (mine == entry->second.end() || (events & ~mine->mask))) {
            std::vector<Touched> touched;
            readInstance(instance, touched);
            // post() and not handOver(), which takes m_mutex itself and would deadlock here.
            post(touched);
            // Reading may have met IN_IGNORED for this watch and erased the entry, leaving the
            // iterator dangling.
            entry = m_watches.try_emplace(watch).first;
        }
    }
    const auto mine = std::find_if(entry->second.begin(), entry->second.end(), isMine);
    if (mine != entry->second.end()) {
        mine->mask |= events;
    } else {
        // The subscriber, record.watches and the per-instance count change together, here, in
        // unsubscribe() and on IN_IGNORED; the count tells whom an overflow concerns.
        entry->second.push_back(Subscriber { client, events });
        record->second.watches.insert(watch);
        ++record->second.watchesPerInstance[instance];
    }
    return watch;
}

void InotifyHub::readWatchLimit()
{
    // In a user namespace the lower of its limit and the system's applies.
    const int system = procNumber("/proc/sys/fs/inotify/max_user_watches");
    const int ownNamespace = procNumber("/proc/sys/user/max_inotify_watches");
    // With 65536 and 8192 the lower, 8192, counts; with one unreadable (0) the maximum picks the
    // other, and with both the result is 0, which switches the budget off.
    m_watchLimit = system > 0 && ownNamespace > 0 ? std::min(system, ownNamespace) : std::max(system, ownNamespace);
}

int InotifyHub::watchLimit()
{
    std::lock_guard lock(m_mutex);
    if (m_watchLimit < 0)
        readWatchLimit();
    return m_watchLimit;
}

int InotifyHub::watchBudget()
{
    const int limit = watchLimit();
    return limit > 0 ? limit / 2 : std::numeric_limits<int>::max();
}

int InotifyHub::watchCount()
{
    std::lock_guard lock(m_mutex);
    return int(m_watches.size());
}

bool InotifyHub::canWatchMore()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_watchLimit < 0 || int(m_watches.size()) >= m_watchLimit / 2)
            readWatchLimit();
        if (m_watchLimit > 0 && int(m_watches.size()) >= m_watchLimit / 2)
            return false;
    }
    // In an instance of its own: one of the hub's may watch the folder already.
    const int probe = ::inotify_init1(IN_CLOEXEC);
    if (probe < 0)
        return true; // no instance to spare: the watches asked for will tell
    // ENOSPC is the error for a used-up watch limit; another error says nothing about the limit
    // and counts as granted.
    const bool granted = ::inotify_add_watch(probe, "/", IN_DELETE_SELF | IN_ONLYDIR) >= 0 || errno != ENOSPC;
    ::close(probe);
    return granted;
}

void InotifyHub::release(Client* client, WatchId watch)
{
    std::lock_guard lock(m_mutex);
    // A watch the kernel dropped has already left record.watches, so releasing it late does
    // nothing.
    if (const auto record = m_clients.find(client); record != m_clients.end() && record->second.watches.contains(watch))
        unsubscribe(client, record->second, watch);
}

// Needs m_mutex held and a watch that is in record.watches, or the per-instance count would go
// wrong.
void InotifyHub::unsubscribe(Client* client, Record& record, WatchId watch)
{
    record.watches.erase(watch);
    --record.watchesPerInstance[instanceOf(watch)];
    const auto found = m_watches.find(watch);
    if (found == m_watches.end())
        return;
    std::erase_if(found->second, [client](const Subscriber& s) { return s.client == client; });
    if (!found->second.empty())
        return;
    ::inotify_rm_watch(m_instances[instanceOf(watch)].fd, descriptorOf(watch));
    m_watches.erase(found);
}

void InotifyHub::queue(Client* client, Record& record, Event event, std::vector<Touched>& touched)
{
    // Listed just when the queue was empty: a client whose queue holds something already has a
    // delivery on its way.
    if (record.queue.empty())
        touched.push_back(Touched { client, record.serial });
    record.queue.push_back(std::move(event));
}

// Needs m_mutex held. Empties the instance into the clients' queues and lists in touched whom to
// notify; nothing is delivered here.
void InotifyHub::readInstance(int instance, std::vector<Touched>& touched)
{
    const int fd = m_instances[instance].fd;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0) {
            if (errno != EAGAIN)
                LGLogError("Cannot read file-system events: %@", std::strerror(errno));
            return;
        }
        if (length == 0)
            return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* raw = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            // Moves on before the continue statements below. An event is a 16-byte header and a
            // padded name, so one with len 16 takes 32 bytes.
            offset += ssize_t(sizeof(struct inotify_event) + raw->len);
            // An overflow carries descriptor -1, so it is handled before the lookup by watch.
            if (raw->mask & IN_Q_OVERFLOW) {
                // Lost for every client watching through this instance.
                for (auto& [client, record] : m_clients) {
                    if (record.watchesPerInstance[instance] > 0)
                        queue(client, record, Event { Overflow, raw->mask, 0, QString() }, touched);
                }
                continue;
            }
            const WatchId watch = (WatchId(instance) << 32) | WatchId(quint32(raw->wd));
            const auto found = m_watches.find(watch);
            if (found == m_watches.end())
                continue;
            const QString name = raw->len ? platform::pathString(raw->name) : QString();
            for (const Subscriber& subscriber : found->second) {
                if (raw->mask & (subscriber.mask | kAlways))
                    queue(subscriber.client, m_clients.at(subscriber.client),
                          Event { watch, raw->mask, raw->cookie, name }, touched);
            }
            // Done after queueing, so subscribers still hear of it. The descriptor is already gone
            // and needs no inotify_rm_watch().
            if (raw->mask & IN_IGNORED) {
                // The kernel dropped the watch (the folder went or its disk).
                for (const Subscriber& subscriber : found->second) {
                    Record& record = m_clients.at(subscriber.client);
                    record.watches.erase(watch);
                    --record.watchesPerInstance[instance];
                }
                m_watches.erase(found);
            }
        }
    }
}

void InotifyHub::onReadable(int instance)
{
    std::vector<Touched> touched;
    {
        std::lock_guard lock(m_mutex);
        if (instance >= int(m_instances.size()))
            return;
        readInstance(instance, touched);
    }
    // While this is above zero, detach() on this thread leaves the closing to closeIfUnused()
    // below, so the instances outlast the handlers.
    ++m_dispatching;
    handOver(touched, nullptr);
    --m_dispatching;
    closeIfUnused();
}

std::vector<InotifyHub::Event> InotifyHub::readNow(Client* client)
{
    std::vector<Touched> touched;
    std::vector<Event> mine;
    {
        std::lock_guard lock(m_mutex);
        for (int instance = 0; instance < int(m_instances.size()); ++instance)
            readInstance(instance, touched);
        // Taken under the same lock as the reading, so no other delivery gets in between. The
        // caller must handle the result, as it is not delivered again.
        if (const auto record = m_clients.find(client); record != m_clients.end())
            mine = std::exchange(record->second.queue, {});
    }
    handOver(touched, client);
    return mine;
}

void InotifyHub::post(const std::vector<Touched>& touched)
{
    for (const Touched& t : touched) {
        const auto found = m_clients.find(t.client);
        // The posted flag keeps one call per client in flight; events read until it runs join the
        // queue it will take.
        if (found != m_clients.end() && found->second.serial == t.serial && !std::exchange(found->second.posted, true))
            QMetaObject::invokeMethod(found->second.context, platform::handedOver([this, client = t.client, serial = t.serial] {
                deliverQueued(client, serial);
            }), Qt::QueuedConnection);
    }
}

// Locks anew for each client and unlocks before its handler, which may attach, detach or add
// watches.
void InotifyHub::handOver(const std::vector<Touched>& touched, Client* reader)
{
    for (const Touched& t : touched) {
        if (t.client == reader)
            continue;
        std::vector<Event> events;
        {
            std::lock_guard lock(m_mutex);
            // An earlier client's handler may have destroyed this one.
            const auto found = m_clients.find(t.client);
            if (found == m_clients.end() || found->second.serial != t.serial)
                continue;
            Record& record = found->second;
            // Handed over at once on this thread when read for nobody in
            // particular; else from the client's own event loop.
            if (reader || record.context->thread() != QThread::currentThread()) {
                post({ t });
                continue;
            }
            events = std::exchange(record.queue, {});
        }
        if (!events.empty())
            t.client->inotifyEvents(std::move(events));
    }
}

void InotifyHub::deliverQueued(Client* client, quint64 serial)
{
    std::vector<Event> events;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_clients.find(client);
        if (found == m_clients.end() || found->second.serial != serial)
            return;
        // Cleared before the handler runs, so events read meanwhile post a new call.
        found->second.posted = false;
        events = std::exchange(found->second.queue, {});
    }
    if (!events.empty())
        client->inotifyEvents(std::move(events));
}

} // namespace qy
