/*
 * Passes every overload on to the default notification center under the static type of its shared
 * pointer. An observer has to ask for that same type to get the object, so the overload picked at
 * the call decides what can be read from the notification. Nothing is stored here.
 */
#include "model/model_notifications.h"

#include "model/event_instance.h"
#include "model/media_folder_event_instance.h"
#include "model/physical_external_file.h"
#include "model/physical_media_folder.h"
#include "model/project_instance.h"
#include "model/root_item.h"
#include "platform/notification_center.h"

namespace qy {

namespace {

// T comes from the pointer as declared, not from the dynamic type of the object it holds.
template <class T>
void postTyped(const QString& name, const std::shared_ptr<T>& object, const QVariantMap& userInfo = {})
{
    platform::NotificationCenter::defaultCenter().post(name, object, userInfo);
}

} // namespace

// A pointer to a derived item converts to RootItem here, which makes RootItem the posted type.
void ModelNotifications::post(const QString& name, const std::shared_ptr<RootItem>& item, const QVariantMap& userInfo)
{
    postTyped(name, item, userInfo);
}

void ModelNotifications::post(const QString& name, const std::shared_ptr<EventInstance>& event)
{
    postTyped(name, event);
}

void ModelNotifications::post(const QString& name, const std::shared_ptr<ProjectInstance>& project)
{
    postTyped(name, project);
}

void ModelNotifications::post(const QString& name, const std::shared_ptr<MediaFolderEventInstance>& event)
{
    postTyped(name, event);
}

void ModelNotifications::post(const QString& name, const std::shared_ptr<PhysicalMediaFolder>& folder)
{
    postTyped(name, folder);
}

void ModelNotifications::post(const QString& name, const std::shared_ptr<PhysicalExternalFile>& file)
{
    postTyped(name, file);
}

void ModelNotifications::post(const QString& name)
{
    platform::NotificationCenter::defaultCenter().post(name);
}

} // namespace qy
