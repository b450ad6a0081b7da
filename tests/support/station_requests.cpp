/*
 * Claims the next unused station slot by raising the record's count, then fills it in place.
 */
#include "support/station_requests.h"

namespace kel::test {

void AddStationRequest(ServerRecord& server, std::string_view station, std::string_view network,
                       std::string_view lcode, std::initializer_list<ChannelRequest> channels,
                       std::string_view chanType) {
    // Channels go in after whatever channelCount the slot already holds; it is not reset here, so
    // the record must start out zeroed.
    StationSlot& slot = server.stations[server.stationCount++];
    CopyField(slot.station, station);
    CopyField(slot.network, network);
    CopyField(slot.lcode, lcode);
    CopyField(slot.chanType, chanType);
    for (const ChannelRequest& channel : channels) {
        ChannelSlot& target = slot.channels[slot.channelCount++];
        CopyField(target.code, channel.code);
        target.start = channel.start;
        target.end = -1;
    }
}

} // namespace kel::test
