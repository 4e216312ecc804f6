/*
 * Keeps a window of axis time, from t0 up to but not including t0 + span, and a cursor row in step
 * with a series as the view is moved, zoomed or the file grows. The zoom, scroll, cursor, home and
 * end moves first run view_fit to start from a valid view, change t0, span or cursor, then fit
 * again to clamp the result. Fitting may itself move the cursor, so code that wants a certain row
 * under it puts that row back afterwards.
 */
#include "viewer/view.h"

#include <algorithm>

namespace tivanview {
namespace {

// The least span: two usual steps.
int64_t min_span(const Series& s) {
  // interval() is 0 with fewer than two rows and counts as 1 here; a usual step of 10 gives a
  // least span of 20.
  return 2 * (s.time_axis() ? std::max(s.timeline().interval(), 1) : 1);
}

int64_t axis_begin(const Series& s) {
  return s.rows() > 0 ? s.axis(0) : 0;
}

int64_t total_span(const Series& s) {
  return s.axis_end() - axis_begin(s);
}

// The row nearest to axis time t.
int64_t row_near(const Series& s, int64_t t) {
  const int64_t r = s.row_at_axis(t);
  if (r >= s.rows()) return s.rows() - 1;
  // A tie goes to the later row: with rows at 10 and 20, t = 14 picks the first, t = 15 the
  // second.
  if (r > 0 && t - s.axis(r - 1) < s.axis(r) - t) return r - 1;
  return r;
}

}  // namespace

void view_rows(const View& v, const Series& s, int64_t& first, int64_t& last) {
  first = s.row_at_axis(v.t0);
  last = s.row_at_axis(v.t0 + v.span);
}

void view_fit(View& v, const Series& s) {
  const int64_t rows = s.rows();
  if (rows <= 0) {
    v.t0 = v.span = v.cursor = 0;
    return;
  }
  const int64_t total = total_span(s), begin = axis_begin(s);
  if (v.whole || v.span >= total) {
    v.whole = true;
    v.span = total;
  }
  // The inner min keeps the lower bound from passing the upper one in a file shorter than two
  // steps. The span must be settled before t0, whose upper bound depends on it.
  v.span = std::clamp(v.span, std::min(min_span(s), total), total);
  v.t0 = std::clamp(v.t0, begin, begin + total - v.span);
  v.cursor = std::clamp<int64_t>(v.cursor, 0, rows - 1);
  const int64_t t = s.axis(v.cursor);
  if (t < v.t0 || t >= v.t0 + v.span) {
    // Keep the cursor in view: the row nearest to the view's middle.
    int64_t first, last;
    view_rows(v, s, first, last);
    // With rows 40 to 60 in view, a cursor on row 10 goes to row 40. A view lying inside a gap
    // holds no row, so the cursor may then stay outside it.
    if (first < last)
      v.cursor = std::clamp(v.cursor, first, last - 1);
    else
      v.cursor = row_near(s, v.t0 + v.span / 2);
  }
}

namespace {

void zoom_to(View& v, const Series& s, int64_t span) {
  view_fit(v, s);
  if (s.rows() == 0) return;
  // Keep the cursor where it is on the screen.
  const int64_t t = s.axis(v.cursor);
  // With t0 = 100, span 200 and the cursor at 150, a zoom to 100 gives rel = 25 and t0 = 125, a
  // quarter across both times.
  const int64_t rel = v.span > 0 ? (t - v.t0) * span / v.span : 0;
  v.span = span;
  v.whole = span >= total_span(s);
  v.t0 = t - rel;
  view_fit(v, s);
}

}  // namespace

void view_zoom_in(View& v, const Series& s) {
  view_fit(v, s);
  zoom_to(v, s, std::max(std::min(min_span(s), total_span(s)), v.span / 2));
}

void view_zoom_out(View& v, const Series& s) {
  view_fit(v, s);
  zoom_to(v, s, std::min(total_span(s), v.span * 2));
}

void view_scroll(View& v, const Series& s, int64_t delta) {
  view_fit(v, s);
  if (s.rows() == 0) return;
  const int64_t t0 = v.t0;
  const int64_t t = s.axis(v.cursor);
  v.whole = false;
  v.t0 += delta;
  view_fit(v, s);
  // Uses the distance the view really moved after clamping, not delta, so the cursor stays put
  // when the view is already at the file's edge.
  v.cursor = row_near(s, t + (v.t0 - t0));
  view_fit(v, s);
}

void view_cursor(View& v, const Series& s, int64_t delta) {
  view_fit(v, s);
  const int64_t rows = s.rows();
  if (rows == 0) return;
  const int64_t t = s.axis(v.cursor);
  int64_t c;
  if (delta >= 0) {
    c = std::max(v.cursor + 1, s.row_at_axis(t + delta));
  } else {
    c = std::min(v.cursor - 1, s.row_at_axis(t + delta + 1) - 1);
    c = std::max(c, s.row_at_axis(t + delta));
  }
  view_goto(v, s, std::clamp<int64_t>(c, 0, rows - 1));
}

void view_goto(View& v, const Series& s, int64_t i) {
  view_fit(v, s);
  if (s.rows() == 0) return;
  v.cursor = std::clamp<int64_t>(i, 0, s.rows() - 1);
  const int64_t t = s.axis(v.cursor);
  // With t0 = 100 and span 50, t = 160 gives t0 = 111, while t = 200 is far and gives t0 = 175.
  if (t < v.t0 || t >= v.t0 + v.span) {
    // Off screen: the view moves by as little as shows it, or centres it
    // when it was far.
    if (t < v.t0 - v.span || t >= v.t0 + 2 * v.span)
      v.t0 = t - v.span / 2;
    else if (t < v.t0)
      v.t0 = t;
    else
      v.t0 = t - v.span + 1;
  }
  const int64_t cursor = v.cursor;
  view_fit(v, s);
  v.cursor = cursor;
}

void view_home(View& v, const Series& s) {
  view_fit(v, s);
  v.t0 = axis_begin(s);
  v.cursor = 0;
  view_fit(v, s);
}

void view_end(View& v, const Series& s) {
  view_fit(v, s);
  v.t0 = s.axis_end() - v.span;
  v.cursor = s.rows() - 1;
  view_fit(v, s);
}

bool view_zoom_marks(View& v, const Series& s) {
  if (v.mark < 0 || v.mark_other < 0 || v.mark >= s.rows() || v.mark_other >= s.rows())
    return false;
  const int64_t a = s.axis(std::min(v.mark, v.mark_other));
  const int64_t b = s.axis(std::max(v.mark, v.mark_other));
  v.whole = false;
  v.t0 = a;
  // The 1 added keeps the later marked row inside the half-open view.
  v.span = std::max(b - a + 1, min_span(s));
  const int64_t cursor = v.cursor;
  view_fit(v, s);
  if (s.axis(cursor) >= v.t0 && s.axis(cursor) < v.t0 + v.span) v.cursor = cursor;
  v.mark = v.mark_other = -1;
  return true;
}

void view_grow(View& v, const Series& s, int64_t old_rows) {
  const int64_t rows = s.rows();
  // Both tests must come before t0 and cursor change, as they ask what the view showed at the old
  // length.
  const bool cursor_last = old_rows == 0 || v.cursor == old_rows - 1;
  const bool at_end = old_rows == 0 || (old_rows <= rows && v.t0 + v.span > s.axis(old_rows - 1));
  if (v.whole) {
    v.t0 = axis_begin(s);
    v.span = total_span(s);
  } else if (at_end) {
    v.t0 = s.axis_end() - v.span;
  }
  if (cursor_last) v.cursor = rows - 1;
  view_fit(v, s);
}

bool view_next_gap(View& v, const Series& s, bool forward) {
  if (!s.time_axis()) return false;
  // Backwards, a mark on the cursor's own row counts: from row 50 just after a gap the cursor goes
  // to 49, and the next search finds an earlier gap.
  const int64_t r = s.timeline().next_mark(v.cursor, kGapMark, forward);
  if (r < 0) return false;
  // The row after the gap going forward, the one before it going back.
  view_goto(v, s, forward ? r : r - 1);
  return true;
}

bool view_next_clock_change(View& v, const Series& s, bool forward) {
  if (!s.time_axis() || s.rows() == 0) return false;
  // On the first row after the change, either way.
  const int64_t from = forward ? v.cursor : v.cursor - 1;
  if (from < 0) return false;
  const int64_t r = s.timeline().next_mark(from, kDaylightSaving | kClockStep, forward);
  if (r <= 0) return false;
  view_goto(v, s, r);
  return true;
}

}  // namespace tivanview
