#include "io/mie.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/log.h"
#include "io/jvs.h"

namespace vesk {

MieHost::~MieHost() = default;
MieLine::~MieLine() = default;
MieSerialDevice::~MieSerialDevice() = default;

Mie::Mie(MieHost& h, std::span<const uint8_t> r, std::span<uint8_t> m)
    : host(h), rom(r), full_rom(r.size() > kRomBytes), ram(m) {
  z80.bus = this;
  reset();
}

void Mie::reset() {
  registers.fill(0);
  latch.fill(0);
  direction = 0xFF;
  int_enable = 0;
  int_request = 0;
  port_0b = 0xFF;
  jvs_control = 0;
  host_hold = false;
  cycled_index = 0;
  timer_request = false;
  divisor = 0;
  ier = fcr = lcr = mcr = scr = 0;
  tx_queue.fill(0);
  tx_count = 0;
  tx_busy = 0;
  tx_byte = 0;
  thre_pending = false;
  rx_ring.fill(0);
  rx_start = 0;
  rx_count = 0;
  reply.fill(0);
  reply_index = 0;
  reply_length = 0;
  reply_due = 0;
  reset_serial_port();
  serial_data = 0;
  serial_control = 0;
  units_run = 0;
  loop_touched = false;
  lsr_polled = false;
  loop_recorded = false;
  z80.reset();
}

// ---- Time ----

uint64_t Mie::byte_time() const {
  const uint32_t d = std::clamp<uint32_t>(divisor, 1, kMaxDivisor);
  return uint64_t(d) * kUnitsPerDivisor;
}

bool Mie::uart_request() const { return ((ier & 1) && rx_count != 0) || ((ier & 2) && thre_pending); }

bool Mie::interrupt_level() const {
  if ((int_enable & 0xBF) == 0) return false;
  const uint8_t request = uint8_t(int_request | (uart_request() ? 0x08 : 0));
  if (request & int_enable & 0x7F) return true;
  return (int_enable & 0x80) && timer_request;
}

uint32_t Mie::run(uint32_t cycles) {
  units_run = 0;
  uint32_t done = 0;
  interval = 4;
  failures = 0;
  backoff = 0;
  start_candidate(0);
  const bool skipping = skip_enabled && !trace_armed && !trace_file_pending;
  if (loop_recorded && !(host_hold && (int_enable & 0x40))) {
    // Still in the loop recorded by the last call, at the same point of its
    // turn, and the line status it reads unchanged: go on skipping it.
    Z80Registers state;
    z80.save_registers(state);
    const Z80Registers& expected = history[loop_position];
    state.r = uint8_t((state.r & 0x80) | (expected.r & 0x7F));
    if (skipping && (int_enable & 0xBF) == 0 && same_z80_registers(state, expected) &&
        (!loop_polls || line_status() == loop_lsr)) {
      done += skip_wait(0, cycles);
    } else {
      loop_recorded = false;
    }
  }
  while (done < cycles) {
    // Held by the host with its hold enabled: only the serial ports go on.
    if (host_hold && (int_enable & 0x40)) {
      step_serial(cycles - done);
      return cycles;
    }
    if (skipping && !loop_recorded && (int_enable & 0xBF) == 0) {
      done += detect_wait_loop(done, cycles);
      if (done >= cycles) break;
    }
    if (trace_armed && z80.pc == trace_start) {
      z80.trace = trace_file_pending;
      trace_armed = false;
    }
    z80.int_line = interrupt_level();
    const uint32_t c = z80.step();
    if (trace_lines != 0 && !trace_armed && z80.trace) {
      if (--trace_lines == 0) z80.trace = nullptr;
    }
    step_serial(c);
    done += c;
    if (loop_recorded) {
      if (++loop_position == loop_length) loop_position = 0;
    } else {
      ++candidate_count;
    }
  }
  return done;
}

// ---- Wait-loop skipping ----

void Mie::start_candidate(uint32_t now) {
  z80.save_registers(candidate);
  candidate_cycle = now;
  candidate_count = 0;
  countdown = interval;
  loop_touched = false;
  lsr_polled = false;
  z80.reads_r = false;
  candidate_lsr = line_status();
}

uint64_t Mie::next_serial_event(uint64_t now, uint64_t end) const {
  uint64_t units = ~uint64_t{0};
  if (tx_busy != 0) {
    units = tx_busy;
  } else if (tx_count != 0) {
    units = 0;
  }
  if (reply_index < reply_length) units = std::min(units, reply_due);
  if (units == ~uint64_t{0}) return end;
  return std::min(end, now + 1 + units / kUnitsPerCycle);
}

uint32_t Mie::detect_wait_loop(uint32_t now, uint32_t end) {
  if (z80.pc == candidate.pc && candidate_count > 0) {
    if (backoff > 0) {
      --backoff;
      save_history(now);
      return 0;
    }
    uint32_t skipped = 0;
    Z80Registers state;
    z80.save_registers(state);
    const uint8_t r_now = state.r;
    state.r = uint8_t((state.r & 0x80) | (candidate.r & 0x7F));
    const bool pure = !loop_touched && !z80.reads_r && (!lsr_polled || line_status() == candidate_lsr) &&
                      same_z80_registers(state, candidate);
    if (pure && candidate_count <= history.size() && now > candidate_cycle) {
      // A short loop: recorded, and skipped from here on.
      failures = 0;
      loop_recorded = true;
      loop_length = candidate_count;
      loop_cycles = now - candidate_cycle;
      loop_r_delta = uint8_t((r_now - candidate.r) & 0x7F);
      loop_polls = lsr_polled;
      loop_lsr = candidate_lsr;
      history[0] = candidate;
      history_cycles[0] = 0;
      loop_position = 0;
      return skip_wait(now, end);
    }
    if (pure) {
      const uint32_t t = now - candidate_cycle;
      const uint8_t r = uint8_t((r_now - candidate.r) & 0x7F);
      const uint64_t target = lsr_polled ? next_serial_event(now, end) : end;
      if (t != 0 && target > uint64_t(now) + 1) {
        const uint64_t k = (target - now - 1) / t;
        if (k > 0) {
          skipped = uint32_t(k * t);
          z80.r = uint8_t((z80.r & 0x80) | ((z80.r + k * r) & 0x7F));
          step_serial(skipped);
          cycles_skipped += skipped;
        }
      }
      failures = 0;
    } else {
      skipped = skip_counted_loop(state, now, end);
      if (skipped != ~0u) {
        failures = 0;
      } else {
        skipped = 0;
        failures = std::min<uint32_t>(failures + 1, 6);
        backoff = (1u << failures) - 1;
      }
    }
    start_candidate(now + skipped);
    return skipped;
  }
  if (--countdown == 0) {
    if (interval <= 1023) interval *= 2;
    start_candidate(now);
  } else {
    save_history(now);
  }
  return 0;
}

void Mie::save_history(uint32_t now) {
  if (candidate_count == 0 || candidate_count >= history.size()) return;
  z80.save_registers(history[candidate_count]);
  history_cycles[candidate_count] = now - candidate_cycle;
}

uint32_t Mie::skip_wait(uint32_t now, uint32_t end) {
  const uint64_t target = loop_polls ? next_serial_event(now, end) : end;
  const bool to_end = target >= end;
  if (target <= uint64_t(now) + 1) {
    if (!to_end) {
      loop_recorded = false;
      start_candidate(now);
    }
    return 0;
  }
  const uint64_t e = target - now - 1 + history_cycles[loop_position];
  const uint64_t f = e % loop_cycles;
  uint32_t i = loop_length - 1;
  while (history_cycles[i] > f) --i;
  const uint64_t turns = (e - f) / loop_cycles;
  const uint8_t r_now = z80.r;
  Z80Registers s = history[i];
  const uint8_t r7 = uint8_t(s.r + loop_r_delta * turns + (r_now - history[loop_position].r));
  s.r = uint8_t((r_now & 0x80) | (r7 & 0x7F));
  z80.load_registers(s);
  const uint32_t skipped = uint32_t(e - f - history_cycles[loop_position] + history_cycles[i]);
  loop_position = i;
  step_serial(skipped);
  cycles_skipped += skipped;
  if (!to_end) {
    loop_recorded = false;
    start_candidate(now + skipped);
  }
  return skipped;
}

namespace {

// What one instruction of a counted loop does, for the instructions such a
// loop needs. Registers as bits: B 0x01, C 0x02, D 0x04, E 0x08, H 0x10,
// L 0x20, A 0x80.
struct LoopStep {
  bool known = false;
  uint8_t reads = 0, writes = 0;
  uint8_t flags_read = 0, flags_written = 0;
  int decrements = -1;     // the register code 0-5 a DEC r or DJNZ lowers
  bool own_test = false;   // DJNZ: the decrement tests its own result
  bool zero_test = false;  // JR/JP on NZ or Z
};

uint8_t register_bit(unsigned code) { return code == 7 ? 0x80 : uint8_t(1u << code); }

LoopStep classify(uint8_t op, uint8_t next) {
  static constexpr uint8_t kConditionFlag[8] = {0x40, 0x40, 0x01, 0x01, 0x04, 0x04, 0x80, 0x80};
  LoopStep s;
  const unsigned y = (op >> 3) & 7, z = op & 7;
  auto alu = [&](unsigned operation, uint8_t source) {
    s.known = true;
    s.reads = uint8_t(source | 0x80);
    s.writes = operation == 7 ? 0 : 0x80;
    s.flags_read = (operation == 1 || operation == 3) ? 0x01 : 0;
    s.flags_written = 0xFF;
  };
  if (op == 0x00 || op == 0x18 || op == 0xC3) {
    s.known = true;
  } else if ((op & 0xC6) == 0x04 && y != 6) {  // INC r, DEC r
    s.known = true;
    s.reads = s.writes = register_bit(y);
    s.flags_written = 0xFE;
    if (op & 1) s.decrements = int(y);
  } else if (op == 0x10) {
    s.known = true;
    s.reads = s.writes = 0x01;
    s.decrements = 0;
    s.own_test = true;
  } else if ((op & 0xE7) == 0x20) {  // JR cc
    s.known = true;
    s.flags_read = kConditionFlag[y - 4];
    s.zero_test = y <= 5;
  } else if ((op & 0xC7) == 0xC2) {  // JP cc
    s.known = true;
    s.flags_read = kConditionFlag[y];
    s.zero_test = y <= 1;
  } else if (op == 0xDB) {
    s.known = true;
    s.reads = s.writes = 0x80;
  } else if (op == 0x3A) {
    s.known = true;
    s.writes = 0x80;
  } else if ((op & 0xC7) == 0xC6) {
    alu(y, 0);
  } else if ((op & 0xC0) == 0x80 && z != 6) {
    alu(y, register_bit(z));
  } else if (op == 0xCB && (next & 0xC0) == 0x40 && (next & 7) != 6) {
    s.known = true;
    s.reads = register_bit(next & 7);
    s.flags_written = 0xFE;
  } else if ((op & 0xC0) == 0x40 && y != 6 && z != 6) {
    s.known = true;
    s.reads = register_bit(z);
    s.writes = register_bit(y);
  }
  return s;
}

}  // namespace

uint32_t Mie::skip_counted_loop(const Z80Registers& state, uint32_t now, uint32_t end) {
  constexpr uint32_t kNo = ~0u;
  const uint32_t n = candidate_count;
  if (n > history.size() || loop_touched || z80.reads_r || (lsr_polled && line_status() != candidate_lsr)) return kNo;
  // The turn came back with one of B-L one lower and otherwise as it began,
  // the flags aside (judged below).
  int counted = -1;
  for (int code = 0; code < 6; ++code) {
    if (state.bytes[2 + code] == candidate.bytes[2 + code]) continue;
    if (counted >= 0 || state.bytes[2 + code] != uint8_t(candidate.bytes[2 + code] - 1)) return kNo;
    counted = code;
  }
  if (counted < 0) return kNo;
  Z80Registers restored = state;
  restored.bytes[2 + counted] = candidate.bytes[2 + counted];
  restored.bytes[1] = candidate.bytes[1];
  if (!same_z80_registers(restored, candidate)) return kNo;

  // The turn's instructions from the candidate on, and the one decrement.
  std::array<LoopStep, 64> steps;
  int d = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t pc = i == 0 ? candidate.pc : history[i].pc;
    steps[i] = classify(read(pc), read(uint16_t(pc + 1)));
    if (!steps[i].known) return kNo;
    if (steps[i].decrements >= 0) {
      if (d >= 0) return kNo;
      d = int(i);
    }
  }
  if (d < 0) return kNo;
  const LoopStep& dec = steps[d];
  if (dec.decrements != counted) return kNo;
  const unsigned code = unsigned(counted);
  const uint8_t counter_bit = register_bit(code);

