#pragma once

#include <QString>

class QWidget;

namespace qy::test {

// Saves a picture of the widget (a window, sheet or popup the test made) as
// build-test/screenshots/<Suite>_<Test>[_<suffix>].png, named after the
// running test, so the pictures can be looked at after a run. Answers the
// file's path, empty when it could not be written.
QString saveScreenshot(QWidget* widget, const QString& suffix = {});
// The same under a title bar drawn as a window manager draws one over the
// window: its title in bold, cut in the middle when the bar beside the icon
// and three buttons (100 pixels) cannot hold it.
QString saveScreenshotWithTitleBar(QWidget* widget, const QString& suffix = {});

} // namespace qy::test
