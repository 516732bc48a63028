#include "console/value_scan.h"

#include "console/blank_run.h"

#include <array>
#include <charconv>
#include <limits>

namespace wrap16::console {

namespace {

constexpr RunErrorNumber syntax_error = RunErrorNumber::syntax_error;
constexpr RunErrorNumber conversion_error = RunErrorNumber::conversion_error;

// What the first byte that is not a blank makes of the value.
enum class Start : std::uint8_t { Number, Blank, Null, Slash, Logical, Point, Quote, Open, Close };

constexpr std::array<Start, 256> start_table = [] {
    std::array<Start, 256> t{};
    t.fill(Start::Number);
    for (unsigned char c : std::string_view(" \t\r\n")) t[c] = Start::Blank;
    for (unsigned char c : std::string_view("TtFf")) t[c] = Start::Logical;
    for (unsigned char c : std::string_view("\"'")) t[c] = Start::Quote;
    t[','] = Start::Null;
    t['/'] = Start::Slash;
    t['.'] = Start::Point;  // a logical when T or F follows, else a number
    t['('] = Start::Open;
    t[')'] = Start::Close;
    return t;
}();

// How a byte acts inside a number token.
enum class Byte : std::uint8_t { Bad, Digit, Sign, Point, Exponent, Word, Star, End };

constexpr std::array<Byte, 256> byte_table = [] {
    std::array<Byte, 256> t{};  // everything not listed breaks the token
    for (unsigned char c = '0'; c <= '9'; ++c) t[c] = Byte::Digit;
    for (unsigned char c : std::string_view("+-")) t[c] = Byte::Sign;
    for (unsigned char c : std::string_view("DEQdeq")) t[c] = Byte::Exponent;
    for (unsigned char c : std::string_view("INin")) t[c] = Byte::Word;
    for (unsigned char c : std::string_view("\t ),/")) t[c] = Byte::End;
    t['.'] = Byte::Point;
    t['*'] = Byte::Star;
    return t;
}();

// An exponent too large for any double already: more digits change nothing.
constexpr std::int64_t exponent_cap = 1'000'000'000;

}  // namespace

ValueScan::Progress ValueScan::feed(std::string_view piece) {
    const auto* b = reinterpret_cast<const unsigned char*>(piece.data());
    const std::size_t n = piece.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (phase_ == Phase::Seek) {
            i += blank_run(piece.data() + i, n - i);
            if (i == n) break;
            if (Progress p = plain_integer(b + i, n - i); p.step != Step::More) return {p.step, i + p.used};
        }
        Step s = take(b[i]);
        if (s != Step::More) return {s, i + 1};
    }
    return {Step::More, n};
}

// Most values are a plain integer ended within the piece by an LF (after any
// CRs) or a separator: decided at once, as the byte machine would decide it.
ValueScan::Progress ValueScan::plain_integer(const unsigned char* b, std::size_t n) {
    const bool negative = b[0] == '-';
    const std::size_t first = negative || b[0] == '+' ? 1 : 0;
    constexpr std::size_t most_digits = 10;  // m cannot overflow; longer texts go byte by byte
    std::uint64_t m = 0;
    std::size_t i = first;
    for (; i < n && i - first < most_digits && byte_table[b[i]] == Byte::Digit; ++i) m = m * 10 + (b[i] - '0');
    std::size_t end = i;
    while (end < n && b[end] == '\r') ++end;
    if (i == first || end == n) return {Step::More, 0};
    const bool lf = b[end] == '\n';
    if (!lf && (end > i || byte_table[b[end]] != Byte::End)) return {Step::More, 0};
    if (lf) record_ended_ = true;
    if (m > (negative ? 2147483648u : 2147483647u)) return {fail(conversion_error), end + 1};
    return {done(ReadOutcome::Value(negative ? static_cast<std::int32_t>(0 - m) : static_cast<std::int32_t>(m))), end + 1};
}

ValueScan::Step ValueScan::take(unsigned char c) {
    switch (phase_) {
        case Phase::Seek: return seek(c);
        case Phase::Number: return number(c);
        case Phase::AfterStar: return after_star(c);
        case Phase::Quoted: return quoted(c);
        case Phase::Decided: break;
    }
    return result_.ok ? Step::Done : Step::Failed;
}

ValueScan::Step ValueScan::done(ReadOutcome outcome) {
    phase_ = Phase::Decided;
    result_ = {true, outcome, {}, 0};
    return Step::Done;
}

ValueScan::Step ValueScan::fail(RunErrorNumber error) {
    phase_ = Phase::Decided;
    result_ = {false, {}, error, 0};
    return Step::Failed;
}

