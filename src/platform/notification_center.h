#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

class QObject;

namespace qy::platform {

// A posted notification. The object is usually the sender. It carries the
// type it was posted as (a model item as its base class RootItem, an event as
// EventInstance, a volume as Volume...): objectAs<T>() answers it only when
// asked for that same type and null otherwise, so no observer can read an
// object as a class it is not. sender() is the object's address, the pointer
// observers registered with.
struct Notification {
    QString name;
    std::shared_ptr<void> object;
    QVariantMap userInfo;
    std::type_index objectType = typeid(void);

    const void* sender() const { return object.get(); }
    template <class T>
    bool objectIs() const
    {
        return object && objectType == typeid(T);
    }
    template <class T>
    std::shared_ptr<T> objectAs() const
    {
        return objectIs<T>() ? std::static_pointer_cast<T>(object) : nullptr;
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

    void post(const QString& name, std::nullptr_t = nullptr, QVariantMap userInfo = {})
    {
        postObject(name, {}, typeid(void), std::move(userInfo));
    }
    // Posts the object as type T: observers get it back with objectAs<T>().
    template <class T>
    void post(const QString& name, std::shared_ptr<T> object, QVariantMap userInfo = {})
    {
        static_assert(!std::is_void_v<T>, "post the object as the type its observers ask for");
        postObject(name, std::const_pointer_cast<std::remove_const_t<T>>(std::move(object)), typeid(T),
            std::move(userInfo));
    }

    // Observes name (or every name when empty) from the given sender (or any
    // sender when null).
    ObserverToken addObserver(const QString& name, const void* senderOrNull, QObject* context, Callback fn);
    void removeObserver(ObserverToken token);

private:
    struct Observer;
    void postObject(const QString& name, std::shared_ptr<void> object, std::type_index type, QVariantMap userInfo);
    void remove(quint64 id, bool disconnect);

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Observer>> m_observers;
    quint64 m_nextId = 1;
};

} // namespace qy::platform
