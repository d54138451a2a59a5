#pragma once

#include "fake_catalogue_registry.h"
#include "fixtures/fixture_files.h"
#include "fixtures/library_fixture.h"
#include "model/bundle_layout.h"
#include "model/event_external_media.h"
#include "model/event_instance.h"
#include "model/external_file_reference.h"
#include "model/library_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/media_folder_instance.h"
#include "model/physical_external_file.h"
#include "model/physical_media_folder.h"
#include "model/physical_originals_group.h"
#include "model/volume_physical_media.h"
#include "support/scratch_mount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace qy::test {

// The event of the library whose folder has that name, or null.
inline std::shared_ptr<EventInstance> eventNamed(const LibraryInstance& library, const QString& name)
{
    for (const auto& e : library.events())
        if (e->fullPath().endsWith(QLatin1Char('/') + name))
            return e;
    return nullptr;
}

// What the event scan does with the links of an event's media folders.
inline void scanLinks(const std::shared_ptr<EventInstance>& event)
{
    EventExternalMedia& external = event->externalMedia();
    external.prepareForScan();
    const std::pair<QString, ExternalFileType> folders[] = {
        { BundleLayout::OriginalMedia, ExternalFileType::Original },
        { BundleLayout::TranscodedHighQualityMedia, ExternalFileType::HQ },
        { BundleLayout::TranscodedProxyMedia, ExternalFileType::Proxy },
    };
    for (const auto& [folder, type] : folders) {
        const QDir dir(event->fullPath() + QLatin1Char('/') + folder);
        for (const QFileInfo& entry :
            dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry.isSymLink())
                external.createFileRefIfNecessary(event, entry.symLinkTarget(), entry.fileName(), type);
        }
    }
    external.removeOrphanedFileReferences();
}

// Libraries on a "Work" volume (a temporary folder) whose events link to
// media on a "Media" volume: a real tmpfs mounted for the test.
class ExternalMediaWorld : public testing::Test {
protected:
    void SetUp() override
    {
        if (!ScratchMount::available())
            GTEST_SKIP() << "needs root to mount a tmpfs";
        ASSERT_TRUE(m_dir.isValid());
        PhysicalExternalFile::registerArchiveClass();
        PhysicalMediaFolder::registerArchiveClass();
        PhysicalOriginalsGroup::registerArchiveClass();
        ExternalFileReference::registerArchiveClass();
        MediaFolderInstance::registerArchiveClass();
        MediaFolderEventInstance::registerArchiveClass();
        m_registry = FakeCatalogueRegistry::install();
        m_disk = ScratchMount::tmpfs(m_diskName);
        ASSERT_TRUE(m_disk);
        m_work = m_registry->addVolume(m_dir.path(), QStringLiteral("Work"));
        m_media = m_registry->addVolume(m_disk->mountPoint(), QStringLiteral("Media"));
    }

    void TearDown() override
    {
        CatalogueRegistry::setShared(nullptr);
        // The rescan requester is left as found: the first catalogue of a
        // process installs it once for good, and a later test of that
        // process needs its events rescanned when their linked files go.
        LibraryInstance::setBookmarkResolver(nullptr);
    }

    // A library with one event per name; the events' fixtures stay in m_events.
    std::shared_ptr<LibraryInstance> makeLibrary(
        const QString& name, const QStringList& events, const QVariantMap& settings = {})
    {
        m_libraries.emplace_back(m_dir.path(), name);
        LibraryFixture& fixture = m_libraries.back();
        if (!settings.isEmpty())
            fixture.writeSettings(settings);
        for (const QString& event : events)
            m_events.insert_or_assign(name + QLatin1Char('/') + event, fixture.addEvent(event));
        auto library = LibraryInstance::create(fixture.path().mid(m_dir.path().size()), m_work);
        library->updateEventsList();
        return library;
    }

    static std::shared_ptr<EventInstance> event(const LibraryInstance& library, const QString& name)
    {
        return eventNamed(library, name);
    }

    EventFixture& eventFixture(const QString& library, const QString& event)
    {
        return m_events.at(library + QLatin1Char('/') + event);
    }

    // A media file on the media disk.
    QString media(const QString& relative, uint64_t size)
    {
        const QString path = m_disk->filePath(relative);
        FixtureFiles::writeSparseFile(path, size);
        return path;
    }

    std::shared_ptr<VolumePhysicalMedia> mediaOf(const std::shared_ptr<FakeVolume>& volume) const
    {
        return VolumePhysicalMedia::of(volume);
    }

    // The media disk's folder name, which is its name to whatever finds
    // disks by name.
    QString m_diskName = QStringLiteral("Media");
    QTemporaryDir m_dir;
    std::shared_ptr<FakeCatalogueRegistry> m_registry;
    std::unique_ptr<ScratchMount> m_disk;
    std::shared_ptr<FakeVolume> m_work;
    std::shared_ptr<FakeVolume> m_media;
    std::deque<LibraryFixture> m_libraries;
    std::map<QString, EventFixture> m_events;
};

} // namespace qy::test
