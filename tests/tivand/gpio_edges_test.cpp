// The on-edges a GPIO trigger counts, from recorded sequences: the reads of
// a line without edge events, a sysfs value's change notifications, and (on
// libgpiod 1.6) the kernel's edge records as the library reads them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "tivand/file_trigger.h"
#include "tivand/trigger_source.h"
#ifdef TIVAN_LIBGPIOD1
#include <linux/gpio.h>

#include "tivand/gpio_line_libgpiod1.h"
#endif

namespace {

constexpr int64_t kT0 = int64_t{1'766'400'000} * 1'000'000;

// A line without edge events whose reads give the recorded values in turn
// (-1: a failed read).
class RecordedLine : public tivand::GpioLine {
 public:
  explicit RecordedLine(const std::vector<int>* values) : values_(values) {}
  int value() override {
    const int v = (*values_)[next_++];
    if (v < 0) errno = EIO;
    return v;
  }

 private:
  const std::vector<int>* values_;
  size_t next_ = 0;
};

// Without edge events, an edge is a read that finds the line active after
// one that found it inactive; a failed read between changes nothing.
TEST(GpioEdges, ReadsCountOnlyOffToOn) {
  const struct {
    std::vector<int> reads;
    uint64_t edges;
  } cases[] = {
      {{1, 1, 1}, 0},  // on from the start: no edge seen
      {{0, 1, 1, 1, 0, 0, 1}, 2},
      {{0, 1, -1, 1, 0, -1, 1}, 2},  // an error keeps the last state
      {{0, 0, 0}, 0},
      {{0, 1, 0, 1, 0, 1}, 3},
  };
  for (const auto& c : cases) {
    tivand::GpioTrigger t(std::make_unique<RecordedLine>(&c.reads), "gpio:fake:1");
    for (size_t i = 0; i < c.reads.size(); ++i) t.active(kT0 + static_cast<int64_t>(i) * 1000);
    EXPECT_EQ(t.edges(), c.edges) << "case of " << c.reads.size() << " reads, first " << c.reads[0];
  }
}

// A sysfs value's notifications: each one that finds the input on is an
// edge; one that finds it off after an off notification is a pulse too
// short to be read; off after on (or first) is none.
TEST(GpioEdges, SysfsNotificationsCountPulsesTooShortToRead) {
  const struct {
    int state, last;
    bool edge;
  } cases[] = {
      {1, -1, true}, {1, 0, true},   {1, 1, true},  // on: an edge, a pulse that stayed on too
      {0, 0, true},                                 // off again: it was on between
      {0, 1, false}, {0, -1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tivand::sysfs_notice_is_edge(c.state, c.last), c.edge)
        << c.state << " after " << c.last;
}

#ifdef TIVAN_LIBGPIOD1
// The kernel's edge records on a pipe, read through libgpiod 1.6 as the
// line's event descriptor would be: only the rising ones are on-edges.
TEST(GpioEdges, Libgpiod1CountsOnlyRisingRecords) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const gpioevent_data records[] = {{1, GPIOEVENT_EVENT_RISING_EDGE},
                                    {2, GPIOEVENT_EVENT_FALLING_EDGE},
                                    {3, GPIOEVENT_EVENT_FALLING_EDGE},
                                    {4, GPIOEVENT_EVENT_RISING_EDGE},
                                    {5, GPIOEVENT_EVENT_FALLING_EDGE}};
  ASSERT_EQ(write(p[1], records, sizeof records), static_cast<ssize_t>(sizeof records));
  EXPECT_EQ(tivand::read_active_edges_v1(p[0]), 2);
  const gpioevent_data falling = {6, GPIOEVENT_EVENT_FALLING_EDGE};
  ASSERT_EQ(write(p[1], &falling, sizeof falling), static_cast<ssize_t>(sizeof falling));
  EXPECT_EQ(tivand::read_active_edges_v1(p[0]), 0);
  close(p[1]);
  EXPECT_EQ(tivand::read_active_edges_v1(p[0]), -1);  // nothing to read
  close(p[0]);
}
#endif

}  // namespace
