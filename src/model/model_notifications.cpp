#include "model/model_notifications.h"

#include "platform/notification_center.h"

namespace qy {

void ModelNotifications::post(const QString& name, std::shared_ptr<void> object, const QVariantMap& userInfo)
{
    platform::NotificationCenter::defaultCenter().post(name, std::move(object), userInfo);
}

} // namespace qy
