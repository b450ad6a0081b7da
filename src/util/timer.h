// Thread sleep in milliseconds.
#pragma once

namespace kel {

// Suspends the calling thread for milliseconds (no pause for 0 or less); returns nothing.
void util_sleep_ms(int milliseconds);

} // namespace kel
