#pragma once

namespace wrap16::dialogue {

// Asks for integers, adds each to 32767 in 16 bits and prints the
// equation, until 0; then waits for a key press on the console keyboard.
void run_addition_dialogue();

}  // namespace wrap16::dialogue
