// The board's saves folder: the three memories that survive a power cycle
// (the main board's serial EEPROM, the backup RAM, the MIE's serial EEPROM),
// read when a game is loaded or reset and written back when it is unloaded or
// reset; the clock file of sound board 0's real-time clock; and the cabinet's
// seat in a linked game's settings.

#include "hikaru/saves.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>

#include "common/files.h"
#include "common/log.h"
#include "hikaru/hikaru.h"
#include "io/card_reader.h"

namespace vesk {

// ---- Settings blocks ----

uint16_t settings_check(std::span<const uint8_t> bytes) {
  uint32_t r = 0x01A18104;
  auto shift8 = [&r] {
    for (int k = 0; k < 8; ++k) {
      const bool out = r & 0x80000000u;
      r <<= 1;
      if (out) r ^= 0x10210000;
    }
  };
  for (const uint8_t byte : bytes) {
    r |= byte;
    shift8();
  }
  shift8();
  return uint16_t(r >> 16);
}

namespace {

uint16_t stored_check(std::span<const uint8_t> copy) {
  return uint16_t(copy[kSettingsDataBytes] | (copy[kSettingsDataBytes + 1] << 8));
}

}  // namespace

bool settings_copies_valid(std::span<const uint8_t> span) {
  if (span.size() < 2 * kSettingsCopyBytes) return false;
  for (uint32_t c = 0; c < 2; ++c) {
    const auto copy = span.subspan(c * kSettingsCopyBytes, kSettingsCopyBytes);
    if (settings_check(copy.first(kSettingsDataBytes)) != stored_check(copy)) return false;
  }
  return true;
}

bool write_seat_setting(std::span<uint8_t> span, uint32_t position, uint32_t shift, uint32_t bits,
                        uint32_t value) {
  // Compared one by one so that no sum can wrap.
  if (position >= kSettingsDataBytes || bits == 0 || bits > 8 || shift > 8 - bits) return false;
  if (span.size() < 2 * kSettingsCopyBytes) return false;
  const uint8_t mask = uint8_t(((1u << bits) - 1) << shift);
  for (uint32_t c = 0; c < 2; ++c) {
    const auto copy = span.subspan(c * kSettingsCopyBytes, kSettingsCopyBytes);
    copy[position] = uint8_t((copy[position] & ~mask) | ((value << shift) & mask));
    const uint16_t check = settings_check(copy.first(kSettingsDataBytes));
    copy[kSettingsDataBytes] = uint8_t(check);
    copy[kSettingsDataBytes + 1] = uint8_t(check >> 8);
  }
  return true;
}

std::optional<int32_t> parse_clock_seconds(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t first_digit = i;
  // Counted in 64 bits and stopped as soon as it leaves the 32-bit range, so
  // a file of a thousand digits neither overflows nor is accepted.
  int64_t magnitude = 0;
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) return std::nullopt;
  }
  if (i == first_digit) return std::nullopt;
  return int32_t(negative ? -magnitude : magnitude);
}

// ---- The saved memories ----

std::vector<std::pair<const char*, std::span<uint8_t>>> Hikaru::saved_memories() {
  return {
      {"main_eeprom", eeprom.image()}, {"nvram", backup_ram.span()}, {"mie_eeprom", mie->eeprom().image()}};
}

std::string Hikaru::save_path(const char* name) const {
  const std::string_view n = name;
  const char* variable = n == "mie_eeprom" ? "VESK_MIE_EEPROM"
                         : n == "clock"    ? "VESK_CLOCK_FILE"
                         : n == "card"     ? "VESK_CARD_FILE"
                                           : nullptr;
  if (variable) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  if (!saves_folder.empty()) return saves_folder + "/" + std::string(n);
  return {};
}

// A save refused at load is still the player's data, perhaps readable by
// another build or by hand: it is moved aside before the fresh image is
// written at exit, and kept in place (never written over) when it cannot be.
void Hikaru::keep_refused_save(const std::string& path) {
  if (const std::optional<std::string> kept = move_aside(path, "bad")) {
    log_error("'%s' moved aside to '%s': a new one is written when the game ends\n",
                 path.c_str(), kept->c_str());
    return;
  }
  log_error("'%s' cannot be moved aside: it is kept and not written\n", path.c_str());
  refused_saves.push_back(path);
}

