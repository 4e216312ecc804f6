// tivand's command line: what it asks the command to do, and its usage.
#pragma once
#include <string>

#include "tivand/card_options.h"

namespace tivand {

extern const char kUsage[];

// What the command line asks for.
struct CommandLine {
  enum class Op { kLoad, kStatus, kUnload, kSetTrigger } op = Op::kLoad;
  bool foreground = false;
  std::string trigger_text;  // --set-trigger's
  std::string metrics_address;
  CardOptions card_options;
};

// Reads the command line into *cl; -1 when it is good, else the status to
// end with (0 after --help, 2 after a usage error, said on stderr).
int parse_command_line(int argc, char** argv, CommandLine* cl);

}  // namespace tivand
