/*
 * Records the first stop signal in a lock-free atomic, which a handler may touch safely, for the
 * run to poll.
 */
#include "engine/run/stop_signals.h"

#include <csignal>

namespace kelvane {
namespace {

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void AskToStop(int signal) {
  int none = 0;
  // The exchange succeeds only while the flag is 0; a later signal gets its default action back
  // and is raised again.
  if (!stopSignal.compare_exchange_strong(none, signal)) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = AskToStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGUSR1}) sigaction(signal, &action, nullptr);
}

std::atomic<int>& StopSignal() {
  return stopSignal;
}

}  // namespace kelvane