  // From the decrement round the turn: nothing else touches the counter, and
  // nothing reads a flag the decrement wrote except the zero test right
  // after a DEC. `live` is what the decrement wrote that still stands when
  // the turn comes back to the candidate.
  uint8_t pending = dec.flags_written;
  uint8_t live = 0;
  if (!dec.own_test) {
    if (n < 2) return kNo;
    const LoopStep& test = steps[(d + 1) % n];
    if (!test.zero_test) return kNo;
  }
  for (uint32_t j = 1; j < n; ++j) {
    const uint32_t i = (uint32_t(d) + j) % n;
    const LoopStep& s = steps[i];
    if ((s.reads | s.writes) & counter_bit) return kNo;
    if (s.flags_read & pending && !(j == 1 && s.zero_test && !dec.own_test)) return kNo;
    pending &= uint8_t(~s.flags_written);
    if (i == n - 1) live = pending;  // the last instruction before the candidate
  }
  if (uint32_t(d) == n - 1) live = dec.flags_written;

  // Only the flags the decrement left standing may differ: they follow the
  // counter alone, so after the skip they are set to what a DEC to the
  // counter's new value gives. That covers a turn whose start lies between
  // the decrement and the instruction that overwrites its flags, and a loop
  // with no such instruction at all (DEC B; JR NZ), without moving the turn's
  // start to the decrement.
  if ((state.bytes[1] ^ candidate.bytes[1]) & ~live) return kNo;
  const unsigned index = 2 + code;  // bytes: A F B C D E H L

