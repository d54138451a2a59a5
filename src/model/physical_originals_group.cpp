/*
 * Sets up the group with an empty path below the mount point and turns watcher notifications about
 * its files into catalogue notifications.
 */
#include "model/physical_originals_group.h"

#include "model/model_notifications.h"
#include "model/physical_external_file.h"
#include "platform/keyed_unarchiver.h"
#include "watching/kq_watcher.h"

namespace qy {

PhysicalOriginalsGroup::PhysicalOriginalsGroup()
{
    setPathFromMountPoint(QStringLiteral(""));
}

void PhysicalOriginalsGroup::registerArchiveClass()
{
    platform::KeyedUnarchiver::registerClass<PhysicalOriginalsGroup>(ArchiveClassName);
}

void PhysicalOriginalsGroup::receivedNotification(
    const QString& notificationName, const std::shared_ptr<PhysicalExternalFile>& file)
{
    // Revoked access neither checks the file nor posts a change. For other names the base class
    // handles the file first, so the post comes after it.
    if (!file || notificationName == KQWatcher::AccessWasRevokedNotification)
        return;
    PhysicalGroup::receivedNotification(notificationName, file);
    ModelNotifications::post(ModelNotifications::ExternalOriginalChanged, file);
}

QString PhysicalOriginalsGroup::archiveClassName() const
{
    return ArchiveClassName;
}

} // namespace qy
