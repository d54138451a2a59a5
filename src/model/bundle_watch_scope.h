#pragma once

#include <QStringView>

namespace qy::BundleWatchScope {

// Whether the volume's event stream watches the folder at this path below a
// library or cache bundle ("Event/Render Files"). inotify reports only the
// entries of watched folders, one watch per folder from a per-user budget, so
// the stream watches what the catalogue follows at once: the bundle and its
// direct folders (events, lock, settings), each event's direct folders
// (projects, the media folders' parents), the folders of the generated media
// kinds with their direct entries (optimized and proxy files, render and
// thumbnail items, optical-flow files, shared items) and the render and
// thumbnail items' own folders, whose frames are most of an event's files: a
// watch each costs less than comparing each of their frames with the disk
// again and again. What lies deeper, and inside the originals' folders, is
// not watched: the periodic refresh compares it with what the event's last
// scan saw.
bool watches(QStringView relativeFolder);
// The same for a folder given by its path relative to an event folder
// ("Render Files/High Quality Media").
bool watchesInEvent(QStringView relativeFolder);

} // namespace qy::BundleWatchScope
