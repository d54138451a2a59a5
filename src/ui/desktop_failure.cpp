/*
 * Makes a handler that logs a desktop error and shows it in a sheet, holding the window weakly
 * because it may close first.
 */
#include "ui/desktop_failure.h"

#include "foundation/block_alert.h"
#include "logging/log.h"

#include <QPointer>
#include <QWidget>

namespace qy {

platform::DesktopFailure tellDesktopFailure(QWidget* window, const QString& title)
{
    return [window = QPointer<QWidget>(window), title](const QString& error) {
        LGLogError("%@", error);
        if (window)
            showSheetModalForWindow(window, title, error, AlertStyle::Informational, false, {}, {}, {}, {});
    };
}

} // namespace qy
