#pragma once

#include <chrono>
#include <functional>

namespace qy::platform {

// Hops onto the Qt main thread (the thread of the QCoreApplication) and onto a
// background pool. A QCoreApplication must exist; without one, main-thread
// blocks do not run (and onMainSync returns without running its block, as it
// does when the application shuts down before the main thread got to it).

// Runs fn on the main thread, asynchronously, on a later turn of its event
// loop, even when called on the main thread.
void onMain(std::function<void()> fn);

// Runs fn on the main thread about ms milliseconds from now (a negative delay
// counts as 0). Callable from any thread.
void onMainAfter(int ms, std::function<void()> fn);

// Runs fn on the main thread and returns when it has run. On the main thread
// it runs inline. From another thread it waits until the main thread runs it:
// on its next turn of the event loop, or at once when the main thread is
// blocked in an OperationQueue wait (so a queue waited on from the main thread
// may hop to it without a deadlock).
void onMainSync(const std::function<void()>& fn);

// Runs fn on a thread pool of the application's own, never on
// QThreadPool::globalInstance(), whose threads Qt's painting waits for.
void onBackground(std::function<void()> fn);

// Waits until the work handed to onBackground() has ended, up to deadline;
// answers whether it has. Work stuck on a disk keeps its thread, which
// ending the process the normal way would wait for.
bool waitForBackgroundWork(std::chrono::steady_clock::time_point deadline);

// Whether the calling thread is the main thread.
bool isMainThread();

namespace detail {
// For waits on the main thread: runs the synchronous hops other threads are
// waiting on. Returns whether any ran. Call only on the main thread.
bool runWaitingMainSyncHops();
} // namespace detail

} // namespace qy::platform
