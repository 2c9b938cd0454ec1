#pragma once

namespace VeskTesting {

// Numbers as a game's or a client's JSON text writes them, and the one text each travels in on a
// form and is signed in: the shortest plain decimal that reads back as the same number, a whole
// number without fractional part. Top level and nested alike.
struct NumberText {
  const char* literal;
  const char* sent;
};

inline constexpr NumberText kNumberTexts[] = {
    {"6", "6"},
    {"6.0", "6"},
    {"0.5", "0.5"},
    {"0.99", "0.99"},
    {"-2.5", "-2.5"},
    {"1e-7", "0.0000001"},
    {"0.0000001", "0.0000001"},
    {"1e21", "1000000000000000000000"},
    {"-0", "0"},
    {"-0.0", "-0"},
    {"9007199254740993", "9007199254740993"},
    {"18446744073709551615", "18446744073709551615"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"18446744073709551616", "18446744073709551616"},  // beyond 64 bits: a double
};

}  // namespace VeskTesting