  const uint32_t t = now - candidate_cycle;
  const uint64_t target = lsr_polled ? next_serial_event(now, end) : end;
  // The turn's one decrement left the counter at this value and its test let
  // the turn go on; the skipped turns must leave it at 1 or more, so their
  // tests go the same way. A turn that went on at 0 goes elsewhere at 255.
  const uint32_t counter = state.bytes[index];
  if (counter == 0 || t == 0 || target <= uint64_t(now) + 1) return 0;
  const uint64_t k = std::min<uint64_t>((target - now - 1) / t, counter - 1);
  if (k == 0) return 0;
  const uint8_t r = uint8_t((z80.r - candidate.r) & 0x7F);  // `state` holds R normalised
  const uint8_t value = uint8_t(counter - k);
  z80.regs[Z80::B + int(code)] = value;
  if (live != 0) {
    // The flags of the DEC that left the counter at its new value.
    const uint8_t flags = uint8_t(0x02 | (value & 0xA8) | (value == 0 ? 0x40 : 0) |
                                  ((value & 0x0F) == 0x0F ? 0x10 : 0) | (value == 0x7F ? 0x04 : 0));
    z80.regs[Z80::F] = uint8_t((z80.regs[Z80::F] & ~live) | (flags & live));
  }
  z80.r = uint8_t((z80.r & 0x80) | ((z80.r + k * r) & 0x7F));
  const uint32_t skipped = uint32_t(k * t);
  step_serial(skipped);
  cycles_skipped += skipped;
  return skipped;
}

