// A file trigger written as users and scripts write it, a thousand times a
// second, queried as the serving loop queries it: never an error answer.
#include "tivand/file_trigger.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int64_t kT0 = 1'000'000'000'000;

enum class Writer { kInPlace, kRename };

TEST(FileTriggerWriters, EchoAndRenameWritersAtOneKilohertzNeverGiveAnError) {
  for (Writer how : {Writer::kInPlace, Writer::kRename}) {
    SCOPED_TRACE(how == Writer::kInPlace ? "echo 1 > trig" : "echo 1 > tmp; mv tmp trig");
    char tmpl[] = "/tmp/tivan-ftw-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, path = dir + "/trig", tmp = dir + "/trig.tmp";
    std::ofstream(path) << "0\n";
    tivand::FileTrigger t(path, false, "file:" + path);
    std::string why;
    ASSERT_TRUE(t.open(&why)) << why;

    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (int i = 0; !stop; ++i) {
        const char* v = i % 2 ? "1\n" : "0\n";
        if (how == Writer::kInPlace) {
          std::ofstream(path, std::ios::trunc) << v;  // truncate, then write
        } else {
          std::ofstream(tmp, std::ios::trunc) << v;
          std::rename(tmp.c_str(), path.c_str());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
      }
    });
    int errors = 0, on = 0, off = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    for (int64_t now = kT0; std::chrono::steady_clock::now() < end; now += 1000) {
      pollfd p{t.event_fd(), POLLIN, 0};
      if (poll(&p, 1, 1) == 1) t.take_events(now);
      const std::optional<bool> v = t.active(now);
      if (!v)
        ++errors;
      else
        ++(*v ? on : off);
    }
    stop = true;
    writer.join();
    EXPECT_EQ(errors, 0) << t.status_detail();
    // It followed the writes rather than sticking to one state.
    EXPECT_GT(on, 10);
    EXPECT_GT(off, 10);
    EXPECT_GT(t.edges(), 10u);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
