#pragma once

#include <QtGlobal>

namespace qy::WatchTurns {

// The turns at which the volumes' watches of a tree are set up, numbered in
// the order they are taken across every volume (from 1). A look that began
// when last() was n saw every change made before it in the trees it
// compared; a tree whose watches were set up at a turn above n got them
// after that look began, and a change made in it meanwhile went unreported.
quint64 next();
quint64 last();

} // namespace qy::WatchTurns
