// Times the library's work over many events: listing the event folders,
// adding up sizes and gains, pushing a choice down and folding it back, and
// the search test over many names.
#include "fixtures/fake_volume.h"
#include "model/event_instance.h"
#include "model/library_instance.h"
#include "model/search_condition.h"
#include "model/volume.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Four Google Benchmark cases, three of which share one library of 2,000 events built on first
// use, while the search case makes its own names. Setup stays outside the timed loops. Because the
// library is shared, changes made by one case are still there for the next.
constexpr int kEvents = 2000;

struct BenchLibrary {
    // Declared first because the volume is initialised from its path, and so that the folder is
    // removed only after the library and the volume are gone.
    QTemporaryDir dir;
    std::shared_ptr<qy::test::FakeVolume> volume = std::make_shared<qy::test::FakeVolume>(dir.path(), QStringLiteral("Bench"));
    std::shared_ptr<qy::LibraryInstance> library;

    BenchLibrary()
    {
        const QString bundle = dir.path() + QStringLiteral("/Bench.fcpbundle");
        for (int i = 0; i < kEvents; ++i) {
            const QString event = bundle + QStringLiteral("/Event %1").arg(i);
            QDir().mkpath(event);
            // Opening for writing is enough to create the empty file; the temporary QFile closes
            // it at once.
            QFile(event + QStringLiteral("/CurrentVersion.fcpevent")).open(QIODevice::WriteOnly);
        }
        library = qy::LibraryInstance::create(QStringLiteral("/Bench.fcpbundle"), volume);
        uint64_t n = 1;
        for (const auto& event : library->events()) {
            // The third event gets a total of 30, originals 15, hq 3, proxy 6 and render media 9.
            // Counting from 1 keeps these sizes above zero.
            event->setSizes({.total = 10 * n, .originals = 5 * n, .hq = n, .proxy = 2 * n, .renderMedia = 3 * n});
            for (qy::GeneratedMediaKind kind : qy::kGeneratedMediaKinds)
                event->setCanDelete(kind, event->size(kind) != 0);
            ++n;
        }
    }
};

BenchLibrary& benchLibrary()
{
    // Constructed by the first call only, which each case makes before its timed loop.
    static BenchLibrary library;
    return library;
}

void BM_UpdateEventsList(benchmark::State& state)
{
    auto& bench = benchLibrary();
    for (auto _ : state)
        bench.library->updateEventsList();
    state.counters["events"] = double(bench.library->events().size());
}
BENCHMARK(BM_UpdateEventsList)->Unit(benchmark::kMillisecond);

void BM_SizesAndGain(benchmark::State& state)
{
    auto& bench = benchLibrary();
    for (auto _ : state) {
        bench.library->updateSizes();
        bench.library->updateGain();
    }
}
BENCHMARK(BM_SizesAndGain)->Unit(benchmark::kMillisecond);

void BM_PushAndFoldAChoice(benchmark::State& state)
{
    auto& bench = benchLibrary();
    int value = 1;
    for (auto _ : state) {
        bench.library->setShouldDelete(qy::GeneratedMediaKind::Proxy, value);
        // Alternates 1, 0, 1, 0, so each pass asks for the opposite of the one before instead of
        // repeating a choice already made.
        value = 1 - value;
    }
}
BENCHMARK(BM_PushAndFoldAChoice)->Unit(benchmark::kMillisecond);

void BM_SearchOverNames(benchmark::State& state)
{
    qy::SearchCondition condition;
    condition.setText(QStringLiteral("Cafe"));
    std::vector<QString> names;
    for (int i = 0; i < 100000; ++i)
        names.push_back(QStringLiteral("Caf\u00e9 Interview Take %1").arg(i));
    for (auto _ : state) {
        int matches = 0;
        for (const QString& name : names)
            matches += condition.matches(name) ? 1 : 0;
        // Without a use of the count the compiler could drop the search loop.
        benchmark::DoNotOptimize(matches);
    }
    state.counters["names"] = double(names.size());
}
BENCHMARK(BM_SearchOverNames)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Created before the benchmarks run and alive until they end, which is why main() is written
    // out here instead of using BENCHMARK_MAIN.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
