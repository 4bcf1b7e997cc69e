#include "common/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
      {nullptr, true, true},  {nullptr, false, false},
  };
  for (const auto& c : cases) {
    if (c.value)
      setenv("VESK_TEST_FLAG", c.value, 1);
    else
      unsetenv("VESK_TEST_FLAG");
    EXPECT_EQ(env_flag("VESK_TEST_FLAG", c.fallback), c.expected)
        << "value '" << (c.value ? c.value : "(unset)") << "' default " << c.fallback;
  }
  unsetenv("VESK_TEST_FLAG");
}

}  // namespace
}  // namespace vesk
