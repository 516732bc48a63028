#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "console/run.h"
#include "console/run_error.h"
#include "console/traceback.h"
#include "console/wake_all.h"
#include "console/writing.h"
#include "platform/platform.h"

namespace wrap16::console {

namespace {

// The most a run that ends waits in all for standard error and a record write
// elsewhere: a stalled reader cannot hang us; the exit status is kept.
constexpr unsigned end_wait_ms = 250;

constexpr std::array<const char*, 3> event_words = {"control-C", "control-BREAK", "window-CLOSE"};

// The first thread to begin ending the run goes on; any later one, such as
// a read that an interrupt disturbed, does not report.
std::atomic<bool> run_ending{false};
std::atomic<std::uint64_t> end_deadline{0};

// Where no thread waits (always so where reads are never cut short), a
// signal handler never touches the lock.
std::atomic<int> end_watchers{0};
std::mutex end_lock;
std::condition_variable end_begun;

void start_end_wait() { end_deadline.store(platform::monotonic_ms() + end_wait_ms); }

bool first_to_end() {
    if (run_ending.exchange(true)) return false;
    close_output();
    start_end_wait();
    if (end_watchers.load() > 0) {
        wake_all(end_lock, end_begun);
    }
    return true;
}

unsigned end_wait_left() {
    std::uint64_t now = platform::monotonic_ms(), deadline = end_deadline.load();
    return now < deadline ? static_cast<unsigned>(deadline - now) : 0;
}

char report_space[system_line_capacity + report_capacity];

std::size_t system_text(std::uint32_t os_code, char* out) {
    std::memcpy(out, system_line_prefix.data(), system_line_prefix.size());
    return system_line_prefix.size() + platform::system_text_line(os_code, out + system_line_prefix.size(), system_text_room);
}

// Closing the console streams writes nothing to them: standard input and
// output stay as they are, the keyboard gets its mode back.
void close_console_streams() {
    if (!holds_output()) wait_for_output(end_wait_left());
    platform::console_restore();
}

[[noreturn]] void end_run(int status) {
    close_console_streams();
    platform::exit_process(status);
}

[[noreturn]] void report_and_end(RunErrorNumber number, std::int32_t unit, std::string_view device,
                                 std::uint32_t os_code, int status) {
    std::size_t start = os_code ? system_text(os_code, report_space) : 0;
    ReportBuffer report{report_space + start, 0, report_capacity};
    report.size = format_message_line(number, unit, device, report.data, report.capacity - 1);
    append_traceback(report);
    // The wait is for the streams, not for the stack walk: on Windows the
    // symbol handler alone may take longer than the whole wait.
    start_end_wait();
    platform::write_error_until(report_space, start + report.size, end_deadline.load());
    end_run(status);
}

// Run by the platform, on a thread of its own where it has one.
bool handle_console_event(std::uint32_t event) {
    if (event >= event_words.size()) return false;
    // The run is already ending on another path, maybe on this very thread
    // (a signal handler): let that path finish.
    if (!first_to_end()) return true;
    report_and_end(RunErrorNumber::console_event, 0, event_words[event], 0, static_cast<int>(event));
}

// A signal's default action ends the run, with no report. Claimed first so
// no other path (the keyboard given back, say) ends it with its own status.
bool end_by_signal() {
    if (!first_to_end()) return false;
    close_console_streams();
    return true;
}

}  // namespace

// On a console operation's thread, never in a signal handler. If the run
// already ends on another thread, this thread's write no longer holds it back.
void report_fatal_error(RunErrorNumber number, std::int32_t unit, std::string_view device, std::uint32_t os_code) {
    if (!first_to_end()) {
        end_writing();
        platform::wait_forever();
    }
    report_and_end(number, unit, device, os_code, number_of(number));
}

void wait_for_run_to_end(unsigned timeout_ms) {
    if (timeout_ms == 0) return;
    end_watchers.fetch_add(1);
    {
        std::unique_lock<std::mutex> hold(end_lock);
        auto ending = [] { return run_ending.load(); };
        if (timeout_ms == platform::event_surely_coming) {
            end_begun.wait(hold, ending);
        } else {
            end_begun.wait_for(hold, std::chrono::milliseconds(timeout_ms), ending);
        }
    }
    end_watchers.fetch_sub(1);
}

void raise_console_event(std::uint32_t event) { (void)handle_console_event(event); }

void start_run() {
    static bool started = false;
    if (started) return;
    started = true;
    platform::start_console_events({handle_console_event, end_by_signal});
}

int finish_run() {
    if (!first_to_end()) platform::wait_forever();
    close_console_streams();
    return 0;
}

}  // namespace wrap16::console
