// Writing one export (statistics, CSV, SVG, PNG) to a descriptor or to a
// new output file, for the command line and the chart's export key alike.
#pragma once

#include <optional>
#include <string>

#include "viewer/exports.h"

namespace tivanview {

enum class Format { kStats, kCsv, kSvg, kPng };

// The format a file name asks for by its ending (.csv, .svg, .png).
std::optional<Format> format_of(const std::string& path);

// Writes the export of s (named name in titles) to fd; false with errno set.
bool write_export(Format f, const Series& s, const std::string& name, const ExportOptions& e,
                  int fd);

// Whether the two paths name one file (an export must not overwrite its log).
bool same_file(const std::string& a, const std::string& b);

// Writes it to path through an Output (never through a symbolic link, a
// failed file removed again); false with error set to the reason.
bool export_to_file(Format f, const Series& s, const std::string& name, const ExportOptions& e,
                    const std::string& path, std::string& error);

}  // namespace tivanview
