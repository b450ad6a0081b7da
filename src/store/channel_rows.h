// ChannelRows: the condition that picks a channel's FILELIST rows, with its values.
#pragma once

#include <string>
#include <vector>

#include "store/chunk.h"
#include "store/sql_value.h"
#include "store/tables.h"

namespace kel {

// Returns the location-code condition of block: "LCODE=?" with a location code, else
// one that takes "??" and null.
std::string LcodeCondition(const Tables& t, const BlockRecord& block);

// Picks rows by station, channel and location code, and where asked for by creator and
// file; the values are bound in the order of the condition.
class ChannelRows {
public:
    // "STA=? and CH=? and <location code>" for block.
    ChannelRows(const Tables& t, const BlockRecord& block);
    // Adds " and CREATER=?" with the block's creator.
    ChannelRows& OfCreator();
    // Adds " and CPATH=?" with path.
    ChannelRows& InFile(const StoredPath& path);

    // The condition, without "where".
    const std::string& Text() const { return text_; }
    // The values the condition binds, in its order.
    const std::vector<SqlValue>& Values() const { return values_; }

private:
    const Tables& t_;
    const BlockRecord& block_;
    std::string text_;
    std::vector<SqlValue> values_;
};

} // namespace kel
