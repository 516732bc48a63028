#include "platform/windows/system.h"

namespace wrap16::platform {

// Not GetTickCount: it wraps round after 49 days.
std::uint64_t monotonic_ms() { return GetTickCount64(); }

void wait_forever() {
    for (;;) Sleep(INFINITE);
}

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace wrap16::platform
