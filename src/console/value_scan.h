// Pure: fed input text in pieces of any size and keeping no more than a value
// needs, it runs alike over standard input, a table, a fuzzer, any record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/run_error_number.h"

namespace wrap16::console {

struct ReadOutcome {
    enum class Kind : std::uint8_t { Value, Unchanged };
    Kind kind;
    std::int32_t value;  // Value only
    static constexpr ReadOutcome Value(std::int32_t n) { return {Kind::Value, n}; }
    static constexpr ReadOutcome Unchanged() { return {Kind::Unchanged, 0}; }
    friend constexpr bool operator==(const ReadOutcome&, const ReadOutcome&) = default;
};

struct ScanResult {
    bool ok;
    ReadOutcome outcome;    // when ok
    RunErrorNumber error;   // when !ok
    std::uint32_t os_code;  // when !ok: the code of a failed read, else 0
};

// Room for a quoted string's text: the text may hold token_limit bytes.
inline constexpr std::size_t token_area_size = 2050;
inline constexpr std::size_t token_limit = token_area_size - 1;

// Enough significant digits to round any decimal text to the nearest double;
// a sticky digit stands for those after them.
inline constexpr std::size_t kept_digits = 768;

// Records end at an LF; CRs right before an LF belong to no record. Fed from
// a record's start; the input's end is not a byte: its reader says what it means.
class ValueScan {
public:
    explicit ValueScan(char* token_area) : token_(token_area) {}

    enum class Step : std::uint8_t { More, Done, Failed };
    struct Progress {
        Step step;
        std::size_t used;  // bytes of the piece taken, up to the one that decided
    };
    // More: every byte was taken and the value is not yet decided.
    Progress feed(std::string_view piece);

    // Done or Failed: the outcome.
    const ScanResult& result() const { return result_; }
    // Still looking for the value's first byte: blank records are passed over.
    bool seeking() const { return phase_ == Phase::Seek; }
    // Within a quoted string, which may run over records: input that ends
    // there is a syntax error, whatever ended it.
    bool in_quoted_string() const { return phase_ == Phase::Quoted; }
    // Done: the byte that decided was the LF of the value's record.
    bool record_ended() const { return record_ended_; }

private:
    enum class Phase : std::uint8_t { Seek, Number, AfterStar, Quoted, Decided };
    // Where a real number's text stands in its form: sign? mantissa
    // (digits, at most one point, at least one digit), then an exponent
    // letter with an optional signed exponent, or a sign and digits.
    enum class RealForm : std::uint8_t { Start, Sign, Mantissa, Letter, ExponentSign, ExponentDigits, Broken };

    Step take(unsigned char c);
    Progress plain_integer(const unsigned char* b, std::size_t n);
    // A CR or an LF where its meaning waits on what follows: a CR is
    // counted, an LF ends the record.
    enum class LineEnd : std::uint8_t { None, Cr, Lf };
    LineEnd line_end(unsigned char c);
    Step seek(unsigned char c);
    Step number(unsigned char c);
    Step number_byte(unsigned char c);
    Step end_token();
    Step after_star(unsigned char c);
    Step quoted(unsigned char c);
    Step quoted_text(unsigned char c);
    Step start_number(unsigned char c);
    void follow_integer(unsigned char c);
    void follow_real(unsigned char c);
    void keep_digit(unsigned char c);
    Step convert();
    Step done(ReadOutcome outcome);
    Step fail(RunErrorNumber error);

    char* token_;
    Phase phase_ = Phase::Seek;
    ScanResult result_{};
    bool record_ended_ = false;
    bool open_seen_ = false;
    // CRs seen in a row in a number, after a "*" or in a string: they are
    // no part of the record if an LF follows them.
    std::size_t pending_cr_ = 0;

    // The number token: the flags of its scan...
    std::size_t length_ = 0;  // bytes so far, counted up to 2
    bool first_is_sign_ = false, first_is_point_ = false;
    bool need_digit_ = true, sign_pending_ = false, point_ = false, exponent_ = false;
    // ...its value as an integer: a sign, then decimal digits only...
    bool integer_form_ = true, negative_ = false, too_big_ = false;
    std::uint64_t magnitude_ = 0;
    // ...and as a real number: 0.d1d2d3... times ten to the scale.
    RealForm real_ = RealForm::Start;
    bool mantissa_digit_ = false, in_fraction_ = false, significant_ = false, sticky_ = false;
    bool exponent_negative_ = false;
    std::int64_t whole_digits_ = 0, leading_fraction_zeros_ = 0, exponent_value_ = 0;
    std::size_t kept_ = 0;
    char digits_[kept_digits];

    char delimiter_ = 0;
    bool delimiter_pending_ = false;
    std::size_t text_length_ = 0;
};

}  // namespace wrap16::console
