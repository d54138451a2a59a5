#pragma once

#include <QString>
#include <QVariantList>

#include <memory>

namespace qy {

class EventInstance;

// The exports (shares) of an event's projects, read from the "ShareStatus.plist"
// of every share folder in the event's "Shared Items" (in the external cache
// bundle when the library keeps one). Each entry becomes an export record: the
// entry's keys plus "type" (its top-level key in lower case), "aliasURL" (the
// re-link file of an exported movie that exists) and "projectName".
class EventExports {
public:
    // Rebuilds every project's exports, newest first, and the event's
    // hasExports; runs on the calling thread. The re-link files go to
    // aliasesFolder (the application's "ExportAliases" folder when empty).
    static void updateExports(const std::shared_ptr<EventInstance>& event, const QString& aliasesFolder = QString());
    // hasExports := some project has exports; posts "RootItemUpdatedNotification".
    static void updateHasExports(const std::shared_ptr<EventInstance>& event);
    // The records of every project of the event.
    static QVariantList exports(const EventInstance& event);
    // Sorts records by "fullDate", newest first (records without a date last).
    static void sortNewestFirst(QVariantList& records);
};

} // namespace qy
