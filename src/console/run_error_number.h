#pragma once

#include <cstdint>

namespace wrap16::console {

// The number of a run-time error; after a severe one, the exit status.
using RunErrorNumber = std::int32_t;

}  // namespace wrap16::console
