// The signals that ask a program running the engine to stop: SIGTERM, SIGINT or SIGUSR1, as a
// batch system sends before a job's time limit. The first stops a run in chunks at its next chunk
// (EngineOptions::stopSignal); a second ends the program at once, as the signal would have
// without the handler.
#pragma once

#include <atomic>

namespace kelvane {

// Installs the handler for the three signals. The calls a signal interrupts go on (SA_RESTART):
// a result being written is written whole.
void CatchStopSignals();

// The signal that asked to stop, 0 before one came. A signal handler can only leave a flag: this
// is the one object of a program that is not its run's own, as the handler has no other way in.
std::atomic<int>& StopSignal();

}  // namespace kelvane
