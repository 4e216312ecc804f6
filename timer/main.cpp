#include "timer/timer.h"
#include "platform/run.h"

int main() { platform::run_program(tivantime_main); }
