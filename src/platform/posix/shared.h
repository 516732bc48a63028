// Shared inside the POSIX layer only.
#pragma once

#include <sys/stat.h>

namespace wrap16::platform {

// True when a console event signal has been raised but not yet taken by
// the event thread: the run is about to end through it.
bool console_event_pending();

// A terminal that has hung up ends reads and polls before its hang-up
// signal has been handled. Waits the moment that signal needs to end the
// run with its own report, as a console gives its event handler the first
// word when it aborts a read.
void let_hangup_event_arrive();

// Called on the main thread as the key wait begins: from then on the stops
// of job control are the event thread's, which gives the terminal back first.
void begin_key_wait();

// The terminal mode around a stop of the process: given back before it,
// taken again after it (and after any continue) if the process is then the
// terminal's foreground job. Async-signal-safe.
void keyboard_stopping();
void keyboard_continued();

// Files whose reads can be looked at ahead with pread and given back by
// moving the file position.
inline bool has_file_position(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode) || S_ISDIR(mode); }

// After a call on fd failed: true when it is to be made again, because a
// signal cut it short, or because fd is non-blocking and answered EAGAIN
// where a blocking one would have waited (its file description is shared
// with other processes, so its flags stay as they are): then we have
// waited in poll() ourselves until fd is ready for events, or has hung up.
// errno is left as the call set it when the answer is false.
bool call_again(int fd, short events);

// True when fd is a terminal that has hung up. (A hung-up terminal no
// longer answers isatty(): this asks what the file is.)
bool terminal_hung_up(int fd);

// Closes descriptors that reading standard input holds only to go faster
// (they are opened again when next needed); false when there were none.
bool release_spare_descriptors();

}  // namespace wrap16::platform
