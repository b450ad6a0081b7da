// Server groups built by hand, for the tests that decode or look channels up without a
// settings file.
#pragma once

#include <initializer_list>
#include <string_view>

#include "config/group_list.h"

namespace kel::test {

// Adds a group of station, location code ("??": none, as the decoder reports it) and
// network with channels to groups, numbered by its position as the settings file numbers
// its groups. Returns its index.
int AddGroup(GroupList& groups, std::string_view station, std::string_view lcode,
             std::string_view network, std::initializer_list<const char*> channels);

} // namespace kel::test
