#include "catalogue/settling_bundle.h"

#include "logging/log.h"
#include "watching/es_events.h"

#include <QTimer>

#include <stdexcept>

namespace qy {

namespace {

// Changes within this time of each other count as one burst.
constexpr double kLatency = 0.1;

} // namespace

SettlingBundle::SettlingBundle(const QString& path, int quietMs, std::function<void()> settled)
    : m_path(path)
    , m_quiet(std::make_unique<QTimer>())
{
    m_quiet->setSingleShot(true);
    m_quiet->setInterval(quietMs);
    QObject::connect(m_quiet.get(), &QTimer::timeout, std::move(settled));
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

SettlingBundle::~SettlingBundle() = default;

void SettlingBundle::remind()
{
    if (!m_quiet->isActive())
        m_quiet->start();
}

} // namespace qy
