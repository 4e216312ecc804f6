/*
 * Produces the text a loaded driver sends back for a control request. The request is parsed into a
 * kind and an argument, and the answer is a status report, a confirmation or an error with its
 * reason. A trigger change is made on the card right here, while an unload is only flagged for the
 * caller to carry out after it has the answer.
 */
#include "tivand/control.h"

#include <unistd.h>

#include <cstdio>

#include "contract/control.h"

namespace tivand {

// *unload is set to true or left alone, so the caller must start it at false.
std::string control_answer(Card& card, const CallCounters& counters, const std::string& text,
                           bool* unload) {
  const contract::ParsedRequest request = contract::parse_control_request(text);
  const std::string error(contract::kErrorAnswer);
  switch (request.kind) {
    case contract::ControlRequest::kStatus:
      return status_text(card, counters);
    case contract::ControlRequest::kUnload:
      *unload = true;
      return std::string(contract::kUnloadingAnswer);
    case contract::ControlRequest::kTrigger: {
      TriggerMode mode;
      if (!parse_trigger(request.argument, &mode))
        return error + "trigger must be on, off or cycle";
      // The card may refuse a valid mode, and its own reason then becomes the answer.
      if (std::string why; !card.set_trigger(mode, &why)) return error + why;
      return contract::trigger_request(trigger_name(mode));
    }
    case contract::ControlRequest::kWake:  // the serving loop's own (serving_wake.cpp)
    case contract::ControlRequest::kWakeReading:
    case contract::ControlRequest::kUnknown:
      break;
  }
  return error + "unknown request \"" + request.line + "\"";
}

std::string status_text(const Card& card, const CallCounters& counters) {
  char version[16];
  std::snprintf(version, sizeof version, "%d.%d", kMajorVersion, kMinorVersion);
  const TriggerSource* source = card.trigger_source();
  // An attached source is reported in place of the card's mode.
  const std::string trigger = source ? source->describe() : trigger_name(card.trigger_mode());
  // The card's own lines (its channels, a hardware trigger's state), where it
  // has more to say than the summary does.
  std::string detail = card.status_detail();
  // A card whose only detail is "trigger off" would repeat the summary's "trigger off", so the
  // line is dropped.
  if (detail == "trigger " + trigger) detail.clear();
  const std::vector<contract::Span> spans = card.spans();
  if (!spans.empty()) {
    // The line break goes only between two parts. The summary itself must stay one line, as
    // report_status splits the answer at the first break.
    if (!detail.empty()) detail += '\n';
    detail.append(contract::kSpansStatusLine);
    detail += contract::format_spans(spans.data(), static_cast<int>(spans.size()));
  }
  // One summary line, then the card's own lines: its channels and trigger.
  return std::string("version ") + version + ", card " + card.describe() + ", trigger " + trigger +
         ", pid " + std::to_string(getpid()) + ", bad frames " +
         std::to_string(counters.bad_frames) + ", bad channels " +
         std::to_string(counters.bad_channels) + ", no reading " +
         std::to_string(counters.no_reading) + ", no trigger " +
         std::to_string(counters.no_trigger) + (detail.empty() ? "" : "\n" + detail);
}

}  // namespace tivand
