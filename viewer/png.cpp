// The picture as PNG, drawn by cairo into an image and written to the
// export's file descriptor.
#include <cairo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "viewer/exports.h"

namespace tivanview {
namespace {

// A string that does not yield all three hex pairs gives black, even when some pairs were read;
// "#ff8000" gives 1.0, about 0.5 and 0.
void set_colour(cairo_t* cr, const std::string& hex) {
  unsigned r = 0, g = 0, b = 0;
  if (std::sscanf(hex.c_str(), "#%2x%2x%2x", &r, &g, &b) != 3) r = g = b = 0;
  cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
}

void draw(cairo_t* cr, const Picture::Item& it) {
  const auto& p = it.points;
  using Kind = Picture::Item::Kind;
  set_colour(cr, it.colour);
  switch (it.kind) {
    case Kind::kRect:
      cairo_rectangle(cr, p[0], p[1], p[2], p[3]);
      cairo_fill(cr);
      break;
    case Kind::kLine:
    case Kind::kPolyline:
      // Without a full x, y pair, p[0] and p[1] below would be out of range.
      if (p.size() < 2) break;
      cairo_set_line_width(cr, it.stroke);
      cairo_move_to(cr, p[0], p[1]);
      for (size_t i = 2; i + 1 < p.size(); i += 2) cairo_line_to(cr, p[i], p[i + 1]);
      // A single point would leave an empty path, which butt caps do not show; half a unit of
      // length makes it visible.
      if (p.size() == 2) cairo_line_to(cr, p[0] + 0.5, p[1]);
      cairo_stroke(cr);
      break;
    case Kind::kText: {
      cairo_save(cr);
      cairo_set_font_size(cr, it.font);
      cairo_text_extents_t ext;
      cairo_text_extents(cr, it.text.c_str(), &ext);
      // Moved first, then turned, so that the text rotates about its own anchor point.
      cairo_translate(cr, p[0], p[1]);
      if (it.rotate != 0) cairo_rotate(cr, it.rotate * 3.14159265358979 / 180.0);
      // For an advance of 40: 0 when anchor is negative, -20 when zero, -40 when positive.
      const double dx = it.anchor < 0 ? 0 : it.anchor == 0 ? -ext.x_advance / 2 : -ext.x_advance;
      cairo_move_to(cr, dx, 0);
      cairo_show_text(cr, it.text.c_str());
      cairo_restore(cr);
      break;
    }
  }
}

struct Sink {
  int fd;
  int err = 0;
};

// write may take only part of the data, so this loops until cairo's whole chunk is out.
cairo_status_t write_chunk(void* closure, const unsigned char* data, unsigned int length) {
  Sink* sink = static_cast<Sink*>(closure);
  while (length > 0) {
    const ssize_t w = write(sink->fd, data, length);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Kept here because later calls may change errno before write_png returns.
      sink->err = errno;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += w;
    length -= static_cast<unsigned>(w);
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool write_png(const Picture& pic, int fd) {
  // The new image starts black: any other background must come from the picture's items.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pic.width, pic.height);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (const Picture::Group& g : pic.groups)
    for (const Picture::Item& it : g.items) draw(cr, it);
  Sink sink{fd};
  // Cairo's errors stick to the context, so one check, made before it is destroyed, covers every
  // draw.
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  const cairo_status_t written =
      drawn == CAIRO_STATUS_SUCCESS ? cairo_surface_write_to_png_stream(surface, write_chunk, &sink)
                                    : drawn;
  cairo_surface_destroy(surface);
  cairo_debug_reset_static_data();  // its caches, for leak checkers
  // Set after the cleanup, which could overwrite it; a failure outside write_chunk is reported as
  // ENOMEM.
  if (written != CAIRO_STATUS_SUCCESS) errno = sink.err != 0 ? sink.err : ENOMEM;
  return written == CAIRO_STATUS_SUCCESS;
}

}  // namespace tivanview
