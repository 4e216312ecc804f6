/*
 * Answers the two informational options with text supplied by the caller and reduces every outcome
 * to a status. The no-argument check tries the option check first, so a negative result there
 * leaves it a refusal to word.
 */
#include "contract/program_args.h"

#include <cstring>

#ifndef TIVAN_VERSION
#error "TIVAN_VERSION is set by the build from the project's version"
#endif

namespace contract {

const char* suite_version() {
  return TIVAN_VERSION;
}

void print_version(const char* name, std::FILE* out) {
  std::fprintf(out, "%s (TIVAN) %s\n", name, suite_version());
}

int answer_help_or_version(int argc, const char* const* argv, const char* name, const char* usage,
                           std::FILE* out) {
  // The count includes the program name, so `--help x` has argc 3 and gets -1.
  if (argc != 2) return -1;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, out);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    print_version(name, out);
  } else {
    return -1;
  }
  std::fflush(out);
  return 0;
}

int check_no_arguments(int argc, const char* const* argv, const char* name, const char* usage,
                       std::FILE* out, std::FILE* err) {
  if (argc <= 1) return -1;
  int answered = answer_help_or_version(argc, argv, name, usage, out);
  if (answered >= 0) return answered;
  const char* first = argv[1];
  // A known option gets this far only with more behind it: `--version x` ends here with status 2.
  bool known = std::strcmp(first, "--help") == 0 || std::strcmp(first, "--version") == 0;
  if (known)
    std::fprintf(err, "%s: %s takes no other arguments (try --help)\n", name, first);
  else
    std::fprintf(err, "%s: unknown argument \"%s\"; it takes only --help or --version\n", name,
                 first);
  return 2;
}

}  // namespace contract
