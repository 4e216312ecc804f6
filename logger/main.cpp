#include "logger/logger.h"
#include "platform/run.h"

int main() {
  platform::run_program(tivanlog_main);
}
