/*
 * Keeps the queue and the counts of a batch but starts no test itself: add and finished hand back
 * the library whose test the caller must start next. The front library stays queued until its end
 * is reported, which is why a queue that is not empty means a test is running.
 */
#include "catalogue/legacy_scan_batch.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace qy {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("LegacyScanBatch", text); }

// One text or the other by the count, which replaces "%d".
QString counted(int count, const char* one, const char* many)
{
    // A count of 0 takes the plural text, and 3 gives "3 libraries ...".
    return count == 1 ? tr(one) : tr(many).replace(QStringLiteral("%d"), QString::number(count));
}

} // namespace

LegacyScanBatch::Library LegacyScanBatch::add(const std::vector<Library>& libraries)
{
    // Noted before the loop fills the queue. From idle, adding A, B, A queues A and B, sets
    // m_asked to 2 and returns A; adding B and C next returns null and makes it 3.
    const bool wasIdle = m_queue.empty();
    for (const Library& library : libraries) {
        if (library && std::find(m_queue.begin(), m_queue.end(), library) == m_queue.end()) {
            m_queue.push_back(library);
            ++m_asked;
        }
    }
    return wasIdle && !m_queue.empty() ? m_queue.front() : nullptr;
}

LegacyScanBatch::Library LegacyScanBatch::finished(const LibraryInstance* library, bool hasLegacyMedia, bool unableToScan)
{
    // Compared by address with the front only, so a report for a library still waiting changes
    // nothing.
    if (m_queue.empty() || m_queue.front().get() != library)
        return nullptr;
    ++m_summary.scanned;
    m_summary.withLegacyMedia += hasLegacyMedia ? 1 : 0;
    m_summary.unableToScan += unableToScan ? 1 : 0;
    m_queue.erase(m_queue.begin());
    return m_queue.empty() ? nullptr : m_queue.front();
}

LegacyScanBatch::Summary LegacyScanBatch::takeSummary()
{
    // The queue is left alone, so take the summary once it is empty: libraries still waiting would
    // drop out of maximum().
    m_asked = 0;
    return std::exchange(m_summary, {});
}

QString LegacyScanBatch::summaryText(const Summary& summary, const QString& icon)
{
    QStringList paragraphs { counted(summary.scanned, "One library has been scanned for legacy media.",
        "%d libraries have been scanned for legacy media.") };
    if (summary.unableToScan > 0)
        paragraphs << counted(summary.unableToScan,
            "One library contains missing or off-line media that couldn't be tested.\nReconnect the missing media to "
            "scan these files.",
            "%d libraries contain missing or off-line media that couldn't be tested.\nReconnect the missing media to "
            "scan these files.");
    if (summary.withLegacyMedia == 0)
        paragraphs << tr("No legacy media found.");
    else
        paragraphs << counted(summary.withLegacyMedia,
            "One library contains legacy media, and has been marked with\u00a0%@. Click on this icon to see a list of "
            "the files.",
            "%d libraries contain legacy media, and have been marked with\u00a0%@. Click on this icon to see a list of "
            "the files.");
    QString html;
    for (const QString& paragraph : paragraphs) {
        if (!html.isEmpty())
            html += QStringLiteral("<br><br>");
        // Escaping comes before the line breaks become tags, or the tags would be escaped as well.
        html += paragraph.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    }
    // The icon goes in last and unescaped, so it must already be valid markup.
    return html.replace(QStringLiteral("%@"), icon);
}

} // namespace qy
