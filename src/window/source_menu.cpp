/*
 * Works out from a source and its volume which context menu items are shown and enabled, how the
 * scan item is titled, and which folder is revealed.
 */
#include "window/source_menu.h"

#include "platform/path_bytes.h"
#include "volumes/source_instance.h"
#include "volumes/volume_instance.h"

#include <QDir>
#include <QObject>

namespace qy {

SourceMenuState SourceMenuState::forSource(const SourceInstance& source)
{
    SourceMenuState state;
    const auto volume = source.volume();
    state.rescanTitle = volume && volume->isSpotlightIndexingEnabled() ? QObject::tr("Force scan for new libraries")
                                                                        : QObject::tr("Scan for new libraries");
    // Every source may be removed.
    state.remove.enabled = true;
    // The other items keep their disabled defaults, leaving only removal; the code below relies on
    // volume being set.
    if (source.isMissing() || !volume) {
        state.showDiskImage.visible = false;
        return state;
    }
    const bool online = volume->online();
    state.eject.enabled = online && source.mountPointIsRoot() && volume->ejectable();
    state.showDiskImage.visible = volume->diskImage();
    const QString image = volume->pathToDiskImage();
    // The disk is asked last, only for an image whose path is known.
    state.showDiskImage.enabled = state.showDiskImage.visible && !image.isEmpty() && platform::pathExists(image);
    state.showSource.enabled = online;
    state.rescan.enabled = online;
    return state;
}

QString SourceMenuState::folderOf(const SourceInstance& source)
{
    const QString folder = source.path();
    return folder.isEmpty() ? folder : QDir::cleanPath(folder);
}

} // namespace qy
