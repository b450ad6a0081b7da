#include "app/startup.h"

namespace kel {

int RunHeadless(int, char**) { return 1; }

} // namespace kel
