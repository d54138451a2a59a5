#pragma once

#include <QString>

namespace qy {

// Sets up logging at launch, before anything logs. Always: level error,
// warning and info, asynchronous calls, the system log, and the console with
// errors and warnings only. In verbose mode: every level (on the console
// too), callers wait until their message is written, and
// the verbose log "QLRY Verbose Log.txt" in verboseLogFolder (empty: the
// user's desktop), started afresh, its first line "Version <version>".
// The hub flushes when the application quits.
void setUpLogging(bool verbose, const QString& version, const QString& verboseLogFolder = {});

inline constexpr const char* VerboseLogFileName = "QLRY Verbose Log.txt";

} // namespace qy
