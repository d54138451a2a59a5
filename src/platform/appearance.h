#pragma once

class QApplication;

namespace qy::platform {

// The dark appearance the window is drawn for: the Fusion style with a dark
// palette, for the whole application (tests use it too, so their pictures
// show what users see).
void useDarkAppearance(QApplication& app);

} // namespace qy::platform
