/*
 * Parses and extends the text list of a log's runs, and finds where the log's sound rows end. The
 * functions share no state. Parsing is all or nothing, while the row search reads the first row,
 * then steps back from the last.
 */
#include "contract/run_list.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "contract/log_row.h"

namespace contract {

std::vector<RunStart> parse_run_list(std::string_view text) {
  std::vector<RunStart> runs;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // A trailing comma is refused here, since the emptied text would otherwise end the loop as a
    // success.
    if (comma != std::string_view::npos && text.empty()) return {};
    const size_t at = entry.find('@');
    if (at == std::string_view::npos) return {};
    const std::optional<StartStamp> stamp = parse_start_stamp(entry.substr(0, at));
    const std::string_view row = entry.substr(at + 1);
    // Eighteen digits at most keep the sum below 10^18, so it cannot overflow 64 bits.
    if (!stamp || row.empty() || row.size() > 18) return {};
    uint64_t first = 0;
    for (const char c : row) {
      if (c < '0' || c > '9') return {};
      first = first * 10 + static_cast<uint64_t>(c - '0');
    }
    const bool first_at_zero = !runs.empty() || first == 0;
    // The first entry must be row 0 and each later one strictly greater, so duplicates fail too.
    if (!first_at_zero || (!runs.empty() && first <= runs.back().first_row)) return {};
    runs.push_back(RunStart{first, *stamp});
  }
  return runs;
}

bool append_run(char* out, size_t cap, const char* stamp, uint64_t first_row) {
  const size_t used = std::strlen(out);
  char entry[64];
  const int n = std::snprintf(entry, sizeof entry, "%s%s@%llu", used > 0 ? "," : "", stamp,
                              static_cast<unsigned long long>(first_row));
  if (n < 0 || used + static_cast<size_t>(n) + 1 > cap) return false;
  std::memcpy(out + used, entry, static_cast<size_t>(n) + 1);
  return true;
}

int64_t whole_rows_end(uint64_t size, const std::function<bool(uint64_t, char*)>& read_row) {
  char text[kRowBytes];
  Row row;
  // Division drops a partial row: 200 bytes give 2 rows, ending at 180 at most.
  uint64_t rows = size / kRowBytes;
  if (rows == 0) return 0;
  if (!read_row(0, text)) return -2;
  if (!parse_row(text, row)) return -1;
  // A power cut leaves the last rows the disk had not taken torn or as
  // zeros; everything before them was synced row by row.
  while (rows > 1) {
    if (!read_row((rows - 1) * kRowBytes, text)) return -2;
    if (parse_row(text, row)) break;
    --rows;
  }
  return static_cast<int64_t>(rows * kRowBytes);
}

}  // namespace contract
