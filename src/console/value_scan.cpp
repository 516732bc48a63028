#include "console/value_scan.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace wrap16::console {

namespace {

constexpr RunErrorNumber syntax_error = 59;
constexpr RunErrorNumber conversion_error = 64;

// ---- byte tables -----------------------------------------------------------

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

bool is_logical_letter(unsigned char c) { return start_table[c] == Start::Logical; }
bool is_digit(unsigned char c) { return byte_table[c] == Byte::Digit; }
bool is_sign(unsigned char c) { return byte_table[c] == Byte::Sign; }
bool ends_word(unsigned char c) { return byte_table[c] == Byte::End; }

// ---- conversions -------------------------------------------------------------

// Optional sign, then decimal digits only, within the 32-bit range.
bool integer_value(std::string_view t, std::int32_t& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && is_sign(static_cast<unsigned char>(t[i]))) negative = t[i++] == '-';
    if (i == t.size()) return false;
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    for (; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (!is_digit(c)) return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) return false;  // leading zeros never get here
    }
    out = negative ? static_cast<std::int32_t>(0 - magnitude) : static_cast<std::int32_t>(magnitude);
    return true;
}

std::size_t count_digits(std::string_view t, std::size_t i) {
    std::size_t n = 0;
    while (i + n < t.size() && is_digit(static_cast<unsigned char>(t[i + n]))) ++n;
    return n;
}

// A number with a point or an exponent, taken apart.
struct RealText {
    bool negative = false;
    std::string_view whole, fraction;  // digits before and after the point
    bool exponent_negative = false;
    std::string_view exponent;  // digits
};

// sign? mantissa (digits with at most one point, at least one digit),
// then an exponent letter with an optional signed exponent, or a sign and
// exponent digits directly.
bool parse_real(std::string_view t, RealText& r) {
    std::size_t i = 0;
    if (i < t.size() && is_sign(static_cast<unsigned char>(t[i]))) r.negative = t[i++] == '-';
    std::size_t n = count_digits(t, i);
    r.whole = t.substr(i, n);
    i += n;
    if (i < t.size() && t[i] == '.') {
        n = count_digits(t, ++i);
        r.fraction = t.substr(i, n);
        i += n;
    }
    if (r.whole.empty() && r.fraction.empty()) return false;
    if (i == t.size()) return true;
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (byte_table[c] == Byte::Exponent) {
        if (++i == t.size()) return true;
        c = static_cast<unsigned char>(t[i]);
    }
    if (is_sign(c)) r.exponent_negative = t[i++] == '-';
    n = count_digits(t, i);
    r.exponent = t.substr(i, n);
    return n > 0 && i + n == t.size();
}

enum class Real : std::uint8_t { Ok, Overflow };

