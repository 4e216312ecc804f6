#include "platform/run.h"
#include "timer/timer.h"

int main() {
  platform::run_program(tivantime_main);
}