void Mie::step_serial(uint32_t cycles) {
  const uint64_t units = uint64_t(cycles) * kUnitsPerCycle;
  const uint64_t b = byte_time();

  // Transmit: each byte leaves one byte time after the previous one.
  uint64_t left = units;
  while (true) {
    if (tx_busy != 0) {
      if (tx_busy <= left) {
        left -= tx_busy;
        tx_busy = 0;
        if (jvs_bus) jvs_bus->append(tx_byte);
        continue;
      }
      tx_busy -= left;
      break;
    }
    if (tx_count == 0) break;
    tx_byte = tx_queue[0];
    std::copy(tx_queue.begin() + 1, tx_queue.begin() + tx_count, tx_queue.begin());
    --tx_count;
    tx_busy = b;
    if (tx_count == 0) thre_pending = true;
    if (line) line->from_mie(tx_byte, units_run + (units - left));
  }

  // Receive: the reply's bytes reach the ring one byte time apart.
  left = units;
  while (reply_index < reply_length) {
    if (reply_due > left) {
      reply_due -= left;
      break;
    }
    left -= reply_due;
    push_received(reply[reply_index++]);
    reply_due = b;
  }
  if (reply_index >= reply_length) {
    reply_index = reply_length = 0;
    reply_due = 0;
  }

  step_second_serial(cycles);
  units_run += units;
}

