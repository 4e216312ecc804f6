// The programs' command line: --help and --version answered on standard
// output with status 0, anything else refused with one line and status 2.
#include "contract/program_args.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each test passes a list of arguments to run, which calls one of the two contract functions on
// in-memory streams and hands back an Answer to check. Both functions answer a lone --help or
// --version alike. They part on other command lines: check_no_arguments refuses them, while
// answer_help_or_version prints nothing and returns -1, the status that leaves the program to
// carry on.
const char kUsage[] = "usage: prog [--help | --version]\nDoes things.\n";

// What one call printed on each stream, and what it returned.
struct Answer {
  int status;
  std::string out;
  std::string err;
};

Answer run(std::vector<const char*> args, bool takes_no_arguments) {
  args.insert(args.begin(), "prog");
  char* out_buf = nullptr;
  char* err_buf = nullptr;
  size_t out_len = 0, err_len = 0;
  std::FILE* out = open_memstream(&out_buf, &out_len);
  std::FILE* err = open_memstream(&err_buf, &err_len);
  // Counted before the null is added, so argc leaves it out and argv[argc] is null, as in main.
  int argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  int status = takes_no_arguments
                   ? contract::check_no_arguments(argc, args.data(), "prog", kUsage, out, err)
                   : contract::answer_help_or_version(argc, args.data(), "prog", kUsage, out);
  // Closing flushes each stream and settles its buffer pointer, so both must be closed before the
  // buffers are read.
  std::fclose(out);
  std::fclose(err);
  Answer a{status, out_buf, err_buf};
  std::free(out_buf);
  std::free(err_buf);
  return a;
}

TEST(ProgramArgs, AnswersHelpAndVersionOnStandardOutput) {
  const std::string version = std::string("prog (TIVAN) ") + contract::suite_version() + "\n";
  for (bool no_args : {true, false}) {
    SCOPED_TRACE(no_args ? "check_no_arguments" : "answer_help_or_version");
    Answer help = run({"--help"}, no_args);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kUsage);
    EXPECT_EQ(help.err, "");
    Answer ver = run({"--version"}, no_args);
    EXPECT_EQ(ver.status, 0);
    EXPECT_EQ(ver.out, version);
    EXPECT_EQ(ver.err, "");
  }
}

TEST(ProgramArgs, VersionIsTheBuildsDottedVersion) {
  std::string v = contract::suite_version();
  int major = -1, minor = -1, patch = -1;
  char end = 0;
  // The trailing %c catches leftovers: "1.2.3" converts 3 items, "1.2.3x" 4 and "1.2" only 2.
  EXPECT_EQ(std::sscanf(v.c_str(), "%d.%d.%d%c", &major, &minor, &patch, &end), 3) << v;
  EXPECT_GE(major, 1) << v;
}

TEST(ProgramArgs, NoArgumentsRunsTheProgram) {
  Answer a = run({}, true);
  EXPECT_EQ(a.status, -1);
  EXPECT_EQ(a.out, "");
  EXPECT_EQ(a.err, "");
}

TEST(ProgramArgs, RefusesEveryOtherCommandLineWithOneLineAndStatusTwo) {
  const struct {
    std::vector<const char*> args;
    const char* named;  // the argument the message names
  } cases[] = {
      {{"-h"}, "\"-h\""},
      {{"--card"}, "\"--card\""},
      {{"extra"}, "\"extra\""},
      {{""}, "\"\""},
      {{"--help=x"}, "\"--help=x\""},
      {{"--versions"}, "\"--versions\""},
      {{"--help", "--version"}, "--help"},
      {{"--version", "x"}, "--version"},
      {{"x", "--help"}, "\"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    Answer a = run(c.args, true);
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(a.out, "");
    // Must stop here on empty text: size() - 1 would wrap round to npos, and the newline check
    // below would pass.
    ASSERT_FALSE(a.err.empty());
    EXPECT_EQ(a.err.rfind("prog: ", 0), 0u) << a.err;
    // The first newline is also the last character, so there is exactly one line and it is ended.
    EXPECT_EQ(a.err.find('\n'), a.err.size() - 1) << "one line: " << a.err;
    EXPECT_NE(a.err.find(c.named), std::string::npos) << a.err;
  }
}

// --help beside another argument, in either order, is not answered here.
TEST(ProgramArgs, LeavesOtherCommandLinesToTheProgramWithOptions) {
  const std::vector<std::vector<const char*>> cases = {
      {}, {"--status"}, {"--card", "--help"}, {"--help", "--foreground"}, {"-h"}};
  for (const auto& args : cases) {
    Answer a = run(args, false);
    EXPECT_EQ(a.status, -1);
    EXPECT_EQ(a.out, "");
    EXPECT_EQ(a.err, "");
  }
}

}  // namespace