void Hikaru::load_saves(const std::string& folder) {
  saves_folder = folder;
  refused_saves.clear();
  if (folder.empty()) {
    log_info("saves: none\n");
  } else {
    log_info("saves: '%s'\n", folder.c_str());
  }
  bool mie_loaded = false;
  for (auto& [name, memory] : saved_memories()) {
    const std::string path = save_path(name);
    if (path.empty()) continue;
    ReadFault fault = ReadFault::none;
    const auto bytes = read_whole_file_exact(path, memory.size(), &fault);
    if (fault == ReadFault::missing) continue;
    if (!bytes) {
      if (fault == ReadFault::other_size) {
        log_error("'%s' is not %zu bytes long: not loaded\n", path.c_str(), memory.size());
      } else {
        log_error("'%s' cannot be read%s: not loaded\n", path.c_str(),
                     fault == ReadFault::not_regular ? " (it is no regular file)" : "");
      }
      keep_refused_save(path);
      continue;
    }
    std::copy(bytes->begin(), bytes->end(), memory.begin());
    log_info("%s: '%s' loaded\n", name, path.c_str());
    if (std::string_view(name) == "mie_eeprom") mie_loaded = true;
  }
  if (!mie_loaded && game_->mie_eeprom.size() == Eeprom93c46::kImageBytes) {
    std::copy(game_->mie_eeprom.begin(), game_->mie_eeprom.end(), mie->eeprom().image().begin());
    log_info("mie_eeprom: the settings of a new cabinet\n");
  }
  load_card_file();
  place_seat();
}

void Hikaru::load_card_file() {
  CardReader* reader = mie ? mie->card_reader() : nullptr;
  if (!reader) return;
  // VESK_CARD_FILE was read when the reader was built; the saves folder's
  // "card" serves a player who names none.
  const std::string path = save_path("card");
  if (path.empty()) {
    log_info("card file: none: a card the game issues is kept until the game ends\n");
    return;
  }
  if (path == reader->card_file) return;
  reader->use_card_file(path);
  log_info("card file: '%s'%s\n", path.c_str(), reader->card_file_note());
}

uint32_t Hikaru::seat_cabinet() const {
  if (link_settings.mode == 1) return 1;
  // A cabinet below 1 (an environment variable may give one) has no seat.
  return link_settings.cabinet > 0 ? uint32_t(link_settings.cabinet) : 0;
}

void Hikaru::place_seat() {
  const Game::LinkSeat& seat = game_->link;
  const uint32_t cabinet = seat_cabinet();
  if (cabinet == 0 || seat.cabinets == 0) return;

  // Byte 9 of the MIE's settings is the link setting: 0 no link, 1 the
  // master of the link, 2 a slave. An EEPROM whose copies do not check (an
  // erased chip: the game has made no settings yet) is left alone, so that
  // the game still sees a blank chip and makes its factory settings.
  const std::span<uint8_t> mie_image = mie->eeprom().image();
  const bool mie_settings = settings_copies_valid(mie_image);
  if (link_settings.mode == 0) {
    if (mie_image[9] != 0 && mie_settings) {
      write_seat_setting(mie_image, 9, 0, 8, 0);
      log_info("network board: none, the cabinet set back to NO LINK\n");
    }
    return;
  }
  const bool master = cabinet == 1;
  if (mie_settings) {
    write_seat_setting(mie_image, 9, 0, 8, master ? 1 : 2);
    log_info("network board: cabinet %u of the link, the %s\n", cabinet, master ? "master" : "slave");
  } else {
    log_info("network board: the MIE's EEPROM holds no settings yet: cabinet %u is not written into it\n",
             cabinet);
  }

  if (seat.store == Game::LinkSeat::Store::none) return;
  if (cabinet > seat.cabinets) {
    log_error("network board: %s links %u cabinets at most: cabinet %u keeps the seat it had\n",
              game_->title.c_str(), seat.cabinets, cabinet);
    return;
  }
  if (store_seat()) return;
  if (!save_path("nvram").empty()) {
    seat_check_armed = true;
    log_info("network board: the seat waits for the settings the game makes at its first power-on\n");
  } else {
    log_error("network board: no save folder to keep the seat of cabinet %u in\n", cabinet);
  }
}

