// Painting the library outline: one visible page of 20,000 rows (libraries,
// events and projects, all expanded), and scrolling by a page. Goals: under
// 8 ms per page, under 16 ms per scrolled page. A page is also painted as
// narrow as the window lets the outline be, where every info line is cut.
#include "model/row_state.h"
#include "ui/library_outline_view.h"
#include "ui/outline_roles.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <deque>

namespace {

using namespace qy;

// Builds one outline of 21,000 rows at first use and times three ways of painting it into an
// image: a page at full width, a narrow page, and page after page while scrolling. Each model item
// carries, in a role, a pointer to a row state stored beside the model. The benchmarks share one
// view, so each sets the scroll position it starts from, and the narrow one puts the width back.
constexpr uint64_t kGB = 1000ull * 1000 * 1000;

RowState row(const QString& icon, const QString& name, bool withBar)
{
    RowState state;
    state.setIcon(icon);
    state.setName(name, true, true);
    InfoText info;
    info.append(QStringLiteral("14 internal media"), false, std::make_shared<MediaLinkInfo>());
    info.append(QStringLiteral(", "));
    info.append(QStringLiteral("3 external media"), true, std::make_shared<MediaLinkInfo>());
    state.setInfoText(info, true);
    state.setCommentImage(QStringLiteral("comment-on"));
    state.setExportsImage(QStringLiteral("shared-on"));
    state.setModified(QDateTime(QDate(2026, 3, 14), QTime(9, 41)), true);
    state.setTotalSize(QStringLiteral("412 GB"), true);
    state.setGain(QStringLiteral("86 GB / 199 GB"), true);
    state.setDisclosureImages(QStringLiteral("pictos-closed"), QStringLiteral("pictos-opened"));
    state.setMenuEnabled(true);
    state.setExternalMediaButton(true, QStringLiteral("picto-alerte"));
    for (GeneratedMediaKind kind : kGeneratedMediaKinds)
        state.setCheckbox(kind, kind != GeneratedMediaKind::Shared, true, kind == GeneratedMediaKind::Render ? 1 : 0);
    // Libraries and events ask for a bar and projects do not, so 11,000 of the 21,000 rows have
    // one.
    if (withBar) {
        BarGraphValues bar;
        bar.totalSize = 412 * kGB;
        bar.kept[GeneratedMediaKind::HQ] = 0.2;
        bar.kept[GeneratedMediaKind::Proxy] = 0.1;
        bar.deleted[GeneratedMediaKind::Render] = 0.2;
        state.barGraph = bar;
    }
    return state;
}

// Members are destroyed in reverse order: the view goes before its model, and the states last,
// after the items that point at them. Keep this order.
struct Outline {
    Outline()
    {
        // 1,000 libraries with 10 events of one project each: 21,000 rows.
        for (int l = 0; l < 1000; ++l) {
            QStandardItem* library = add(row(QStringLiteral("library"), QStringLiteral("Library %1").arg(l), true),
                                         LibraryCellType::Library, RowGroupType::Head, nullptr);
            for (int e = 0; e < 10; ++e) {
                QStandardItem* event = add(row(QStringLiteral("event"), QStringLiteral("Event %1").arg(e), true),
                                           LibraryCellType::Event, RowGroupType::Member, library);
                // With e from 0 to 9, the project of event 9 is the lowest row of its library once
                // expanded, so it alone gets Last.
                add(row(QStringLiteral("project"), QStringLiteral("Project %1").arg(e), false),
                    LibraryCellType::Project, e == 9 ? RowGroupType::Last : RowGroupType::Member, event);
            }
        }
        // The rows exist before the view gets the model, so it handles no insertions, and
        // expandAll finds all of them.
        view.setModel(&model);
        view.resize(1280, 900);
        view.cellDelegate()->setAnimated(false);
        view.setBiggestSize(500 * kGB);
        view.expandAll();
        view.show();
    }
    QStandardItem* add(const RowState& state, LibraryCellType type, RowGroupType group, QStandardItem* parent)
    {
        // The item keeps the address of this element. A deque's push_back leaves stored elements
        // where they are; a vector would move them as it grows and leave earlier items with
        // dangling pointers.
        states.push_back(state);
        auto* item = new QStandardItem;
        item->setData(QVariant::fromValue<const RowState*>(&states.back()), RowStateRole);
        item->setData(static_cast<int>(type), LibraryCellTypeRole);
        item->setData(static_cast<int>(group), RowGroupTypeRole);
        (parent ? parent : model.invisibleRootItem())->appendRow(item);
        return item;
    }
    void paint(QImage& image)
    {
        QPainter painter(&image);
        view.viewport()->render(&painter);
    }

    std::deque<RowState> states;
    QStandardItemModel model;
    LibraryOutlineView view;
};

Outline& outline()
{
    // Built at the first call, from a running benchmark, so after main has made the QApplication
    // that widgets need. Repeated calls of a benchmark function reuse it.
    static Outline instance;
    return instance;
}

void BM_PaintOnePage(benchmark::State& state)
{
    Outline& o = outline();
    QImage image(o.view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    o.view.verticalScrollBar()->setValue(o.view.verticalScrollBar()->maximum() / 2);
    o.paint(image); // images rendered once, as in a running window
    for (auto _ : state)
        o.paint(image);
    state.counters["rows"] = 21000;
}
BENCHMARK(BM_PaintOnePage)->Unit(benchmark::kMillisecond);

void BM_PaintOneNarrowPage(benchmark::State& state)
{
    Outline& o = outline();
    const QSize wide = o.view.size();
    // Resized before the image is made, so that the image takes the narrow viewport's size.
    o.view.resize(930, wide.height());
    QImage image(o.view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    o.view.verticalScrollBar()->setValue(o.view.verticalScrollBar()->maximum() / 2);
    o.paint(image);
    for (auto _ : state)
        o.paint(image);
    o.view.resize(wide);
}
BENCHMARK(BM_PaintOneNarrowPage)->Unit(benchmark::kMillisecond);

void BM_ScrollByAPage(benchmark::State& state)
{
    Outline& o = outline();
    QImage image(o.view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* bar = o.view.verticalScrollBar();
    bar->setValue(0);
    for (auto _ : state) {
        // Past the end it returns to the top, since a bar resting at its maximum would repaint the
        // same page. With a maximum of 1000 and a step of 300, the values are 300, 600, 900, 0.
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        o.paint(image);
    }
}
BENCHMARK(BM_ScrollByAPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform as it is constructed. A platform
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
