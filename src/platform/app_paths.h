#pragma once

#include <QString>

namespace qy::platform {

// Where the application keeps its files. The folders are named "Quillory"
// whatever QCoreApplication::applicationName() says (tests run under another
// name and still get the application's layout, inside the XDG folders they
// redirect). Each folder is created, with its intermediate folders, when asked
// for; if that fails the path is still returned and the first write there
// reports the error.

// $XDG_DATA_HOME/Quillory, by default ~/.local/share/Quillory: the catalogue.
QString dataFolder();
// "Models" in the data folder.
QString modelsFolder();
// "ExportAliases" in the data folder.
QString exportAliasesFolder();
// $XDG_STATE_HOME/Quillory, by default ~/.local/state/Quillory: crash logs.
QString stateFolder();
// The user's desktop folder (XDG_DESKTOP_DIR, by default ~/Desktop) when it
// exists, else the home folder. Never created.
QString desktopFolder();

} // namespace qy::platform
