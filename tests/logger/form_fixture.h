// Shared by the form tests: a fake machine with a card on the real file
// system, a fresh temporary working directory, a key script language and a
// recorder that sees each run begin at its first driver call.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "contract/protocol.h"
#include "logger/logger.h"
#include "platform/keys.h"
#include "platform/row_writer.h"
#include "platform/video.h"
#include "tests/support/fake_machine.h"
#include "tivand/card.h"

namespace form_test {

// 0-based screen rows of the fields, where the cursor stands while editing.
constexpr int kNameRow = 5, kHoursRow = 10, kMinsRow = 11, kSecsRow = 12, kTrigRow = 14,
              kSoftRow = 18, kSamplesRow = 20;

// Whether the error box is up with `message` centred in it.
inline bool error_box_shows(const char* message) {
  const int len = static_cast<int>(std::strlen(message));
  const int col = 54 + (24 - len + 1) / 2;
  return platform::screen_text(8, 62, 7) == " Error " &&
         platform::screen_text(13, col, len) == message;
}

// Presses a key script: plain characters as their codes, extended keys by
// name in braces, e.g. "12{Up}" or "{F10}"; "{+N}" holds the next key back
// until N seconds after the time the script is pressed.
inline void press_script(platform::FakeMachine& fm, const std::string& script) {
  struct Name {
    const char* name;
    int scan;
  };
  static const Name names[] = {
      {"F1", keys::kF1},     {"F10", keys::kF10},   {"Home", keys::kHome},   {"Up", keys::kUp},
      {"PgUp", keys::kPgUp}, {"Left", keys::kLeft}, {"Right", keys::kRight}, {"End", keys::kEnd},
      {"Down", keys::kDown}, {"PgDn", keys::kPgDn}, {"Ins", keys::kIns},     {"Del", keys::kDel},
      {"AltQ", keys::kAltQ}, {"AltE", keys::kAltE}, {"AltH", keys::kAltH},   {"AltX", keys::kAltX},
      {"AltD", keys::kAltD}, {"AltA", keys::kAltA}};
  const int64_t start_us = fm.now_us;
  int64_t at_us = -1;
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '{') {
      fm.press(static_cast<unsigned char>(script[i]), at_us);
      at_us = -1;
      continue;
    }
    const size_t end = script.find('}', i);
    const std::string name = script.substr(i + 1, end - i - 1);
    if (name[0] == '+') {
      at_us = start_us + std::stoll(name.substr(1)) * 1000000;
      i = end;
      continue;
    }
    bool found = false;
    for (const Name& n : names) {
      if (name == n.name) {
        fm.press_ext(n.scan, at_us);
        at_us = -1;
        found = true;
      }
    }
    if (!found) ADD_FAILURE() << "unknown key {" << name << "}";
    i = end;
  }
}

// What the main loop handed to each run.
struct RunSeen {
  LogParameters lp;
  bool file_open;
  long file_size;  // of the named file, -1 when missing
  int open_count;  // descriptors of this process open on the named file
};

// What is on the disk once the writer has done what it was given: files
// are emptied, written and closed in the background.
inline void settle_writer() {
  ASSERT_TRUE(platform::row_writer().drain(10000000));
}

inline long file_size(const std::string& name) {
  settle_writer();
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

inline std::string file_bytes(const std::string& name) {
  settle_writer();
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

// How many of this process's descriptors are open on the named file.
inline int descriptors_on(const std::string& name) {
  settle_writer();
  char want[PATH_MAX];
  if (::realpath(name.c_str(), want) == nullptr) return 0;
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target == want) ++n;
  }
  return n;
}

struct Recorder {
  std::vector<RunSeen> runs;
  size_t stop_at = 1;  // the script ends when this run begins
};
inline Recorder recorder;

// A run begins with its set_device_address call: what the form handed over
// is recorded there.
inline void record_run() {
  const LogParameters& lp = log_parms;
  recorder.runs.push_back(
      RunSeen{lp, data_file != kNoFile, file_size(lp.file_name), descriptors_on(lp.file_name)});
  if (recorder.runs.size() >= recorder.stop_at) throw platform::ScriptEnd{};
}

class FormFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tivanform.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    const uint8_t v[16] = {0};
    card_ = std::make_unique<tivand::FixedCard>(v);
    fm.real_files = true;
    fm.driver = [this](uint16_t r[8]) {
      if (r[kRegAx] == kTivanSetAddress) record_run();
      tivand::answer_call(*card_, r, fm.now_us);
    };
    recorder = Recorder{};
    // The form as it was last shown, for checks once the run has begun.
    fm.on_present = [this] {
      if (platform::screen_text(4, 28, 25) == "Select Logging Parameters")
        std::memcpy(form_cells_, platform::video.cells, sizeof form_cells_);
    };
  }
  void TearDown() override {
    logger_reset();
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }

  // Runs tivanlog afresh: the logo key, then the script. Keys left over
  // from an earlier run are dropped.
  int run_logger(const std::string& script, const std::string& logo = " ") {
    while (fm.keys_left() > 0) fm.read_key();
    recorder.runs.clear();
    press_script(fm, logo);
    press_script(fm, script);
    return fm.run(tivanlog_main);
  }

  // Removes every file an earlier run in this test left behind.
  void clean_dir() {
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      std::filesystem::remove_all(e.path());
  }

  const RunSeen& run(size_t i = 0) {
    static RunSeen none{};
    if (recorder.runs.size() <= i) {
      ADD_FAILURE() << "run " << i + 1 << " not reached\n" << platform::screen_dump();
      return none;
    }
    return recorder.runs[i];
  }

  // Text and colour of the form as it was last shown (1-based).
  std::string form_text(int row, int col, int len) const {
    std::string t;
    for (int i = 0; i < len; ++i)
      t += static_cast<char>(form_cells_[((row - 1) * 80 + col - 1 + i) * 2]);
    return t;
  }
  uint8_t form_attr(int row, int col) const {
    return form_cells_[((row - 1) * 80 + col - 1) * 2 + 1];
  }

  // The 0-based screen row of the field being edited.
  int editing_row() const { return platform::video.cursor_row; }

  platform::FakeMachine fm;

 private:
  std::unique_ptr<tivand::FixedCard> card_;
  uint8_t form_cells_[platform::kScreenBytes] = {};
  std::string dir_;
  std::filesystem::path old_dir_;
};

}  // namespace form_test
