// The TMP90PH44's memory map and peripherals.

#include <algorithm>

#include "common/log.h"
#include "io/io837_13551.h"

namespace vesk {

Tmp90ph44Board::~Tmp90ph44Board() = default;

namespace {

// Special registers (offsets from 0xFFC0).
constexpr unsigned kPort3Data = 0x06, kPort5 = 0x0A, kPort6 = 0x0B, kPort7 = 0x0C, kPort67Control = 0x0D;
constexpr unsigned kWatchdogMode = 0x12, kWatchdogClear = 0x13, kTimerRegister = 0x14, kTimerMode = 0x18,
                   kTimerRun = 0x1C, kSerialControl = 0x26, kSerialBuffer = 0x28, kSerialMode = 0x29,
                   kRequestClear = 0x2A, kRequestRead = 0x2B, kAdMode = 0x2F, kAdResult = 0x30,
                   kEnableLow = 0x34, kEnableHigh = 0x35;

[[noreturn]] void not_known(const char* what, unsigned value) {
  fatal_error("TMP90PH44: %s %02X, which is not known", what, value);
}

// States a tick of a timer clock selection (1-3).
constexpr uint64_t kTickStates[4] = {0, 4, 64, 1024};

}  // namespace

Tmp90ph44::Tmp90ph44(Tmp90ph44Board& board, const uint64_t& now, std::span<const uint8_t> rom_bytes)
    : board_(board), now_(now) {
  std::copy_n(rom_bytes.begin(), std::min<size_t>(rom_bytes.size(), kRomBytes), rom.begin());
}

uint8_t Tmp90ph44::read(uint16_t address) {
  if (address < kRomBytes) return rom[address];
  if (address < kRamStart) {
    mark(2);
    return board_.read_external(address);
  }
  if (address < kSpecialStart) return ram[address - kRamStart];
  return read_special(address);
}

void Tmp90ph44::write(uint16_t address, uint8_t value) {
  if (address < kRomBytes) return;
  if (address < kRamStart) {
    mark(2);
    board_.write_external(address, value);
    return;
  }
  if (address < kSpecialStart) {
    uint8_t& byte = ram[address - kRamStart];
    if (byte != value) mark(1);
    byte = value;
    return;
  }
  // Every special-register write sees the peripherals as they are now and
  // may move their next event.
  step_peripherals();
  mark(2);
  write_special(address, value);
  compute_next_event();
}

uint8_t Tmp90ph44::read_special(uint16_t address) {
  const unsigned i = address - kSpecialStart;
  if (i < 0x0A && (i & 1) == 0) {
    // Ports 0-4: outputs read their latch, inputs their pins.
    const unsigned port = i / 2;
    const uint8_t pins = board_.read_port(port);
    note_read(port, pins);
    return static_cast<uint8_t>((sfr[i] & sfr[i + 1]) | (pins & ~sfr[i + 1]));
  }
  if (i == kPort6 || i == kPort7) {
    const unsigned port = i == kPort6 ? 6 : 7;
    const uint8_t control = port == 6 ? (sfr[kPort67Control] & 0x0F) : (sfr[kPort67Control] >> 4);
    const uint8_t pins = board_.read_port(port);
    note_read(port, pins);
    return static_cast<uint8_t>(((pins & ~control) | (sfr[i] & control)) & 0x0F);
  }
  switch (i) {
    case kSerialControl: {
      uint8_t v = static_cast<uint8_t>((sfr[i] & 0xE3) | rx_errors);
      rx_errors = 0;
      return v;
    }
    case kSerialBuffer:
      rx_pending = 0;
      return rx_byte;
    case kRequestRead: return static_cast<uint8_t>(requests >> 3);
    case kAdResult: case kAdResult + 1: case kAdResult + 2: case kAdResult + 3: {
      if (sfr[kAdMode] != 0xF7) not_known("A/D mode", sfr[kAdMode]);
      const unsigned channel = i - kAdResult;
      const uint8_t v = board_.read_analog(channel);
      note_read(8 + channel, v);
      return v;
    }
    default: return sfr[i];
  }
}

void Tmp90ph44::write_special(uint16_t address, uint8_t value) {
  const unsigned i = address - kSpecialStart;
  switch (i) {
    case kSerialBuffer:
      if (tx_countdown >= 0) not_known("byte written while one is being sent:", value);
      tx_byte = value;
      tx_countdown = kSerialByteStates;
      return;
    case kRequestClear: requests = static_cast<uint16_t>(requests & ~(1u << (value & 15))); return;
    case kWatchdogClear:
      if (value == 0x4E) watchdog = 0;
      sfr[i] = value;
      return;
    case kTimerRun: {
      const uint8_t stopped = static_cast<uint8_t>(sfr[i] & ~value);
      for (unsigned t = 0; t < 4; ++t)
        if (stopped & (1u << t)) timer[t] = 0;
      if (stopped & 0x20) prescaler_time = 0;
      sfr[i] = value;
      return;
    }
    case kPort5:
      sfr[i] = value;
      board_.write_port(5, value, 0xC0);
      return;
    case kPort6: case kPort7: case kPort67Control:
      sfr[i] = value;
      if (i != kPort7) board_.write_port(6, sfr[kPort6], sfr[kPort67Control] & 0x0F);
      if (i != kPort6) board_.write_port(7, sfr[kPort7], sfr[kPort67Control] >> 4);
      return;
    default:
      sfr[i] = value;
      if (i < 0x0A) board_.write_port(i / 2, sfr[i & ~1u], sfr[i | 1u]);
      return;
  }
}

void Tmp90ph44::step_peripherals() {
  const uint64_t now = now_;
  if (now <= peripheral_time) return compute_next_event();
  const uint64_t d = now - peripheral_time;
  peripheral_time = now;
  const uint8_t run = sfr[kTimerRun];
  if (run & 0x20) {
    for (unsigned t = 0; t < 4; ++t) {
      if (!(run & (1u << t))) continue;
      const uint8_t mode = sfr[kTimerMode + t / 2];
      if (mode > 15) not_known("timer mode", mode);
      const unsigned select = (mode >> (2 * (t & 1))) & 3;
      if (select == 0) not_known("timer clock", mode);
      const uint64_t period = kTickStates[select];
      const uint64_t ticks = (prescaler_time + d) / period - prescaler_time / period;
      const uint64_t limit = sfr[kTimerRegister + t] ? sfr[kTimerRegister + t] : 256;
      const uint64_t count = timer[t] + ticks;
      if (count >= limit) {
        if (t == 1) requests |= 0x20;
        if (t == 3) requests |= 0x80;
      }
      timer[t] = static_cast<uint8_t>(count % limit);
    }
    prescaler_time += d;
  }
  if (sfr[kWatchdogMode] & 0x80) {
    const uint64_t period = uint64_t{1} << (13 + 2 * ((sfr[kWatchdogMode] >> 5) & 3));
    const uint64_t count = watchdog + d;
    if (count >= period) requests |= 0x10;
    watchdog = static_cast<uint32_t>(count % period);
  }
  if (tx_countdown >= 0) {
    if (d >= static_cast<uint64_t>(tx_countdown)) {
      const unsigned mode = (sfr[kSerialMode] << 4) | (sfr[kSerialControl] & 0x0F);
      if (sfr[kSerialMode] != 2 || (sfr[kSerialControl] & 0x0F) != 9) not_known("serial mode", mode & 0xFF);
      tx_countdown = -1;
      requests |= 0x2000;
      board_.send_serial(tx_byte);
    } else {
      tx_countdown -= static_cast<int32_t>(d);
    }
  }
  compute_next_event();
}

void Tmp90ph44::compute_next_event() {
  uint64_t next = kNever;
  const uint64_t now = peripheral_time;
  if (sfr[kWatchdogMode] & 0x80) {
    const uint64_t period = uint64_t{1} << (13 + 2 * ((sfr[kWatchdogMode] >> 5) & 3));
    next = std::min(next, now + (period - watchdog));
  }
  if (tx_countdown >= 0) next = std::min(next, now + static_cast<uint64_t>(tx_countdown));
  const uint8_t run = sfr[kTimerRun];
  if (run & 0x20) {
    for (unsigned t : {1u, 3u}) {
      if (!(run & (1u << t))) continue;
      const uint8_t mode = sfr[kTimerMode + t / 2];
      const unsigned select = (mode >> 2) & 3;
      if (mode > 15 || select == 0) {
        next = std::min(next, now + 1);  // the fault shows at the next step
        continue;
      }
      const uint64_t period = kTickStates[select];
      const uint64_t limit = sfr[kTimerRegister + t] ? sfr[kTimerRegister + t] : 256;
      const uint64_t ticks = limit - timer[t];
      next = std::min(next, now + (period - prescaler_time % period) + (ticks - 1) * period);
    }
  }
  next_event = next;
}

uint16_t Tmp90ph44::pending(bool iff, uint16_t& bit) const {
  bit = 0;
  if (!iff || requests == 0) return 0;
  const uint8_t low = sfr[kEnableLow], high = sfr[kEnableHigh];
  if (requests & 0x10) return bit = 0x10, 0x0020;
  if ((requests & 0x20) && (high & 0x04)) return bit = 0x20, 0x0028;
  if ((requests & 0x80) && (high & 0x01)) return bit = 0x80, 0x0038;
  if ((high & 0x48) == 0x48 && (low & 0x0C) == 0x0C) {
    if (requests & 0x1000) return bit = 0x1000, 0x0060;
    if (requests & 0x2000) return bit = 0x2000, 0x0068;
  }
  return 0;
}

uint16_t Tmp90ph44::acknowledge(bool iff) {
  uint16_t bit = 0;
  const uint16_t vector = pending(iff, bit);
  if (!vector) return 0;
  requests = static_cast<uint16_t>(requests & ~bit);
  mark(1);
  return vector;
}

void Tmp90ph44::reset() {
  rx_byte = 0;
  rx_pending = 0;
  rx_errors = 0;
  requests = 0;
  sfr.fill(0);
  sfr[kWatchdogMode] = 0x80;
  sfr[kPort3Data] = 0xFF;
  timer.fill(0);
  watchdog = 0;
  tx_countdown = -1;
  peripheral_time = now_;
  prescaler_time = 0;
  recording = false;
  touched = 0;
  read_mask = 0;
  compute_next_event();
}

}  // namespace vesk
