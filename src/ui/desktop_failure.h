#pragma once

#include "platform/file_manager.h"

class QWidget;

namespace qy {

// A failure of the desktop (no file manager, no application for a file)
// told over window in an alert titled title, and logged. Nothing is told
// once the window is gone.
platform::DesktopFailure tellDesktopFailure(QWidget* window, const QString& title);

} // namespace qy
