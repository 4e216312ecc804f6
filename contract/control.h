// The control requests `tivand` sends the loaded driver over the control
// socket, each one line of text, and the words of their answers: one
// definition for both ends.
#pragma once
#include <string>
#include <string_view>

namespace contract {

// "status": the driver's summary line, then its card's own lines.
inline constexpr std::string_view kStatusRequest = "status";
// "unload": answered "unloading"; the driver then closes its sockets.
inline constexpr std::string_view kUnloadRequest = "unload";
inline constexpr std::string_view kUnloadingAnswer = "unloading";
// "trigger MODE": answered "trigger MODE" once set.
inline constexpr std::string_view kTriggerRequest = "trigger ";
// "wake trigger": answered "waking"; from then on the driver sends "edge"
// on the same connection whenever its trigger input has turned on (or its
// setting changed) since the last one it sent, until the connection closes.
// A program waiting for the trigger sleeps on that connection instead of
// asking again and again; its register calls and answers are the same.
inline constexpr std::string_view kWakeRequest = "wake trigger";
// "wake reading": the same, and "reading" besides whenever channel 0 may
// read anew (a new conversion, the card's next step) or the trigger input
// may answer otherwise (either way): for a program that shows or compares
// them pass after pass.
inline constexpr std::string_view kWakeReadingRequest = "wake reading";
inline constexpr std::string_view kWakingAnswer = "waking";
inline constexpr std::string_view kEdgeNews = "edge";
inline constexpr std::string_view kReadingNews = "reading";
// A refused request is answered with this prefix and the reason.
inline constexpr std::string_view kErrorAnswer = "error: ";

inline std::string trigger_request(std::string_view mode) {
  return std::string(kTriggerRequest) + std::string(mode);
}

// A request as the driver reads it: its line end dropped.
enum class ControlRequest { kStatus, kUnload, kTrigger, kWake, kWakeReading, kUnknown };
struct ParsedRequest {
  ControlRequest kind = ControlRequest::kUnknown;
  std::string line;      // the request without its line end
  std::string argument;  // the trigger mode of kTrigger
};

inline ParsedRequest parse_control_request(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  ParsedRequest r;
  r.line = std::string(text);
  if (text == kStatusRequest) {
    r.kind = ControlRequest::kStatus;
  } else if (text == kUnloadRequest) {
    r.kind = ControlRequest::kUnload;
  } else if (text == kWakeRequest) {
    r.kind = ControlRequest::kWake;
  } else if (text == kWakeReadingRequest) {
    r.kind = ControlRequest::kWakeReading;
  } else if (text.substr(0, kTriggerRequest.size()) == kTriggerRequest) {
    r.kind = ControlRequest::kTrigger;
    r.argument = std::string(text.substr(kTriggerRequest.size()));
  }
  return r;
}

// The status line that tells the channels' spans in volts, where the card
// knows them: "spans LO:HI,..." (contract/channel_spans.h).
inline constexpr std::string_view kSpansStatusLine = "spans ";

// The spans a status answer tells ("" when it tells none).
inline std::string spans_in_status(std::string_view answer) {
  for (size_t at = 0; at < answer.size();) {
    size_t eol = answer.find('\n', at);
    if (eol == std::string_view::npos) eol = answer.size();
    const std::string_view line = answer.substr(at, eol - at);
    if (line.substr(0, kSpansStatusLine.size()) == kSpansStatusLine)
      return std::string(line.substr(kSpansStatusLine.size()));
    at = eol + 1;
  }
  return {};
}

inline bool is_error_answer(std::string_view answer) {
  return answer.substr(0, kErrorAnswer.size()) == kErrorAnswer;
}

}  // namespace contract
