// Properties of the value scan over many generated numbers, not a handful.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "scan_lines.h"

namespace wrap16::console {
namespace {

ScanResult scan_one(const std::string& line) {
    testing::Lines l{{line}};
    return testing::scan(l);
}

// Blanks before a value may be CRs too; after it, a CR inside the line
// would break the token, so only blanks and TABs end it.
std::string blanks(std::mt19937_64& rng, bool with_cr) {
    static const char kinds[] = {' ', '\t', '\r'};
    std::string s(rng() % 4, ' ');
    for (char& c : s) c = kinds[rng() % (with_cr ? 3 : 2)];
    return s;
}

TEST(ValueScanProperty, EveryIntegerReadsBackAsItself) {
    std::mt19937_64 rng(20261212);
    for (int i = 0; i < 200'000; ++i) {
        auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng()));
        if (i < 64) n = i % 2 ? INT32_MIN + i / 2 : INT32_MAX - i / 2;  // the edges too
        std::uint32_t magnitude = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
        std::string sign = n < 0 ? "-" : (rng() % 2 ? "+" : "");
        std::string text = blanks(rng, true) + sign + std::string(rng() % 30, '0') + std::to_string(magnitude);
        text += rng() % 2 ? blanks(rng, false) : std::string(rng() % 2 ? ",9" : " /");
        ScanResult r = scan_one(text);
        ASSERT_TRUE(r.ok) << text;
        ASSERT_EQ(r.outcome, ReadOutcome::Value(n)) << text;
    }
}

// The value a decimal text stands for, cut toward zero to 32 bits.
std::int32_t expected_cut(double d) {
    return d > -2147483649.0 && d < 2147483648.0 ? static_cast<std::int32_t>(d) : INT32_MIN;
}

double random_double(std::mt19937_64& rng) {
    switch (rng() % 3) {
        case 0: {  // any finite double
            double d;
            do {
                std::uint64_t bits = rng();
                std::memcpy(&d, &bits, sizeof d);
            } while (!std::isfinite(d));
            return d;
        }
        case 1:  // around the 32-bit range
            return std::ldexp(static_cast<double>(static_cast<std::int64_t>(rng())), -31);
        default:  // small values that cut to little integers
            return static_cast<double>(static_cast<std::int64_t>(rng() % 2'000'001) - 1'000'000) / 997.0;
    }
}

TEST(ValueScanProperty, EveryDecimalNumberReadsBackCutTowardZero) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200'000; ++i) {
        double d = random_double(rng);
        char text[512];
        int digits = 1 + static_cast<int>(rng() % 17);
        // Forms with a point or an exponent: %e always, %#g keeps the point,
        // %f only where it stays short.
        switch (rng() % 3) {
            case 0: std::snprintf(text, sizeof text, "%.*e", digits, d); break;
            case 1: std::snprintf(text, sizeof text, "%#.*g", digits, d); break;
            default:
                if (std::fabs(d) < 1e15) {
                    std::snprintf(text, sizeof text, "%.*f", digits, d);
                } else {
                    std::snprintf(text, sizeof text, "%.*E", digits, d);
                }
        }
        double value = std::strtod(text, nullptr);  // what the text says, rounded as printed
        ScanResult r = scan_one(text);
        ASSERT_TRUE(r.ok) << text;
        ASSERT_EQ(r.outcome, ReadOutcome::Value(expected_cut(value))) << text;
    }
}

TEST(ValueScanProperty, TheOtherExponentLettersAndSignedExponentsAgree) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 50'000; ++i) {
        std::int64_t mantissa = static_cast<std::int64_t>(rng() % 2'000'000) - 1'000'000;
        int exponent = static_cast<int>(rng() % 21) - 10;
        char e[64];
        std::snprintf(e, sizeof e, "%" PRId64 ".5e%d", mantissa, exponent);
        std::int32_t expected = scan_one(e).outcome.value;
        const char* letters[] = {"E", "d", "D", "q", "Q", ""};  // "" : a sign starts the exponent
        for (const char* letter : letters) {
            if (!*letter && exponent >= 0) continue;  // 1.5+3 needs its sign; 1.53 would be another number
            char t[64];
            std::snprintf(t, sizeof t, "%" PRId64 ".5%s%+d", mantissa, letter, exponent);
            ScanResult r = scan_one(t);
            ASSERT_TRUE(r.ok) << t;
            ASSERT_EQ(r.outcome.value, expected) << t << " against " << e;
        }
    }
}

}  // namespace
}  // namespace wrap16::console
