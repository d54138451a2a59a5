#pragma once

#include "window/outline_model.h"

#include <QString>

#include <vector>

namespace qy {

// The menu commands that follow the main window's selection.
enum class MenuCommand {
    OpenInFinalCut,
    OpenAloneInFinalCut,
    DeleteLibraries,
    LegacyScan,
    ExpandLibraries,
    CollapseLibraries,
    RemoveMissingLibraries,
    RemoveOfflineLibraries,
};

// What the selected rows of the outline allow the menu commands: opening,
// sending to the Trash and scanning need a closed library on line; expanding
// and collapsing need any row; removing needs a missing or an offline library
// or cache. Nothing selected allows nothing.
struct MenuSelection {
    static constexpr MenuCommand Commands[] = { MenuCommand::OpenInFinalCut, MenuCommand::OpenAloneInFinalCut,
        MenuCommand::DeleteLibraries, MenuCommand::LegacyScan, MenuCommand::ExpandLibraries,
        MenuCommand::CollapseLibraries, MenuCommand::RemoveMissingLibraries, MenuCommand::RemoveOfflineLibraries };

    bool anySelected = false;
    bool openable = false;
    bool missing = false;
    bool offline = false;
    // The libraries the selection stands for (an event or a project for its library).
    int libraries = 0;

    static MenuSelection of(const std::vector<OutlineModel::Object>& selected);
    bool allows(MenuCommand command) const;
    // The command's title, in the singular for exactly one library; empty
    // for the commands whose title does not change.
    QString title(MenuCommand command) const;
};

} // namespace qy
