/*
 * Writes a finished picture as an SVG document, group by group and in the order of its items, so
 * later items are painted over earlier ones. Coordinates are written as the picture holds them,
 * and the title and text items pass through xml_text().
 */
#include "viewer/exports.h"
#include "viewer/text.h"

namespace tivanview {

// printable() goes first and turns control and invalid bytes into visible escapes such as \x01,
// which XML can hold; then the markup characters are replaced, so a<b becomes a&lt;b.
std::string xml_text(const std::string& s) {
  std::string out;
  for (char c : printable(s)) switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  return out;
}

using Item = Picture::Item;

bool write_svg(const Picture& pic, std::FILE* out) {
  std::fprintf(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
               "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n",
               pic.width, pic.height, pic.width, pic.height);
  std::fprintf(out, "<title>%s</title>\n", xml_text(pic.title).c_str());
  static const char* kAnchors[] = {"start", "middle", "end"};
  for (const Picture::Group& g : pic.groups) {
    std::fprintf(out, "<g id=\"%s\">\n", g.id.c_str());
    for (const Item& it : g.items) {
      // The meaning depends on the kind: two end points for a line, corner and size for a
      // rectangle, x,y pairs for a polyline, one position for text.
      const auto& p = it.points;
      switch (it.kind) {
        case Item::Kind::kLine:
          std::fprintf(out,
                       "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                       "stroke-width=\"%g\"/>\n",
                       p[0], p[1], p[2], p[3], it.colour.c_str(), it.stroke);
          break;
        case Item::Kind::kRect:
          std::fprintf(out,
                       "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n",
                       p[0], p[1], p[2], p[3], it.colour.c_str());
          break;
        case Item::Kind::kPolyline:
          std::fprintf(out, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"%g\" points=\"",
                       it.colour.c_str(), it.stroke);
          for (size_t i = 0; i + 1 < p.size(); i += 2)
            std::fprintf(out, "%s%.1f,%.1f", i ? " " : "", p[i], p[i + 1]);
          std::fprintf(out, "\"/>\n");
          break;
        case Item::Kind::kText:
          // anchor must be -1, 0 or 1, which the + 1 maps to start, middle and end.
          std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%g\" text-anchor=\"%s\"", p[0],
                       p[1], it.font, kAnchors[it.anchor + 1]);
          // Turned about the text's own position; without the centre SVG would turn it about the
          // origin and move it away.
          if (it.rotate != 0)
            std::fprintf(out, " transform=\"rotate(%g %.1f %.1f)\"", it.rotate, p[0], p[1]);
          // Black is SVG's default fill, so it is left out.
          if (it.colour != "#000000") std::fprintf(out, " fill=\"%s\"", it.colour.c_str());
          std::fprintf(out, ">%s</text>\n", xml_text(it.text).c_str());
          break;
      }
    }
    std::fprintf(out, "</g>\n");
  }
  std::fprintf(out, "</svg>\n");
  return std::ferror(out) == 0;
}

}  // namespace tivanview
