// The state file reaches the disk before it counts: the new text is synced
// under its temporary name before the rename, and the folder after it. The
// test binary's own fsync notes what each sync found on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/servers.h"
#include "tivanpub/state.h"

namespace {

struct Sync {
  std::string path;      // what the descriptor names
  std::string tmp_text;  // what PATH.tmp held then ("" when none)
  std::string text;      // what PATH held then
};
std::mutex syncs_mutex;
std::vector<Sync> syncs;
std::string watched;  // the state file's path; empty: nothing noted

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Takes the place of the C library's fsync in this binary.
extern "C" int fsync(int fd) {
  {
    std::lock_guard<std::mutex> lock(syncs_mutex);
    if (!watched.empty()) {
      char link[64], target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      const ssize_t n = readlink(link, target, sizeof target - 1);
      syncs.push_back({n > 0 ? std::string(target, static_cast<size_t>(n)) : "",
                       text_of(watched + ".tmp"), text_of(watched)});
    }
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

TEST(TivanpubStateSync, TheNewStateIsSyncedBeforeTheRenameAndTheFolderAfter) {
  tivan_test::TempDir dir;
  const std::string path = tivanpub::state_path(dir.path(), "t");
  std::vector<tivanpub::PubState> s(1);
  s[0].file = "/data/a.dta";
  s[0].broker = "broker:1883";
  s[0].topic = "t";
  s[0].row = 41;
  std::string why;
  ASSERT_TRUE(tivanpub::save_states(path, s, &why)) << why;
  const std::string old_text = text_of(path);
  s[0].row = 42;
  {
    std::lock_guard<std::mutex> lock(syncs_mutex);
    watched = path;
    syncs.clear();
  }
  ASSERT_TRUE(tivanpub::save_states(path, s, &why)) << why;
  const std::string new_text = text_of(path);
  std::lock_guard<std::mutex> lock(syncs_mutex);
  watched.clear();
  ASSERT_NE(new_text, old_text);
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[0].path, path + ".tmp");
  EXPECT_EQ(syncs[0].tmp_text, new_text);  // whole, under its temporary name
  EXPECT_EQ(syncs[0].text, old_text);      // not yet renamed over the old
  EXPECT_EQ(syncs[1].path, dir.path());
  EXPECT_EQ(syncs[1].text, new_text);  // the rename, made lasting
}

}  // namespace