// The value as a double, cut toward zero to 32 bits. Only the first
// significant digits matter to a double, so a long text costs no more than
// a scan.
Real real_value(const RealText& r, std::int32_t& out) {
    constexpr std::size_t kept_digits = 800;
    // Significant digits are whole then fraction; skip leading zeros.
    std::size_t lead = 0;
    std::size_t total = r.whole.size() + r.fraction.size();
    auto digit = [&](std::size_t k) { return k < r.whole.size() ? r.whole[k] : r.fraction[k - r.whole.size()]; };
    while (lead < total && digit(lead) == '0') ++lead;
    out = 0;
    if (lead == total) return Real::Ok;

    std::int64_t exponent = 0;
    for (char c : r.exponent) {
        exponent = exponent * 10 + (c - '0');
        if (exponent > 1'000'000'000) break;  // far beyond any double already
    }
    if (r.exponent_negative) exponent = -exponent;
    // value = 0.d1d2d3... * 10^scale
    std::int64_t scale = static_cast<std::int64_t>(r.whole.size()) - static_cast<std::int64_t>(lead) + exponent;
    if (scale > 310) return Real::Overflow;
    if (scale < -330) return Real::Ok;

    char text[kept_digits + 32];
    std::size_t n = 0;
    text[n++] = '0';
    text[n++] = '.';
    for (std::size_t k = lead; k < total && n < kept_digits + 2; ++k) text[n++] = digit(k);
    text[n++] = 'e';
    n = static_cast<std::size_t>(std::to_chars(text + n, text + sizeof text, scale).ptr - text);
    double d = 0;
    auto [end, ec] = std::from_chars(text, text + n, d);
    if (ec == std::errc::result_out_of_range) {
        if (scale > 0) return Real::Overflow;
        d = 0;  // too small for a double
    }
    (void)end;
    if (r.negative) d = -d;
    out = d > -2147483649.0 && d < 2147483648.0 ? static_cast<std::int32_t>(d)
                                                 : std::numeric_limits<std::int32_t>::min();
    return Real::Ok;
}

// ---- the scan ----------------------------------------------------------------

ScanResult value(std::int32_t n) { return {true, ReadOutcome::Value(n), 0, 0}; }
ScanResult unchanged() { return {true, ReadOutcome::Unchanged(), 0, 0}; }
ScanResult failure(RunErrorNumber e, std::uint32_t code = 0) { return {false, {}, e, code}; }

class Scanner {
public:
    Scanner(std::string_view line, LineSource more, char* token_area)
        : line_(line), more_(more), token_(token_area) {}

    // Skips blanks, across line ends, to the first byte of the value.
    ScanResult find_value() {
        for (;;) {
            while (pos_ < line_.size() && start_table[at(pos_)] == Start::Blank) ++pos_;
            if (pos_ < line_.size()) return classify();
            LineResult next = more_.next(more_.context);
            if (!next.ok) return failure(next.error, next.os_code);
            line_ = next.line;
            pos_ = 0;
        }
    }

private:
    unsigned char at(std::size_t i) const { return static_cast<unsigned char>(line_[i]); }

    ScanResult classify() {
        switch (start_table[at(pos_)]) {
            case Start::Null:
            case Start::Slash:
                return unchanged();
            case Start::Logical:
                return failure(conversion_error);
            case Start::Point:
                if (pos_ + 1 < line_.size() && is_logical_letter(at(pos_ + 1))) return failure(conversion_error);
                return number();
            case Start::Quote:
                return quoted_string();
            case Start::Open:
                // "(5,6)" reads as its first number; a second "(" first is an error.
                if (open_seen_) return failure(syntax_error);
                open_seen_ = true;
                ++pos_;
                return find_value();
            case Start::Close:
                return failure(syntax_error);
            case Start::Blank:
            case Start::Number:
                break;
        }
        return number();
    }

    ScanResult number() {
        const std::size_t start = pos_;
        bool need_digit = true, sign_pending = false, point = false, exponent = false, star = false;
        for (bool more = true; more && pos_ < line_.size();) {
            switch (byte_table[at(pos_)]) {
                case Byte::Digit:
                    need_digit = sign_pending = false;
                    break;
                case Byte::Sign:
                    if (sign_pending) return failure(syntax_error);
                    sign_pending = need_digit = true;
                    break;
                case Byte::Point:
                    if (point) return failure(syntax_error);
                    point = true;
                    break;
                case Byte::Exponent:
                    if (exponent || need_digit) return failure(syntax_error);
                    exponent = true;
                    break;
                case Byte::Word:
                    // INF and NaN spellings: the word runs to the next separator.
                    if (pos_ - start > 1 || (pos_ - start == 1 && !is_sign(at(start)))) return failure(syntax_error);
                    while (pos_ < line_.size() && !ends_word(at(pos_))) ++pos_;
                    need_digit = false;
                    more = false;
                    continue;
                case Byte::Star:
                    star = true;
                    more = false;
                    break;
                case Byte::End:
                    more = false;
                    continue;
                case Byte::Bad:
                    return failure(syntax_error);
            }
            ++pos_;
        }
        if (need_digit) return failure(syntax_error);
        std::string_view token = line_.substr(start, pos_ - start);
        if (star) return repeat(token.substr(0, token.size() - 1));
        return convert(token, !point && !exponent);
    }

    static ScanResult convert(std::string_view token, bool integer_like) {
        std::int32_t n = 0;
        if (integer_like) return integer_value(token, n) ? value(n) : failure(conversion_error);
        RealText r;
        if (!parse_real(token, r) || real_value(r, n) == Real::Overflow) return failure(conversion_error);
        return value(n);
    }

    // "r*v": the count is checked and dropped; v is read as a value of its own.
    ScanResult repeat(std::string_view count) {
        std::int32_t n = 0;
        if (!integer_value(count, n)) return failure(conversion_error);
        if (pos_ == line_.size()) return unchanged();
        unsigned char c = at(pos_);
        if (c == ' ' || c == '\t' || c == ',') return unchanged();
        return find_value();
    }

    // A string is never a number; it is read whole only to find its end.
    ScanResult quoted_string() {
        const char delimiter = line_[pos_++];
        std::size_t length = 0;
        for (;;) {
            if (pos_ == line_.size()) {
                LineResult next = more_.next(more_.context);
                if (!next.ok) return failure(syntax_error);
                line_ = next.line;
                pos_ = 0;
                continue;
            }
            char c = line_[pos_++];
            if (c == delimiter) {
                if (pos_ == line_.size() || line_[pos_] != delimiter) return failure(conversion_error);
                ++pos_;  // a doubled delimiter stands for one
            }
            if (length == token_limit) return failure(syntax_error);
            token_[length++] = c;
        }
    }

    std::string_view line_;
    std::size_t pos_ = 0;
    LineSource more_;
    char* token_;
    bool open_seen_ = false;
};

}  // namespace

ScanResult scan_list_integer(std::string_view first_line, LineSource more, char* token_area) {
    return Scanner(first_line, more, token_area).find_value();
}

}  // namespace wrap16::console
