#pragma once

namespace qy {

// Starts the application and runs its main loop; returns the exit code.
int runApplication(int argc, char** argv);

} // namespace qy
