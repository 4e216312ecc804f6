// One chart on the terminal: the series, the view, and what the keys and
// the followed file's events do to them.
#pragma once

#include <memory>
#include <string>

#include "viewer/chart.h"
#include "viewer/follow.h"
#include "viewer/screen.h"
#include "viewer/series.h"
#include "viewer/terminal.h"

namespace tivanview {

class ChartSession {
 public:
  ChartSession(const std::string& path, const ChartOptions& o);

  // Opens the file and reads it; false after one line on stderr.
  bool open(int& status);
  // With follow, watches the file; false after one line on stderr.
  bool watch(int& status);
  void first_read();
  int inotify_fd() const { return watch_ ? watch_->fd() : -1; }
  int name_fd() const { return name_watch_ ? name_watch_->fd() : -1; }
  void draw(Screen& screen);
  // The followed file changed: true when the chart must be drawn again.
  bool file_events();
  // A file came under the followed name: true when the chart must be drawn
  // again (it follows the new file once the old one went).
  bool name_events();
  // Handles every key waiting; false once the chart is to end.
  bool keys();

 private:
  void take_volts();
  bool follow_new_file();
  // A question on the message line, answered by a line typed.
  enum class Ask { kGoTo, kFindForward, kFindBack, kExport };
  void ask(Ask what);
  bool prompt_key(int key);
  void answer(const std::string& text);
  void go_to(const std::string& text);
  void find(const std::string& text, bool forward);
  void extreme(bool highest);
  void export_view(const std::string& path);
  bool chart_key(int key);
  bool move_key(int key);
  bool mark_key(int key);
  bool find_key(int key);

  ChartOptions options_;
  Series series_;
  View view_;
  ChartInfo info_;
  std::unique_ptr<follow::FileWatch> watch_;
  std::unique_ptr<follow::NameWatch> name_watch_;
  bool prompting_ = false;
  Ask asked_ = Ask::kGoTo;
  std::string typed_;
  std::string last_condition_;  // the last find's, for an empty answer
};

}  // namespace tivanview