void Mie::push_received(uint8_t byte) {
  if (rx_count >= kRingBytes) return;
  rx_ring[(rx_start + rx_count) % kRingBytes] = byte;
  ++rx_count;
}

uint8_t Mie::line_status() const {
  const uint8_t ready = rx_count != 0 ? 0x01 : 0x00;
  // While bytes wait in the FIFO only data-ready shows.
  if (tx_count != 0) return ready;
  return uint8_t(ready | 0x20 | (tx_busy == 0 ? 0x40 : 0));
}

void Mie::end_transmission() {
  reply_index = reply_length = 0;
  reply_due = 0;
  if (!jvs_bus || jvs_bus->request_length == 0) return;
  jvs_bus->exchange();
  if (jvs_bus->reply_length == 0) return;
  std::copy_n(jvs_bus->reply.begin(), jvs_bus->reply_length, reply.begin());
  reply_length = jvs_bus->reply_length;
  const uint64_t w = jvs_bus->reply_time;
  reply_due = w == 0 ? 2 * byte_time() : w * kUnitsPerCycle + byte_time();
}

// ---- The second serial port ----

void Mie::reset_serial_port() {
  serial_data = 0;
  serial_control = 0;
  serial_echo_control = 0;
  serial_echo_data = 0;
  serial_status = 0;
  serial_operation = 0;
  serial_countdown = 0;
}

// A control value the second serial port does not take, or a receive request
// without its data byte: told once, the two kinds together under port 0x09's
// flag (a program that polls the port with it would tell it at every write).
void Mie::undecoded_serial_control(const char* kind, uint8_t value) {
  if (write_told[0x09]) return;
  write_told[0x09] = true;
  trace_unknown('o', kind, 0x09, value);
}

void Mie::write_serial_control(uint8_t value) {
  serial_control = value;
  serial_status &= uint8_t(~0x0C);
  uint8_t operation = 0;
  uint32_t time = 0;
  if (value == 0x01) {
    operation = 1;
    time = 640;
  } else if (value == 0x55) {
    operation = 3;
    time = 160;
  } else if (value == 0x80 || value == 0x81) {
    if (serial_data == 0x80 || serial_data == 0x81) {
      operation = 2;
      time = 160;
    } else {
      undecoded_serial_control("serial request", value);
      return;
    }
  } else {
    undecoded_serial_control("serial control", value);
    return;
  }
  serial_operation = operation;
  serial_countdown = time;
  serial_status = uint8_t((serial_status & 0xF0) | 3);
}

