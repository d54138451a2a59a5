// Times one keystroke of the main window's search over 20,000 events (names,
// comments, projects, media and exports scopes on): the condition filled, the
// reference marks cleared and every library tested, in the slices the main
// thread runs between other events. Prints the whole search per keystroke and
// the longest time one event-loop turn held the main thread (goal: under 16 ms).
#include "model/event_instance.h"
#include "model/event_project_list.h"
#include "model/finder_comments.h"
#include "model/library_instance.h"
#include "model/project_instance.h"
#include "model/search_condition.h"
#include "model/volume.h"
#include "window/item_search.h"

#include "fixtures/fake_volume.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

// Builds a catalogue of 20 libraries with 1,000 events each, on disk and in memory, then times
// searches over it one keystroke at a time. The search reaches the catalogue through callbacks:
// one hands it the libraries, one applies its predicate to them and one reports the end. The
// benchmark delivers posted events itself until that report comes, which lets it time each turn
// separately from the whole search.
constexpr int kLibraries = 20;
constexpr int kEventsPerLibrary = 1000;

// Keys are the leaf names given to the event with their folder in front: clip 3 of event 7 is
// "Original Media/Clip 7-3.mov" here and "Clip 7-3.mov" there.
QVariantMap clipDetails(int event)
{
    QVariantMap details;
    for (int clip = 0; clip < 8; ++clip) {
        details.insert(QStringLiteral("Original Media/Clip %1-%2.mov").arg(event).arg(clip),
                       QVariantMap { { QStringLiteral("displayName"), QStringLiteral("Take %1").arg(clip) },
                                     { QStringLiteral("notes"), QStringLiteral("wide shot, good light") },
                                     { QStringLiteral("keywords"),
                                       QVariantList { QStringLiteral("exterior"), QStringLiteral("day") } } });
    }
    return details;
}

// The folder is declared before the volume, whose initializer reads its path, and is removed after
// the volume is released.
struct Catalogue {
    QTemporaryDir dir;
    std::shared_ptr<qy::test::FakeVolume> volume = std::make_shared<qy::test::FakeVolume>(dir.path(), QStringLiteral("Search"));
    std::vector<std::shared_ptr<qy::RootItem>> libraries;

    Catalogue()
    {
        for (int l = 0; l < kLibraries; ++l) {
            const QString bundle = QStringLiteral("/Library %1.fcpbundle").arg(l);
            for (int e = 0; e < kEventsPerLibrary; ++e) {
                const QString event = dir.path() + bundle + QStringLiteral("/Event %1").arg(e);
                QDir().mkpath(event);
                // The temporary QFile creates an empty file and closes it at the end of the
                // statement.
                QFile(event + QStringLiteral("/CurrentVersion.fcpevent")).open(QIODevice::WriteOnly);
                qy::FinderComments::setComment(QStringLiteral("Shot on location, day %1").arg(e), event);
            }
            // Comes after the event folders are written, so that they are on disk when the library
            // is made. The bundle path is given relative to the volume's root.
            auto library = qy::LibraryInstance::create(bundle, volume);
            // Counts events in the order the library lists them, which need not be that of the
            // folder numbers. It restarts for each library, so clip and export names repeat across
            // libraries.
            int n = 0;
            for (const auto& event : library->events()) {
                QStringList leaves;
                for (int clip = 0; clip < 8; ++clip)
                    leaves << QStringLiteral("Clip %1-%2.mov").arg(n).arg(clip);
                event->setInternalOriginalLeafnames(leaves);
                event->setClipDetails(clipDetails(n));
                for (int p = 0; p < 2; ++p) {
                    auto project = qy::ProjectInstance::create(QStringLiteral("Cut %1").arg(p), event);
                    project->setNotes(QStringLiteral("Director's notes"));
                    project->setExports({ QVariantMap { { QStringLiteral("title"), QStringLiteral("Master %1").arg(n) } } });
                    event->projectList().addProject(project);
                }
                ++n;
            }
            libraries.push_back(library);
        }
        // Let the comments read in the background arrive.
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
    }
};

void BM_SearchKeystroke(benchmark::State& state)
{
    // Static, so the slow build happens once, outside the timed loop, even when the function is
    // called again with another iteration count.
    static Catalogue catalogue;
    qy::SearchCondition condition;
    int shown = 0;
    bool done = false;
    qy::ItemSearch search(condition,
                          { [&] { return catalogue.libraries; },
                            [&](const qy::ItemSearch::Predicate& predicate) {
                                // Reset on every call, so the counter reports the last filtering
                                // alone and not a sum over keystrokes.
                                shown = 0;
                                for (const auto& library : catalogue.libraries)
                                    shown += predicate(*library) ? 1 : 0;
                            },
                            [&](bool) { done = true; } });
    // The first five spell out the start of "location", found in every event's comment, as typing
    // would. "zz" is in none of the comments, notes or titles set above, so it tries a search
    // without such matches.
    const QStringList keystrokes { QStringLiteral("l"), QStringLiteral("lo"), QStringLiteral("loc"),
                                   QStringLiteral("loca"), QStringLiteral("locat"), QStringLiteral("zz") };
    int key = 0;
    qint64 longestTurnNs = 0;
    for (auto _ : state) {
        // Cleared before the search starts, or an end reported during the call itself would be
        // lost and the loop below would never stop.
        done = false;
        search.search(keystrokes[key++ % keystrokes.size()], { true, true, true, true, true, true });
        while (!done) {
            QElapsedTimer turn;
            turn.start();
            // One pass is one turn. The call to search above counts in the iteration's time but
            // not in the longest turn.
            QCoreApplication::sendPostedEvents();
            longestTurnNs = std::max(longestTurnNs, turn.nsecsElapsed());
        }
    }
    state.counters["longest_turn_ms"] = double(longestTurnNs) / 1e6;
    int events = 0;
    // The list holds root items, but the catalogue puts only library instances in it, which makes
    // the static cast valid.
    for (const auto& library : catalogue.libraries)
        events += int(std::static_pointer_cast<qy::LibraryInstance>(library)->events().size());
    state.counters["events"] = events;
    state.counters["shown"] = shown;
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
