/*
 * Reduces the outline's selection to a few flags and a library count, from which menu commands get
 * their enabled state and title. of() takes the snapshot; allows() and title() then read only its
 * fields, so a changed selection needs a new one.
 */
#include "app/menu_selection.h"

#include "window/library_window_controller.h"
#include "window/source_marks.h"

#include <QCoreApplication>

namespace qy {

MenuSelection MenuSelection::of(const std::vector<OutlineModel::Object>& selected)
{
    // What the selection allows does not depend on the sources listed.
    const SourceMarks marks = SourceMarks::of({}, selected);
    MenuSelection selection;
    selection.anySelected = !selected.empty();
    selection.openable = marks.openable;
    selection.missing = marks.missing;
    selection.offline = marks.offline;
    selection.libraries = int(LibraryWindowController::librariesOf(selected).size());
    return selection;
}

bool MenuSelection::allows(MenuCommand command) const
{
    switch (command) {
    case MenuCommand::OpenInFinalCut:
    case MenuCommand::OpenAloneInFinalCut:
    case MenuCommand::DeleteLibraries:
    case MenuCommand::LegacyScan:
        return openable;
    case MenuCommand::ExpandLibraries:
    case MenuCommand::CollapseLibraries:
        return anySelected;
    case MenuCommand::RemoveMissingLibraries:
        return missing;
    case MenuCommand::RemoveOfflineLibraries:
        return offline;
    }
    // Each command returns above; this covers a value outside the enumeration.
    return false;
}

QString MenuSelection::title(MenuCommand command) const
{
    // Zero takes the plural, like two or more.
    const bool one = libraries == 1;
    // The struct is no QObject and has no tr() of its own, so the texts are looked up in the
    // context named here.
    const auto tr = [](const char* text) { return QCoreApplication::translate("qy::AppMenus", text); };
    switch (command) {
    case MenuCommand::OpenInFinalCut:
        return one ? tr("Open Selected Library in Final Cut Pro") : tr("Open Selected Libraries in Final Cut Pro");
    case MenuCommand::OpenAloneInFinalCut:
        return one ? tr("Open Selected Library Alone in Final Cut Pro")
                   : tr("Open Selected Libraries Alone in Final Cut Pro");
    case MenuCommand::DeleteLibraries:
        return one ? tr("Send Selected Library to Trash...") : tr("Send Selected Libraries to Trash...");
    case MenuCommand::LegacyScan:
        return one ? tr("Scan Selected Library for Legacy Media") : tr("Scan Selected Libraries for Legacy Media");
    // Empty tells the caller to leave the title as it is.
    default:
        return {};
    }
}

} // namespace qy
