#include "platform/platform.h"

namespace wrap16::platform {

// As every command of the Windows console answers it.
const char* const help_switch = "/?";

// The zip holds the manual as a page for a web browser.
const char* const manual_line = "The manual tells the rest: wrap16.html, beside wrap16.exe\n";

}  // namespace wrap16::platform