ValueScan::Step ValueScan::seek(unsigned char c) {
    switch (start_table[c]) {
        case Start::Blank: return Step::More;
        case Start::Null:
        case Start::Slash: return done(ReadOutcome::Unchanged());
        case Start::Logical: return fail(conversion_error);
        case Start::Quote:
            phase_ = Phase::Quoted;
            delimiter_ = static_cast<char>(c);
            delimiter_pending_ = false;
            text_length_ = pending_cr_ = 0;
            return Step::More;
        case Start::Open:
            // "(5,6)" reads as its first number; a second "(" first is an error.
            if (open_seen_) return fail(syntax_error);
            open_seen_ = true;
            return Step::More;
        case Start::Close: return fail(syntax_error);
        case Start::Point:
        case Start::Number: break;
    }
    return start_number(c);
}

ValueScan::Step ValueScan::start_number(unsigned char c) {
    phase_ = Phase::Number;
    pending_cr_ = length_ = 0;
    first_is_sign_ = byte_table[c] == Byte::Sign;
    first_is_point_ = c == '.';
    need_digit_ = true;
    sign_pending_ = point_ = exponent_ = false;
    integer_form_ = true;
    negative_ = c == '-';
    too_big_ = false;
    magnitude_ = 0;
    real_ = RealForm::Start;
    mantissa_digit_ = in_fraction_ = significant_ = sticky_ = exponent_negative_ = false;
    whole_digits_ = leading_fraction_zeros_ = exponent_value_ = 0;
    kept_ = 0;
    return number_byte(c);
}

ValueScan::LineEnd ValueScan::line_end(unsigned char c) {
    if (c == '\r') {
        ++pending_cr_;
        return LineEnd::Cr;
    }
    if (c != '\n') return LineEnd::None;
    record_ended_ = true;
    return LineEnd::Lf;
}

// A CR in a token breaks it, unless it is one of the CRs before the LF
// that ends the record: that is only known at the next byte that is not one.
ValueScan::Step ValueScan::number(unsigned char c) {
    switch (line_end(c)) {
        case LineEnd::Cr: return Step::More;
        case LineEnd::Lf: return end_token();
        case LineEnd::None: break;
    }
    if (pending_cr_ > 0) return fail(syntax_error);
    // ".T" and ".F" are logicals, not numbers.
    if (length_ == 1 && first_is_point_ && start_table[c] == Start::Logical) return fail(conversion_error);
    return number_byte(c);
}

ValueScan::Step ValueScan::number_byte(unsigned char c) {
    switch (byte_table[c]) {
        case Byte::Digit:
            need_digit_ = sign_pending_ = false;
            break;
        case Byte::Sign:
            if (sign_pending_) return fail(syntax_error);
            sign_pending_ = need_digit_ = true;
            break;
        case Byte::Point:
            if (point_) return fail(syntax_error);
            point_ = true;
            break;
        case Byte::Exponent:
            if (exponent_ || need_digit_) return fail(syntax_error);
            exponent_ = true;
            break;
        case Byte::Word:
            // INF and NaN spellings, allowed first or second after a sign: the
            // word runs to the next separator, and is never a number.
            if (length_ > 1 || (length_ == 1 && !first_is_sign_)) return fail(syntax_error);
            return fail(conversion_error);
        case Byte::Star:
            // "r*v": the count is checked by the integer rule and dropped.
            if (need_digit_) return fail(syntax_error);
            if (point_ || exponent_ || !integer_form_ || too_big_) return fail(conversion_error);
            phase_ = Phase::AfterStar;
            pending_cr_ = 0;
            return Step::More;
        case Byte::End: return end_token();
        case Byte::Bad: return fail(syntax_error);
    }
    follow_integer(c);
    follow_real(c);
    if (length_ < 2) ++length_;
    return Step::More;
}

ValueScan::Step ValueScan::end_token() {
    if (need_digit_) return fail(syntax_error);
    return convert();
}

void ValueScan::follow_integer(unsigned char c) {
    if (!integer_form_) return;
    if (byte_table[c] == Byte::Digit) {
        if (too_big_) return;
        const std::uint64_t limit = negative_ ? 2147483648u : 2147483647u;
        magnitude_ = magnitude_ * 10 + (c - '0');
        too_big_ = magnitude_ > limit;  // leading zeros never get here
        return;
    }
    integer_form_ = byte_table[c] == Byte::Sign && length_ == 0;
}

void ValueScan::keep_digit(unsigned char c) {
    mantissa_digit_ = true;
    if (!significant_) {
        if (c == '0') {
            if (in_fraction_) ++leading_fraction_zeros_;
            return;
        }
        significant_ = true;
    }
    if (!in_fraction_) ++whole_digits_;
    if (kept_ < kept_digits) {
        digits_[kept_++] = static_cast<char>(c);
    } else if (c != '0') {
        sticky_ = true;
    }
}

