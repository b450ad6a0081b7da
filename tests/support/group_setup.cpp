/*
 * Builds one server group from plain values and adds it with its channels.
 */
#include "support/group_setup.h"

#include <string>
#include <utility>

namespace kel::test {

int AddGroup(GroupList& groups, std::string_view station, std::string_view lcode,
             std::string_view network, std::initializer_list<const char*> channels) {
    GroupEntry group;
    group.station = std::string(station);
    group.lcode = std::string(lcode);
    group.network = std::string(network);
    // The count is taken before the group is added, so the first one gets number 1.
    group.groupNumber = groups.count() + 1;
    const int index = groups.AddGroup(std::move(group));
    for (const char* code : channels)
        groups.AddChannel(index, code);
    return index;
}

} // namespace kel::test
