#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace qy {

class LibraryInstance;

// The libraries asked to be tested for legacy media, tested strictly one
// after another: the first of the queue is the one running. Libraries asked
// for while a test runs join the same batch and its summary; the counters
// start again from 0 after each summary. A library already waiting is not
// queued twice, and only the end of the running library's test counts, so a
// test started elsewhere neither counts nor moves the batch on.
//
// Main thread only.
class LegacyScanBatch {
public:
    using Library = std::shared_ptr<LibraryInstance>;

    struct Summary {
        int scanned = 0;
        int withLegacyMedia = 0;
        int unableToScan = 0;
        bool operator==(const Summary&) const = default;
    };

    // Queues the libraries not waiting yet; answers the library whose test
    // is to start now: the first one when nothing was running, else none.
    Library add(const std::vector<Library>& libraries);
    // The test of a library ended with these results. Answers the library
    // whose test is to start next; none when the batch is over (running()
    // turns false) or the library was not the one running.
    Library finished(const LibraryInstance* library, bool hasLegacyMedia, bool unableToScan);
    // Drops the waiting libraries and the running one, whose end will no
    // longer count.
    void cancel() { m_queue.clear(); }

    bool running() const { return !m_queue.empty(); }
    // The progress: libraries asked for in this batch, and those done.
    int maximum() const { return m_asked; }
    int done() const { return m_summary.scanned; }

    // The counts of the batch; they start again from 0.
    Summary takeSummary();

    // The summary's paragraphs as rich text: the count, the libraries that
    // could not be tested fully (only when some), and the result, where the
    // icon (an <img> tag) stands for the mark the libraries' rows show.
    static QString summaryText(const Summary& summary, const QString& icon);

private:
    std::vector<Library> m_queue;
    int m_asked = 0;
    Summary m_summary;
};

} // namespace qy
