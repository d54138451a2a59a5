/*
 * Keeps a list of observers and delivers each posted notification to those whose name and sender
 * filters match. Posting sorts the matches under one mutex: those whose context lives on another
 * thread get a queued call, while the rest are collected and called after unlocking, so a callback
 * may itself post, add or remove. The list, a delivery in progress and queued calls share
 * ownership of an observer, so removal unlists it and clears its flag without freeing it under a
 * running call.
 */
#include "platform/notification_center.h"

#include "platform/thread_handoff.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace qy::platform {

struct NotificationCenter::Observer {
    quint64 id = 0;
    QString name;
    const void* sender = nullptr;
    // Valid while registered: the observer goes when the context is destroyed.
    QObject* context = nullptr;
    Callback fn;
    QMetaObject::Connection contextDestroyed;
    // Cleared on removal, so calls already queued for it do nothing.
    std::atomic<bool> active { true };

    bool matches(const Notification& n) const
    {
        return (name.isEmpty() || name == n.name) && (!sender || sender == n.sender());
    }
};

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter()
{
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(m_mutex);
        observers.swap(m_observers);
    }
    for (const auto& observer : observers) {
        observer->active = false;
        // The destroyed() handler captures this, so it must not outlive the center.
        QObject::disconnect(observer->contextDestroyed);
    }
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter& NotificationCenter::workspaceCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::postObject(
    const QString& name, std::shared_ptr<void> object, std::type_index type, QVariantMap userInfo)
{
    // Each queued call captures a copy, whose shared pointer keeps the posted object alive until
    // then.
    const Notification notification { name, std::move(object), std::move(userInfo), type };
    std::vector<std::shared_ptr<Observer>> direct;
    {
        // Queued calls are posted under the lock: a context being destroyed
        // waits for it in its destroyed() handler, so it is still alive here.
        std::lock_guard lock(m_mutex);
        for (const auto& observer : m_observers) {
            if (!observer->matches(notification))
                continue;
            if (!observer->context || observer->context->thread() == QThread::currentThread()) {
                direct.push_back(observer);
                continue;
            }
            QMetaObject::invokeMethod(
                observer->context,
                handedOver([observer, notification] {
                    if (observer->active)
                        observer->fn(notification);
                }),
                Qt::QueuedConnection);
        }
    }
    // An earlier callback may remove a later observer, so the flag is read just before each call.
    // Observers added meanwhile miss this notification.
    for (const auto& observer : direct) {
        if (observer->active)
            observer->fn(notification);
    }
}

ObserverToken NotificationCenter::addObserver(const QString& name, const void* senderOrNull, QObject* context,
                                              Callback fn)
{
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->sender = senderOrNull;
    observer->context = context;
    observer->fn = std::move(fn);
    {
        std::lock_guard lock(m_mutex);
        // Ids count up from 1, so the default token's 0 matches no observer.
        observer->id = m_nextId++;
        m_observers.push_back(observer);
    }
    if (context) {
        const quint64 id = observer->id;
        // With no receiver object, the handler runs directly on the thread destroying the context,
        // which cannot go on until remove() returns. It passes false because the connection ends
        // with its sender anyway.
        auto connection = QObject::connect(context, &QObject::destroyed, [this, id] { remove(id, false); });
        std::lock_guard lock(m_mutex);
        observer->contextDestroyed = connection;
    }
    return ObserverToken { observer->id };
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    if (token)
        remove(token.id, true);
}

void NotificationCenter::remove(quint64 id, bool disconnect)
{
    // Outlives the lock below, so if this is the last reference, the callback's captures are
    // destroyed after unlocking.
    std::shared_ptr<Observer> removed;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_observers.begin(), m_observers.end(), [id](const auto& o) { return o->id == id; });
        // A second removal of the same id ends here.
        if (it == m_observers.end())
            return;
        removed = std::move(*it);
        m_observers.erase(it);
        removed->active = false;
    }
    if (disconnect)
        QObject::disconnect(removed->contextDestroyed);
}

} // namespace qy::platform
