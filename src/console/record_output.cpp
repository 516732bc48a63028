#include "console/record_output.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "console/byte_buffer.h"
#include "console/run.h"
#include "console/wake_all.h"
#include "platform/platform.h"

namespace wrap16::console {

namespace {

constexpr std::int32_t unit = -1;
constexpr const char* device = "CONOUT$";

platform::Handle destination = platform::invalid_handle;

std::uint32_t write_to_destination(const char* data, std::size_t size) {
    return platform::write_all(destination, data, size);
}

// Null until the first statement fixes the destination for good.
RecordSink sink{nullptr};

void fix_destination() {
    platform::OpenResult out = platform::standard_output();
    if (out.error != 0) report_fatal_error(38, unit, device, out.error);
    destination = out.handle;
    sink.write = write_to_destination;
}

// Writes under way, and whether this thread is making one: the end of the
// run waits for the first and passes over the second. The count and the
// flag change in an order that a signal handler on the writing thread
// always sees the write as its own or as none: then it never waits, and
// never takes the lock.
std::atomic<int> writes_under_way{0};
thread_local bool writing = false;
std::mutex writes_lock;
std::condition_variable writes_done;

void begin_write() {
    writing = true;
    writes_under_way.fetch_add(1);
}

// A record to a handle that is not valid is dropped and the statement goes
// on; any other failure ends the run before the next record.
void write_record(const char* data, std::size_t size) {
    begin_write();
    for (std::size_t done = 0; done < size;) {
        std::size_t piece = size - done < max_write ? size - done : max_write;
        std::uint32_t error = sink.write(data + done, piece);
        if (error == platform::error_invalid_handle) break;
        if (error != 0) report_fatal_error(38, unit, device, error);
        done += piece;
    }
    let_go_of_output();
}

ByteBuffer record;

void append(const char* bytes, std::size_t n) {
    if (!record.append(bytes, n)) report_fatal_error(66, unit, device, 0);
}

void end_record(bool& keep_open) {
    if (!keep_open) append("\r\n", 2);
    keep_open = false;
    if (record.size > 0) write_record(record.data, record.size);
    record.size = 0;
}

}  // namespace

void integer_field(std::int32_t value, int width, char* out) {
    char digits[12];
    int n = 0;
    // Work on the magnitude as unsigned: -2147483648 has no positive twin.
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                        : static_cast<std::uint32_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[n++] = '-';
    if (n > width) {
        for (int i = 0; i < width; ++i) out[i] = '*';
        return;
    }
    int pad = width - n;
    for (int i = 0; i < pad; ++i) out[i] = ' ';
    for (int i = 0; i < n; ++i) out[pad + i] = digits[n - 1 - i];
}

void write_statement(OutputStatement statement) {
    if (!sink.write) fix_destination();
    record.size = 0;
    bool keep_open = false;
    for (const EditItem& item : statement) {
        switch (item.kind) {
            case EditItem::Kind::Text:
                append(item.text.data(), item.text.size());
                break;
            case EditItem::Kind::Integer: {
                std::size_t width = static_cast<std::size_t>(item.width);
                if (!record.reserve(record.size + width)) report_fatal_error(66, unit, device, 0);
                integer_field(item.value, item.width, record.data + record.size);
                record.size += width;
                break;
            }
            case EditItem::Kind::RecordBreak:
                end_record(keep_open);
                break;
            case EditItem::Kind::KeepOpen:
                keep_open = true;
                break;
        }
    }
    end_record(keep_open);
}

void set_record_sink(RecordSink s) { sink = s; }

bool holds_output() { return writing; }

void let_go_of_output() {
    if (!writing) return;
    if (writes_under_way.fetch_sub(1) == 1) {
        wake_all(writes_lock, writes_done);
    }
    writing = false;
}

void wait_for_output(unsigned timeout_ms) {
    if (writes_under_way.load() == 0) return;
    std::unique_lock<std::mutex> hold(writes_lock);
    writes_done.wait_for(hold, std::chrono::milliseconds(timeout_ms), [] { return writes_under_way.load() == 0; });
}

}  // namespace wrap16::console
