#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QObject;
class QSocketNotifier;

namespace qy {

// The process's inotify instances, shared by every event stream and file
// watcher. Linux lets a user open only a few instances (128 by default), so
// one per stream would leave the streams past that unwatched; here a disk's
// folders all go to one instance, the folders above watched ones to another,
// and disks share a few instances.
//
// inotify gives a folder one descriptor per instance whoever asks, so the
// hub counts who watches it: a client's release drops the kernel watch only
// when no other client holds it. Each client sees only the events it asked
// for, on its own thread. The instances are read on the application's main
// thread, as the streams themselves used to, and closed when the last client
// leaves.
class InotifyHub {
public:
    // A watch as clients know it: the instance and the descriptor in it.
    using WatchId = qint64;
    // The watch of an event that says events were lost on an instance the
    // client watches through.
    static constexpr WatchId Overflow = -1;

    struct Event {
        WatchId watch;
        uint32_t mask;
        uint32_t cookie;
        QString name;
    };

    class Client {
    public:
        // On the thread of the context the client attached with; one batch
        // per read of an instance.
        virtual void inotifyEvents(std::vector<Event> events) = 0;

    protected:
        ~Client() = default;
    };

    static InotifyHub& shared();

    // Registers a client whose events are handed over on context's thread.
    // Fails only when no instance is open and none can be made.
    Status attach(Client* client, QObject* context);
    // Releases every watch of the client; no event reaches it afterwards.
    void detach(Client* client);
    // The device to give for a folder watched only for the names in it that
    // lead to a watched folder (its ancestors). They change seldom and share
    // one instance, apart from the disks' busy folders: a disk whose events
    // overflow its instance then makes only the streams watching on that
    // disk rescan, not every stream whose path passes through it.
    static constexpr dev_t AncestorFolders = dev_t(-1);

    // Watches path (IN_* events, IN_ONLYDIR, IN_DONT_FOLLOW) for the client,
    // in the instance of the path's device. The masks a client asks for one
    // folder add up; errno-style error on failure.
    // A folder not yet watched by the process is refused with ENOSPC once
    // the process holds its budget of watches (see watchBudget()).
    std::optional<WatchId> add(Client* client, const QByteArray& path, uint32_t mask, dev_t device, int* error);
    void release(Client* client, WatchId watch);
    // Reads every instance now and returns what is queued for the calling
    // client; the others get theirs on their threads.
    std::vector<Event> readNow(Client* client);

    // The watches the process keeps to: half of those the kernel lets its
    // user hold (fs.inotify.max_user_watches, or the lower limit of its user
    // namespace), the rest being left to the user's other applications (file
    // managers, editors, sync clients, the desktop's indexer). The limit is
    // read again whenever the budget is reached, so a raised one is taken up.
    int watchBudget();
    // The kernel's limit the budget is half of; 0 when it cannot be read.
    int watchLimit();
    // The watches the process holds, every client and instance together.
    int watchCount();
    // Whether one more folder could be watched now: the process holds less
    // than its budget, and the kernel grants its user another watch (the
    // user's other applications may have given theirs back since a watch
    // was refused). Asks the kernel with a watch of its own, given back at
    // once: a few system calls.
    bool canWatchMore();

private:
    static constexpr int MaxInstances = 4;

    struct Subscriber {
        Client* client;
        uint32_t mask;
    };
    struct Instance {
        int fd = -1;
        int devices = 0;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    struct Record {
        QObject* context = nullptr;
        quint64 serial = 0;
        std::vector<Event> queue;
        bool posted = false;
        std::unordered_set<WatchId> watches;
        std::array<int, MaxInstances> watchesPerInstance {};
    };
    struct Touched {
        Client* client;
        quint64 serial;
    };

    InotifyHub();
    int openInstance(); // needs m_mutex held; -1 with errno on failure
    void listen(int instance, int fd);
    int instanceFor(dev_t device);
    void unsubscribe(Client* client, Record& record, WatchId watch);
    void readInstance(int instance, std::vector<Touched>& touched);
    void queue(Client* client, Record& record, Event event, std::vector<Touched>& touched);
    void post(const std::vector<Touched>& touched); // needs m_mutex held
    void onReadable(int instance);
    void handOver(const std::vector<Touched>& touched, Client* reader);
    void deliverQueued(Client* client, quint64 serial);
    void closeIfUnused();
    void closeInstances(); // needs m_mutex held, on the main thread
    bool onHomeThread() const;
    void readWatchLimit(); // needs m_mutex held

    QObject* m_context; // on the main thread
    int m_dispatching = 0; // notifier reads in progress, on the main thread

    std::mutex m_mutex; // guards the members below
    std::vector<Instance> m_instances;
    std::unordered_map<dev_t, int> m_instanceOfDevice;
    std::unordered_map<WatchId, std::vector<Subscriber>> m_watches;
    std::unordered_map<Client*, Record> m_clients;
    quint64 m_nextSerial = 1;
    int m_watchLimit = -1; // not read yet
};

} // namespace qy
