#include "console/record_output.h"

#include <algorithm>

#include "console/byte_buffer.h"
#include "console/run.h"
#include "console/writing.h"
#include "platform/platform.h"

namespace wrap16::console {

namespace {

constexpr std::int32_t unit = -1;
constexpr const char* device = "CONOUT$";

struct Failure {
    bool failed = false;
    RunErrorNumber number{};
    std::uint32_t code = 0;
    explicit operator bool() const { return failed; }
};

platform::Handle destination = platform::invalid_handle;

std::uint32_t write_to_destination(const char* data, std::size_t size) {
    return platform::write_all(destination, data, size);
}

RecordSink sink{write_to_destination};
// The first statement asks where records go, once; a sink set first is it.
bool destination_fixed = false;

Failure fix_destination() {
    platform::OpenResult out = platform::standard_output();
    if (out.error != 0) return {true, RunErrorNumber::write_failed, out.error};
    destination = out.handle;
    destination_fixed = true;
    return {};
}

// A record to a handle that is not valid is dropped and the statement goes
// on; any other failure stops the statement before the next record.
Failure write_record(const char* data, std::size_t size) {
    Failure failed;
    begin_writing();
    for (std::size_t done = 0; done < size;) {
        std::size_t piece = std::min(size - done, max_write);
        std::uint32_t error = sink.write(data + done, piece);
        if (error == platform::error_invalid_handle) break;
        if (error != 0) {
            failed = {true, RunErrorNumber::write_failed, error};
            break;
        }
        done += piece;
    }
    end_writing();
    return failed;
}

ByteBuffer record;

// Appending answers only whether the record has the room: kept this small,
// the compiler writes it in place, which the cost of an answer feels.
bool append(const char* bytes, std::size_t n) { return record.append(bytes, n); }

bool append_field(std::int32_t value, int width) {
    const auto w = static_cast<std::size_t>(width);
    if (!record.reserve(record.size + w)) return false;
    integer_field(value, width, record.data + record.size);
    record.size += w;
    return true;
}

constexpr Failure no_room{true, RunErrorNumber::record_overflow, 0};

Failure end_record(bool& keep_open) {
    if (!keep_open && !append("\r\n", 2)) return no_room;
    keep_open = false;
    Failure f = record.size > 0 ? write_record(record.data, record.size) : Failure{};
    record.size = 0;
    return f;
}

constexpr EditItem statement_end{EditItem::Kind::RecordBreak, {}, 0, 0};

Failure write_items(OutputStatement statement) {
    if (!destination_fixed)
        if (Failure f = fix_destination()) return f;
    record.size = 0;
    bool keep_open = false;
    // The statement's end ends its last record, as a record break does.
    for (std::size_t i = 0; i <= statement.size(); ++i) {
        const EditItem& item = i < statement.size() ? statement[i] : statement_end;
        switch (item.kind) {
            case EditItem::Kind::Text:
                if (!append(item.text.data(), item.text.size())) return no_room;
                break;
            case EditItem::Kind::Integer:
                if (!append_field(item.value, item.width)) return no_room;
                break;
            case EditItem::Kind::RecordBreak:
                if (Failure f = end_record(keep_open)) return f;
                break;
            case EditItem::Kind::KeepOpen: keep_open = true; break;
        }
    }
    return {};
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

// The one place where a failed write ends the run; one an event caused ends
// it with that event (raised for a hang-up, else waited for).
void write_statement(OutputStatement statement) {
    Failure f = write_items(statement);
    if (!f) return;
    if (f.code == platform::error_hung_up) raise_console_event(window_close_event);
    if (f.number == RunErrorNumber::write_failed) wait_for_run_to_end(platform::event_wait_ms(f.code));
    report_fatal_error(f.number, unit, device, f.code);
}

void set_record_sink(RecordSink s) {
    sink = s;
    destination_fixed = true;
}

}  // namespace wrap16::console
