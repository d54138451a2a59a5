#pragma once

class QApplication;

namespace qy::platform {

// The dark appearance the window is drawn for: the Fusion style with a dark
// palette and the keyboard focus marks (keyboard_focus.h), with hidden widgets
// kept out of what screen readers see (accessible_tree.h), for the whole
// application (tests use it too, so their pictures show what users see).
void useDarkAppearance(QApplication& app);

} // namespace qy::platform
