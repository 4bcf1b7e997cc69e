// The board's saves folder as far as the frame loop, the reset and the
// runner need it: the kept memories and their paths, loading and writing
// them back, and the sound boards' clocks. The cabinet's seat in linked
// games and whole-board save states are not part of the program yet.

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/files.h"
#include "common/log.h"
#include "hikaru/hikaru.h"

namespace vesk {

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

std::vector<std::pair<const char*, std::span<uint8_t>>> Hikaru::saved_memories() {
  return {
      {"main_eeprom", eeprom.image()}, {"nvram", backup_ram.span()}, {"mie_eeprom", mie->eeprom().image()}};
}

std::string Hikaru::save_path(const char* name) const {
  const std::string n = name;
  const char* variable = n == "mie_eeprom" ? "VESK_MIE_EEPROM" : n == "clock" ? "VESK_CLOCK_FILE" : nullptr;
  if (variable) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  if (!saves_folder.empty()) return saves_folder + "/" + n;
  return {};
}

void Hikaru::load_saves(const std::string& folder) {
  saves_folder = folder;
  if (folder.empty()) {
    std::printf("saves: none\n");
  } else {
    std::printf("saves: '%s'\n", folder.c_str());
  }
  bool mie_loaded = false;
  for (auto& [name, memory] : saved_memories()) {
    const std::string path = save_path(name);
    if (path.empty()) continue;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    std::vector<uint8_t> bytes(memory.size() + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != memory.size()) {
      std::fprintf(stderr, "ERROR: '%s' is not %zu bytes long: not loaded\n", path.c_str(), memory.size());
      continue;
    }
    std::copy_n(bytes.begin(), memory.size(), memory.begin());
    std::printf("%s: '%s' loaded\n", name, path.c_str());
    if (std::string_view(name) == "mie_eeprom") mie_loaded = true;
  }
  if (!mie_loaded && game_->mie_eeprom.size() == Eeprom93c46::kImageBytes) {
    std::copy(game_->mie_eeprom.begin(), game_->mie_eeprom.end(), mie->eeprom().image().begin());
    std::printf("mie_eeprom: the settings of a new cabinet\n");
  }
}

void Hikaru::write_saves() {
  sound[0]->settle_idle_loop();
  sound[1]->settle_idle_loop();
  write_dumps();
  for (auto& [name, memory] : saved_memories()) {
    const std::string path = save_path(name);
    if (!path.empty()) replace_file(path, memory);
  }
}

void Hikaru::set_aica_clock(unsigned n) {
  const std::string path = save_path("clock");
  sound[n]->settle_idle_loop();
  sound[n]->reset_aica(true);
  if (n != 0 || path.empty()) return;
  std::FILE* f = std::fopen(path.c_str(), "r");
  long seconds = 0;
  const bool read = f && std::fscanf(f, "%ld", &seconds) == 1;
  if (f) std::fclose(f);
  if (!read) {
    std::printf("AICA: clock file '%s' not found: the time of the host\n", path.c_str());
    return;
  }
  sound[0]->set_clock(rtc_now() + uint32_t(int32_t(seconds)), 0);
  std::printf("AICA: clock file '%s': %d s ahead of the host\n", path.c_str(), int(seconds));
}

bool Hikaru::store_seat() {
  // Writing the cabinet's seat into the game's settings comes with the
  // cabinet link; until then no seat is ever stored.
  return false;
}

bool Hikaru::save_state(const std::string& path) {
  std::fprintf(stderr, "ERROR: save states of the Hikaru board are not made yet: '%s' not written\n",
               path.c_str());
  return false;
}

bool Hikaru::load_state(const std::string& path) {
  std::fprintf(stderr, "ERROR: save states of the Hikaru board are not read yet: '%s' not loaded\n",
               path.c_str());
  return false;
}

}  // namespace vesk
