// Index results with more than a code: the row a look-up found, whether a statement changed rows.
#pragma once

#include "store/store_result.h"

namespace kel {

template <typename Row> struct Lookup {
    StoreResult result = StoreResult::kNoRow; // kOk with a row, kNoRow without, kDbError
    Row row{};                                // Row{} unless kOk

    bool Found() const { return result == StoreResult::kOk; }
};

// The outcome of a statement that may remove or shorten rows.
struct RowChange {
    StoreResult result = StoreResult::kOk;
    bool changed = false; // rows went or changed (or the driver does not tell)
};

} // namespace kel
