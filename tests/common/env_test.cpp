#include "common/env.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vesk {
namespace {

struct EnvCase {
  const char* value;  // nullptr: unset
  bool fallback;
  bool expected;
};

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
    const char* name = names[row++ % 2];
    if (c.value)
      setenv(name, c.value, 1);
    else
      unsetenv(name);
    const bool known = c.value == nullptr || std::string(c.value) == "1" || std::string(c.value) == "0" ||
                       strcasecmp(c.value, "true") == 0 || strcasecmp(c.value, "false") == 0;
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
    unsetenv(name);
  }
}

TEST(EnvFlag, AnUnknownValueIsToldOnce) {
  setenv("VESK_TEST_FLAG_ONCE", "maybe", 1);
  test::StderrCapture err;
  EXPECT_TRUE(env_flag("VESK_TEST_FLAG_ONCE", true));
  EXPECT_TRUE(env_flag("VESK_TEST_FLAG_ONCE", true));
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

}  // namespace
}  // namespace vesk
