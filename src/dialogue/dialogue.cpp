#include "dialogue/dialogue.h"

#include <cstdint>

#include "console/input_unit.h"
#include "console/record_output.h"
#include "console/run.h"
#include "platform/platform.h"

namespace wrap16::dialogue {

namespace {

using console::Integer;
using console::KeepOpen;
using console::RecordBreak;
using console::Text;

constexpr console::EditItem greeting[] = {
    Text(" Introdu un Integer(2) pentru a fi adunat la 32767 (0 pt. Iesire)"),
};
constexpr console::EditItem number_prompt[] = {RecordBreak(), Text(" Integer(2): "), KeepOpen()};
constexpr console::EditItem range_message[] = {
    Text(" * Eroare de plaja: -32768<= INTEGER(2) <= 32767"),
    RecordBreak(),
};
constexpr console::EditItem closing_prompt[] = {RecordBreak(), Text("Apasa orice tasta")};

// The plus and the minus line: the first number is never negative.
void equation_line(std::int32_t entered_value, std::int16_t wrapped_sum) {
    bool plus = entered_value > 0;
    console::write_statement({
        Text(plus ? " 32767 +" : " 32767 -"),
        Integer(plus ? entered_value : -entered_value, 6),
        Text(" = "),
        Integer(wrapped_sum, 6),
    });
}

// key_is_waiting never blocks nor takes the key; between polls the wait sleeps
// until console input may have changed. A keyboard that hung up is window-CLOSE.
void wait_for_key() {
    platform::console_begin_key_wait();
    while (!platform::key_is_waiting()) {
        if (platform::console_wait_input()) continue;
        if (platform::console_hung_up()) console::raise_console_event(console::window_close_event);
        return;
    }
}

}  // namespace

void run_addition_dialogue() {
    std::int32_t entered_value = 0;
    console::write_statement(greeting);
    for (;;) {
        console::write_statement(number_prompt);
        console::ReadOutcome answer = console::read_list_integer();
        if (answer.kind == console::ReadOutcome::Kind::Value) entered_value = answer.value;
        if (entered_value == 0) break;
        if (entered_value > 32767 || entered_value < -32768) {
            console::write_statement(range_message);
            continue;
        }
        // The sum lies in -1 to 65534 in 32 bits; only its low 16 bits count.
        auto wrapped_sum = static_cast<std::int16_t>(static_cast<std::uint16_t>(entered_value + 32767));
        equation_line(entered_value, wrapped_sum);
    }
    console::write_statement(closing_prompt);
    wait_for_key();
}

}  // namespace wrap16::dialogue
