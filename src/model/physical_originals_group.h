#pragma once

#include "model/physical_group.h"

namespace qy {

// The group at the root of a volume that holds its external original media
// files: its path below the mount point is empty, so its files' paths are their
// paths below the mount point. A volume has one, and it is never removed.
class PhysicalOriginalsGroup : public PhysicalGroup {
public:
    static inline const QString ArchiveClassName = QStringLiteral("QYPhysicalOriginalsGroup");

    PhysicalOriginalsGroup();
    static void registerArchiveClass();

    // Checks the file and tells the catalogue that an external original changed.
    void receivedNotification(
        const QString& notificationName, const std::shared_ptr<PhysicalExternalFile>& file) override;

    QString archiveClassName() const override;
};

} // namespace qy