void Mie::step_second_serial(uint32_t cycles) {
  if (serial_operation == 0) return;
  if (serial_countdown > cycles) {
    serial_countdown -= cycles;
    return;
  }
  serial_countdown = 0;
  switch (serial_operation) {
    case 1:  // send
      if (serial_device) serial_device->receive(serial_data);
      serial_echo_control = serial_control;
      serial_echo_data = serial_data;
      serial_status |= 0x08;
      break;
    case 3:  // echo
      serial_echo_control = serial_control;
      serial_echo_data = serial_data;
      serial_status |= 0x04;
      break;
    default: {  // receive
      serial_echo_control = serial_control;
      uint8_t byte = 0;
      if (serial_device && serial_device->has_reply()) {
        if (serial_data == 0x80) byte = 0x40;
        if (serial_data == 0x81) byte = serial_device->next_reply();
      }
      serial_echo_data = byte;
      serial_status |= 0x08;
      break;
    }
  }
  serial_operation = 0;
  serial_status &= uint8_t(~0x03);
}

// ---- Memory ----

uint8_t Mie::read(uint16_t address) {
  if (full_rom) {
    if (address < 0x8000) return address < rom.size() ? rom[address] : 0xFF;
    return ram[address - 0x8000u];
  }
  if (address < 0x0800) return address < rom.size() ? rom[address] : 0xFF;
  if (address < 0x7000) return 0xFF;
  if (address < 0x7800) {
    const unsigned o = address & 63;
    return o < 36 ? registers[o] : 0;
  }
  if (address < 0x8000) return internal_ram[address - 0x7800u];
  return ram[address - 0x8000u];
}

void Mie::write(uint16_t address, uint8_t value) {
  loop_touched = true;
  loop_recorded = false;
  if (address >= 0x8000) {
    ram[address - 0x8000u] = value;
    return;
  }
  if (full_rom || address < 0x0800) {
    if (!rom_told) {
      rom_told = true;
      trace_unknown('w', "rom", address, value);
    }
    return;
  }
  if (address < 0x7000) {
    if (!mem_told) {
      mem_told = true;
      trace_unknown('w', "mem", address, value);
    }
    return;
  }
  if (address < 0x7800) {
    const unsigned o = address & 63;
    if (o < 36) registers[o] = value;
    return;
  }
  internal_ram[address - 0x7800u] = value;
}

// ---- Ports ----

void Mie::undecoded_read(uint8_t port) {
  if (!read_told[port]) {
    read_told[port] = true;
    trace_unknown('i', "port", port, 0xFF);
  }
}

void Mie::undecoded_write(uint8_t port, uint8_t value) {
  if (!write_told[port]) {
    write_told[port] = true;
    trace_unknown('o', "port", port, value);
  }
}

uint8_t Mie::in(uint16_t full_port) {
  const uint8_t port = uint8_t(full_port);
  if (port != 0x15) loop_touched = true;
  if (port < 0x08) return (direction >> port & 1) ? host.read_port(port) : latch[port];
  switch (port) {
    case 0x08:
      return direction;
    case 0x0B:
      return serial_echo_control;
    case 0x0C:
      serial_status &= uint8_t(~0x0C);
      return serial_echo_data;
    case 0x0D:
      return serial_status;
    case 0x0F: {
      const uint8_t v = host.read_cycled(cycled_index);
      cycled_index = (cycled_index + 1) & 7;
      return v;
    }
    case 0x10: {
      if (lcr & 0x80) return uint8_t(divisor);
      if (rx_count == 0) return 0;
      const uint8_t v = rx_ring[rx_start];
      rx_start = (rx_start + 1) % kRingBytes;
      --rx_count;
      return v;
    }
    case 0x11:
      return (lcr & 0x80) ? uint8_t(divisor >> 8) : ier;
    case 0x12: {
      const uint8_t fifo = (fcr & 1) ? 0xC0 : 0x00;
      if ((ier & 1) && rx_count != 0) return fifo | 0x04;
      if ((ier & 2) && thre_pending) {
        thre_pending = false;
        return fifo | 0x02;
      }
      return fifo | 0x01;
    }
    case 0x13:
      return lcr;
    case 0x14:
      return mcr;
    case 0x15:
      lsr_polled = true;
      return line_status();
    case 0x16:
      return 0;
    case 0x17:
      return scr;
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x26:
    case 0x27:
      return 0;
    case 0x25:
      return 0x60;
    case 0x30:
      return int_enable;
    case 0x50:
      return port_0b;
    case 0x70:
      return int_request;
    case 0x91: {
      uint8_t v = 0;
      if (host.read_sense(v)) return v;
      if (line) return line_level ? 0x8E : 0x8C;
      if (jvs_bus) {
        const JvsIoBoard* first = jvs_bus->first;
        if (!first) return 0x8D;
        return jvs_chain_addressed(first, first->address) ? 0x8E : 0x8C;
      }
      return 0x8D;
    }
    default: {
      uint8_t v = 0xFF;
      if (host.read_other(port, v)) return v;
      undecoded_read(port);
      return 0xFF;
    }
  }
}

