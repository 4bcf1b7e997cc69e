/*
 * Serves the SH-4's side of a MIE board whose processor never runs. Window reads and writes pass
 * per-offset callbacks to read_mie_slots and write_mie_slots. Each offset resolves to a port
 * (reading 0xFF, ignoring writes), a byte of the board's RAM, or a ROM byte. reset clears the
 * clock counters and the EEPROM. The save record packs the clock fields and the EEPROM's record at
 * fixed offsets, and check_record must accept a record before load_record takes it.
 */
#include "support/stand_in_mie.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/log.h"
#include "io/mie_window.h"

namespace vesk {

// ---- MIE board ----

StandInMie::StandInMie(std::span<uint8_t> ram, std::span<const uint8_t> rom, uint32_t sh4_clock)
    : ram_(ram), rom_(rom) {
  // Only sh4_clock is set here. check_record compares a record against it and bounds the remainder
  // by it.
  clock_.sh4_clock = sh4_clock;
}

Mie& StandInMie::mie() { fatal_error("the MIE's processor is not emulated yet"); }

uint8_t* StandInMie::memory_byte(uint32_t z80_address) {
  // The MIE's 32 KB of RAM fill the upper half of its memory.
  if (z80_address >= 0x8000 && z80_address - 0x8000 < ram_.size()) return &ram_[z80_address - 0x8000];
  return nullptr;
}

bool StandInMie::read(unsigned window, uint32_t address, unsigned size, uint64_t& value) {
  value = 0;
  const MieWindow& w = kMieWindows[window & 1];
  // Any address at or above the window's status register reads the same value whatever the size.
  // Everything below is an offset from the window's main base.
  if (address >= w.status) {
    value = 0x700;  // running, not held
    return true;
  }
  const uint32_t o = address - w.main;
  // Offsets past kMieLastOffset and sizes other than 1, 2 or 4 are refused.
  if (o > kMieLastOffset || (size != 1 && size != 2 && size != 4)) return false;
  value = read_mie_slots(o, size, [&](uint32_t off) -> uint64_t {
    if (off < kMieMemoryOffset) return 0xFF00 | 0xFF;  // ports: every one an input reading 0xFF
    // Memory bytes sit two slot offsets apart, so kMieMemoryOffset + 0x10010 is Z80 address
    // 0x8008. RAM answers first, then the ROM when it is long enough, otherwise 0.
    const uint32_t a = (off - kMieMemoryOffset) / 2;
    uint8_t byte = 0;
    if (const uint8_t* p = memory_byte(a)) {
      byte = *p;
    } else if (a < rom_.size()) {
      byte = rom_[a];
    }
    return byte;
  });
  return true;
}

bool StandInMie::write(unsigned window, uint32_t address, unsigned size, uint64_t value) {
  const MieWindow& w = kMieWindows[window & 1];
  // Status writes are accepted and dropped.
  if (address >= w.status) return true;
  const uint32_t o = address - w.main;
  if (o > kMieLastOffset || (size != 1 && size != 2 && size != 4)) return false;
  write_mie_slots(o, size, value, [&](uint32_t off, uint8_t byte) {
    if (off < kMieMemoryOffset) return;  // the ports take nothing here
    // Only RAM takes memory writes; a byte aimed at ROM or an unmapped address is dropped.
    if (uint8_t* p = memory_byte((off - kMieMemoryOffset) / 2)) *p = byte;
  });
  return true;
}

void StandInMie::reset() {
  // sh4_clock survives a reset, so later records are still checked against the same clock.
  clock_.remainder = 0;
  clock_.carry = 0;
  clock_.time = 0;
  eeprom_.reset();
}

void StandInMie::save_record(std::span<uint8_t, kRecordBytes> record) const {
  // The clock sits at 0, the remainder at 4, the carry at 12 and the time at 16, all
  // little-endian, with the EEPROM at kRecordEeprom. Zero fill keeps unused bytes the same from
  // save to save.
  std::fill(record.begin(), record.end(), 0);
  store_le32(&record[0], clock_.sh4_clock);
  store_le64(&record[4], clock_.remainder);
  store_le32(&record[12], clock_.carry);
  store_le64(&record[16], clock_.time);
  Eeprom93c46::Record eeprom{};
  eeprom_.save_record(eeprom);
  std::memcpy(&record[kRecordEeprom], eeprom.data(), Eeprom93c46::kRecordUsedBytes);
}

bool StandInMie::check_record(std::span<const uint8_t, kRecordBytes> record) const {
  // The remainder of the SH-4 to MIE conversion lies below the SH-4 clock.
  if (load_le32(&record[0]) != clock_.sh4_clock || load_le64(&record[4]) >= clock_.sh4_clock) {
    log_error("state: MIE record is corrupt (clock %u, remainder %llu)\n", load_le32(&record[0]),
              (unsigned long long)load_le64(&record[4]));
    return false;
  }
  Eeprom93c46::Record eeprom{};
  std::memcpy(eeprom.data(), &record[kRecordEeprom], Eeprom93c46::kRecordUsedBytes);
  return Eeprom93c46::check_record(eeprom);
}

void StandInMie::load_record(std::span<const uint8_t, kRecordBytes> record) {
  // Expects a record check_record accepted; the clock field is not read back, since it must equal
  // sh4_clock.
  clock_.remainder = load_le64(&record[4]);
  clock_.carry = load_le32(&record[12]);
  clock_.time = load_le64(&record[16]);
  Eeprom93c46::Record eeprom{};
  std::memcpy(eeprom.data(), &record[kRecordEeprom], Eeprom93c46::kRecordUsedBytes);
  eeprom_.load_record(eeprom);
}

}  // namespace vesk
