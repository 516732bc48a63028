#include "platform/platform.h"

namespace wrap16::platform {

// --help alone: a word beginning with a slash is a file name here.
const char* const help_switch = nullptr;

const char* const manual_line =
    "The manual tells the rest: man wrap16 once installed; in a build folder,\n"
    "man -l doc/wrap16.1\n";

}  // namespace wrap16::platform
