#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

namespace qy::platform {

// A posted notification. The object is usually the sender. Posters pass it as
// std::shared_ptr<void> made from the pointer type its observers expect, so
// objectAs<T>() gets the right pointer back and sender() compares equal to the
// pointer observers registered with: model items post as their base class
// (std::shared_ptr<RootItem>, not the derived class), volumes as Volume...
struct Notification {
    QString name;
    std::shared_ptr<void> object;
    QVariantMap userInfo;

    const void* sender() const { return object.get(); }
    template <class T>
    std::shared_ptr<T> objectAs() const
    {
        return std::static_pointer_cast<T>(object);
    }
};

// Identifies one observer registration; a default one is invalid.
struct ObserverToken {
    quint64 id = 0;
    explicit operator bool() const { return id != 0; }
};

// Delivers notifications by name to observers.
//
// An observer with a context is called on the context's thread: synchronously
// when posted on that thread, through a queued call otherwise; it is removed
// when the context is destroyed. An observer without a context is called
// synchronously on the posting thread and lives until removed by its token.
// Posting, adding and removing observers are allowed from any thread and from
// inside an observer; observers are called without any lock held. An observer
// removed after a notification was queued for it is not called, but one already
// running on another thread may still be running when removeObserver returns.
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The model's notifications.
    static NotificationCenter& defaultCenter();
    // The desktop's notifications: mounts, unmounts, renamed volumes, watched
    // paths.
    static NotificationCenter& workspaceCenter();

    void post(const QString& name, std::shared_ptr<void> object = {}, QVariantMap userInfo = {});

    // Observes name (or every name when empty) from the given sender (or any
    // sender when null).
    ObserverToken addObserver(const QString& name, const void* senderOrNull, QObject* context, Callback fn);
    void removeObserver(ObserverToken token);

private:
    struct Observer;
    void remove(quint64 id, bool disconnect);

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Observer>> m_observers;
    quint64 m_nextId = 1;
};

} // namespace qy::platform
