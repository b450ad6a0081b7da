// The groups the miniSEED packet target matches records against: ABC.00.XX, ABC with any
// location and network, DEF.10.YY, each with BHZ, BHN and HHZ.
#pragma once

#include <memory>

#include "config/group_list.h"

namespace kel::fuzz {

inline const GroupList& SeedFuzzGroups() {
    static const std::unique_ptr<GroupList> groups = [] {
        auto list = std::make_unique<GroupList>();
        auto add = [&](const char* station, const char* lcode, const char* network) {
            GroupEntry group;
            group.station = station;
            group.lcode = lcode;
            group.network = network;
            const int index = list->AddGroup(std::move(group));
            for (const char* code : {"BHZ", "BHN", "HHZ"}) {
                list->AddChannel(index, code);
            }
        };
        add("ABC", "00", "XX");
        add("ABC", "??", "??");
        add("DEF", "10", "YY");
        return list;
    }();
    return *groups;
}

} // namespace kel::fuzz
