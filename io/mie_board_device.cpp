/*
 * Serves as the MieHost of its Mie and as the board's MieBoard. The MIE's port reads are answered
 * from the main status, the panel inputs and the serial EEPROM. Writes to port 5 drive the EEPROM
 * lines and writes to port 3 go to the board's callback. Coins go to the line board when there is
 * one, else to the imitated I/O board. The SH-4's two windows become MIE port and memory accesses
 * plus a status word with one hold bit per window. save_record writes a fixed layout; check_record
 * and load_record both go through decode, so a load changes nothing unless every checked field
 * passes.
 */
#include "io/mie_board_device.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "common/byte_order.h"
#include "common/log.h"
#include "io/mie_window.h"

namespace vesk {

// mie_ gets a span over rom_copy_'s storage, not over `rom`, so the copy below is what the MIE
// reads.
MieBoardDevice::MieBoardDevice(std::span<uint8_t> ram, std::span<const uint8_t> rom, uint32_t sh4_clock,
                               Imitation imitation, MieCallbacks callbacks)
    : callbacks_(std::move(callbacks)),
      imitation_kind_(imitation),
      imitation_(imitation == Imitation::io837_13741
                     ? std::unique_ptr<JvsIoBoard>(std::make_unique<Io837_13741Imitation>(*this))
                     : std::unique_ptr<JvsIoBoard>(std::make_unique<Io837_13551Imitation>(*this))),
      mie_(*this, rom_copy_, ram) {
  // Copies at most rom_copy_.size() bytes: a longer ROM is cut, and a shorter one leaves the rest
  // of rom_copy_ untouched.
  std::copy_n(rom.begin(), std::min<size_t>(rom.size(), rom_copy_.size()), rom_copy_.begin());
  clock_.sh4_clock = sh4_clock;
  // The imitated board starts on the JVS bus and the MIE talks to the bus until set_line_board
  // hands it a line.
  bus_.attach(*imitation_);
  mie_.jvs_bus = &bus_;
}

// ---- The MIE's ports ----

uint8_t MieBoardDevice::read_port(unsigned port) {
  switch (port) {
    case 1: {
      uint8_t v = main_status;
      // Port 5's three requests of the MIE's own, when it is an output.
      if (!(mie_.direction & 0x20)) v |= (mie_.latch[5] >> 3) & 0x0E;
      return v;
    }
    case 6: {
      // Inputs are refreshed first, so this read also delivers any coins the poll reports.
      refresh_inputs();
      // 0xF2 is the fixed base. Bit 0 is the EEPROM's data out, bit 3 is set when the
      // little-endian word at reserved[0] is zero, and bit 2 when the word at reserved[4] is zero.
      // For example, EEPROM out 1 with both words zero gives 0xFF.
      uint8_t v = 0xF2;
      if (eeprom_.output()) v |= 0x01;
      if (load_le32(&inputs.reserved[0]) == 0) v |= 0x08;
      if (load_le32(&inputs.reserved[4]) == 0) v |= 0x04;
      return v;
    }
    default:
      // Every other input port reads all ones.
      return 0xFF;
  }
}

void MieBoardDevice::write_port(unsigned port, uint8_t value) {
  if (port == 5) {
    // Each line is passed as its masked bit, nonzero meaning high: select bit 3, clock bit 0, data
    // in bit 1, organisation bit 2.
    eeprom_.set_lines(value & 0x08, value & 0x01, value & 0x02, value & 0x04);
  } else if (port == 3) {
    if (callbacks_.port_d_written) callbacks_.port_d_written(value);
  }
}

// ---- The cabinet ----

void MieBoardDevice::refresh_inputs() {
  // Without a poll callback the block keeps its last contents.
  if (callbacks_.poll_inputs) callbacks_.poll_inputs(inputs);
  // A coin goes to the one I/O board on the line: the board running its
  // program sees it on its pins, else the imitation counts it.
  for (unsigned slot = 0; slot < 2; ++slot) {
    if (inputs.coins[slot] == 0) continue;
    // The coin goes to exactly one board, never to both.
    if (line_board_) {
      line_board_->add_coin(slot);
    } else {
      imitation_->add_coin(slot);
    }
  }
}

// A line takes the MIE off the imitated bus, and a null line puts it back. The board and the line
// are stored independently of each other.
void MieBoardDevice::set_line_board(std::unique_ptr<IoLineBoard> board, MieLine* line) {
  line_board_ = std::move(board);
  mie_.line = line;
  mie_.jvs_bus = line ? nullptr : &bus_;
}

// Reading the system byte also polls the panel and passes on coins.
uint8_t MieBoardDevice::system() {
  refresh_inputs();
  return inputs.system;
}

// ---- The SH-4 windows ----

void MieBoardDevice::trace_host(char kind, uint32_t address, uint8_t value) {
  // One text line per access, with a fixed "0000" field and size 1, written only while a trace
  // file is open.
  if (trace_) std::fprintf(trace_, "host 0000 %c %04x 1 %02x\n", kind, unsigned(address), unsigned(value));
}

// The read form passes two arguments and the write form three, so each format given must match its
// form. Text past 95 characters is cut. A warn callback, when set, takes every message; otherwise
// should_tell decides what is logged.
void MieBoardDevice::warn(const char* format, unsigned bits, uint32_t address, uint64_t value, bool write) {
  char text[96];
  if (write) {
    std::snprintf(text, sizeof text, format, bits, unsigned(address), (unsigned long long)value);
  } else {
    std::snprintf(text, sizeof text, format, bits, unsigned(address));
  }
  if (warn_) {
    warn_(text);
  } else if (should_tell(format, text)) {
    log_warning("%s\n", text);
  }
}

bool MieBoardDevice::read(unsigned window, uint32_t address, unsigned size, uint64_t& value) {
  // Set to zero first, so a refused or empty access gives 0.
  value = 0;
  const MieWindow& w = kMieWindows[window & 1];
  // Any address at or above the window's status offset reads the status word: 0x600 while held,
  // 0x700 otherwise. A trace line is written only when the hold state changes.
  if (address >= w.status) {
    const bool h = held();
    value = h ? 0x600 : 0x700;
    if (h != traced_held_) {
      traced_held_ = h;
      trace_host('k', 256, h ? 1 : 0);
    }
    return true;
  }
  // An address below w.main wraps to a large unsigned offset and so fails the bound below.
  const uint32_t o = address - w.main;
  if (size == 0) return true;
  if (o > kMieLastOffset || (size != 1 && size != 2 && size != 4)) {
    warn("MIE unhandled R%u %08X", size * 8, address, 0, false);
    return false;
  }
  // Each 2-byte slot of offset is one MIE byte. Below kMieMemoryOffset, a slot is port off/2 and
  // reads back with 0xFF in its high byte. Above it, a slot is memory: for example,
  // kMieMemoryOffset + 6 is address 3.
  value = read_mie_slots(o, size, [&](uint32_t off) -> uint64_t {
    if (off < kMieMemoryOffset) {
      const uint8_t port = uint8_t(off / 2);
      const uint8_t v = mie_.in(port);
      trace_host('i', port, v);
      return 0xFF00u | v;
    }
    const uint16_t a = uint16_t((off - kMieMemoryOffset) / 2);
    const uint8_t v = mie_.read(a);
    trace_host('r', a, v);
    return v;
  });
  return true;
}

bool MieBoardDevice::write(unsigned window, uint32_t address, unsigned size, uint64_t value) {
  const MieWindow& w = kMieWindows[window & 1];
  if (address >= w.status) {
    // Bit 8 sets this window's bit of hold_mask and its absence clears it. The MIE stays held
    // while either window holds it, so one window's release does not free it.
    if (value & 0x100) {
      hold_mask |= uint8_t(1u << (window & 1));
    } else {
      hold_mask &= uint8_t(~(1u << (window & 1)));
    }
    mie_.host_hold = hold_mask != 0;
    trace_host('q', 256, hold_mask != 0 ? 1 : 0);
    return true;
  }
  const uint32_t o = address - w.main;
  if (size == 0) return true;
  if (o > kMieLastOffset || (size != 1 && size != 2 && size != 4)) {
    warn("MIE unhandled W%u %08X = %llX", size * 8, address, value, true);
    return false;
  }
  // Same slot mapping as reads; each byte is traced before it reaches the MIE.
  write_mie_slots(o, size, value, [&](uint32_t off, uint8_t byte) {
    if (off < kMieMemoryOffset) {
      trace_host('o', off / 2, byte);
      mie_.out(uint16_t(off / 2), byte);
    } else {
      const uint16_t a = uint16_t((off - kMieMemoryOffset) / 2);
      trace_host('w', a, byte);
      mie_.write(a, byte);
    }
  });
  return true;
}

// ---- Reset ----

void MieBoardDevice::reset() {
  // sh4_clock and lead survive reset.
  clock_.remainder = 0;
  clock_.carry = 0;
  clock_.time = 0;
  eeprom_.reset();
  // Every device on the bus loses its JVS address (0xFF) before the bus itself is cleared.
  for (JvsIoBoard* d = bus_.first; d; d = d->next) {
    d->address = 0xFF;
    d->reset();
  }
  bus_.clear();
  hold_mask = 0;
  mie_.reset();
  // line_level is cleared only when a line board exists.
  if (line_board_) {
    line_board_->reset();
    mie_.line_level = 0;
  }
  if (card_reader_) card_reader_->reset();
}

// ---- Save state ----
//
// One place decodes and checks a record: every value that indexes a buffer,
// bounds a loop or selects a state is checked there before anything is put
// in place.

struct MieBoardDevice::Decoded {
  MieClock clock;
  Eeprom93c46::Record eeprom;
  uint8_t main_status, hold_mask;
  CabinetInputs inputs;
  uint8_t address;
  std::array<uint8_t, 4> outputs;
  std::array<uint16_t, 2> coins;
  uint32_t request_length;
  std::array<uint8_t, JvsBus::kFrameBytes> request;
  // The MIE.
  std::array<uint8_t, 8> latch;
  uint8_t direction, int_enable, int_request, port_0b, jvs_control, host_hold, cycled_index, timer_request;
  uint16_t divisor;
  uint8_t ier, fcr, lcr, mcr, scr, thre_pending;
  std::array<uint8_t, Mie::kQueueBytes> tx_queue;
  uint32_t tx_count;
  uint64_t tx_busy;
  uint8_t tx_byte, line_level;
  uint32_t rx_start, rx_count, reply_index, reply_length;
  uint64_t reply_due;
  uint8_t serial[6];  // data, control, echo control, echo data, status, operation
  uint32_t serial_countdown;
  Z80Registers z80;
  std::array<uint8_t, 2048> internal_ram;
  std::array<uint8_t, 64> registers;
  std::array<uint8_t, Mie::kRingBytes> rx_ring;
  std::array<uint8_t, Mie::kReplyBytes> reply;
};

namespace {

// Field offsets inside the board group and the MIE group.
constexpr uint32_t kInputs = 4, kAddress = 44, kOutputs = 45, kCoins = 52, kRequestLength = 56, kRequest = 64;
// Byte offsets inside the MIE group. kDirection starts eight one-byte fields (direction through
// timer_request, 8-15), and kUart starts five (ier through scr, 18-22).
constexpr uint32_t kLatch = 0, kDirection = 8, kDivisor = 16, kUart = 18, kThre = 23, kTxQueue = 24,
                   kTxCount = 40, kTxBusy = 44, kTxByte = 52, kLineLevel = 53, kRxStart = 56, kRxCount = 60,
                   kReplyIndex = 64, kReplyLength = 68, kReplyDue = 72, kSerial = 80, kSerialCountdown = 88;
// Offsets in the memories group: 2048 bytes of internal RAM, then 64 registers at 2048, the
// 512-byte ring at 2112 (2048+64) and the reply at 2624 (2112+512).
constexpr uint32_t kInternalRam = 0, kRegisters = 2048, kRing = 2112, kReply = 2624;

}  // namespace

// These assertions keep the groups from overlapping: board, MIE, Z80, memories and card reader.
// The line board's group 2 ends exactly where the EEPROM starts, and the EEPROM's used bytes fit
// before the board group.
static_assert(MieBoardDevice::kRecordBoard + kRequest + JvsBus::kFrameBytes <= MieBoardDevice::kRecordMie);
static_assert(MieBoardDevice::kRecordMie + kSerialCountdown + 4 <= MieBoardDevice::kRecordZ80);
static_assert(MieBoardDevice::kRecordMemories + kReply + Mie::kReplyBytes <= 42'314);
static_assert(MieBoardDevice::kRecordCardGroup + CardReader::kGroupBytes == MieBoardDevice::kRecordCardReader);
static_assert(MieBoardDevice::kRecordGroupStart[2] + MieBoardDevice::kRecordGroupBytes[2] == MieBoard::kRecordEeprom);
static_assert(MieBoardDevice::kRecordGroupBytes[2] == Io837_13741::kGroupBytes);
static_assert(MieBoard::kRecordEeprom + Eeprom93c46::kRecordUsedBytes <= MieBoardDevice::kRecordBoard);

void MieBoardDevice::save_record(std::span<uint8_t, kRecordBytes> record) const {
  // Zeroed first, so gaps and the groups of absent devices save as zeros.
  std::fill(record.begin(), record.end(), 0);
  uint8_t* r = record.data();
  store_le32(r + 0, clock_.sh4_clock);
  store_le64(r + 4, clock_.remainder);
  store_le32(r + 12, clock_.carry);
  store_le64(r + 16, clock_.time);
  // Kind 0 writes no line-board group; other kinds pick their slice through kRecordGroupStart and
  // kRecordGroupBytes.
  const uint8_t kind = line_board_ ? line_board_->record_kind() : 0;
  r[kRecordLineBoard] = kind;
  if (kind) line_board_->save_state(record.subspan(kRecordGroupStart[kind], kRecordGroupBytes[kind]));
  r[kRecordImitation] = uint8_t(imitation_kind_);
  Eeprom93c46::Record eeprom{};
  eeprom_.save_record(eeprom);
  std::memcpy(r + kRecordEeprom, eeprom.data(), Eeprom93c46::kRecordUsedBytes);

  uint8_t* b = r + kRecordBoard;
  b[0] = main_status;
  b[1] = hold_mask;
  // The inputs block is saved as its raw bytes, as the Z80 registers are below.
  std::memcpy(b + kInputs, &inputs, sizeof inputs);
  b[kAddress] = imitation_->address;
  std::memcpy(b + kOutputs, imitation_->output_bytes.data(), 4);
  store_le16(b + kCoins, imitation_->coin_counters[0]);
  store_le16(b + kCoins + 2, imitation_->coin_counters[1]);
  store_le32(b + kRequestLength, bus_.request_length);
  std::memcpy(b + kRequest, bus_.request.data(), JvsBus::kFrameBytes);

  const Mie& m = mie_;
  uint8_t* p = r + kRecordMie;
  std::memcpy(p + kLatch, m.latch.data(), 8);
  const uint8_t flags[8] = {m.direction, m.int_enable, m.int_request,  m.port_0b,
                            m.jvs_control, m.host_hold, m.cycled_index, m.timer_request};
  std::memcpy(p + kDirection, flags, 8);
  store_le16(p + kDivisor, m.divisor);
  const uint8_t uart[5] = {m.ier, m.fcr, m.lcr, m.mcr, m.scr};
  std::memcpy(p + kUart, uart, 5);
  p[kThre] = m.thre_pending;
  std::memcpy(p + kTxQueue, m.tx_queue.data(), Mie::kQueueBytes);
  store_le32(p + kTxCount, m.tx_count);
  store_le64(p + kTxBusy, m.tx_busy);
  p[kTxByte] = m.tx_byte;
  p[kLineLevel] = m.line_level;
  store_le32(p + kRxStart, m.rx_start);
  store_le32(p + kRxCount, m.rx_count);
  store_le32(p + kReplyIndex, m.reply_index);
  store_le32(p + kReplyLength, m.reply_length);
  store_le64(p + kReplyDue, m.reply_due);
  const uint8_t serial[6] = {m.serial_data,     m.serial_control, m.serial_echo_control,
                             m.serial_echo_data, m.serial_status,  m.serial_operation};
  std::memcpy(p + kSerial, serial, 6);
  store_le32(p + kSerialCountdown, m.serial_countdown);

  Z80Registers z{};
  m.z80.save_registers(z);
  std::memcpy(r + kRecordZ80, &z, sizeof z);
  uint8_t* q = r + kRecordMemories;
  std::memcpy(q + kInternalRam, m.internal_ram.data(), m.internal_ram.size());
  std::memcpy(q + kRegisters, m.registers.data(), m.registers.size());
  std::memcpy(q + kRing, m.rx_ring.data(), m.rx_ring.size());
  std::memcpy(q + kReply, m.reply.data(), m.reply.size());
  // A presence flag that decode compares with the loading board's own.
  r[kRecordCardReader] = card_reader_ ? 1 : 0;
  if (card_reader_) card_reader_->save_group(record.subspan<kRecordCardGroup, CardReader::kGroupBytes>());
}

std::optional<MieBoardDevice::Decoded> MieBoardDevice::decode(std::span<const uint8_t, kRecordBytes> record) const {
  const uint8_t* r = record.data();
  // Logs the field and its value and yields nullopt, ending decode.
  auto refuse = [](const char* what, unsigned long long value) {
    log_error("load state: MIE record: %s %llu out of range\n", what, value);
    return std::nullopt;
  };
  Decoded d{};
  // sh4_clock and lead come from the running board; the saved sh4_clock at offset 0 is never read
  // back.
  d.clock = clock_;
  d.clock.remainder = load_le64(r + 4);
  d.clock.carry = load_le32(r + 12);
  d.clock.time = load_le64(r + 16);
  const uint8_t kind = line_board_ ? line_board_->record_kind() : 0;
  if (r[kRecordLineBoard] != kind) return refuse("running I/O board", r[kRecordLineBoard]);
  // A refused line-board group gives its own reason, so nothing more is logged here.
  if (kind && !line_board_->check_state(record.subspan(kRecordGroupStart[kind], kRecordGroupBytes[kind])))
    return std::nullopt;
  if (r[kRecordImitation] != uint8_t(imitation_kind_)) return refuse("imitated I/O board", r[kRecordImitation]);
  // A state is taken back only by a board with the same card reader, or none.
  if (r[kRecordCardReader] != (card_reader_ ? 1 : 0)) return refuse("card reader", r[kRecordCardReader]);
  if (card_reader_ && !card_reader_->check_group(record.subspan<kRecordCardGroup, CardReader::kGroupBytes>()))
    return std::nullopt;
  // The remainder must stay below the SH-4 clock it is a remainder of.
  if (d.clock.remainder >= clock_.sh4_clock) return refuse("clock remainder", d.clock.remainder);
  std::memcpy(d.eeprom.data(), r + kRecordEeprom, Eeprom93c46::kRecordUsedBytes);
  if (!Eeprom93c46::check_record(d.eeprom)) return refuse("EEPROM state", d.eeprom[Eeprom93c46::kRecordState]);

  const uint8_t* b = r + kRecordBoard;
  d.main_status = b[0];
  d.hold_mask = b[1];
  // Only the two window bits may be set.
  if (d.hold_mask > 3) return refuse("hold mask", d.hold_mask);
  std::memcpy(&d.inputs, b + kInputs, sizeof d.inputs);
  d.address = b[kAddress];
  std::memcpy(d.outputs.data(), b + kOutputs, 4);
  d.coins = {load_le16(b + kCoins), load_le16(b + kCoins + 2)};
  for (uint16_t c : d.coins) {
    if (c > JvsIoBoard::kMaxCoins) return refuse("coin counter", c);
  }
  d.request_length = load_le32(b + kRequestLength);
  if (d.request_length > JvsBus::kFrameBytes) return refuse("JVS request length", d.request_length);
  std::memcpy(d.request.data(), b + kRequest, JvsBus::kFrameBytes);

  const uint8_t* p = r + kRecordMie;
  std::memcpy(d.latch.data(), p + kLatch, 8);
  d.direction = p[kDirection];
  d.int_enable = p[kDirection + 1];
  d.int_request = p[kDirection + 2];
  d.port_0b = p[kDirection + 3];
  d.jvs_control = p[kDirection + 4];
  d.host_hold = p[kDirection + 5];
  d.cycled_index = p[kDirection + 6];
  d.timer_request = p[kDirection + 7];
  // host_hold must be 0 or 1 and must match whether hold_mask is nonzero, as write keeps them.
  if (d.host_hold > 1 || d.host_hold != (d.hold_mask != 0)) return refuse("hold", d.host_hold);
  if (d.cycled_index > 7) return refuse("cycled input", d.cycled_index);
  if (d.timer_request > 1) return refuse("timer request", d.timer_request);
  d.divisor = load_le16(p + kDivisor);
  d.ier = p[kUart];
  d.fcr = p[kUart + 1];
  d.lcr = p[kUart + 2];
  d.mcr = p[kUart + 3];
  d.scr = p[kUart + 4];
  d.thre_pending = p[kThre];
  if (d.thre_pending > 1) return refuse("transmitter empty", d.thre_pending);
  std::memcpy(d.tx_queue.data(), p + kTxQueue, Mie::kQueueBytes);
  d.tx_count = load_le32(p + kTxCount);
  if (d.tx_count > Mie::kQueueBytes) return refuse("transmit queue", d.tx_count);
  d.tx_busy = load_le64(p + kTxBusy);
  // At most one byte at the largest divisor: 21,474 × 100,000 = 2,147,400,000 units.
  if (d.tx_busy > uint64_t(Mie::kMaxDivisor) * Mie::kUnitsPerDivisor) return refuse("byte time", d.tx_busy);
  d.tx_byte = p[kTxByte];
  d.line_level = p[kLineLevel];
  d.rx_start = load_le32(p + kRxStart);
  d.rx_count = load_le32(p + kRxCount);
  // The start indexes the 512-byte ring, so it must stay below 512, while the count may equal 512
  // (a full ring).
  if (d.rx_start >= Mie::kRingBytes) return refuse("ring start", d.rx_start);
  if (d.rx_count > Mie::kRingBytes) return refuse("ring count", d.rx_count);
  d.reply_index = load_le32(p + kReplyIndex);
  d.reply_length = load_le32(p + kReplyLength);
  if (d.reply_length > Mie::kReplyBytes) return refuse("reply length", d.reply_length);
  // Length bounds the reply buffer and the index may reach the length (reply all delivered).
  if (d.reply_index > d.reply_length) return refuse("reply index", d.reply_index);
  d.reply_due = load_le64(p + kReplyDue);
  std::memcpy(d.serial, p + kSerial, 6);
  // The operation selects one of four states, 0-3.
  if (d.serial[5] > 3) return refuse("second serial operation", d.serial[5]);
  d.serial_countdown = load_le32(p + kSerialCountdown);

  std::memcpy(&d.z80, r + kRecordZ80, sizeof d.z80);
  if (d.z80.interrupt_mode > 2) return refuse("Z80 interrupt mode", d.z80.interrupt_mode);
  const uint8_t* q = r + kRecordMemories;
  std::memcpy(d.internal_ram.data(), q + kInternalRam, d.internal_ram.size());
  std::memcpy(d.registers.data(), q + kRegisters, d.registers.size());
  std::memcpy(d.rx_ring.data(), q + kRing, d.rx_ring.size());
  std::memcpy(d.reply.data(), q + kReply, d.reply.size());
  return d;
}

bool MieBoardDevice::check_record(std::span<const uint8_t, kRecordBytes> record) const {
  return decode(record).has_value();
}

void MieBoardDevice::load_record(std::span<const uint8_t, kRecordBytes> record) {
  const std::optional<Decoded> decoded = decode(record);
  // Decoded again rather than trusted from an earlier check_record, so a refusal here leaves every
  // field as it was.
  if (!decoded) return;
  const Decoded& d = *decoded;
  clock_ = d.clock;
  eeprom_.load_record(d.eeprom);
  main_status = d.main_status;
  hold_mask = d.hold_mask;
  inputs = d.inputs;
  imitation_->address = d.address;
  imitation_->output_bytes = d.outputs;
  imitation_->coin_counters = d.coins;
  bus_.request = d.request;
  bus_.request_length = d.request_length;
  // The bus's reply progress is not in the record and starts empty.
  bus_.reply_length = 0;
  bus_.reply_time = 0;

  Mie& m = mie_;
  m.latch = d.latch;
  m.direction = d.direction;
  m.int_enable = d.int_enable;
  m.int_request = d.int_request;
  m.port_0b = d.port_0b;
  m.jvs_control = d.jvs_control;
  m.host_hold = d.host_hold != 0;
  m.cycled_index = d.cycled_index;
  m.timer_request = d.timer_request != 0;
  m.divisor = d.divisor;
  m.ier = d.ier;
  m.fcr = d.fcr;
  m.lcr = d.lcr;
  m.mcr = d.mcr;
  m.scr = d.scr;
  m.thre_pending = d.thre_pending != 0;
  m.tx_queue = d.tx_queue;
  m.tx_count = d.tx_count;
  m.tx_busy = d.tx_busy;
  m.tx_byte = d.tx_byte;
  m.line_level = d.line_level;
  m.rx_start = d.rx_start;
  m.rx_count = d.rx_count;
  m.reply_index = d.reply_index;
  m.reply_length = d.reply_length;
  m.reply_due = d.reply_due;
  m.serial_data = d.serial[0];
  m.serial_control = d.serial[1];
  m.serial_echo_control = d.serial[2];
  m.serial_echo_data = d.serial[3];
  m.serial_status = d.serial[4];
  m.serial_operation = d.serial[5];
  m.serial_countdown = d.serial_countdown;
  m.z80.load_registers(d.z80);
  m.internal_ram = d.internal_ram;
  m.registers = d.registers;
  m.rx_ring = d.rx_ring;
  m.reply = d.reply;
  // Marks the loop as touched and drops any recorded turn, so wait-loop skipping starts afresh
  // from the loaded Z80 instead of a loop seen before the load.
  m.loop_touched = true;
  m.loop_recorded = false;
  // Set so the next status read does not trace a hold change that did not happen.
  traced_held_ = held();
  // decode required this kind to equal the current line board's, so a nonzero kind means
  // line_board_ is set.
  if (const uint8_t kind = record[kRecordLineBoard])
    line_board_->load_state(record.subspan(kRecordGroupStart[kind], kRecordGroupBytes[kind]));
  if (card_reader_) card_reader_->load_group(record.subspan<kRecordCardGroup, CardReader::kGroupBytes>());
}

}  // namespace vesk
