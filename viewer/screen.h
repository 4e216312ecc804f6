// The terminal under the chart: the ncursesw screen that a cell grid is
// copied out to, and the check that there is a terminal to draw on.
#pragma once

#include <curses.h>

#include <string>

#include "viewer/text.h"

namespace tivanview {

// The ncursesw screen; the destructor gives the terminal back as it was.
class Screen {
 public:
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool ok() const { return screen_ != nullptr; }
  void write(const Grid& g);

 private:
  void setup_colours();

  SCREEN* screen_ = nullptr;
  short pairs_[32] = {};
  attr_t attrs_[32] = {};
};

// Standard input and output are a terminal of a known type; else false,
// why saying what is missing.
bool have_terminal(std::string& why);

}  // namespace tivanview