void Mie::write_direction(uint8_t value) {
  const uint8_t turned_out = uint8_t(direction & ~value);
  direction = value;
  for (unsigned n = 0; n < 8; ++n) {
    if (turned_out >> n & 1) host.write_port(n, latch[n]);
  }
}

void Mie::out(uint16_t full_port, uint8_t value) {
  const uint8_t port = uint8_t(full_port);
  loop_touched = true;
  if (port < 0x08) {
    latch[port] = value;
    if (!(direction >> port & 1)) host.write_port(port, value);
    return;
  }
  switch (port) {
    case 0x08:
      write_direction(value);
      return;
    case 0x09:
      write_serial_control(value);
      return;
    case 0x0A:
      serial_data = value;
      return;
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
      reset_serial_port();
      return;
    case 0x0F:
      cycled_index = 0;
      return;
    case 0x10:
      if (lcr & 0x80) {
        divisor = uint16_t((divisor & 0xFF00) | value);
        return;
      }
      thre_pending = false;
      if (tx_count < kQueueBytes) tx_queue[tx_count++] = value;  // a 17th byte is lost
      return;
    case 0x11:
      if (lcr & 0x80) {
        divisor = uint16_t((divisor & 0x00FF) | value << 8);
        return;
      }
      if ((value & 2) && !(ier & 2) && tx_count == 0) thre_pending = true;
      ier = value;
      return;
    case 0x12:
      fcr = value;
      if (value & 2) {
        rx_start = 0;
        rx_count = 0;
      }
      if (value & 4) tx_count = 0;
      return;
    case 0x13:
      lcr = value;
      return;
    case 0x14:
      mcr = value;
      return;
    case 0x15:
    case 0x16:
      return;
    case 0x17:
      scr = value;
      return;
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
      return;
    case 0x30:
      int_enable = value;
      loop_recorded = false;
      return;
    case 0x50:
      port_0b = value;
      return;
    case 0x70:
      int_request = value;
      return;
    case 0x90: {
      // Bit 0 falling: the program ended its transmission.
      if ((jvs_control & 1) && !(value & 1)) end_transmission();
      jvs_control = value;
      host.jvs_control(value);
      return;
    }
    default:
      if (host.write_other(port, value)) return;
      undecoded_write(port, value);
      return;
  }
}

uint8_t Mie::acknowledge() {
  const uint8_t pending = uint8_t((int_request | (uart_request() ? 0x08 : 0)) & int_enable & 0x7F);
  for (unsigned n = 0; n < 7; ++n) {
    if (pending >> n & 1) {
      int_request &= uint8_t(~(1u << n));
      return uint8_t(0xF2 + 2 * n);
    }
  }
  if ((int_enable & 0x80) && timer_request) {
    timer_request = false;
    return 0xFE;
  }
  return 0xFF;
}

// ---- Telling ----

void Mie::trace_unknown(char direction_char, const char* kind, uint32_t address, uint8_t value) {
  if (!tell_stream) return;
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%s: unknown %s %c %04x pc %04x value %02x\n",
                full_rom ? "i/o board" : "mie", kind, direction_char, unsigned(address), unsigned(z80.trace_pc),
                unsigned(value));
  tell_line(tell_stream, LogLevel::warning, "unknown", buffer);
}

}  // namespace vesk