bool Hikaru::store_seat() {
  const Game::LinkSeat& seat = game_->link;
  const uint32_t cabinet = seat_cabinet();
  if (cabinet == 0 || !write_seat(cabinet)) return false;
  if (seat.letter) {
    log_info("network board: seat %c\n", char('A' + cabinet - 1));
  } else {
    log_info("network board: seat %u\n", cabinet);
  }
  return true;
}

bool Hikaru::write_seat(uint32_t cabinet) {
  const Game::LinkSeat& seat = game_->link;
  const uint32_t value = seat.first + cabinet - 1;
  switch (seat.store) {
    case Game::LinkSeat::Store::mie: {
      const std::span<uint8_t> image = mie->eeprom().image();
      return settings_copies_valid(image) &&
             write_seat_setting(image, seat.byte, seat.shift, seat.bits, value);
    }
    case Game::LinkSeat::Store::backup: {
      // The backup RAM's settings block: at 0x3FC a word of its length (high
      // half) and its check value (low half), at 0x400 the block, followed by
      // a second copy of it. The seat's byte counts from the block's start.
      const std::span<uint8_t> ram = backup_ram.span();
      if (ram.size() < 0x400) return false;
      uint32_t w;
      std::memcpy(&w, &ram[0x3FC], 4);
      const uint32_t len = w >> 16;
      if (len == 0 || 0x400 + 2 * size_t{len} > ram.size()) return false;
      const auto block = ram.subspan(0x400, len);
      const auto copy = ram.subspan(0x400 + len, len);
      if ((w & 0xFFFF) != settings_check(block) || !std::equal(block.begin(), block.end(), copy.begin())) {
        return false;
      }
      if (seat.byte >= len || seat.bits == 0 || seat.bits > 8 || seat.shift > 8 - seat.bits) return false;
      const uint8_t mask = uint8_t(((1u << seat.bits) - 1) << seat.shift);
      block[seat.byte] = uint8_t((block[seat.byte] & ~mask) | ((value << seat.shift) & mask));
      copy[seat.byte] = block[seat.byte];
      w = (w & 0xFFFF0000u) | settings_check(block);
      std::memcpy(&ram[0x3FC], &w, 4);
      return true;
    }
    default:
      // Flash and NAND flash are the Gaelco boards' places.
      return false;
  }
}

bool Hikaru::write_saves() {
  sound[0]->settle_idle_loop();
  sound[1]->settle_idle_loop();
  write_dumps();
  bool all = true;
  for (auto& [name, memory] : saved_memories()) {
    const std::string path = save_path(name);
    if (path.empty()) continue;
    if (std::find(refused_saves.begin(), refused_saves.end(), path) != refused_saves.end()) continue;
    all = replace_file(path, memory) && all;  // each failure told by its own line
  }
  return all;
}

void Hikaru::set_aica_clock(unsigned n) {
  const std::string path = save_path("clock");
  sound[n]->settle_idle_loop();
  sound[n]->reset_aica(true);
  if (n != 0 || path.empty()) return;
  std::optional<int32_t> seconds;
  if (std::FILE* f = open_regular_file(path)) {
    // The file holds one line; 64 bytes take any number that fits in 32 bits.
    char text[64];
    const size_t got = std::fread(text, 1, sizeof text, f);
    std::fclose(f);
    seconds = parse_clock_seconds(std::string_view(text, got));
  }
  if (!seconds) {
    log_info("AICA: clock file '%s' not found: the time of the host\n", path.c_str());
    return;
  }
  // The sum wraps as the chip's 32-bit counter does.
  sound[0]->set_clock(rtc_now() + uint32_t(*seconds), 0);
  log_info("AICA: clock file '%s': %d s ahead of the host\n", path.c_str(), int(*seconds));
}

}  // namespace vesk
