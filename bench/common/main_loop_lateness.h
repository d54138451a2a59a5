#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace qy::bench {

// The lateness of a 10 ms main-thread timer while it runs: how long the
// window would have waited for its turn.
class LatenessProbe {
public:
    LatenessProbe()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            m_lateness.push_back(std::max<qint64>(0, m_since.restart() - 10));
            if (qEnvironmentVariableIsSet("QY_BENCH_TRACE") && m_lateness.back() > 40)
                std::printf("  late by %lld ms at %lld ms\n", m_lateness.back(), m_clock.elapsed());
        });
        m_clock.start();
        m_since.start();
        m_tick.start(10);
    }
    qint64 elapsed() const { return m_clock.elapsed(); }
    // How late it fired at worst since the last call (or since it started).
    qint64 takeWorst()
    {
        const auto since = m_lateness.begin() + qsizetype(m_taken);
        const qint64 worst = since == m_lateness.end() ? 0 : *std::max_element(since, m_lateness.end());
        m_taken = m_lateness.size();
        return worst;
    }
    // "late by W ms at worst, P ms at the 99th percentile (N ticks)"
    QByteArray stop()
    {
        m_tick.stop();
        std::sort(m_lateness.begin(), m_lateness.end());
        const qint64 worst = m_lateness.empty() ? 0 : m_lateness.back();
        const qint64 p99 = m_lateness.empty() ? 0 : m_lateness[m_lateness.size() * 99 / 100];
        return QStringLiteral("late by %1 ms at worst, %2 ms at the 99th percentile (%3 ticks)")
            .arg(worst).arg(p99).arg(m_lateness.size()).toUtf8();
    }

private:
    std::vector<qint64> m_lateness;
    size_t m_taken = 0; // ticks counted by takeWorst()
    QElapsedTimer m_since;
    QElapsedTimer m_clock;
    QTimer m_tick;
};

// Spins the event loop until done() holds, looking every intervalMs.
inline void runUntil(const std::function<bool()>& done, int intervalMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    check.start(intervalMs);
    loop.exec();
}

} // namespace qy::bench
