#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace qy {

class EventInstance;

// Tells media files in formats that current Final Cut Pro no longer decodes
// ("legacy" media): images and audio of types outside the modern list, and
// movies with a track whose codec is one of Apple's legacy codecs (Sorenson
// Video, Cinepak, Indeo, Apple Video, Planar RGB, Graphics and the others of
// that list). A file whose type or tracks cannot be read is not legacy.
class LegacyMediaDetector {
public:
    static bool isLegacyFile(const QString& path);

    // The uniform type identifier for a file, from its name and content
    // (empty when unknown).
    static QString typeIdentifier(const QString& path);
    static bool isModernType(const QString& typeIdentifier);
    // Whether a four-character codec code names a legacy codec.
    static bool isLegacyCodec(const QString& fourCharacterCode);

    // Examines every original media file of the event, inside its folder and
    // through its external references; sets the event's legacy names and
    // flags and each external reference's legacy flag. Slow: runs off the
    // main thread, on request.
    static void runLegacyScan(const std::shared_ptr<EventInstance>& event);
};

} // namespace qy
