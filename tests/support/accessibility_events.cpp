/*
 * Switches the platform's accessibility on and records focus events for as long as a recorder
 * lives. Qt's update handler is a plain function without a context argument, so a global pointer
 * leads it to the living recorder. The destructor undoes both steps and puts the earlier handler
 * back.
 */
#include "support/accessibility_events.h"

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

namespace qy::test {

namespace {

AccessibilityEvents* gRecorder = nullptr;

QPlatformAccessibility* platformAccessibility()
{
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    return integration ? integration->accessibility() : nullptr;
}

} // namespace

AccessibilityEvents::AccessibilityEvents()
    : m_previous(QAccessible::installUpdateHandler(record))
{
    gRecorder = this;
    if (QPlatformAccessibility* accessibility = platformAccessibility())
        accessibility->setActive(true);
}

AccessibilityEvents::~AccessibilityEvents()
{
    if (QPlatformAccessibility* accessibility = platformAccessibility())
        accessibility->setActive(false);
    QAccessible::installUpdateHandler(m_previous);
    gRecorder = nullptr;
}

void AccessibilityEvents::record(QAccessibleEvent* event)
{
    if (!gRecorder || event->type() != QAccessible::Focus)
        return;
    // Role, name and state are copied now, because the object may change or vanish later; the
    // stored pointer does not keep it alive.
    if (QAccessibleInterface* object = event->accessibleInterface())
        gRecorder->m_focus.push_back(
            { object, object->role(), object->text(QAccessible::Name), bool(object->state().focused) });
}

} // namespace qy::test
