#pragma once

namespace wrap16::console {

// The calling thread begins a write to standard output. Once the run has
// begun to end, no write begins: the thread waits for the process's end.
void begin_writing();
// The calling thread's write is over or given up for good: the end of the run
// need not wait for it. Does nothing where the thread makes no write.
void end_writing();
// True while the calling thread is inside a write to standard output.
bool holds_output();
// Waits up to timeout_ms for the writes under way on other threads to end.
void wait_for_output(unsigned timeout_ms);
// The run begins to end: no write begins from now on, and the one under
// way ends whole. Safe in a signal handler.
void close_output();

}  // namespace wrap16::console
