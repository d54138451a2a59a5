/*
 * Decides when a bundle has stopped changing by restarting a single-shot quiet timer on each event
 * from its watch. When the timer ends, quietTimeEnded() calls settled at once if the watch covers
 * the tree; otherwise the tree is signed in the background and compared() judges the result on the
 * main thread. Calling settled does not restart the timer: a later event or remind() does.
 */
#include "catalogue/settling_bundle.h"

#include "logging/log.h"
#include "model/folder_measure.h"
#include "platform/dispatch.h"
#include "watching/es_events.h"

#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qy {

namespace {

// Changes within this time of each other count as one burst.
constexpr double kLatency = 0.1;

} // namespace

SettlingBundle::SettlingBundle(const QString& path, int quietMs, std::function<void()> settled, bool heard)
    : m_path(path)
    , m_quietMs(quietMs)
    , m_heard(heard)
    , m_settled(std::move(settled))
    , m_quiet(std::make_unique<QTimer>())
{
    m_quiet->setSingleShot(true);
    m_quiet->setInterval(quietMs);
    QObject::connect(m_quiet.get(), &QTimer::timeout, [this] { quietTimeEnded(); });
    ESEvents::Options options;
    options.latency = kLatency;
    options.creationFlags = ESEvents::UseCFTypes | ESEvents::WatchRoot;
    try {
        auto stream = ESEvents::create(
            { path },
            [this](ESEvents&, const ESEvent&) {
                ++m_changes;
                m_quiet->start();
            },
            options);
        if (stream)
            m_stream = std::move(stream).value();
        else
            LGLogWarn("Cannot watch %@ while it is written: %@", path, stream.error());
    } catch (const std::invalid_argument& e) {
        LGLogWarn("Cannot watch %@ while it is written: %@", path, e.what());
    }
    // Without a stream the bundle is looked at after the quiet time all the same.
    m_quiet->start();
}

SettlingBundle::~SettlingBundle()
{
    *m_alive = false;
}

void SettlingBundle::remind()
{
    // A quiet time already running is left alone, so frequent reminders cannot keep putting its
    // end off.
    if (!m_quiet->isActive())
        m_quiet->start();
}

bool SettlingBundle::watched()
{
    if (!m_heard)
        return false;
    if (m_stream && m_stream->incompletePaths().isEmpty())
        return true;
    if (!std::exchange(m_toldUnwatched, true))
        LGLogInfo("%@ is followed without a watch, compared with the disk: no inotify watch is left for it", m_path);
    return false;
}

bool SettlingBundle::resting()
{
    return watched() || (m_mark && m_quiet->interval() >= MaxUnwatchedMs);
}

void SettlingBundle::quietTimeEnded()
{
    if (watched()) {
        m_settled();
        return;
    }
    // Every entry of the tree signed, as an event's folder is.
    platform::onBackground([path = m_path, alive = std::weak_ptr<bool>(m_alive), this] {
        const FolderMeasure::EventSignatures signed_ = FolderMeasure::signEvent(path, FolderMeasure::Reach::Whole);
        const uint64_t mark = signed_.listed ? signed_.signatures.whole : 0;
        // The bundle may be destroyed while its tree is being signed, so its members are touched
        // only after alive is checked, back on the main thread.
        platform::onMain([alive, mark, this] {
            if (const auto guard = alive.lock(); guard && *guard)
                compared(mark);
        });
    });
}

void SettlingBundle::compared(uint64_t mark)
{
    // A change the watches heard meanwhile began another quiet time.
    if (m_quiet->isActive())
        return;
    // The first mark has nothing to be compared with: it counts as no change, yet asks for one
    // more quiet time.
    const bool first = !m_mark;
    if (first || *m_mark != mark) {
        m_changes += first ? 0 : 1;
        m_mark = mark;
        m_quiet->setInterval(m_quietMs);
        m_quiet->start();
        return;
    }
    // With a quiet time of 5000 ms the intervals go 5000, 10000, 20000, 30000. A quiet time above
    // MaxUnwatchedMs is kept as it is.
    m_quiet->setInterval(std::min(2 * m_quiet->interval(), std::max(m_quietMs, MaxUnwatchedMs)));
    m_settled();
}

} // namespace qy
