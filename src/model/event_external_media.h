#pragma once

#include "model/external_file_type.h"
#include "model/optimized_media_records.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qy {

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
} // namespace platform

class EventInstance;
class ExternalFileReference;

// An event's references to media outside its folder, in three lists by kind
// (external originals and originals of media folders alike in the first),
// kept in step with the event's links by its scan, and the classification of
// its external media as online, offline or missing. Each event has one.
//
// Thread safety: every member may be called from any thread. The lists and
// records are read and changed under one lock, never held while calling out;
// making references is serialised per event.
class EventExternalMedia {
public:
    using References = std::vector<std::shared_ptr<ExternalFileReference>>;
    // Asks an event to scan itself again after the delay (full scan or not).
    using RescanRequester
        = std::function<void(const std::shared_ptr<EventInstance>&, double seconds, bool fullScan)>;

    static void setRescanRequester(RescanRequester requester);
    static void requestRescan(const std::shared_ptr<EventInstance>& event, double seconds, bool fullScan);

    References references(ExternalFileType type) const;
    // Replaces a list (the catalogue loader).
    void setReferences(ExternalFileType type, References references);

    // The scan: unmark every reference, find or make one per link met (marked),
    // then drop those not met.
    void prepareForScan();
    std::shared_ptr<ExternalFileReference> createFileRefIfNecessary(
        const std::shared_ptr<EventInstance>& event, const QString& path, const QString& internalLeafName,
        ExternalFileType type);
    void removeOrphanedFileReferences();
    void removeAllExternalItemReferences();

    // The optimized files whose original is not inside the event, by file name
    // without extension, as the scan made them; "hqAccessible",
    // "originalPath" and "originalState" are set here.
    OptimizedMediaRecords hqMediaWithoutInternalOriginal() const;
    void setHQMediaWithoutInternalOriginal(OptimizedMediaRecords records);
    // Accessible optimized files without an original reference.
    QStringList hqMediaWithoutOriginalsPaths() const;

    // Classifies the external originals and fills the records; tells the
    // library when forced or when the event's missing-media flags changed.
    void updateExternalMediaStatus(const std::shared_ptr<EventInstance>& event, bool force);

    // The event's archive keys "externalOriginalReferences",
    // "mediaFolderHQReferences" and "mediaFolderProxyReferences" (the
    // catalogue loader links decoded references to their files).
    void encode(platform::KeyedArchiver& archiver) const;
    void decode(platform::KeyedUnarchiver& unarchiver, const std::shared_ptr<EventInstance>& event);

private:
    // One kind's references, and the same by the name of their link in the
    // event: a scan finds each link's reference among those of its name. That
    // index is made when a scan first asks for it and let go when the scan
    // ends, so that it costs nothing at rest.
    struct Kept {
        References all;
        std::optional<QHash<QString, References>> byLeafName;

        void add(const std::shared_ptr<ExternalFileReference>& reference);
        void replace(References references);
        const QHash<QString, References>& index();
    };
    Kept* list(ExternalFileType type);
    // The references of a kind named so, in their list's order.
    References referencesNamed(ExternalFileType type, const QString& internalLeafName) const;

    mutable std::mutex m_mutex;
    std::mutex m_createMutex; // one reference made at a time for this event
    Kept m_originals;
    Kept m_hq;
    Kept m_proxy;
    OptimizedMediaRecords m_hqRecords;
};

} // namespace qy
