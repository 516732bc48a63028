#include <cstdio>
#include <cstring>

#include "console/run.h"
#include "dialogue/dialogue.h"
#include "platform/platform.h"

namespace {

// Through C's standard output: its line ends are the system's (CR LF on
// Windows), and nothing of the console runtime is started for it.
const char usage[] =
    "Usage: wrap16 [--help | --version]\n"
    "\n"
    "Shows how a signed 16-bit integer overflows: reads integers from standard\n"
    "input, one per line, adds each to 32767 in 16-bit arithmetic and prints the\n"
    "equation. 0 ends the dialogue; then a key press on the terminal ends the run.\n"
    "Any other argument is ignored.\n"
    "\n"
    "  --help     print this text and end\n"
    "  --version  print the name and version and end\n"
    "\n"
    "The manual page tells the rest: man wrap16\n";
const char version[] = "wrap16 " WRAP16_VERSION "\n";

// The text an argument asks for, or null: --help, the system's own help
// switch and --version are the only arguments the program knows.
const char* answer_to(const char* argument) {
    const char* help_switch = wrap16::platform::help_switch;
    if (std::strcmp(argument, "--help") == 0 || (help_switch && std::strcmp(argument, help_switch) == 0))
        return usage;
    return std::strcmp(argument, "--version") == 0 ? version : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (const char* text = answer_to(argv[i])) {
            bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
            return written ? 0 : 1;
        }
    }
    wrap16::console::start_run();
    wrap16::dialogue::run_addition_dialogue();
    return wrap16::console::finish_run();
}
