#include "demo/demo.h"
#include "platform/run.h"

int main() {
  platform::run_program(tivandemo_main);
}
