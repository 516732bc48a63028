#include "platform/platform.h"

namespace wrap16::platform {

// --help alone: a word beginning with a slash is a file name here.
const char* const help_switch = nullptr;

}  // namespace wrap16::platform
