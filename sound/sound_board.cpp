// The sound board interface's destructor and the real-time clock's epoch.

#include "sound/sound_board.h"

#include <ctime>

namespace vesk {

SoundBoard::~SoundBoard() = default;

uint32_t rtc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return rtc_seconds(local);
}

uint32_t rtc_seconds(const std::tm& local) {
  // Days since 1 January 1964 by the chip's leap-year count (every fourth
  // year from 1964).
  const int64_t y = local.tm_year;
  int64_t days = local.tm_yday;
  if (y > 64) days += (y - 64) * 365 + (y - 61) / 4;
  return uint32_t(days * 86'400 + local.tm_hour * 3'600 + local.tm_min * 60 + local.tm_sec);
}

}  // namespace vesk
