#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/run.h"
#include "dialogue/dialogue.h"
#include "platform/platform.h"
#include "version.h"

namespace {

const char* usage() {
    static char text[1024];
    const char* help = wrap16::platform::help_switch;
    char help_words[32];
    std::snprintf(help_words, sizeof help_words, "%s%s--help", help ? help : "", help ? ", " : "");
    std::snprintf(text, sizeof text,
                  "Usage: wrap16 [%s%s--help | --version]\n"
                  "\n"
                  "Shows how a signed 16-bit integer overflows: reads integers from standard\n"
                  "input, one per line, adds each to 32767 in 16-bit arithmetic and prints the\n"
                  "equation. 0 ends the dialogue; then a key press ends the run.\n"
                  "Any other argument is ignored.\n"
                  "\n"
                  "  %-11s print this text and end\n"
                  "  %-11s print the name and version and end\n"
                  "\n"
                  "%s",
                  help ? help : "", help ? " | " : "", help_words, "--version", wrap16::platform::manual_line);
    return text;
}
const char version[] = "wrap16 " WRAP16_VERSION "\n";

// --help, the system's own help switch and --version are the only arguments known.
const char* answer_to(const char* argument) {
    const char* help_switch = wrap16::platform::help_switch;
    if (std::strcmp(argument, "--help") == 0 || (help_switch && std::strcmp(argument, help_switch) == 0))
        return usage();
    return std::strcmp(argument, "--version") == 0 ? version : nullptr;
}

// C's stdout: the system's line ends, and no console runtime started. A reader
// gone ends us by SIGPIPE unless ignored, as a shell expects (`wrap16 --help | head -1`).
int print_answer(const char* text) {
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    const int error = errno;
    std::fprintf(stderr, "wrap16: write error: %s\n", std::strerror(error));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (const char* text = answer_to(argv[i])) return print_answer(text);
    wrap16::console::start_run();
    wrap16::dialogue::run_addition_dialogue();
    return wrap16::console::finish_run();
}
