// Fills a folder (a scratch disk) with Final Cut Pro libraries as an editor's
// disk holds them: client folders, libraries with events, projects and
// generated media of every kind, one library open on another machine, one
// whose optimized media lost their originals, and a cache bundle kept apart.
// Media files are sparse: the disk needs almost no room.
//
//   qy_fixture_disk FOLDER

#include "fixtures/library_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>

#include <cstdio>

using namespace qy::test;

namespace {

constexpr uint64_t kMB = 1'000'000;

struct Plan {
    const char* folder;
    const char* library;
    int events;
    uint64_t optimizedMB;
    uint64_t proxyMB;
    uint64_t renderMB;
    uint64_t flowMB;
};

constexpr Plan kLibraries[] = {
    { "Clients/Northwind", "Northwind Spring Campaign", 4, 38'000, 6'200, 12'500, 900 },
    { "Clients/Northwind", "Northwind Interviews", 2, 9'400, 1'800, 2'300, 0 },
    { "Clients/Harbour Films", "Harbour Documentary", 6, 121'000, 22'000, 41'000, 3'100 },
    { "Clients/Harbour Films", "Harbour Trailer", 1, 2'100, 0, 850, 120 },
    { "Weddings", "Lea & Tom Wedding", 3, 54'000, 9'000, 17'000, 0 },
    { "Weddings", "Sofia & Marc Wedding", 3, 47'500, 7'700, 0, 0 },
    { "Archive", "Showreel 2025", 2, 0, 3'300, 6'100, 450 },
};

const char* const kEventNames[] = { "Day 1 - Interviews", "Day 2 - B-Roll", "Drone", "Studio", "Ceremony", "Reception" };

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qy_fixture_disk FOLDER\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    int number = 0;
    for (const Plan& plan : kLibraries) {
        const QString folder = root + QLatin1Char('/') + QString::fromUtf8(plan.folder);
        QDir().mkpath(folder);
        LibraryFixture library(folder, QString::fromUtf8(plan.library),
            QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0C%1").arg(number++, 2, 10, QLatin1Char('0')));
        for (int e = 0; e < plan.events; ++e) {
            EventFixture event = library.addEvent(QString::fromUtf8(kEventNames[e % 6]));
            const uint64_t share = uint64_t(plan.events);
            const QString clip = QStringLiteral("A%1_C00%2.mov").arg(e + 1, 3, 10, QLatin1Char('0')).arg(e + 1);
            if (plan.optimizedMB) {
                event.addOptimizedMedia(clip, plan.optimizedMB * kMB / share);
                if (number != 3) // the documentary lost the originals of its optimized media
                    event.addOriginalMedia(clip, plan.optimizedMB * kMB / share / 3);
            }
            if (plan.proxyMB)
                event.addProxyMedia(clip, plan.proxyMB * kMB / share);
            if (plan.renderMB)
                event.addRenderFile(plan.renderMB * kMB / share);
            if (plan.flowMB)
                event.addOpticalFlow(clip, plan.flowMB * kMB / share);
            event.addProject(QStringLiteral("Cut %1").arg(e + 1));
        }
        if (number == 2) {
            library.addLockFile();
            // Named after this computer: on a disk of this computer, a lock no
            // process holds that names another one was left behind.
            library.writeLockInfo(QStringLiteral("Maya"), QSysInfo::machineHostName());
        }
    }
    CacheFixture cache(root + QStringLiteral("/Caches"), QStringLiteral("Harbour Documentary"),
        QStringLiteral("5B7C8E52-3C4D-4A4B-9E0A-2A1F7D1C0C02"), 0);
    cache.addEvent(QStringLiteral("Render Files")).addRenderFile(8'400 * kMB);
    return 0;
}
