#include "platform/windows/win.h"

namespace wrap16::platform {

void sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }

void wait_forever() {
    for (;;) Sleep(INFINITE);
}

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace wrap16::platform
