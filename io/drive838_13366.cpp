/*
 * Runs a Z80 program from ROM on a wheel-drive board. ROM sits below kRamStart and RAM above it,
 * and the ports give a command byte, a bit-serial steering input, a two-channel CTC whose cascade
 * raises an NMI, and a motor value latched as torque_. run_until steps the CPU to a target time.
 * With skipping on, it records snapshots from a loop start, takes a turn that returns to the same
 * registers and logged RAM, confirms a second identical turn, and then jumps whole turns by
 * restoring recorded snapshots. The imitation class keeps only cycles, input and steering for its
 * records.
 */
#include "io/drive838_13366.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/log.h"

namespace vesk {

Drive838_13366Board::Drive838_13366Board(std::span<const uint8_t> rom_bytes, bool skip)
    : skip_enabled(skip) {
  rom.fill(0xFF);
  // Bytes past the image stay 0xFF, and an image longer than the ROM is cut.
  std::copy_n(rom_bytes.begin(), std::min<size_t>(rom_bytes.size(), rom.size()), rom.begin());
  z80.bus = this;
  reset();
}

void Drive838_13366Board::reset() {
  ram.fill(0);
  drive_time = 0;
  timer_event = 0;
  ctc_control = {};
  ctc_constant = {};
  ctc_expect = ctc_loaded = 0;
  port_29 = serial_byte = serial_bits = port_2e = port_2a = port_2d = 0;
  // At rest the wheel has no force and every command line is high.
  command = 0xFF;
  torque_ = 0x80;
  z80.reset();
  loop_recorded = false;
  cycles_skipped = 0;
  // The registers after reset become the first loop start.
  start_loop();
}

// ---- Memory and ports ----

uint8_t Drive838_13366Board::read(uint16_t address) {
  return address < kRamStart ? rom[address] : ram[address - kRamStart];
}

void Drive838_13366Board::write(uint16_t address, uint8_t value) {
  if (address < kRamStart) return;
  // Before a loop is confirmed, the first write to each address logs its old value. After
  // confirmation, or with the log full, a write to a new address sets touched, so the candidate
  // loop fails.
  if (!loop_recorded && !touched) {
    const auto end = log_addresses.begin() + log_count;
    if (std::find(log_addresses.begin(), end, address) == end) {
      if (log_count == kLogMax || confirmed) {
        touched = true;
      } else {
        log_addresses[log_count] = address;
        log_values[log_count] = ram[address - kRamStart];
        ++log_count;
      }
    }
  }
  ram[address - kRamStart] = value;
}

uint8_t Drive838_13366Board::in(uint16_t port) {
  touch();
  switch (port & 0xFF) {
    case 0x28:
      return command;
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27: {
      // The serial input shifts out most significant bit first.
      if (serial_bits == 0) return 0;
      --serial_bits;
      return (serial_byte >> serial_bits) & 1;
    }
    case 0x2C:
      return 0;
    default:
      return 0xFF;
  }
}

void Drive838_13366Board::out(uint16_t port, uint8_t value) {
  touch();
  switch (port & 0xFF) {
    case 0x10:
    case 0x11:
      write_ctc(port & 1, value);
      break;
    case 0x24:
    case 0x27:
      // Each write reloads all 8 bits from a fixed byte or from steering.
      serial_byte = 0x00;
      serial_bits = 8;
      break;
    case 0x25:
      serial_byte = steering;
      serial_bits = 8;
      break;
    case 0x26:
      serial_byte = 0x80;
      serial_bits = 8;
      break;
    case 0x29:
      port_29 = value;
      break;
    case 0x2A:
      // The motor's amplifier takes the value only while it is enabled
      // (0xFE); disabled (0xFF, or bit 3 clear) it centres.
      port_2a = value;
      if (port_2e == 0xFE) {
        torque_ = value;
      } else if (port_2e == 0xFF || !(port_2e & 0x08)) {
        torque_ = 0x80;
      }
      break;
    case 0x2D:
      port_2d = value;
      break;
    case 0x2E:
      port_2e = value;
      break;
    default:
      break;
  }
}

// ---- Timer ----

uint64_t Drive838_13366Board::timer_period() const {
  // Channel 0 a timer (control bit 6 clear) prescaling the clock by 16 or
  // 256 (bit 5), channel 1 a counter (bit 6 set) counting its output.
  if (ctc_loaded != 3 || (ctc_control[0] & 0x40) || !(ctc_control[1] & 0x40)) return 0;
  const uint64_t c0 = ctc_constant[0] ? ctc_constant[0] : 256;
  const uint64_t c1 = ctc_constant[1] ? ctc_constant[1] : 256;
  return c0 * ((ctc_control[0] & 0x20) ? 256 : 16) * c1;
}

void Drive838_13366Board::write_ctc(unsigned channel, uint8_t value) {
  const uint8_t bit = uint8_t(1u << channel);
  // The byte after a control word with bit 2 set is a constant. An odd byte is a control word,
  // whose bit 1 forgets the loaded constant.
  if (ctc_expect & bit) {
    ctc_constant[channel] = value;
    ctc_loaded |= bit;
    ctc_expect &= uint8_t(~bit);
  } else if (value & 1) {
    ctc_control[channel] = value;
    if (value & 2) ctc_loaded &= uint8_t(~bit);
    if (value & 4) ctc_expect |= bit;
  } else {
    return;  // an interrupt vector: the board's NMI needs none
  }
  const uint64_t period = timer_period();
  // The period is recomputed after each accepted write, and 0 stops the timer.
  timer_event = period ? drive_time + period : 0;
}

// ---- Running ----

void Drive838_13366Board::start_loop() {
  z80.save_registers(loop_start);
  loop_start_time = drive_time;
  history_index = 0;
  touched = false;
  confirmed = false;
  log_count = 0;
  z80.reads_r = false;
}

void Drive838_13366Board::run_until(uint64_t target) {
  while (drive_time < target) {
    // Missed periods collapse into one NMI, since timer_event is stepped past drive_time.
    if (timer_event != 0 && drive_time >= timer_event) {
      z80.nmi_pending = true;
      const uint64_t period = timer_period();
      if (period == 0) {
        timer_event = 0;
      } else {
        while (timer_event <= drive_time) timer_event += period;
      }
      touch();
    }
    if (!skip_enabled) {
      drive_time += z80.step();
      continue;
    }
    if (loop_recorded) {
      // A recorded loop jumps toward the nearer of the next timer event or the target, then runs
      // one instruction to stay in step with the history.
      skip_turns(timer_event != 0 ? std::min(timer_event, target) : target);
      drive_time += z80.step();
      if (++loop_position == loop_length) loop_position = 0;
      ++history_index;
      continue;
    }
    // Only the first kLoopMax steps are kept: registers, cycles since the loop start, R's 7-bit
    // drift and the logged RAM.
    if (history_index < kLoopMax) {
      Z80Registers& h = history[history_index];
      z80.save_registers(h);
      history_cycles[history_index] = drive_time - loop_start_time;
      history_r[history_index] = uint8_t((h.r - loop_start.r) & 0x7F);
      for (uint32_t k = 0; k < log_count; ++k) history_log[history_index][k] = ram[log_addresses[k] - kRamStart];
    }
    drive_time += z80.step();
    ++history_index;
    judge_turn();
  }
}

void Drive838_13366Board::judge_turn() {
  if (z80.pc != loop_start.pc) {
    if (history_index > kLoopMax) start_loop();  // no loop this short starts there
    return;
  }
  Z80Registers now{};
  z80.save_registers(now);
  const uint8_t r_delta = uint8_t((now.r - loop_start.r) & 0x7F);
  // R's low 7 bits change every instruction, so they are compared through the separate r_delta.
  now.r = uint8_t((now.r & 0x80) | (loop_start.r & 0x7F));
  bool same = same_z80_registers(now, loop_start) && !touched && !z80.reads_r && history_index <= kLoopMax;
  for (uint32_t k = 0; same && k < log_count; ++k) same = ram[log_addresses[k] - kRamStart] == log_values[k];
  const uint64_t cycles = drive_time - loop_start_time;
  // On the first match, length, cycles and R drift are stored and recording restarts here, so the
  // history used for skipping is the second turn's.
  if (same && !confirmed) {
    loop_cycles = uint32_t(cycles);
    loop_length = history_index;
    loop_r_delta = r_delta;
    confirmed = true;
    // The second turn starts with R where the first ended.
    z80.save_registers(loop_start);
    loop_start_time = drive_time;
    history_index = 0;
    return;
  }
  // A second turn identical in length, cycles and R drift fixes the loop.
  if (same && history_index == loop_length && cycles == loop_cycles && r_delta == loop_r_delta) {
    loop_recorded = true;
    loop_position = 0;
    return;
  }
  start_loop();
}

void Drive838_13366Board::skip_turns(uint64_t target) {
  if (target <= drive_time + 1) return;
  // Skipping stops one cycle short of the target. e counts cycles from the current turn's start to
  // target-1, f is its offset in a turn, and i is the last step at or before f. Example:
  // loop_cycles 100, history_cycles {0,40,70}, position 1, time 1000, target 1300 gives e 339, f
  // 39, i 0, 3 turns and 260 skipped, landing at 1260 on step 0.
  const uint64_t e = target - drive_time - 1 + history_cycles[loop_position];
  const uint64_t f = e % loop_cycles;
  uint32_t i = 0;
  while (i + 1 < loop_length && history_cycles[i + 1] <= f) ++i;
  const uint64_t turns = (e - f) / loop_cycles;
  const uint64_t skipped = e - f + history_cycles[i] - history_cycles[loop_position];
  if (skipped == 0) return;
  // R advances by whole-turn drift plus the step difference, and the current bit 7 is kept.
  const uint8_t r = uint8_t(z80.r + loop_r_delta * turns + history_r[i] - history_r[loop_position]);
  Z80Registers state = history[i];
  state.r = uint8_t((z80.r & 0x80) | (r & 0x7F));
  z80.load_registers(state);
  for (uint32_t k = 0; k < log_count; ++k) ram[log_addresses[k] - kRamStart] = history_log[i][k];
  drive_time += skipped;
  cycles_skipped += skipped;
  loop_position = i;
}

// ---- The drive item ----

void Drive838_13366Board::save_record(std::span<uint8_t, kRecordBytes> record) const {
  // The registers are copied raw at offset 0, followed by RAM, times and the 14 port bytes.
  std::fill(record.begin(), record.end(), 0);
  uint8_t* r = record.data();
  Z80Registers z{};
  z80.save_registers(z);
  std::memcpy(r, &z, sizeof z);
  std::memcpy(r + kItemRam, ram.data(), ram.size());
  store_le64(r + kItemTime, drive_time);
  store_le64(r + kItemTimerEvent, timer_event);
  uint8_t* p = r + kItemPorts;
  const uint8_t ports[14] = {ctc_control[0], ctc_control[1], ctc_constant[0], ctc_constant[1], ctc_expect,
                             ctc_loaded,     command,        port_29,         serial_byte,     serial_bits,
                             port_2e,        port_2a,        torque_,         port_2d};
  std::memcpy(p, ports, sizeof ports);
}

bool Drive838_13366Board::check_record(std::span<const uint8_t, kRecordBytes> record) const {
  const uint8_t* r = record.data();
  Z80Registers z{};
  std::memcpy(&z, r, sizeof z);
  const uint8_t* p = r + kItemPorts;
  const char* what = nullptr;
  unsigned long long value = 0;
  if (z.interrupt_mode > 2) {
    what = "Z80 interrupt mode", value = z.interrupt_mode;
  } else if (p[4] > 3 || p[5] > 3) {
    what = "timer channel flags", value = p[4] | p[5] << 8;
  } else if (p[9] > 8) {
    what = "serial bits", value = p[9];
  }
  if (what) {
    log_error("load state: drive board: %s %llu out of range\n", what, value);
    return false;
  }
  return true;
}

void Drive838_13366Board::load_record(std::span<const uint8_t, kRecordBytes> record) {
  if (!check_record(record)) return;
  const uint8_t* r = record.data();
  Z80Registers z{};
  std::memcpy(&z, r, sizeof z);
  z80.load_registers(z);
  std::memcpy(ram.data(), r + kItemRam, ram.size());
  drive_time = load_le64(r + kItemTime);
  timer_event = load_le64(r + kItemTimerEvent);
  const uint8_t* p = r + kItemPorts;
  ctc_control = {p[0], p[1]};
  ctc_constant = {p[2], p[3]};
  ctc_expect = p[4];
  ctc_loaded = p[5];
  command = p[6];
  port_29 = p[7];
  serial_byte = p[8];
  serial_bits = p[9];
  port_2e = p[10];
  port_2a = p[11];
  torque_ = p[12];
  port_2d = p[13];
  // Loop detection restarts, because the recorded history may not match the loaded state.
  loop_recorded = false;
  start_loop();
}

// ---- Without its program ----

void Drive838_13366Imitation::reset() {
  cycles_ = 0;
  // steering_ is not reset.
  input_ = 0xFF;
}

void Drive838_13366Imitation::save_record(std::span<uint8_t, kRecordBytes> record) const {
  std::fill(record.begin(), record.end(), 0);
  store_le64(&record[0], cycles_);
  record[8] = input_;
  record[9] = steering_;
}

void Drive838_13366Imitation::load_record(std::span<const uint8_t, kRecordBytes> record) {
  cycles_ = load_le64(&record[0]);
  input_ = record[8];
  steering_ = record[9];
}

}  // namespace vesk
