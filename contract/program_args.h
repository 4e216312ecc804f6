// The command line of the suite's programs: --help and --version, answered
// the same way by every program, and the refusal of any other argument by
// the programs that take none.
#pragma once
#include <cstdio>

namespace contract {

// The suite's version, as the build sets it ("1.0.0").
const char* suite_version();

// Prints the one version line every program gives: "<name> (TIVAN) <version>".
void print_version(const char* name, std::FILE* out);

// Answers a command line that is exactly `--help` (prints usage) or
// `--version` (prints "<name> (TIVAN) <version>") on out and returns 0.
// Returns -1 for any other command line, printing nothing.
int answer_help_or_version(int argc, const char* const* argv, const char* name, const char* usage,
                           std::FILE* out);

// For a program that takes no arguments: -1 when there are none (the program
// runs); 0 after answering --help or --version on out; 2 after one line on
// err naming the first argument refused.
int check_no_arguments(int argc, const char* const* argv, const char* name, const char* usage,
                       std::FILE* out, std::FILE* err);

}  // namespace contract