void ValueScan::follow_real(unsigned char c) {
    const Byte b = byte_table[c];
    auto exponent_digit = [&] {
        real_ = RealForm::ExponentDigits;
        if (exponent_value_ <= exponent_cap) exponent_value_ = exponent_value_ * 10 + (c - '0');
    };
    switch (real_) {
        case RealForm::Start:
            if (b == Byte::Sign) {
                real_ = RealForm::Sign;
                return;
            }
            [[fallthrough]];
        case RealForm::Sign:
        case RealForm::Mantissa:
            if (b == Byte::Digit) {
                real_ = RealForm::Mantissa;
                keep_digit(c);
            } else if (b == Byte::Point && !in_fraction_) {
                real_ = RealForm::Mantissa;
                in_fraction_ = true;
            } else if (real_ == RealForm::Mantissa && mantissa_digit_ && b == Byte::Exponent) {
                real_ = RealForm::Letter;
            } else if (real_ == RealForm::Mantissa && mantissa_digit_ && b == Byte::Sign) {
                real_ = RealForm::ExponentSign;
                exponent_negative_ = c == '-';
            } else {
                real_ = RealForm::Broken;
            }
            return;
        case RealForm::Letter:
            if (b == Byte::Sign) {
                real_ = RealForm::ExponentSign;
                exponent_negative_ = c == '-';
                return;
            }
            [[fallthrough]];
        case RealForm::ExponentSign:
        case RealForm::ExponentDigits:
            if (b == Byte::Digit) {
                exponent_digit();
            } else {
                real_ = RealForm::Broken;
            }
            return;
        case RealForm::Broken: return;
    }
}

// The token as a whole: integer-like when it has neither a point nor an
// exponent letter; otherwise a real number, cut toward zero to 32 bits.
ValueScan::Step ValueScan::convert() {
    if (!point_ && !exponent_) {
        if (!integer_form_ || too_big_) return fail(conversion_error);
        const auto n = negative_ ? static_cast<std::int32_t>(0 - magnitude_) : static_cast<std::int32_t>(magnitude_);
        return done(ReadOutcome::Value(n));
    }
    const bool formed = (real_ == RealForm::Mantissa && mantissa_digit_) || real_ == RealForm::Letter ||
                        real_ == RealForm::ExponentDigits;
    if (!formed) return fail(conversion_error);
    if (!significant_) return done(ReadOutcome::Value(0));
    const std::int64_t exponent = exponent_negative_ ? -exponent_value_ : exponent_value_;
    const std::int64_t scale = (whole_digits_ > 0 ? whole_digits_ : -leading_fraction_zeros_) + exponent;
    if (scale > 310) return fail(conversion_error);
    if (scale < -330) return done(ReadOutcome::Value(0));
    char text[kept_digits + 32];
    std::size_t n = 0;
    text[n++] = '0';
    text[n++] = '.';
    for (std::size_t k = 0; k < kept_; ++k) text[n++] = digits_[k];
    // A digit past the kept ones stands for every non-zero one dropped.
    if (sticky_) text[n++] = '1';
    text[n++] = 'e';
    n = static_cast<std::size_t>(std::to_chars(text + n, text + sizeof text, scale).ptr - text);
    double d = 0;
    if (std::from_chars(text, text + n, d).ec == std::errc::result_out_of_range) {
        if (scale > 0) return fail(conversion_error);
        d = 0;  // too small for a double
    }
    if (negative_) d = -d;
    const std::int32_t cut = d > -2147483649.0 && d < 2147483648.0 ? static_cast<std::int32_t>(d)
                                                                    : std::numeric_limits<std::int32_t>::min();
    return done(ReadOutcome::Value(cut));
}

// A blank, TAB or comma right after the "*", or the end of the record, is a
// null value; anything else is where the value is looked for again. A CR
// there is a blank, unless the record ends with it.
ValueScan::Step ValueScan::after_star(unsigned char c) {
    switch (line_end(c)) {
        case LineEnd::Cr: return Step::More;
        case LineEnd::Lf: return done(ReadOutcome::Unchanged());
        case LineEnd::None: break;
    }
    const bool right_after = pending_cr_ == 0;
    phase_ = Phase::Seek;
    if (right_after && (c == ' ' || c == '\t' || c == ',')) return done(ReadOutcome::Unchanged());
    return seek(c);
}

// A string is never a number; it is read only to find its end. It runs
// over records, whose ends add nothing to it.
ValueScan::Step ValueScan::quoted(unsigned char c) {
    if (delimiter_pending_) {
        delimiter_pending_ = false;
        // Two delimiters in a row stand for one; one alone ends the string.
        if (c == static_cast<unsigned char>(delimiter_)) return quoted_text(c);
        return fail(conversion_error);
    }
    if (c == '\r') {
        ++pending_cr_;
        return Step::More;
    }
    if (c == '\n') {
        pending_cr_ = 0;
        return Step::More;
    }
    for (; pending_cr_ > 0; --pending_cr_)
        if (quoted_text('\r') != Step::More) return Step::Failed;
    if (c == static_cast<unsigned char>(delimiter_)) {
        delimiter_pending_ = true;
        return Step::More;
    }
    return quoted_text(c);
}

ValueScan::Step ValueScan::quoted_text(unsigned char c) {
    if (text_length_ == token_limit) return fail(syntax_error);
    token_[text_length_++] = static_cast<char>(c);
    return Step::More;
}

}  // namespace wrap16::console
