// What part of a series the chart shows, and how the keys move it: the
// view's axis span, the cursor's row, the channels shown and the marks.
#pragma once

#include <cstdint>

#include "viewer/series.h"

namespace tivanview {

// Which part of the file is in view (axis times: seconds when the rows are
// dated, else rows), where the cursor is and which channels show.
struct View {
  int64_t t0 = 0;
  int64_t span = 0;
  int64_t cursor = 0;  // row under the cursor
  uint16_t channels = 0xFFFF;
  bool whole = true;  // the view is the whole file, and stays so as it grows
  int64_t mark = -1;  // the row marked with [ or ], -1 when none
  int64_t mark_other = -1;
};

// Brings a view into the file.
void view_fit(View& v, const Series& s);
void view_zoom_in(View& v, const Series& s);
void view_zoom_out(View& v, const Series& s);
// Moves the view by delta axis units; the cursor keeps its place on the
// screen (the row nearest to it).
void view_scroll(View& v, const Series& s, int64_t delta);
// Moves the cursor by at least one row and delta axis units; the view
// follows it.
void view_cursor(View& v, const Series& s, int64_t delta);
// Puts the cursor on row i, the view moved to show it when it did not.
void view_goto(View& v, const Series& s, int64_t i);
void view_home(View& v, const Series& s);
void view_end(View& v, const Series& s);
// Zooms to the rows between the two marks; false when there are not two.
bool view_zoom_marks(View& v, const Series& s);
// The file grew from old_rows: a view that showed the last row goes on
// showing it, and a cursor on the last row stays on the last row.
void view_grow(View& v, const Series& s, int64_t old_rows);
// The next gap after (or before) the cursor: true when there is one.
bool view_next_gap(View& v, const Series& s, bool forward);
// The next clock change (daylight saving, a clock set) after the cursor, or
// the last before it: the cursor on its first row; true when there is one.
bool view_next_clock_change(View& v, const Series& s, bool forward);
// The rows in view: [first, last).
void view_rows(const View& v, const Series& s, int64_t& first, int64_t& last);

}  // namespace tivanview
