#include "viewer/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/viewer/log_fixture.h"

namespace tivanview {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A failed export removes the file it made, and only that one: once another
// file has taken the name (the folder is shared, or the user moved it), that
// file stays.
TEST(Output, DiscardRemovesOnlyTheFileItMade) {
  viewer_test::TempDir dir;
  const std::string out = dir.file("chart.svg");
  std::string error;
  {
    Output o;
    ASSERT_TRUE(o.open(out, error)) << error;
    o.discard();
    EXPECT_FALSE(exists(out));
  }
  Output o;
  ASSERT_TRUE(o.open(out, error)) << error;
  ASSERT_EQ(rename(out.c_str(), dir.file("moved.svg").c_str()), 0);
  std::ofstream(out) << "another file\n";
  o.discard();
  EXPECT_TRUE(exists(out));
  EXPECT_TRUE(exists(dir.file("moved.svg")));
}

}  // namespace
}  // namespace tivanview
