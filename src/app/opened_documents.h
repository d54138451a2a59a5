#pragma once

#include <QStringList>

namespace qy {

class LibraryWindowController;

// Libraries and folders given to the application (at launch, or by a later
// launch that hands them over): bundles become items and folders sources, as
// dropped files do. A path that is neither (gone, or a plain file) is told
// in the window, each on a line of one alert, and in the log. Answers how
// many were taken.
int openDocuments(LibraryWindowController& window, const QStringList& paths);

} // namespace qy
