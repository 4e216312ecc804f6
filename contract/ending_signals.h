// The signals whose default action ends the process: every program of the
// suite, the viewer too, ends in order on each of them with status
// 128 + the signal.
#pragma once
#include <csignal>

namespace contract {

inline constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP,    SIGUSR1, SIGUSR2,
                                         SIGALRM, SIGPWR, SIGVTALRM, SIGPROF, SIGXCPU};

}  // namespace contract
