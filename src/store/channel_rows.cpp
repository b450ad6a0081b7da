#include "store/channel_rows.h"

#include "util/text.h"

namespace kel {

std::string LcodeCondition(const Tables& t, const BlockRecord& block) {
    const std::string lcode = t.F("LCODE");
    if (block.HasLocationCode())
        return FormatText("%s=?", lcode.c_str());
    return FormatText("(%s='??' or %s is null)", lcode.c_str(), lcode.c_str());
}

ChannelRows::ChannelRows(const Tables& t, const BlockRecord& block)
    : t_(t), block_(block),
      text_(t.F("STA") + "=? and " + t.F("CH") + "=? and " + LcodeCondition(t, block)),
      values_{SqlValue::Text(block.station), SqlValue::Text(block.channel)} {
    if (block.HasLocationCode())
        values_.push_back(SqlValue::Text(block.lcode));
}

ChannelRows& ChannelRows::OfCreator() {
    text_ += " and " + t_.F("CREATER") + "=?";
    values_.push_back(SqlValue::Text(block_.creator));
    return *this;
}

ChannelRows& ChannelRows::InFile(const StoredPath& path) {
    text_ += " and " + t_.F("CPATH") + "=?";
    values_.push_back(SqlValue::Text(path.text));
    return *this;
}

} // namespace kel
