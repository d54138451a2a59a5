#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

namespace qy {

// The notifications of the library model. They are posted on the thread that
// did the work, with the item as object (a root item as a shared pointer to
// RootItem, an event as a shared pointer to EventInstance); observers move
// their reaction to the main thread themselves.
class ModelNotifications {
public:
    static inline const QString RootItemAdded = QStringLiteral("RootItemAddedNotification");
    static inline const QString RootItemRemoved = QStringLiteral("RootItemRemovedNotification");
    static inline const QString RootItemChanged = QStringLiteral("RootItemChangedNotification");
    static inline const QString RootItemUpdated = QStringLiteral("RootItemUpdatedNotification");
    static inline const QString RootItemUpdatedSizes = QStringLiteral("RootItemUpdatedSizesNotification");
    static inline const QString RootItemLegacyScanned = QStringLiteral("kRootItemLegacyScanned");
    static inline const QString ExternalOriginalChanged = QStringLiteral("kExternalOriginalChangedNotification");

    static void post(const QString& name, std::shared_ptr<void> object, const QVariantMap& userInfo = {});
};

} // namespace qy
