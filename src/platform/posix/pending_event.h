// Shared inside the POSIX layer only.
#pragma once

namespace wrap16::platform {

// True when a console event signal has been raised but not yet taken by
// the event thread: the run is about to end through it.
bool console_event_pending();

}  // namespace wrap16::platform
