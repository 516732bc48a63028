// Starts a program built for another processor under its emulator, as the
// kernel would with binfmt_misc: `emulate ARGS...` replaces itself with
// `$WRAP16_EMULATOR $WRAP16_EMULATED_PROGRAM ARGS...` (the emulator's
// words split at blanks). A native program of one word, so that the
// end-to-end tests can put it wherever they put the program, shells and
// `exec` included; and not a script, which would need descriptors that a
// test's `ulimit -n 5` does not leave. It opens nothing.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    const char* emulator = std::getenv("WRAP16_EMULATOR");
    const char* program = std::getenv("WRAP16_EMULATED_PROGRAM");
    if (!emulator || !program) {
        std::fputs("emulate: WRAP16_EMULATOR and WRAP16_EMULATED_PROGRAM must be set\n", stderr);
        return 127;
    }
    std::vector<std::string> words;
    std::string word;
    for (const char* c = emulator;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*c == '\0') break;
        } else {
            word += *c;
        }
    }
    words.push_back(program);
    std::vector<char*> command;
    for (std::string& w : words) command.push_back(w.data());
    for (int i = 1; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);
    ::execvp(command[0], command.data());
    std::perror("emulate: exec");
    return 127;
}
