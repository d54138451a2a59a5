#pragma once

#include "catalogue/catalogue.h"
#include "model/catalogue_registry.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/library_instance.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace qy::bench {

// An editor's catalogue: 1,000 libraries x 20 events, each event linking 32
// originals left in place in a "Footage" folder of the same disk (one in 16
// of them no longer there): 640,000 references to 48,000 files.
constexpr int kLibraries = 1000;
constexpr int kEventsPerLibrary = 20;
constexpr int kClipsPerLibrary = 48; // in the library's footage folder
constexpr int kLinksPerEvent = 32; // originals each event links

// A sparse file of that logical size.
inline void makeClip(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The clip an event links: neighbouring events share most of their footage.
inline QString clipName(int event, int link)
{
    return QStringLiteral("A%1.mov").arg((event * 8 + link) % kClipsPerLibrary, 3, 10, QLatin1Char('0'));
}

// That catalogue saved in data: the libraries' bundles are absent (an empty
// folder stands where they would be), the footage folders beside them.
inline void buildLinkedCatalogue(const QString& data)
{
    const QString unmounted = data + QStringLiteral("/Unmounted");
    QDir().mkpath(unmounted);
    auto catalogue = Catalogue::create(data);
    CatalogueRegistry::setShared(catalogue); // references find their volume through it
    for (int i = 0; i < kLibraries; ++i) {
        const QString client = unmounted + QStringLiteral("/Edit/Clients/Client %1").arg(i % 40);
        const QString footage = client + QStringLiteral("/Footage/Library %1").arg(i);
        QDir().mkpath(footage);
        for (int c = 0; c < kClipsPerLibrary; ++c) {
            // One clip in 16 was moved away since it was linked.
            if (c % 16 != 15)
                makeClip(footage + QLatin1Char('/') + clipName(0, c), qint64(100'000'000) * (1 + c % 20));
        }
        const QString path = client + QStringLiteral("/Library %1.fcpbundle").arg(i);
        auto library = std::dynamic_pointer_cast<LibraryInstance>(catalogue->createOrReturnItemAtPath(path, true));
        for (int e = 0; e < kEventsPerLibrary; ++e) {
            auto event = EventInstance::create(QStringLiteral("/Event %1").arg(e), library);
            library->addEvent(event);
            for (int l = 0; l < kLinksPerEvent; ++l) {
                const QString name = clipName(e, l);
                event->externalMedia().createFileRefIfNecessary(
                    event, footage + QLatin1Char('/') + name, name, ExternalFileType::Original);
            }
        }
    }
    if (!catalogue->saveLibrariesImmediately()) {
        std::fprintf(stderr, "cannot save the catalogue\n");
        std::exit(1);
    }
    CatalogueRegistry::setShared(nullptr);
}

} // namespace qy::bench
