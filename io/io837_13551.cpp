// The 837-13551 board around its TMP90PH44: pins, coins, the output latch,
// the JVS line's queues, the run loop and its wait-loop skipping.

#include "io/io837_13551.h"

#include <algorithm>

#include "common/log.h"

namespace vesk {

namespace {

constexpr const char* kName = "837-13551";

// The switch table: which source bit clears which pin. Sources: 0 the system
// byte, 1 player 1's word, 2 player 2's word.
struct Switch {
  uint8_t port, pin, source, bit;
};
constexpr Switch kSwitches[] = {
    {2, 0, 1, 15}, {2, 1, 1, 10}, {2, 2, 1, 11}, {2, 3, 1, 13}, {2, 4, 1, 12}, {2, 5, 1, 9}, {2, 6, 1, 8},
    {2, 7, 1, 7},  {1, 0, 1, 6},  {1, 1, 1, 5},  {1, 2, 1, 4},  {1, 3, 1, 3},  {1, 4, 1, 14}, {1, 5, 0, 7},
    {0, 0, 2, 15}, {0, 1, 2, 10}, {0, 2, 2, 11}, {0, 3, 2, 13}, {0, 4, 2, 12}, {0, 5, 2, 9}, {0, 6, 2, 8},
    {0, 7, 2, 7},  {4, 0, 2, 6},  {4, 1, 2, 5},  {4, 2, 2, 4},  {4, 3, 2, 3},  {4, 4, 2, 14}, {4, 5, 0, 6},
};
static_assert(std::size(kSwitches) == 28);

// Coin pins: slot 0 port 1 bit 6, slot 1 port 4 bit 6.
constexpr uint8_t kCoinPort[2] = {1, 4};

}  // namespace

Io837_13551::Io837_13551(std::span<const uint8_t> rom, JvsInputs& jvs_inputs, bool skip)
    : cache(Tlcs90::kRomBytes), cpu(cache), chip(*this, cycles, rom), inputs(jvs_inputs), skip_enabled(skip) {
  cpu.clear_cache();
  cpu.s.r[7] &= static_cast<uint8_t>(~tlcs90_flag::I);
  reset();
}

void Io837_13551::reset() {
  // The MIE board's reset starts the MIE's time again at 0; the board's
  // time starts with it, or the lock step would wait out all the time the
  // board had run.
  cycles = 0;
  mie_time = 0;
  chip.reset();
  port_data.fill(0);
  port_control.fill(0);
  output_bytes.fill(0);
  line_level = 0;
  from_count = 0;
  to_count = 0;
  coins_pending.fill(0);
  coin_state.fill(0);
  coin_deadline.fill(0);
  // The core's registers keep their values; IFF clears and PC starts at 0.
  cpu.s.r[7] &= static_cast<uint8_t>(~tlcs90_flag::I);
  cpu.s.ei_pending = 0;
  cpu.s.halted = 0;
  cpu.s.pc = 0;
  loop_recorded = false;
  history_count = 0;
  recent_count = 0;
  load_inputs();
}

void Io837_13551::add_coin(unsigned slot) {
  if (slot < 2) ++coins_pending[slot];
}

void Io837_13551::load_inputs() {
  const uint8_t system = inputs.system();
  const uint16_t sources[3] = {system, inputs.player(0), inputs.player(1)};
  for (unsigned p = 0; p < 8; ++p) pins[p] = p < 6 ? 0xFF : 0x0F;
  for (const Switch& s : kSwitches)
    if (sources[s.source] & (1u << s.bit)) pins[s.port] = static_cast<uint8_t>(pins[s.port] & ~(1u << s.pin));
  // A coin is a low pulse of 0x5A000 states and at least as long high
  // before the next.
  for (unsigned slot = 0; slot < 2; ++slot) {
    if (coin_state[slot] == 1 && cycles >= coin_deadline[slot]) {
      coin_state[slot] = 2;
      coin_deadline[slot] += kCoinStates;
    }
    if (coin_state[slot] == 2 && cycles >= coin_deadline[slot]) coin_state[slot] = 0;
    if (coin_state[slot] == 0 && coins_pending[slot] > 0) {
      --coins_pending[slot];
      coin_state[slot] = 1;
      coin_deadline[slot] = cycles + kCoinStates;
    }
    if (coin_state[slot] == 1) pins[kCoinPort[slot]] = static_cast<uint8_t>(pins[kCoinPort[slot]] & ~0x40);
  }
  for (unsigned k = 0; k < 8; ++k) analog[k] = static_cast<uint8_t>(inputs.analog(k) >> 8);
}

// ---- The line ----

void Io837_13551::from_mie(uint8_t byte, uint64_t line_time) {
  const uint64_t due = mie_time + line_time + kLineDelay;
  if (due < now()) fatal_error("%s: a byte of the MIE due where the chip has been: the chip too far ahead", kName);
  if (from_count == kQueueEntries) fatal_error("%s: more bytes from the MIE than the line holds", kName);
  from_queue[from_count++] = {due, byte};
}

void Io837_13551::queue_to_mie(uint8_t kind, uint8_t value) {
  if (to_count == kQueueEntries) fatal_error("%s: more for the MIE than the line holds", kName);
  // Entries are made at the board's present, which never goes back: the
  // queue stays in due order.
  to_mie[to_count++] = {now(), kind, value};
}

void Io837_13551::deliver(Mie& mie, uint64_t line_time) {
  uint32_t n = 0;
  while (n < to_count && to_mie[n].due <= line_time) {
    const ToMie& e = to_mie[n++];
    if (e.kind == 1)
      mie.line_level = e.value ? 1 : 0;
    else
      mie.push_received(e.value);
  }
  if (n == 0) return;
  std::copy(to_mie.begin() + n, to_mie.begin() + to_count, to_mie.begin());
  to_count -= n;
}

void Io837_13551::write_port(unsigned port, uint8_t data, uint8_t control) {
  port_data[port & 7] = data;
  port_control[port & 7] = control;
  if (port == 3) {
    // Port 3 bit 2 driven low holds the line's sense level.
    const uint8_t level = (control & 0x04) && !(data & 0x04) ? 1 : 0;
    if (level != line_level) {
      line_level = level;
      queue_to_mie(1, level);
    }
  } else if (port == 6 || port == 7) {
    auto low = [this](unsigned p, unsigned bit) {
      return (port_control[p] & (1u << bit)) && !(port_data[p] & (1u << bit));
    };
    uint8_t latch = 0;
    if (low(6, 1)) latch |= 0x80;
    if (low(6, 2)) latch |= 0x40;
    if (low(6, 3)) latch |= 0x20;
    if (low(7, 1)) latch |= 0x10;
    if (low(7, 2)) latch |= 0x08;
    if (low(7, 3)) latch |= 0x04;
    output_bytes[0] = latch;
  }
}

void Io837_13551::send_serial(uint8_t byte) {
  // The line driver is enabled by port 3 bit 4 as an output driven low.
  if ((port_control[3] & 0x10) && !(port_data[3] & 0x10)) queue_to_mie(0, byte);
}

void Io837_13551::take_from_mie() {
  const uint8_t byte = from_queue[0].byte;
  std::copy(from_queue.begin() + 1, from_queue.begin() + from_count, from_queue.begin());
  --from_count;
  drop_loop();
  chip.recording = false;
  if (!(chip.special(0xFFE6) & 0x20)) return;  // the receiver is off
  if (chip.rx_pending) {
    chip.rx_errors |= 0x10;  // overrun: the byte is lost
    return;
  }
  chip.rx_byte = byte;
  chip.rx_pending = 1;
  chip.requests |= 0x1000;
}

// ---- Running ----

void Io837_13551::run_until(uint64_t line_time) {
  ++run_calls;
  load_inputs();
  while (now() < line_time) {
    while (from_count && from_queue[0].due <= now()) take_from_mie();
    const uint64_t end_time = from_count ? std::min(line_time, from_queue[0].due) : line_time;
    const uint64_t end = (end_time + kUnitsPerState - 1) / kUnitsPerState;
    if (loop_recorded) {
      if (loop_still_holds())
        skip_wait(end);
      else
        drop_loop();
    }
    while (cycles < end) {
      const uint16_t pc = cpu.s.pc;
      cycles += cpu.step(chip);
      if (cycles >= chip.next_event) {
        chip.step_peripherals();
        drop_loop();
        chip.recording = false;
      }
      if (skip_enabled) after_instruction(pc, end);
    }
  }
  chip.step_peripherals();
}

bool Io837_13551::loop_still_holds() {
  if (!(cpu.s == history[loop_position].snapshot)) return false;
  for (unsigned i = 0; i < 12; ++i) {
    if (!(chip.read_mask & (1u << i))) continue;
    const uint8_t v = i < 8 ? read_port(i) : read_analog(i - 8);
    if (v != chip.read_values[i]) return false;
  }
  return true;
}

void Io837_13551::after_instruction(uint16_t previous_pc, uint64_t end) {
  if (loop_recorded) loop_position = (loop_position + 1) % loop_length;
  if (chip.recording) {
    if (cpu.s.pc == loop_start_pc || chip.touched) {
      finish_recording();
      if (loop_recorded) skip_wait(end);
      return;
    }
    if (history_count + 1 < kHistory) {
      history[++history_count] = {cycles - loop_start_time, cpu.s};
    } else {
      chip.touched = 2;
      finish_recording();
    }
    return;
  }
  // A backward jump: its target goes to the front of the recent targets; one
  // seen before and not refused starts a recording.
  if (!cpu.last_was_jump || cpu.s.pc > previous_pc || loop_recorded) return;
  const uint16_t target = cpu.s.pc;
  unsigned found = recent_count;
  for (unsigned i = 0; i < recent_count; ++i)
    if (recent_targets[i] == target) found = i;
  const bool seen = found < recent_count;
  if (!seen) {
    found = std::min<unsigned>(recent_count, 7);
    if (recent_count < 8) ++recent_count;
  }
  std::move_backward(recent_targets.begin(), recent_targets.begin() + found, recent_targets.begin() + found + 1);
  recent_targets[0] = target;
  const Refusal& r = refusals[target & 15];
  if (!seen || (r.target == target && r.until > cycles)) return;
  chip.recording = true;
  chip.touched = 0;
  chip.read_mask = 0;
  loop_start_pc = target;
  loop_start_time = cycles;
  loop_start = cpu.s;
  history[0] = {0, cpu.s};
  history_count = 0;
}

void Io837_13551::finish_recording() {
  chip.recording = false;
  if (chip.touched == 0 && cpu.s == loop_start) {
    loop_recorded = true;
    loop_length = history_count + 1;
    loop_cycles = cycles - loop_start_time;
    loop_position = 0;
    return;
  }
  if (chip.touched == 1) return;
  refusals[loop_start_pc & 15] = {loop_start_pc, cycles + kRefusalStates};
}

void Io837_13551::skip_wait(uint64_t end) {
  const uint64_t target = std::min(end, chip.next_event);
  if (cycles >= target) return;
  // An interrupt the core would take now ends the wait.
  uint16_t bit = 0;
  if (chip.pending(cpu.iff(), bit)) return;
  const uint64_t e = (target + history[loop_position].offset - cycles - 1) % loop_cycles;
  uint32_t i = 0;
  for (uint32_t k = 0; k < loop_length; ++k)
    if (history[k].offset <= e) i = k;
  cpu.s = history[i].snapshot;
  loop_position = i;
  const uint64_t advance = target + history[i].offset - cycles - e - 1;
  cycles += advance;
  states_skipped += advance;
}

}  // namespace vesk
