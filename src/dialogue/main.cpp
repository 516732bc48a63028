#include "console/run.h"
#include "dialogue/dialogue.h"

int main() {
    wrap16::console::start_run();
    wrap16::dialogue::run_addition_dialogue();
    return wrap16::console::finish_run();
}
