#pragma once

#include <functional>

namespace qy {

// SIGTERM, SIGINT and SIGHUP quit the application the normal way (running
// work is cancelled, the main loop ends and the catalogue is saved) instead
// of killing it.
class QuitSignals {
public:
    // Call once the application object exists; quit runs on the main thread
    // for each signal.
    static void install(std::function<void()> quit);
};

} // namespace qy
