/*
 * Tests env_flag, env_number and env_hex by setting a variable, calling the reader with a fallback
 * or range, and capturing standard error to compare the exact ERROR line. A text a reader cannot
 * accept gives the fallback (or nothing, for env_number) plus one error line. Error lines pass
 * through a process-wide limiter keyed by the switch's name, so repeated texts under one name are
 * told once and each name tells at most 8. The tables spread rows over names to stay inside that
 * limit, and each test unsets its variables so later rows and tests start clean.
 */
#include "common/env.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vesk {
namespace {

// One row of the flag table: the variable's text, the fallback, and what env_flag must return.
struct EnvCase {
  const char* value;  // nullptr: unset
  bool fallback;
  bool expected;
};

// Only exact "1", "0" and true/false in any case are accepted; spaces, "01", "10", "yes", "off"
// and the empty text all give the fallback.
TEST(EnvFlag, Table) {
  const EnvCase cases[] = {
      {"TRUE", false, true},  {"true", false, true},   {"True", false, true},  {"1", false, true},
      {"false", true, false}, {"FALSE", true, false},  {"0", true, false},     {" 1", false, false},
      {" 1", true, true},     {"1 ", false, false},    {"01", false, false},   {"01", true, true},
      {"", true, true},       {"", false, false},      {"yes", false, false},  {"10", true, true},
      {nullptr, true, true},  {nullptr, false, false}, {"off", true, true},    {"no", true, true},
  };
  // The limiter keeps at most 8 texts per key, and the key is the switch's
  // name: each name here meets fewer unknown values than that.
  const char* const names[] = {"VESK_TEST_FLAG", "VESK_TEST_FLAG_TOO"};
  size_t row = 0;
  for (const auto& c : cases) {
    // Rows alternate between the two names: of the 11 unknown rows, 5 land on the even name and 6
    // on the odd, both under the limit of 8.
    const char* name = names[row++ % 2];
    if (c.value)
      setenv(name, c.value, 1);
    else
      unsetenv(name);
    // The values env_flag takes without a word: unset, exactly "1" or "0", or true or false in any
    // case.
    const bool known = c.value == nullptr || std::string(c.value) == "1" || std::string(c.value) == "0" ||
                       strcasecmp(c.value, "true") == 0 || strcasecmp(c.value, "false") == 0;
    // A fresh capture per row, so take() holds only this call's output.
    test::StderrCapture err;
    EXPECT_EQ(env_flag(name, c.fallback), c.expected)
        << "value '" << (c.value ? c.value : "(unset)") << "' default " << c.fallback;
    const std::string told = err.take();
    if (known) {
      EXPECT_EQ(told, "") << c.value;
    } else {
      EXPECT_EQ(told, "ERROR: " + std::string(name) + "=" + c.value + ": not true, false, 1 or 0; taken as " +
                          (c.fallback ? "true" : "false") + "\n");
    }
    // Unset after every row, so a later row meant to be unset on this name really is.
    unsetenv(name);
  }
}

TEST(EnvFlag, AnUnknownValueIsToldOnce) {
  setenv("VESK_TEST_FLAG_ONCE", "maybe", 1);
  test::StderrCapture err;
  EXPECT_TRUE(env_flag("VESK_TEST_FLAG_ONCE", true));
  // Same name, value and fallback as the line before: the text is already told, so nothing is
  // written.
  EXPECT_TRUE(env_flag("VESK_TEST_FLAG_ONCE", true));
  // The fallback is part of the text ("taken as false"), so it is a new text and told once more.
  EXPECT_FALSE(env_flag("VESK_TEST_FLAG_ONCE", false));
  EXPECT_EQ(err.take(),
            "ERROR: VESK_TEST_FLAG_ONCE=maybe: not true, false, 1 or 0; taken as true\n"
            "ERROR: VESK_TEST_FLAG_ONCE=maybe: not true, false, 1 or 0; taken as false\n");
  unsetenv("VESK_TEST_FLAG_ONCE");
}

TEST(EnvNumber, RangeCheckedWithAnErrorLineForABadValue) {
  struct Case {
    const char* value;  // nullptr: unset
    int64_t low, high;
    std::optional<int64_t> expected;
    bool told;
  };
  // Rows cover the edges: both ends of the range pass, one past either end fails, and signs,
  // blanks, trailing letters and overflow are refused and told.
  const Case cases[] = {
      {nullptr, 1, 65535, std::nullopt, false},
      {"13404", 1, 65535, 13404, false},
      {"1", 1, 65535, 1, false},
      {"65535", 1, 65535, 65535, false},
      {"+7", 1, 8, 7, false},
      {"-3", -5, 5, -3, false},
      // A port of 70000 must not wrap into 4464.
      {"70000", 1, 65535, std::nullopt, true},
      {"0", 1, 65535, std::nullopt, true},
      {"-1", 0, 2, std::nullopt, true},
      {"", 0, 2, std::nullopt, true},
      {"ring", 0, 2, std::nullopt, true},
      {"2x", 0, 2, std::nullopt, true},
      {" 2", 0, 2, std::nullopt, true},
      {"-", 0, 2, std::nullopt, true},
      {"99999999999999999999999999", 0, 2, std::nullopt, true},
      {"9223372036854775807", INT64_MIN, INT64_MAX, INT64_MAX, false},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN, false},
      {"18446744073709551616", INT64_MIN, INT64_MAX, std::nullopt, true},
  };
  for (const Case& c : cases) {
    if (c.value)
      setenv("VESK_TEST_NUMBER", c.value, 1);
    else
      unsetenv("VESK_TEST_NUMBER");
    test::StderrCapture err;
    // Unset and refused both give nullopt, so the told flag is what tells them apart.
    EXPECT_EQ(env_number("VESK_TEST_NUMBER", c.low, c.high), c.expected) << (c.value ? c.value : "(unset)");
    const std::string told = err.take();
    if (c.told) {
      EXPECT_EQ(told, "ERROR: VESK_TEST_NUMBER=" + std::string(c.value) + ": not a whole number from " +
                          std::to_string(c.low) + " to " + std::to_string(c.high) + "\n");
    } else {
      EXPECT_EQ(told, "") << c.value;
    }
  }
  unsetenv("VESK_TEST_NUMBER");
}

