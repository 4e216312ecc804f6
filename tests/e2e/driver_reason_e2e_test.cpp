// Why the driver could not be reached reaches the user: the screen says
// "TIVAN Driver Not Found", and once it is restored standard error tells the
// reason (no driver loaded, a folder open to others) and how to load one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DriverReasonEndToEnd, TheLoggerTellsWhyNoDriverAnsweredOnceTheScreenIsBack) {
  struct Case {
    const char* what;
    mode_t folder_mode;  // 0: no folder
    const char* reason;
    bool hint;
  } const cases[] = {
      {"no driver loaded", 0, "tivanlog: no driver loaded (no folder ", true},
      {"folder open to others", 0755, "is open to others (mode 0755, must be 0700)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tivan_test::TempRuntimeDir dir;
    if (c.folder_mode != 0) {
      const std::string folder = dir.path() + "/tivan";
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    }
    const std::string err = dir.path() + "/stderr";
    e2e::TmuxSession s("cd '" + dir.path() + "' && " BIN_DIR "/tivanlog 2>'" + err + "'",
                       {{"XDG_RUNTIME_DIR", dir.path()}});
    ASSERT_TRUE(s.wait_for(" Press ")) << s.dump();
    s.send_text(" ");
    ASSERT_TRUE(s.wait_for("TIVAN Driver Not Found")) << s.dump();
    s.send_text(" ");
    ASSERT_TRUE(s.wait_exit()) << s.dump();
    EXPECT_EQ(s.exit_status(), 1);
    const std::string text = slurp(err);
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(text.find("load the driver with tivand") != std::string::npos, c.hint) << text;
  }
}

}  // namespace
