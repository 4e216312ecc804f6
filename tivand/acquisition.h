// Background acquisition for cards whose reads can be slow (a real ADC: a
// conversion can take 100 ms, an I2C read can hang until the kernel gives
// up). Each device is read by a worker thread of its own, which scans its
// channels in turn and keeps each one's latest reading and when it was
// taken; a driver call answers at once from there. A reading older than the
// maximum age, or a channel whose last read failed, answers with the carry
// flag. A hung device holds up nothing but its own readings.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/unique_fd.h"
#include "tivand/card.h"
#include "tivand/iio_card.h"

namespace tivand {

struct AcquisitionOptions {
  // A scan starts at most this often; a device slower than that is scanned
  // back to back. 0: continuously.
  int64_t scan_interval_us = 100000;
  // Readings older than this answer with the carry flag.
  int64_t max_age_us = 2000000;
  // Where a device whose scans turn slower than that is told, from its
  // worker's thread (standard error when not given).
  std::function<void(const std::string&)> log;
};

// One device's share of the card: an IIO card of its own whose channels 0 to
// count - 1 are the card's channels first to first + count - 1. Only the
// device's worker touches it once acquisition has started.
struct DevicePart {
  std::unique_ptr<IioCard> card;
  int first = 0;
  int count = 0;
};
struct AcquiredDevice {
  std::string name;
  std::vector<DevicePart> parts;
};

class AcquiringCard : public Card {
 public:
  // `spans`: the channels' spans, as the card all parts belong to told them.
  AcquiringCard(std::string description, std::vector<AcquiredDevice> devices,
                std::vector<contract::Span> spans, TriggerMode trigger, AcquisitionOptions options);
  ~AcquiringCard() override;
  AcquiringCard(const AcquiringCard&) = delete;
  AcquiringCard& operator=(const AcquiringCard&) = delete;

  // Starts the workers, in the process that serves (not before the driver
  // goes into the background), and waits a moment for their first scans.
  void start_acquisition() override;

  // The latest reading; nullopt (the carry flag) while there is none, when
  // the channel's last read failed, or when it is older than the maximum
  // age. A channel without a source reads 0.
  std::optional<uint8_t> read(int channel, int64_t now_us) override;
  std::string describe() const override { return description_; }
  // Per device: the time of one scan, scans per second and the age of its
  // readings; then each channel's source as its device's card tells it
  // after the device's last scan, and the trigger.
  std::string status_detail() const override;
  // As the channel's device's card told it after its last read.
  ChannelHealth channel_health(int channel) const override;
  std::vector<contract::Span> spans() const override { return spans_; }
  // Not while its device is held up in a read (hung on its bus): a read
  // then answers at once, as before it waited.
  bool converts_in_background(int channel) const override;
  uint64_t conversions(int channel) const override;
  void want_conversion(int channel) override;
  int news_fd() const override { return news_->get(); }
  void take_news() override;

  struct Worker;

 private:
  std::string device_line(const Worker& w, int64_t now) const;
  std::string channel_lines(const std::optional<IioChannelStatus> (&status)[16]) const;

  std::string description_;
  std::vector<contract::Span> spans_;
  AcquisitionOptions options_;
  std::vector<std::shared_ptr<Worker>> workers_;
  // Readable when an asked-for conversion is in; shared with the workers,
  // which may outlive the card in a read that never returns.
  std::shared_ptr<contract::UniqueFd> news_;
  int worker_of_[16];  // the worker of each card channel, -1 for none
  bool started_ = false;
};

// The iio:SRC,... card read in the background: the card IioCard::open makes
// of the sources (refused as it refuses), read through one card per source,
// grouped by the device each names (one worker per chip, however many names
// it is given).
std::unique_ptr<Card> open_acquiring_iio(const std::string& spec, const IioOptions& io,
                                         TriggerMode trigger, const AcquisitionOptions& options,
                                         std::string* why);

}  // namespace tivand
