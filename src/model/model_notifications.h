#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

namespace qy {

class EventInstance;
class MediaFolderEventInstance;
class PhysicalExternalFile;
class PhysicalMediaFolder;
class ProjectInstance;
class RootItem;

// The notifications of the library model. They are posted on the thread that
// did the work, with the object they are about posted as one of the types
// below (a root item always as RootItem); observers ask for the type they
// handle with Notification::objectAs<T>(), which answers null for any other,
// and move their reaction to the main thread themselves.
class ModelNotifications {
public:
    static inline const QString RootItemAdded = QStringLiteral("RootItemAddedNotification");
    static inline const QString RootItemRemoved = QStringLiteral("RootItemRemovedNotification");
    static inline const QString RootItemChanged = QStringLiteral("RootItemChangedNotification");
    static inline const QString RootItemUpdated = QStringLiteral("RootItemUpdatedNotification");
    static inline const QString RootItemUpdatedSizes = QStringLiteral("RootItemUpdatedSizesNotification");
    static inline const QString RootItemLegacyScanned = QStringLiteral("kRootItemLegacyScanned");
    static inline const QString ExternalOriginalChanged = QStringLiteral("kExternalOriginalChangedNotification");

    static void post(const QString& name, const std::shared_ptr<RootItem>& item, const QVariantMap& userInfo = {});
    static void post(const QString& name, const std::shared_ptr<EventInstance>& event);
    static void post(const QString& name, const std::shared_ptr<ProjectInstance>& project);
    static void post(const QString& name, const std::shared_ptr<MediaFolderEventInstance>& event);
    static void post(const QString& name, const std::shared_ptr<PhysicalMediaFolder>& folder);
    static void post(const QString& name, const std::shared_ptr<PhysicalExternalFile>& file);
    // A notification about no object in particular.
    static void post(const QString& name);
};

} // namespace qy
