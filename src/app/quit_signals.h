#pragma once

namespace qy {

// SIGTERM, SIGINT and SIGHUP quit the application the normal way (the main
// loop ends, running work is cancelled and the catalogue saved) instead of
// killing it.
class QuitSignals {
public:
    // Call once the application object exists.
    static void install();
};

} // namespace qy
