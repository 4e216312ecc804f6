/*
 * Parses request texts with and without line ends back into kind and argument, then checks that
 * error answers are told apart from ordinary ones.
 */
#include "contract/control.h"

#include <gtest/gtest.h>

namespace contract {
namespace {

// What tivand sends is what the driver reads, with or without a line end.
TEST(ControlRequest, EachRequestReadsBackAsItself) {
  // A bare "trigger" must be kUnknown, not kTrigger with an empty argument, and the cut-off
  // "statu" must not match as a prefix.
  struct Case {
    std::string text;
    ControlRequest kind;
    const char* argument;
  } const cases[] = {
      {std::string(kStatusRequest), ControlRequest::kStatus, ""},
      {std::string(kUnloadRequest) + "\r\n", ControlRequest::kUnload, ""},
      {trigger_request("cycle"), ControlRequest::kTrigger, "cycle"},
      {trigger_request("on") + "\n", ControlRequest::kTrigger, "on"},
      {std::string(kWakeRequest) + "\n", ControlRequest::kWake, ""},
      {std::string(kWakeReadingRequest) + "\n", ControlRequest::kWakeReading, ""},
      {"trigger", ControlRequest::kUnknown, ""},
      {"statu", ControlRequest::kUnknown, ""},
      {"", ControlRequest::kUnknown, ""},
  };
  for (const Case& c : cases) {
    const ParsedRequest r = parse_control_request(c.text);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.argument, c.argument) << c.text;
  }
  // An unrecognised request still yields its text, with the line end removed.
  EXPECT_EQ(parse_control_request("bogus\n").line, "bogus");
  EXPECT_TRUE(is_error_answer("error: trigger must be on, off or cycle"));
  EXPECT_FALSE(is_error_answer("trigger on"));
}

}  // namespace
}  // namespace contract
