// tivand: the resident TIVAN driver. Loads itself (goes into the background
// and serves the programs' register calls until unloaded), reports on the
// loaded driver, changes its trigger input or unloads it.
#include <signal.h>
#include <unistd.h>

#include "contract/program_args.h"
#include "tivand/command_line.h"
#include "tivand/control_client.h"
#include "tivand/load.h"

namespace {

// A driver keeps no descriptor it was started with beyond the standard three:
// one held open (the write end of a pipe its starter reads to the end, say)
// would keep its holder waiting for as long as the driver runs.
void close_inherited_descriptors() {
  if (close_range(3, ~0U, 0) == 0) return;
  const long max = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < max && fd < (1 << 20); ++fd) close(static_cast<int>(fd));
}

}  // namespace

int main(int argc, char** argv) {
  if (int answered = contract::answer_help_or_version(argc, argv, "tivand", tivand::kUsage, stdout);
      answered >= 0)
    return answered;
  close_inherited_descriptors();
  signal(SIGPIPE, SIG_IGN);
  tivand::CommandLine cl;
  if (const int status = tivand::parse_command_line(argc, argv, &cl); status >= 0) return status;
  switch (cl.op) {
    case tivand::CommandLine::Op::kStatus:
      return tivand::report_status();
    case tivand::CommandLine::Op::kUnload:
      return tivand::unload_driver();
    case tivand::CommandLine::Op::kSetTrigger:
      return tivand::request_trigger(cl.trigger_text);
    case tivand::CommandLine::Op::kLoad:
      break;
  }
  return tivand::load_driver(cl.card_options, cl.metrics_address, cl.foreground);
}
