#pragma once

namespace qy::platform {

// What screen readers and UI-automation clients see of every window: a
// container (plain widget, frame, dialog, main window, tool bar, status bar)
// lists only the children that are shown with it, so that a hidden label,
// group or popup is not read out; a pop-up menu given an accessible name is
// read by it, its choice as its value. Called once, after the application
// object exists.
void keepHiddenWidgetsOutOfAccessibleTree();

} // namespace qy::platform
