#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace qy {

class EventInstance;

// Reads Final Cut Pro's event and project databases ("CurrentVersion.fcpevent",
// opened read-only, never created) for each project's one-line description
// (duration, frame size, frame rate), notes and media identifier, and for the
// event's clip details (display name, notes and keywords per original media
// file). The metadata rows hold keyed archives of dictionaries; classes we do
// not know read as empty placeholders.
//
// A database that cannot be opened or read, or a malformed archive, gives
// empty details for that event or project and a logged message; the other
// projects are still read.
class EventDatabaseReader {
public:
    static void extractEventInformation(const std::shared_ptr<EventInstance>& event);

    // The description of a sequence from its metadata: "mediaRange",
    // "frameSize" and "frameDuration" parts joined with " - "; a missing or
    // unreadable part is left out (eventName is for the log).
    static QString sequenceDescription(const QVariantMap& metadata, const QString& eventName);

    // The integers of a text such as "{{0/2400s, 3600/2400s}}", in order.
    static std::vector<qint64> integersIn(const QString& text);
};

} // namespace qy
