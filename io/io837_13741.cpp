/*
 * Runs the 837-13741's own program on a second MIE chip and joins it to the main MIE's line time.
 * run_until advances the chip in pieces and stops each piece at the next byte from the main MIE or
 * the next counter-chip interrupt. Bytes and level changes the chip sends are queued in due order,
 * and deliver hands them to the main MIE. load_inputs turns the cabinet state into the chip's port
 * values and advances the coin pulses. The save group has a fixed byte layout, and load_group
 * writes nothing unless check_group accepts the whole record.
 */
#include "io/io837_13741.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/log.h"

namespace vesk {

// rom and ram are declared before chip, so they already exist when chip is built over spans of
// them; rom's contents are only filled in the body below.
Io837_13741::Io837_13741(JvsInputs& in, std::span<const uint8_t> rom_bytes)
    : inputs(in), chip(*this, std::span<const uint8_t>(rom.data(), rom.size()), ram) {
  // A ROM image shorter than 64 KB leaves the rest reading 0xFF; a longer one is cut at 64 KB.
  rom.fill(0xFF);
  std::copy_n(rom_bytes.begin(), std::min<size_t>(rom_bytes.size(), rom.size()), rom.begin());
  // What the chip's UART sends goes through chip_line into the to-MIE queue.
  chip.line = &chip_line;
  reset();
}

void Io837_13741::reset() {
  ram.fill(0);
  chip.reset();
  timer_expiry = kTimerOff;
  timer_unsupported = 0;
  counts = {};
  modes = {};
  toggles = {};
  loaded = {};
  from_mie_count = to_mie_count = 0;
  line_level = 0;
  chip_cycles = chip_base = 0;
  coins_pending = {};
  coin_state = {};
  coin_deadline = {};
  // Builds the ports from the cabinet at once, so the chip's first reads see switch states rather
  // than the zeros from construction.
  load_inputs();
}

// ---- The line ----

void Io837_13741::queue_to_mie(Entry entry) {
  // A full queue is fatal; no byte or level change is ever dropped.
  if (to_mie_count == kQueueEntries) fatal_error("%s: more for the MIE than the line holds", "837-13741");
  // Sorted by due time; equal times keep their order.
  uint32_t at = to_mie_count;
  // Insertion from the back with a strict comparison keeps equal due times in arrival order and
  // leaves the earliest entry at index 0, which next_due reads.
  while (at > 0 && to_mie[at - 1].due > entry.due) {
    to_mie[at] = to_mie[at - 1];
    --at;
  }
  to_mie[at] = entry;
  ++to_mie_count;
}

void Io837_13741::ChipLine::from_mie(uint8_t byte, uint64_t line_time) {
  // line_time is the chip's position within its present piece; adding chip_base puts it on the
  // common line time.
  board_.queue_to_mie({board_.chip_base + line_time + kLineDelay, byte, 0});
}

void Io837_13741::jvs_control(uint8_t value) {
  // Only bit 1 matters, and an unchanged level queues nothing. A change is due at the chip's
  // present position with no line delay, unlike a byte.
  const uint8_t level = (value >> 1) & 1;
  if (level == line_level) return;
  line_level = level;
  queue_to_mie({chip_base + chip.units_run, level, 1});
}

void Io837_13741::from_mie(uint8_t byte, uint64_t line_time) {
  const uint64_t due = mie_time + line_time + kLineDelay;
  // These bytes are appended in call order, not sorted; run_until always takes index 0.
  if (due < now()) fatal_error("%s: a byte of the MIE due where the chip has been: the chip too far ahead", "837-13741");
  if (from_mie_count == kQueueEntries) fatal_error("%s: more bytes from the MIE than the line holds", "837-13741");
  from_mie_queue[from_mie_count++] = {due, byte, 0};
}

void Io837_13741::deliver(Mie& mie, uint64_t line_time) {
  uint32_t n = 0;
  // Entries leave from the front while due at or before line_time: a level entry sets the MIE's
  // line level and a byte goes to its receiver.
  while (n < to_mie_count && to_mie[n].due <= line_time) {
    const Entry& e = to_mie[n++];
    if (e.level) {
      mie.line_level = e.value ? 1 : 0;
    } else {
      mie.push_received(e.value);
    }
  }
  // The rest move to the front, so the earliest remaining entry stays at index 0.
  std::copy(to_mie.begin() + n, to_mie.begin() + to_mie_count, to_mie.begin());
  to_mie_count -= n;
}

// ---- Running ----

void Io837_13741::run_until(uint64_t line_time) {
  // The cabinet is polled once per call, so switch values and coin pulses change only between
  // calls.
  load_inputs();
  constexpr uint64_t k = kLineTimePerMieCycle;
  for (;;) {
    // Each pass handles one event and starts again: first a byte due at or before the chip's
    // present line time, then an expired timer. The chip runs only when neither is pending.
    if (from_mie_count != 0 && from_mie_queue[0].due <= chip_cycles * k) {
      chip.push_received(from_mie_queue[0].value);
      std::copy(from_mie_queue.begin() + 1, from_mie_queue.begin() + from_mie_count, from_mie_queue.begin());
      --from_mie_count;
      continue;
    }
    if (timer_expiry != kTimerOff && chip_cycles >= timer_expiry) {
      chip.timer_request = true;
      const uint64_t period = timer_period();
      // The next expiry counts from the last one, not from now, so late handling does not drift. A
      // period of 0 stops the interrupt.
      timer_expiry = period ? timer_expiry + period : kTimerOff;
      continue;
    }
    if (chip_cycles * k >= line_time) break;
    // The piece ends at the earliest of line_time, the next MIE byte and the timer expiry, so it
    // starts after each earlier check has failed.
    uint64_t end = line_time;
    if (from_mie_count != 0) end = std::min(end, from_mie_queue[0].due);
    if (timer_expiry != kTimerOff) end = std::min(end, timer_expiry * k);
    chip_base = chip_cycles * k;
    // Cycles are rounded up, so the chip can pass end by less than one cycle. With 576 units a
    // cycle and 1,000 units left, (1,000 + 575) / 576 gives 2 cycles. The count is capped at 2^30
    // to fit uint32_t, and chip_cycles grows by what chip.run reports.
    const uint64_t cycles = std::max<uint64_t>((end - chip_base + k - 1) / k, 1);
    chip_cycles += chip.run(uint32_t(std::min<uint64_t>(cycles, 1u << 30)));
  }
}

// ---- The uPD71054 ----

uint64_t Io837_13741::timer_period() const {
  if (modes[0] != 2 || modes[2] != 3 || !loaded[0] || !loaded[2]) return 0;
  // A count of 0 counts 65,536. With counts 100 and 0 the period is 100 × 65,536 = 6,553,600 chip
  // cycles.
  const uint64_t c0 = counts[0] ? counts[0] : 65'536;
  const uint64_t c2 = counts[2] ? counts[2] : 65'536;
  return c0 * c2;
}

void Io837_13741::unsupported_timer() {
  // Logs only once; the flag stays set until reset or a load.
  if (!timer_unsupported) log_error("837-13741: the D71054 set in a way that is not run\n");
  timer_unsupported = 1;
}

bool Io837_13741::write_other(uint8_t port, uint8_t value) {
  // Only ports 0xA0-0xA3 belong to the counter chip; for any other port, false reports it as not
  // handled.
  if (port < 0xA0 || port > 0xA3) return false;
  write_timer(port, value);
  return true;
}

void Io837_13741::write_timer(uint8_t port, uint8_t value) {
  if (port == 0xA3) {
    // sc picks the counter, rl the access, and mode the counting mode; bit 0 is the BCD flag.
    const unsigned sc = value >> 6, rl = (value >> 4) & 3;
    unsigned mode = (value >> 1) & 7;
    if (mode >= 6) mode -= 4;  // 6 and 7 are 2 and 3
    // Reprogramming counter 0 or 2 stops the interrupt until both are loaded again, while a
    // control word for counter 1 leaves it running.
    if (sc == 0 || sc == 2) timer_expiry = kTimerOff;
    if (sc == 3 || rl == 0) {
      unsupported_timer();  // read-back and counter latch
      return;
    }
    // Other setups are logged but still stored. timer_period then returns 0 unless counter 0 is in
    // mode 2 and counter 2 in mode 3.
    if (rl != 3 || (value & 1) || (sc == 0 && mode != 2) || (sc == 2 && mode != 3)) unsupported_timer();
    modes[sc] = uint8_t(mode);
    toggles[sc] = 0;
    loaded[sc] = 0;
    return;
  }
  const unsigned n = port - 0xA0u;
  // Count bytes alternate low then high, and a counter counts as loaded only after its high byte.
  if (toggles[n] == 0) {
    counts[n] = uint16_t((counts[n] & 0xFF00) | value);
    toggles[n] = 1;
    return;
  }
  counts[n] = uint16_t((counts[n] & 0x00FF) | value << 8);
  toggles[n] = 0;
  loaded[n] = 1;
  // chip_cycles does not yet include the piece in progress, so the units already run in it are
  // added as cycles. For example, 1,000 cycles plus 5,760 units at 576 a cycle gives an expiry of
  // 1,010 plus the period.
  if (const uint64_t period = timer_period()) timer_expiry = chip_cycles + chip.units_run / kLineTimePerMieCycle + period;
}

// ---- Inputs and outputs ----

void Io837_13741::load_inputs() {
  const uint8_t s = inputs.system();
  const uint16_t p1 = inputs.player(0), p2 = inputs.player(1);
  // Coins: a pending coin starts a pulse: pressed, then released, each
  // 800,000 chip cycles, before the next.
  for (unsigned slot = 0; slot < 2; ++slot) {
    // A pulse moves at most one step per poll: pressed, then released, then idle. Each deadline
    // advances from its old value, so a coin queued at cycle 1,000 is pressed until 801,000 and
    // released until 1,601,000. After that the next pending coin can start in the same poll.
    if (coin_state[slot] != 0 && chip_cycles >= coin_deadline[slot]) {
      coin_state[slot] = coin_state[slot] == 1 ? 2 : 0;
      coin_deadline[slot] += kCoinCycles;
    }
    if (coin_state[slot] == 0 && coins_pending[slot] != 0) {
      --coins_pending[slot];
      coin_state[slot] = 1;
      coin_deadline[slot] = chip_cycles + kCoinCycles;
    }
  }
  // The test and service bits are inverted from the cabinet's state so that a pressed switch reads
  // low; a pressed coin pulls bit 4 or bit 5 low.
  uint8_t port0 = 0x33;
  if (!(s & 0x80)) port0 |= 0x40;  // the test switch, active low
  if (!(s & 0x40)) port0 |= 0x80;  // the service switch
  if (coin_state[0] == 1) port0 &= uint8_t(~0x10);
  if (coin_state[1] == 1) port0 &= uint8_t(~0x20);
  input_ports[0] = port0;
  // Word bit 15 − k drives port bit k, active low, so only the high byte is used, reversed: a word
  // of 0x8000 reads 0xFE.
  auto player_port = [](uint16_t p) {
    uint8_t v = 0xFF;
    for (unsigned k = 0; k < 8; ++k) {
      if (p & (1u << (15 - k))) v &= uint8_t(~(1u << k));
    }
    return v;
  };
  input_ports[1] = player_port(p1);
  input_ports[2] = player_port(p2);
  uint8_t port6 = 0xFF;
  const struct {
    const uint16_t& word;
    unsigned bit, port_bit;
  } lines[8] = {{p1, 7, 0}, {p2, 7, 4}, {p1, 6, 1}, {p2, 6, 5}, {p1, 5, 2}, {p2, 5, 6}, {p1, 4, 3}, {p2, 4, 7}};
  for (const auto& l : lines) {
    if (l.word & (1u << l.bit)) port6 &= uint8_t(~(1u << l.port_bit));
  }
  input_ports[6] = port6;
  input_ports[3] = input_ports[4] = input_ports[5] = input_ports[7] = 0xFF;
  // Only the top 8 bits of each 16-bit analog value reach the chip.
  for (unsigned k = 0; k < 8; ++k) analog[k] = uint8_t(inputs.analog(k) >> 8);
}

std::span<const uint8_t> Io837_13741::outputs() const {
  // 22 outputs from bit 7 of the first byte: port 3 bits 2-7, port 4 bits
  // 0-7, port 5 bits 0-7; one is on when its port is an output driven low.
  auto on = [&](unsigned port, unsigned bit) {
    return !(chip.direction & (1u << port)) && !(chip.latch[port] & (1u << bit));
  };
  output_bytes = {};
  unsigned n = 0;
  auto put = [&](bool value) {
    // Outputs are packed from the top bit down. Port 3 bit 2 is 0x80 in byte 0, port 4 bit 0 (n =
    // 6) is 0x02 in byte 0, and port 5 bit 7 (n = 21) is 0x04 in byte 2. Byte 3 stays 0.
    if (value) output_bytes[n >> 3] |= uint8_t(0x80 >> (n & 7));
    ++n;
  };
  for (unsigned bit = 2; bit < 8; ++bit) put(on(3, bit));
  for (unsigned bit = 0; bit < 8; ++bit) put(on(4, bit));
  for (unsigned bit = 0; bit < 8; ++bit) put(on(5, bit));
  return output_bytes;
}

// ---- Save state ----

namespace {
// Each constant is the offset of a block in the group. The static_assert keeps the last block
// inside kGroupBytes, and the zero fill in save_group covers the tail.
constexpr uint32_t kRam = 40, kChip = kRam + Mie::kRamBytes, kTxQueue = kChip + 24, kTx = kTxQueue + 16,
                   kRx = kTx + 16, kSerial = kRx + 8, kRing = kSerial + 16, kRegisters = kRing + Mie::kRingBytes,
                   kTimer = kRegisters + 64, kQueues = kTimer + 24, kFromMie = kQueues + 8,
                   kToMie = kFromMie + 16 * 10, kTimes = kToMie + 16 * 10, kPorts = kTimes + 24,
                   kCoins = kPorts + 24, kEnd = kCoins + 24;
static_assert(kEnd <= Io837_13741::kGroupBytes);

// All 16 entries are written whatever the count, at 10 bytes each (due little-endian, then value,
// then level), so no offset depends on how full a queue is.
void put_entries(uint8_t* p, const std::array<Io837_13741::Entry, 16>& entries) {
  for (const Io837_13741::Entry& e : entries) {
    store_le64(p, e.due);
    p[8] = e.value;
    p[9] = e.level;
    p += 10;
  }
}

void get_entries(const uint8_t* p, std::array<Io837_13741::Entry, 16>& entries) {
  for (Io837_13741::Entry& e : entries) {
    e = {load_le64(p), p[8], p[9]};
    p += 10;
  }
}

}  // namespace

void Io837_13741::save_group(std::span<uint8_t, kGroupBytes> group) const {
  // The zero fill makes gaps between fields and unused queue slots the same on every save.
  std::fill(group.begin(), group.end(), 0);
  uint8_t* g = group.data();
  Z80Registers z{};
  chip.z80.save_registers(z);
  std::memcpy(g, &z, sizeof z);
  std::memcpy(g + kRam, ram.data(), ram.size());
  const Mie& m = chip;
  std::memcpy(g + kChip, m.latch.data(), 8);
  // This order is the one check_group and load_group index as offsets 0-15 after the latches.
  const uint8_t flags[16] = {m.direction, m.int_enable, m.int_request,  m.port_0b, m.jvs_control, m.host_hold,
                             m.cycled_index, m.timer_request, m.ier,  m.fcr,     m.lcr,         m.mcr,
                             m.scr,         m.thre_pending, m.tx_byte, m.line_level};
  std::memcpy(g + kChip + 8, flags, 16);
  std::memcpy(g + kTxQueue, m.tx_queue.data(), 16);
  store_le16(g + kTx, m.divisor);
  store_le32(g + kTx + 4, m.tx_count);
  store_le64(g + kTx + 8, m.tx_busy);
  store_le32(g + kRx, m.rx_start);
  store_le32(g + kRx + 4, m.rx_count);
  const uint8_t serial[6] = {m.serial_data,     m.serial_control, m.serial_echo_control,
                             m.serial_echo_data, m.serial_status,  m.serial_operation};
  std::memcpy(g + kSerial, serial, 6);
  store_le32(g + kSerial + 8, m.serial_countdown);
  std::memcpy(g + kRing, m.rx_ring.data(), m.rx_ring.size());
  std::memcpy(g + kRegisters, m.registers.data(), m.registers.size());
  // Timer block: counts at +0, modes at +6, toggles at +9, loaded flags at +12, the unsupported
  // flag at +15 and the expiry at +16.
  for (unsigned n = 0; n < 3; ++n) {
    store_le16(g + kTimer + 2 * n, counts[n]);
    g[kTimer + 6 + n] = modes[n];
    g[kTimer + 9 + n] = toggles[n];
    g[kTimer + 12 + n] = loaded[n];
  }
  g[kTimer + 15] = timer_unsupported;
  store_le64(g + kTimer + 16, timer_expiry);
  store_le32(g + kQueues, from_mie_count);
  store_le32(g + kQueues + 4, to_mie_count);
  put_entries(g + kFromMie, from_mie_queue);
  put_entries(g + kToMie, to_mie);
  store_le64(g + kTimes, chip_cycles);
  store_le64(g + kTimes + 8, chip_base);
  store_le64(g + kTimes + 16, mie_time);
  g[kPorts] = line_level;
  std::memcpy(g + kPorts + 1, input_ports.data(), 8);
  std::memcpy(g + kPorts + 9, analog.data(), 8);
  for (unsigned slot = 0; slot < 2; ++slot) {
    store_le16(g + kCoins + 2 * slot, coins_pending[slot]);
    g[kCoins + 4 + slot] = coin_state[slot];
    store_le64(g + kCoins + 8 + 8 * slot, coin_deadline[slot]);
  }
}

bool Io837_13741::check_group(std::span<const uint8_t, kGroupBytes> group) const {
  const uint8_t* g = group.data();
  const char* what = nullptr;
  unsigned long long value = 0;
  // Only the first failure is kept for the log. Checked fields are those that bound a copy or
  // index, must be 0 or 1, or select a state; the others are taken as they are.
  auto bad = [&](bool test, const char* w, unsigned long long v) {
    if (test && !what) what = w, value = v;
  };
  bad(g[30] > 2, "Z80 interrupt mode", g[30]);
  bad(g[kChip + 8 + 5] > 1, "hold", g[kChip + 8 + 5]);
  bad(g[kChip + 8 + 6] > 7, "cycled input", g[kChip + 8 + 6]);
  bad(g[kChip + 8 + 7] > 1, "timer request", g[kChip + 8 + 7]);
  bad(g[kChip + 8 + 13] > 1, "transmitter empty", g[kChip + 8 + 13]);
  bad(load_le32(g + kTx + 4) > Mie::kQueueBytes, "transmit queue", load_le32(g + kTx + 4));
  bad(load_le64(g + kTx + 8) > uint64_t(Mie::kMaxDivisor) * Mie::kUnitsPerDivisor, "byte time", load_le64(g + kTx + 8));
  // The ring start must be a valid index, while the count may equal the ring size.
  bad(load_le32(g + kRx) >= Mie::kRingBytes, "ring start", load_le32(g + kRx));
  bad(load_le32(g + kRx + 4) > Mie::kRingBytes, "ring count", load_le32(g + kRx + 4));
  bad(g[kSerial + 5] > 3, "second serial operation", g[kSerial + 5]);
  for (unsigned n = 0; n < 3; ++n) {
    bad(g[kTimer + 6 + n] > 5, "timer mode", g[kTimer + 6 + n]);
    // For these flags the logged value is the counter index, not the byte.
    bad(g[kTimer + 9 + n] > 1 || g[kTimer + 12 + n] > 1, "timer flag", n);
  }
  bad(g[kTimer + 15] > 1, "timer flag", g[kTimer + 15]);
  bad(load_le32(g + kQueues) > kQueueEntries, "queue from the MIE", load_le32(g + kQueues));
  bad(load_le32(g + kQueues + 4) > kQueueEntries, "queue to the MIE", load_le32(g + kQueues + 4));
  bad(g[kPorts] > 1, "line level", g[kPorts]);
  // Both coin states go into one logged value, with slot 1 in the high byte.
  bad(g[kCoins + 4] > 2 || g[kCoins + 5] > 2, "coin pulse", g[kCoins + 4] | g[kCoins + 5] << 8);
  if (what) {
    log_error("load state: 837-13741: %s %llu out of range\n", what, value);
    return false;
  }
  return true;
}

void Io837_13741::load_group(std::span<const uint8_t, kGroupBytes> group) {
  if (!check_group(group)) return;
  const uint8_t* g = group.data();
  Z80Registers z{};
  std::memcpy(&z, g, sizeof z);
  chip.z80.load_registers(z);
  std::memcpy(ram.data(), g + kRam, ram.size());
  Mie& m = chip;
  std::memcpy(m.latch.data(), g + kChip, 8);
  const uint8_t* f = g + kChip + 8;
  m.direction = f[0];
  m.int_enable = f[1];
  m.int_request = f[2];
  m.port_0b = f[3];
  m.jvs_control = f[4];
  // Bytes saved from bools come back as bools through != 0.
  m.host_hold = f[5] != 0;
  m.cycled_index = f[6];
  m.timer_request = f[7] != 0;
  m.ier = f[8];
  m.fcr = f[9];
  m.lcr = f[10];
  m.mcr = f[11];
  m.scr = f[12];
  m.thre_pending = f[13] != 0;
  m.tx_byte = f[14];
  m.line_level = f[15];
  std::memcpy(m.tx_queue.data(), g + kTxQueue, 16);
  m.divisor = load_le16(g + kTx);
  m.tx_count = load_le32(g + kTx + 4);
  m.tx_busy = load_le64(g + kTx + 8);
  m.rx_start = load_le32(g + kRx);
  m.rx_count = load_le32(g + kRx + 4);
  m.serial_data = g[kSerial];
  m.serial_control = g[kSerial + 1];
  m.serial_echo_control = g[kSerial + 2];
  m.serial_echo_data = g[kSerial + 3];
  m.serial_status = g[kSerial + 4];
  m.serial_operation = g[kSerial + 5];
  m.serial_countdown = load_le32(g + kSerial + 8);
  std::memcpy(m.rx_ring.data(), g + kRing, m.rx_ring.size());
  std::memcpy(m.registers.data(), g + kRegisters, m.registers.size());
  // The chip's loop bookkeeping is not restored: it is marked touched and unrecorded.
  m.loop_touched = true;
  m.loop_recorded = false;
  for (unsigned n = 0; n < 3; ++n) {
    counts[n] = load_le16(g + kTimer + 2 * n);
    modes[n] = g[kTimer + 6 + n];
    toggles[n] = g[kTimer + 9 + n];
    loaded[n] = g[kTimer + 12 + n];
  }
  timer_unsupported = g[kTimer + 15];
  timer_expiry = load_le64(g + kTimer + 16);
  from_mie_count = load_le32(g + kQueues);
  to_mie_count = load_le32(g + kQueues + 4);
  get_entries(g + kFromMie, from_mie_queue);
  get_entries(g + kToMie, to_mie);
  chip_cycles = load_le64(g + kTimes);
  chip_base = load_le64(g + kTimes + 8);
  mie_time = load_le64(g + kTimes + 16);
  line_level = g[kPorts];
  // Ports and analog values come back as saved, not repolled; output_bytes is not saved because
  // outputs() rebuilds it from the latches.
  std::memcpy(input_ports.data(), g + kPorts + 1, 8);
  std::memcpy(analog.data(), g + kPorts + 9, 8);
  for (unsigned slot = 0; slot < 2; ++slot) {
    coins_pending[slot] = load_le16(g + kCoins + 2 * slot);
    coin_state[slot] = g[kCoins + 4 + slot];
    coin_deadline[slot] = load_le64(g + kCoins + 8 + 8 * slot);
  }
}

}  // namespace vesk
