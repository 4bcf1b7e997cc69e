#pragma once

// The pieces of the saves folder that stand on their own: the games'
// settings blocks with their check value, the seat write into them, and the
// clock file's number.
//
// A settings block in a serial EEPROM is kept twice: two copies of 64 bytes,
// each 62 data bytes and a 16-bit check value (low byte at 62, high byte at
// 63). The games refuse a copy whose check value does not match and fall back
// to factory settings, so every edit recomputes it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vesk {

inline constexpr uint32_t kSettingsCopyBytes = 64;
inline constexpr uint32_t kSettingsDataBytes = 62;

// The games' check value of a run of bytes: a 32-bit register starting at
// 0x01A18104; each byte is ORed into its low 8 bits and then the register is
// shifted left eight times, XORed with 0x10210000 each time a 1 falls out;
// eight more shifts follow the last byte; the value is the upper 16 bits.
// 62 zero bytes give 0x4291.
uint16_t settings_check(std::span<const uint8_t> bytes);

// Whether both 64-byte copies of a settings span hold the check value of
// their data. A blank (erased, all 0xFF) EEPROM fails this: the game has not
// made its settings yet.
bool settings_copies_valid(std::span<const uint8_t> span);

// Sets `bits` bits from bit `shift` of byte `position` of both copies to
// `value` and recomputes each copy's check value. False, changing nothing,
// for a position above 61, no bits, or a field reaching past bit 7; the span
// must hold both copies (128 bytes), else false too.
bool write_seat_setting(std::span<uint8_t> span, uint32_t position, uint32_t shift, uint32_t bits,
                        uint32_t value);

// The clock file's text: optional blanks, an optional sign and decimal
// digits, as "%d" prints them; anything may follow. Empty when no number is
// there or when it does not fit in 32 bits (the file comes from outside).
std::optional<int32_t> parse_clock_seconds(std::string_view text);

}  // namespace vesk
