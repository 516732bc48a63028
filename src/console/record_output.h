// Each record, ended with CR LF, goes to the system in one write; only one
// longer than max_write goes in pieces of that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace wrap16::console {

struct EditItem {
    enum class Kind : std::uint8_t { Text, Integer, RecordBreak, KeepOpen };
    Kind kind;
    std::string_view text;  // Text
    std::int32_t value;     // Integer
    int width;              // Integer, at least 1
};

constexpr EditItem Text(std::string_view s) { return {EditItem::Kind::Text, s, 0, 0}; }
constexpr EditItem Integer(std::int32_t v, int w) { return {EditItem::Kind::Integer, {}, v, w}; }
constexpr EditItem Integer(std::int16_t v, int w) { return Integer(std::int32_t{v}, w); }
constexpr EditItem RecordBreak() { return {EditItem::Kind::RecordBreak, {}, 0, 0}; }
constexpr EditItem KeepOpen() { return {EditItem::Kind::KeepOpen, {}, 0, 0}; }

using OutputStatement = std::span<const EditItem>;

// On a failed write it reports and ends the process instead of returning.
void write_statement(OutputStatement statement);
inline void write_statement(std::initializer_list<EditItem> items) {
    write_statement(OutputStatement(items.begin(), items.size()));
}

// The w characters of an integer field: right-justified, or w asterisks
// when the value does not fit. out must hold w bytes.
void integer_field(std::int32_t value, int width, char* out);

inline constexpr std::size_t max_write = 131072;

// Where the records go; tests replace it to see each write.
struct RecordSink {
    // Returns the system's error code for the write, 0 on success.
    std::uint32_t (*write)(const char* data, std::size_t size);
};
void set_record_sink(RecordSink sink);

}  // namespace wrap16::console
