// The row check's byte masks for the scans, by row length:
// contract/row_masks.h.
#pragma once

#include <cstddef>

#include "contract/row_masks.h"
#include "viewer/row.h"

namespace tivanview {

using contract::kMaskBytes;
using ScanMasks = contract::RowMasks;

inline const ScanMasks& scan_masks(size_t stride) {
  return contract::row_masks(line_end_of(stride));
}

}  // namespace tivanview
