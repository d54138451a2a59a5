#pragma once

#include <QString>

namespace qy::platform {

// Writes a crash log when the process dies of a fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT): "<appName>_<yyyy-MM-dd-HHmmss>.crash" in
// folder, holding a "**********\n\n" separator, the signal, the version and a
// backtrace; then the signal is raised again with its default action, so the
// process still dies as it would have. The handler uses only async-signal-safe
// calls, runs on its own stack (a stack overflow is reported too), and a
// fault inside it ends the process at once instead of looping. Call once,
// early at start-up; later calls change the folder, name and version.
void installCrashLogWriter(const QString& folder, const QString& appName, const QString& version);

} // namespace qy::platform
