#include "platform/platform.h"

namespace wrap16::platform {

// As every command of the Windows console answers it.
const char* const help_switch = "/?";

}  // namespace wrap16::platform
