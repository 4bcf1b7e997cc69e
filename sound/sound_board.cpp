// The sound board interface's destructor and the real-time clock's epoch.

#include "sound/sound_board.h"

#include <ctime>

namespace vesk {

SoundBoard::~SoundBoard() = default;

uint32_t rtc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // Seconds of the local calendar date and time, counted from 1964-01-01:
  // 2192 days before 1970 (1964 and 1968 are leap years).
  const int64_t days_1964_to_1970 = 2192;
  const int64_t local_seconds = int64_t(timegm(&local));
  return uint32_t(local_seconds + days_1964_to_1970 * 86400);
}

}  // namespace vesk
