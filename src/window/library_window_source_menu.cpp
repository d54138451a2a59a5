/*
 * Builds and shows the context menu for one row of the sources list. The row's source first
 * becomes the outline's selection, then a SourceMenuState computed from it decides which actions
 * appear and which are enabled. The actions share ownership of the source, so it stays alive while
 * the menu is open even if its row goes away. Ejecting reports back through a callback, which
 * therefore holds the window by a guarded pointer.
 */
#include "window/library_window_controller.h"

#include "foundation/block_alert.h"
#include "platform/file_manager.h"
#include "ui/three_state_table_view.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"
#include "window/source_menu.h"
#include "window/source_selection_link.h"
#include "window/sources_controller.h"
#include "window/sources_model.h"
#include "window/sources_pane.h"

#include <QMenu>
#include <QPointer>

namespace qy {

// Uses the view inside m_sourcesList, so installSourcesList has to run first.
void LibraryWindowController::installSourcesMenu()
{
    connect(m_sourcesList->view(), &ThreeStateTableView::contextMenuRequested, this,
            &LibraryWindowController::showSourcesMenu);
}

void LibraryWindowController::showSourcesMenu(int row, const QPoint& globalPos)
{
    // A row without a source gets no menu and leaves the selection as it was.
    const std::shared_ptr<SourceInstance> source = m_sourcesList->model()->sourceAt(row);
    if (!source)
        return;
    // The source's rows become the selection, and it alone is checked.
    std::vector<OutlineModel::Object> objects;
    for (const auto& item : source->rootItems())
        objects.emplace_back(item);
    m_sourceSelection->setSelectedObjects(objects);
    m_sourceSelection->updateInterfaceFromSelectedState();
    m_sourcesList->view()->setOnStateIndexes(IndexSet { row }, IndexSet {});

    const SourceMenuState state = SourceMenuState::forSource(*source);
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu cannot live on the stack. Without this attribute each
    // one would stay a child of the window until the window is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A hidden item adds no action at all, while a visible but disabled one is added greyed out.
    const auto add = [menu](const QString& title, const SourceMenuState::Item& item, auto action) {
        if (!item.visible)
            return;
        menu->addAction(title, action)->setEnabled(item.enabled);
    };
    const QPointer<LibraryWindowController> self(this);
    add(state.rescanTitle, state.rescan, [source] { source->scan(); });
    add(tr("Remove from List"), state.remove, [this, source] { m_sourcesController->removeSources({ source }); });
    add(tr("Show in File Manager"), state.showSource,
        [source] { platform::revealInFileManager(SourceMenuState::folderOf(*source)); });
    add(tr("Show Disk Image in File Manager"), state.showDiskImage, [source] {
        // The volume is looked up when the action is chosen, not when the menu is built, and may
        // be null by then.
        if (const auto volume = source->volume())
            platform::revealInFileManager(volume->pathToDiskImage());
    });
    add(tr("Eject"), state.eject, [self, source] {
        const auto volume = source->volume();
        if (!volume)
            return;
        // Nothing is said when the eject succeeds or when the window was destroyed before the
        // answer came.
        volume->eject([self](const Status& ejected) {
            if (self && !ejected)
                showSheetModalForWindow(self, tr("Unable to eject the disk"), ejected.error(),
                                        AlertStyle::Informational, false, {}, {}, {}, {});
        });
    });
    // Sent before the popup, so receivers get the complete menu while it is still closed.
    emit sourcesMenuShown(menu);
    menu->popup(globalPos);
}

} // namespace qy