TEST(EnvHex, DigitsInEitherCaseWithOrWithout0xUpToTheRange) {
  struct Case {
    const char* value;  // nullptr: unset
    uint64_t high, fallback;
    uint64_t expected;
    bool told;
  };
  // env_hex returns the fallback both when unset and when the text is refused; only the refused
  // rows are told.
  const Case cases[] = {
      {nullptr, 0xFFFF, 7, 7, false},
      {"1A2B", 0xFFFF, 0, 0x1A2B, false},
      {"1a2b", 0xFFFF, 0, 0x1A2B, false},
      {"0x1a2b", 0xFFFF, 0, 0x1A2B, false},
      {"0X1A2B", 0xFFFF, 0, 0x1A2B, false},
      {"FFFF", 0xFFFF, 0, 0xFFFF, false},
      {"0000000000000000000000FFFF", 0xFFFF, 0, 0xFFFF, false},  // leading zeros never overflow
      {"0", 0xFFFF, 5, 0, false},
      {"F", 0xF, 0, 0xF, false},
      {"FFFFFFFFFFFFFFFF", UINT64_MAX, 0, UINT64_MAX, false},
      // Past the range: never wrapped into it.
      {"10000", 0xFFFF, 0, 0, true},
      {"12345", 0xFFFF, 0, 0, true},
      {"10", 0xF, 3, 3, true},
      {"10000000000000000", UINT64_MAX, 0, 0, true},
      {"zzzz", 0xFFFF, 0, 0, true},
      {"1A2Bg", 0xFFFF, 0, 0, true},
      {"", 0xFFFF, 0, 0, true},
      {"0x", 0xFFFF, 0, 0, true},
      {" 1A", 0xFFFF, 0, 0, true},
      {"-1", 0xFFFF, 0, 0, true},
      {"+1", 0xFFFF, 0, 0, true},
      {"0x0x1", 0xFFFF, 0, 0, true},
  };
  // Each row its own switch: an unknown value is told once per switch and
  // value, and at most 8 values of one switch (the switch's name, by its
  // address, is the limiter's key: the names live through the loop).
  std::vector<std::string> names;
  // With 22 rows the names run VESK_TEST_HEX_0 to VESK_TEST_HEX_21.
  for (size_t row = 0; row < std::size(cases); ++row) names.push_back("VESK_TEST_HEX_" + std::to_string(row));
  size_t row = 0;
  for (const Case& c : cases) {
    const std::string& name = names[row++];
    // An unset row never sets its name, which has not been used before, so the reader sees it
    // missing.
    if (c.value) setenv(name.c_str(), c.value, 1);
    test::StderrCapture err;
    EXPECT_EQ(env_hex(name.c_str(), c.high, c.fallback), c.expected) << (c.value ? c.value : "(unset)");
    char expected[256];
    // %llX formats the range and fallback the way the reader does, e.g. high 0xFFFF prints as FFFF
    // and fallback 3 as 3; for rows not told the line is built but not compared.
    std::snprintf(expected, sizeof expected,
                  "ERROR: %s=%s: not a hexadecimal number from 0 to %llX; taken as %llX\n", name.c_str(),
                  c.value ? c.value : "", (unsigned long long)c.high, (unsigned long long)c.fallback);
    EXPECT_EQ(err.take(), c.told ? std::string(expected) : "") << (c.value ? c.value : "(unset)");
    unsetenv(name.c_str());
  }
  // Told once for the same switch and value.
  setenv("VESK_TEST_HEX_ONCE", "zzzz", 1);
  test::StderrCapture err;
  EXPECT_EQ(env_hex("VESK_TEST_HEX_ONCE", 0xFFFF, 0), 0u);
  // Second call with the same switch and value: the result is the same, but no second line
  // appears.
  EXPECT_EQ(env_hex("VESK_TEST_HEX_ONCE", 0xFFFF, 0), 0u);
  EXPECT_EQ(err.take(),
            "ERROR: VESK_TEST_HEX_ONCE=zzzz: not a hexadecimal number from 0 to FFFF; taken as 0\n");
  unsetenv("VESK_TEST_HEX_ONCE");
}

}  // namespace
}  // namespace vesk
