// The network board 837-13404: the 68000's map, the network chip, the timer,
// the SH-4's window, the run loop with its wait-loop skipping, and the image.

#include "net/network_board.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/byte_order.h"
#include "common/log.h"

namespace vesk {

namespace {

// Image offsets.
constexpr size_t kRegs = 0, kOtherSp = 64, kInsn = 68, kSr = 72, kIr = 74, kIrc = 76, kIrq = 78, kNmi = 79,
                 kStopped = 80, kHalted = 81, kPad0 = 82, kProgram = 84, kBank0 = 65'620, kBank1 = 131'156,
                 kChip = 196'692, kHost = 196'948, kPad1 = 197'204, kTime = 197'208, kTxEnd = 197'216,
                 kTimerBase = 197'224, kTimerNext = 197'232, kBankSel = 197'240, kPending = 197'244,
                 kRxAddress = 197'248, kRxLength = 197'250, kTxAddress = 197'252, kTxLength = 197'254,
                 kMailA = 197'256, kMailB = 197'258, kTimerOffset = 197'260, kControl80 = 197'262,
                 kRxArmed = 197'264, kTxBusy = 197'265, kRunning = 197'266, kTimerFired = 197'267,
                 kPad2 = 197'268;
// The offsets are packed end to end, and this assert holds them to the image size. For example,
// kProgram 84 plus 0x10000 is kBank0 65620, and the host registers at 196948 plus 256 bytes reach
// kPad1 197204. Moving or growing a field breaks the assert until kImageBytes agrees.
static_assert(kPad2 + 4 == NetBoard837_13404::kImageBytes);

// Board times beyond this (58,000 years) would wrap the run loop's sums.
constexpr uint64_t kLatestTime = uint64_t{1} << 62;
// A run of the 68000 spans at most this many cycles.
constexpr uint64_t kLongestRun = 0x40000000;

// a > ~b is true exactly when a + b exceeds the largest uint64. For example, a = max-1 and b = 5
// gives ~b = max-5, which is below a, so the sum saturates to max.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > ~b ? ~uint64_t{0} : a + b; }

}  // namespace

// Program RAM and each bank get 64 KiB. SR 0x2700 is supervisor mode with interrupt mask 7, and
// reset() then clears the rest of the board.
NetworkBoard::NetworkBoard(bool skip_turns)
    : cpu_(this), program_ram_(0x10000), banks_{std::vector<uint8_t>(0x10000), std::vector<uint8_t>(0x10000)},
      skip_turns_(skip_turns) {
  cpu_.sr = 0x2700;
  reset();
}

// ---- The 68000's map ----

void NetworkBoard::note_read(uint32_t address, uint8_t size, uint16_t value) {
  // Reads are noted only while a probe records. Past the array's end they are counted but not
  // stored, so reads_ going over the size tells try_skip the loop is too big to check.
  if (!recording_) return;
  if (reads_ < loop_reads_.size()) loop_reads_[reads_] = {address, size, value};
  ++reads_;
}

uint16_t NetworkBoard::read16(uint32_t address, uint8_t) {
  // Address bits 18 and 19 pick the region: 0 program RAM, 1 control, 2 the current bank, 3 the
  // chip. The low 16 bits index the memory, so each region repeats. For example, 0x80010 gives
  // (0x80010>>18)&3 = 2, which is bank offset 0x0010. Words are big-endian, with the high byte at
  // the even address.
  const uint32_t low = address & 0xFFFF;
  switch ((address >> 18) & 3) {
    case 0: {
      const uint16_t v = uint16_t(program_ram_[low] << 8 | program_ram_[low | 1]);
      note_read(address, 2, v);
      return v;
    }
    // Control and chip accesses mark the run as touched and are not recorded, so any of them ends
    // a probe. The bank number reads as a word at offset 0, or as its low byte at offset 1.
    case 1:
      touched_ = true;
      return (address & 0xFF) == 0 ? uint16_t(bank_) : 0;
    case 2: {
      const std::vector<uint8_t>& b = banks_[bank_];
      const uint16_t v = uint16_t(b[low] << 8 | b[low | 1]);
      note_read(address, 2, v);
      return v;
    }
    // Chip values such as the mailboxes can change through the SH-4's window between reads, so no
    // loop that reads them is taken as repeating.
    default: {
      touched_ = true;
      const uint8_t reg = uint8_t(address & 0xFE);
      return uint16_t(chip_read(reg) << 8 | chip_read(reg | 1));
    }
  }
}

uint8_t NetworkBoard::read8(uint32_t address, uint8_t) {
  const uint32_t low = address & 0xFFFF;
  switch ((address >> 18) & 3) {
    case 0:
      note_read(address, 1, program_ram_[low]);
      return program_ram_[low];
    case 1:
      touched_ = true;
      return (address & 0xFF) == 1 ? uint8_t(bank_) : 0;
    case 2:
      note_read(address, 1, banks_[bank_][low]);
      return banks_[bank_][low];
    default:
      touched_ = true;
      return chip_read(uint8_t(address));
  }
}

void NetworkBoard::write16(uint32_t address, uint16_t value, uint8_t) {
  // Every write marks the run as touched, memory writes included. A skipped loop's recorded reads
  // are assumed to see memory that the loop itself never changes.
  touched_ = true;
  const uint32_t low = address & 0xFFFF;
  switch ((address >> 18) & 3) {
    case 0:
      program_ram_[low] = uint8_t(value >> 8);
      program_ram_[low | 1] = uint8_t(value);
      break;
    case 1:
      // A word write hands the whole 16-bit value to the control register and a byte write hands
      // just the byte. Only the registers with low byte 0x00, 0x40, 0x80, 0xA0, 0xC0 and 0xE0 do
      // anything.
      control_write(uint8_t(address), value);
      break;
    case 2:
      banks_[bank_][low] = uint8_t(value >> 8);
      banks_[bank_][low | 1] = uint8_t(value);
      break;
    default:
      // The word becomes two byte writes, the even register with the high byte first. Registers
      // that shift bytes in therefore see the high byte before the low one.
      chip_write(uint8_t(address & 0xFE), uint8_t(value >> 8));
      chip_write(uint8_t(address | 1), uint8_t(value));
      break;
  }
}

void NetworkBoard::write8(uint32_t address, uint8_t value, uint8_t) {
  touched_ = true;
  const uint32_t low = address & 0xFFFF;
  switch ((address >> 18) & 3) {
    case 0:
      program_ram_[low] = value;
      break;
    case 1:
      control_write(uint8_t(address), value);
      break;
    case 2:
      banks_[bank_][low] = value;
      break;
    default:
      chip_write(uint8_t(address), value);
      break;
  }
}

// Register 0x40 clears the timer's pending bit 0x20 and 0xA0 clears the mailbox bit 0x04. 0xC0
// sets the timer's phase offset, and 0xE0 restarts the timer at the present time.
void NetworkBoard::control_write(uint8_t reg, uint16_t value) {
  switch (reg) {
    case 0x00:
      bank_ = value & 1;
      break;
    case 0x40:
      pending_ &= ~0x20u;
      update_interrupt();
      break;
    case 0x80:
      control_80_ = value;
      break;
    case 0xA0:
      pending_ &= ~0x04u;
      update_interrupt();
      break;
    case 0xC0:
      timer_offset_ = value;
      recompute_timer(now());
      break;
    case 0xE0:
      restart_timer();
      break;
    default:
      break;
  }
}

// ---- The network chip ----

uint8_t NetworkBoard::chip_read(uint8_t reg) const {
  // Registers 0x11 and 0x19 always read 5, and the mailbox registers read the live 16-bit values.
  // Every other register reads back the last byte written to it.
  switch (reg) {
    case 0x11:
    case 0x19:
      return 5;  // ready
    case 0x83:
      return 0;
    case 0x88:
      return uint8_t(mailbox_a_ >> 8);
    case 0x89:
      return uint8_t(mailbox_a_);
    case 0x8A:
      return uint8_t(mailbox_b_ >> 8);
    case 0x8B:
      return uint8_t(mailbox_b_);
    default:
      return chip_regs_[reg];
  }
}

void NetworkBoard::chip_write(uint8_t reg, uint8_t value) {
  chip_regs_[reg] = value;
  // Each byte written enters as the high byte and pushes the old high byte down. From 0, writing
  // 0x34 and then 0x12 gives 0x3400 and then 0x1234, so the low byte goes first.
  auto shift_in = [value](uint16_t& r) { r = uint16_t(value << 8 | r >> 8); };
  switch (reg) {
    // Receive arms only on 0x8C into 0x17 with 0x80 already in 0x15. Any other value in 0x15, or 0
    // in 0x17, disarms. Transmit follows the same pattern with 0x1B and 0x1D, and 0 in 0x1D clears
    // the sent bit 0x10.
    case 0x15:
      if (value != 0x80) disarm();
      break;
    case 0x17:
      if (value == 0x8C && chip_regs_[0x15] == 0x80) arm();
      else if (value == 0x00) disarm();
      break;
    case 0x1D:
      if (value == 0x8C && chip_regs_[0x1B] == 0x80) {
        transmit();
      } else if (value == 0x00) {
        pending_ &= ~0x10u;
        update_interrupt();
      }
      break;
    case 0x41: shift_in(rx_address_); break;
    case 0x43: shift_in(rx_length_); break;
    case 0x45: shift_in(tx_address_); break;
    case 0x47: shift_in(tx_length_); break;
    // Each mailbox byte register replaces one half of the 16-bit value the SH-4 sees.
    case 0x88: mailbox_a_ = uint16_t((mailbox_a_ & 0x00FF) | value << 8); break;
    case 0x89: mailbox_a_ = uint16_t((mailbox_a_ & 0xFF00) | value); break;
    case 0x8A: mailbox_b_ = uint16_t((mailbox_b_ & 0x00FF) | value << 8); break;
    case 0x8B: mailbox_b_ = uint16_t((mailbox_b_ & 0xFF00) | value); break;
    default: break;
  }
}

void NetworkBoard::disarm() {
  // Disarming also withdraws a pending receive interrupt, bit 0x40.
  rx_armed_ = false;
  pending_ &= ~0x40u;
  update_interrupt();
}

void NetworkBoard::arm() {
  // Waiting frames older than kWaitLimit are dropped as lost_late, and the loop goes on to the
  // next one. The first frame still in time is delivered, and since deliver disarms, the loop
  // stops after it. Every frame taken off the queue goes to spend().
  rx_armed_ = true;
  const uint64_t t = now();
  while (!waiting_.empty()) {
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    const bool late = t - w.since > kWaitLimit;
    if (late) {
      ++counters_.lost_late;
    } else {
      deliver(w.payload);
    }
    spend(w.payload);
    if (!late) break;
  }
}

void NetworkBoard::transmit() {
  NetFrame frame;
  // The payload is read from the current bank at tx_address_, wrapping at 64 KiB. The frame lasts
  // 8 units a byte plus 16, so 100 bytes end 816 units after the start.
  frame.payload.resize(tx_length_);
  const std::vector<uint8_t>& b = banks_[bank_];
  for (uint32_t i = 0; i < tx_length_; ++i) frame.payload[i] = b[(tx_address_ + i) & 0xFFFF];
  frame.start = now();
  frame.end = frame.start + 8 * uint64_t(tx_length_) + 16;
  tx_busy_ = true;
  tx_end_ = frame.end;
  ++counters_.sent;
  // Inside a run, this makes the 68000 stop at the frame's end, where handle_due raises bit 0x10.
  lower_run_until(frame.end);
  if (link_) link_->send(frame);
}

void NetworkBoard::deliver(const std::vector<uint8_t>& payload) {
  ++counters_.received;
  // The copy is the shorter of the payload and rx_length_, into the 68000's current bank. For
  // example, with rx_address_ 0xFFF0 and n 0x30, 0x10 bytes go at the bank's end and 0x20 at its
  // start.
  const size_t n = std::min<size_t>(payload.size(), rx_length_);
  // The buffer wraps at the bank's end: at most two copies.
  const size_t first = std::min<size_t>(n, 0x10000 - rx_address_);
  uint8_t* b = banks_[bank_].data();
  if (first > 0) std::memcpy(b + rx_address_, payload.data(), first);
  if (n > first) std::memcpy(b, payload.data() + first, n - first);
  rx_armed_ = false;
  pending_ |= 0x40;
  update_interrupt();
}

// ---- Timer and interrupts ----

void NetworkBoard::lower_run_until(uint64_t time) {
  if (!in_run_) return;
  // cycle_offset_ is the CPU's cycle count minus board time, so adding it turns a board time into
  // a cycle count. The run's end is only ever moved earlier.
  const uint64_t cycle = time + cycle_offset_;
  if (cycle < cpu_.run_until) cpu_.run_until = cycle;
}

void NetworkBoard::recompute_timer(uint64_t t) {
  // t is never before timer_base: the base is a past or present time.
  uint64_t next = t + uint64_t(timer_offset_ & 0x7FFF) * 5 - (t - timer_base_) % kTimerPeriod;
  if (next <= t) next += kTimerPeriod;
  timer_next_ = next;
  lower_run_until(next);
}

void NetworkBoard::restart_timer() {
  // A restart before the timer has fired since the last one raises the timer interrupt at once.
  // The phase then counts from now.
  if (!timer_fired_) {
    pending_ |= 0x20;
    update_interrupt();
  }
  timer_fired_ = false;
  timer_base_ = now();
  recompute_timer(timer_base_);
}

void NetworkBoard::update_interrupt() {
  uint8_t level = 0;
  // The highest pending bit from 1 to 7 sets the level. For example, pending 0x24 gives level 5.
  // Level 7 makes an NMI edge only when the level rises to 7, not while it stays there.
  for (uint8_t l = 7; l >= 1; --l) {
    if (pending_ & (1u << l)) {
      level = l;
      break;
    }
  }
  if (level == 7 && cpu_.irq_level != 7) cpu_.nmi_edge = 1;
  cpu_.irq_level = level;
}

// ---- The SH-4's window ----

uint32_t NetworkBoard::host_read(uint32_t offset, unsigned size) {
  // The first 64 KiB show the bank the 68000 is not using, with byte order flipped in each 32-bit
  // word by ^3. Up to four bytes build a little-endian value, so a 4-byte read at 0 takes bytes 3,
  // 2, 1 and 0.
  offset &= kWindowBytes - 1;
  if (offset < 0x10000) {
    const std::vector<uint8_t>& b = banks_[bank_ ^ 1];
    uint32_t value = 0;
    for (unsigned i = 0; i < size && i < 4; ++i) value |= uint32_t(b[((offset + i) ^ 3) & 0xFFFF]) << (8 * i);
    return value;
  }
  // Each 16-bit register takes 4 bytes of the window. For example, offset 0x10110 gives
  // (0x8088)&0xFE = 0x88, mailbox A, and other registers index host_regs_ by r>>1.
  if (offset < 0x20000) {
    const uint32_t r = (offset >> 1) & 0xFE;
    if (r == 0x88) return mailbox_a_;
    if (r == 0x8A) return mailbox_b_;
    return host_regs_[r >> 1];
  }
  // Program RAM appears as one big-endian word every 4 bytes, and offsets with bit 1 set read 0.
  // For example, 0x20008 gives word address 0x0004.
  if (offset & 2) return 0;
  const uint32_t w = (offset >> 1) & 0xFFFE;
  return uint32_t(program_ram_[w] << 8 | program_ram_[w | 1]);
}

void NetworkBoard::host_write(uint32_t offset, unsigned size, uint32_t value) {
  offset &= kWindowBytes - 1;
  if (offset < 0x10000) {
    std::vector<uint8_t>& b = banks_[bank_ ^ 1];
    for (unsigned i = 0; i < size && i < 4; ++i) b[((offset + i) ^ 3) & 0xFFFF] = uint8_t(value >> (8 * i));
    return;
  }
  const uint16_t v = uint16_t(value);
  if (offset < 0x20000) {
    const uint32_t r = (offset >> 1) & 0xFE;
    // Only mailbox A interrupts the 68000, through bit 0x04. Mailbox B is just stored.
    if (r == 0x88) {
      mailbox_a_ = v;
      pending_ |= 0x04;
      update_interrupt();
    } else if (r == 0x8A) {
      mailbox_b_ = v;
    } else {
      host_regs_[r >> 1] = v;
      // Any write here forgets the found loop. A nonzero write while stopped releases the 68000,
      // and zero stops it. While it is stopped, run() only moves time and due frames are
      // lost_in_reset.
      if (r == 0xC0) {
        loop_found_ = false;
        if (v != 0 && !running_) release();
        running_ = v != 0;
      }
    }
    return;
  }
  if (offset & 2) return;
  const uint32_t w = (offset >> 1) & 0xFFFE;
  program_ram_[w] = uint8_t(v >> 8);
  program_ram_[w | 1] = uint8_t(v);
}

void NetworkBoard::release() {
  // Release drops the waiting frames but keeps those still arriving. It ties cycles to the present
  // board time so time stays continuous, and leaves only the timer bit pending.
  drop_queues(false);
  cpu_.restart();
  cycle_offset_ = cpu_.cycles - board_time_;
  pending_ = 0x20;
  timer_offset_ = 0;
  timer_base_ = board_time_;
  timer_fired_ = false;
  recompute_timer(board_time_);
  update_interrupt();
}

// ---- Running ----

uint64_t NetworkBoard::next_event() const {
  // The head of arrivals_ is the earliest due, because the queue functions never let a later frame
  // come due before an earlier one.
  uint64_t e = timer_next_;
  if (tx_busy_) e = std::min(e, tx_end_);
  if (!arrivals_.empty()) e = std::min(e, arrivals_.front().due);
  return e;
}

void NetworkBoard::handle_due() {
  // Due frames are delivered while receive is armed. Since deliver disarms, at most one of them
  // goes in unless the 68000 re-arms. The rest wait, up to kWaitingBound, while the board runs.
  while (!arrivals_.empty() && arrivals_.front().due <= board_time_) {
    NetFrame f = std::move(arrivals_.front());
    arrivals_.pop_front();
    if (rx_armed_) {
      deliver(f.payload);
    } else if (running_) {
      if (waiting_.size() >= kWaitingBound) {
        ++counters_.lost_full;
      } else {
        ++counters_.waited;
        waiting_.push_back({board_time_, std::move(f.payload)});
      }
    } else {
      ++counters_.lost_in_reset;
    }
    spend(f.payload);
  }
  // However far time has jumped past the timer, it fires once and is rescheduled after the present
  // time.
  if (timer_next_ <= board_time_) {
    pending_ |= 0x20;
    timer_fired_ = true;
    update_interrupt();
    recompute_timer(board_time_);
  }
  if (tx_busy_ && tx_end_ <= board_time_) {
    tx_busy_ = false;
    pending_ |= 0x10;
    update_interrupt();
  }
}

void NetworkBoard::run(uint64_t target) {
  // While stopped, time jumps straight to the next event. Otherwise the 68000 runs toward it, at
  // most kLongestRun cycles at a time, and due work is handled after each stretch.
  while (board_time_ < target) {
    uint64_t event = std::min(next_event(), target);
    if (board_time_ < event) {
      if (!running_) {
        board_time_ = event;
      } else {
        in_run_ = true;
        cycle_offset_ = cpu_.cycles - board_time_;
        const uint8_t mask = (cpu_.sr >> 8) & 7;
        // A stretch is skipped only after a run that touched nothing, with no NMI edge and the
        // interrupt level no higher than SR's mask. In that state no interrupt can be taken during
        // it.
        if (skip_turns_ && quiet_run_ && !cpu_.nmi_edge && cpu_.irq_level <= mask) {
          try_skip(event);
          // The probe runs the 68000 until its first register access: that
          // may have started a transmission or moved the timer's event
          // nearer, and the run must stop there.
          event = std::min(next_event(), target);
        }
        if (board_time_ < event) {
          touched_ = false;
          cpu_.run_until = cpu_.cycles + std::min(event - board_time_, kLongestRun);
          while (cpu_.cycles < cpu_.run_until) cpu_.step();
          // The last instruction can carry the cycle count past run_until, so board time may land
          // slightly beyond the event.
          board_time_ = cpu_.cycles - cycle_offset_;
          quiet_run_ = !touched_;
        }
        in_run_ = false;
      }
    }
    handle_due();
  }
}

// ---- Wait-loop skipping ----

NetworkBoard::Snapshot NetworkBoard::snapshot() const {
  // Only the CPU's registers and flags are compared. Memory the loop depends on is checked through
  // the recorded reads instead.
  Snapshot s{};
  std::memcpy(s.d, cpu_.d, sizeof s.d);
  std::memcpy(s.a, cpu_.a, sizeof s.a);
  s.other_sp = cpu_.other_sp;
  s.insn_address = cpu_.insn_address;
  s.sr = cpu_.sr;
  s.ir = cpu_.ir;
  s.irc = cpu_.irc;
  s.irq_level = cpu_.irq_level;
  s.stopped = cpu_.stopped;
  s.halted = cpu_.halted;
  return s;
}

// Only program RAM and bank reads are recorded, so a zero region field means program RAM and
// anything else means the current bank.
bool NetworkBoard::recorded_reads_hold() const {
  for (uint32_t i = 0; i < loop_read_count_; ++i) {
    const Recorded& r = loop_reads_[i];
    const uint32_t low = r.address & 0xFFFF;
    const std::vector<uint8_t>& m = (r.address & 0xC0000) == 0 ? program_ram_ : banks_[bank_];
    const uint16_t v = r.size == 1 ? m[low] : uint16_t(m[low] << 8 | m[low | 1]);
    if (v != r.value) return false;
  }
  return true;
}

void NetworkBoard::skip(uint64_t event) {
  // Whole loop passes before the event are skipped except the last, so the 68000 itself steps up
  // to the event. For example, 1000 units left with a 12-cycle loop gives n = 83, skips 984 cycles
  // and leaves 16.
  if (loop_cycles_ == 0 || board_time_ >= event) return;
  const uint64_t n = (event - board_time_) / loop_cycles_;
  if (n > 1) {
    const uint64_t cycles = (n - 1) * loop_cycles_;
    cpu_.cycles += cycles;
    board_time_ += cycles;
  }
}

void NetworkBoard::try_skip(uint64_t event) {
  // A cached loop is reused only if the CPU state matches exactly and its recorded reads still
  // hold. Otherwise up to 16 real steps are probed, and they advance board time as they run.
  if (cpu_.fault_pending) return;
  const Snapshot start = snapshot();
  if (loop_found_ && start == loop_ && recorded_reads_hold()) {
    skip(event);
    return;
  }
  reads_ = 0;
  recording_ = true;
  touched_ = false;
  const uint64_t first = cpu_.cycles;
  bool found = false;
  for (int steps = 0; steps < 16;) {
    cpu_.step();
    ++steps;
    board_time_ = cpu_.cycles - cycle_offset_;
    // The probe gives up on any register access or write, on a read record that overflowed, or on
    // a fault.
    if (touched_ || reads_ > loop_reads_.size() || cpu_.fault_pending) break;
    // Getting back to the start address with identical registers means the same instructions,
    // reading the same memory, would repeat forever.
    if (cpu_.insn_address == start.insn_address) {
      if (snapshot() == start) {
        found = true;
        loop_ = start;
        loop_cycles_ = cpu_.cycles - first;
        loop_read_count_ = reads_;
      }
      break;
    }
    if (board_time_ >= event) break;
  }
  recording_ = false;
  loop_found_ = found;
  if (found) skip(event);
}

// ---- Reset and image ----

void NetworkBoard::reset() {
  // Memories and registers are cleared and the timer never fires. Both frame queues are dropped,
  // and the 68000 stays stopped until the SH-4 writes a nonzero value to register 0xC0.
  std::fill(program_ram_.begin(), program_ram_.end(), 0);
  for (auto& b : banks_) std::fill(b.begin(), b.end(), 0);
  chip_regs_.fill(0);
  host_regs_.fill(0);
  rx_address_ = rx_length_ = tx_address_ = tx_length_ = 0;
  mailbox_a_ = mailbox_b_ = 0;
  control_80_ = timer_offset_ = 0;
  timer_fired_ = false;
  timer_base_ = 0;
  timer_next_ = kNever;
  rx_armed_ = tx_busy_ = false;
  bank_ = 0;
  pending_ = 0;
  running_ = false;
  drop_queues(true);
  loop_found_ = quiet_run_ = false;
  update_interrupt();
}

// Fields go to fixed offsets in little-endian order. The cycle count, the frame queues and the PC
// are not stored; load_image rebuilds or drops them.
void NetworkBoard::save_image(std::span<uint8_t, kImageBytes> image) const {
  uint8_t* p = image.data();
  for (int i = 0; i < 8; ++i) {
    store_le32(p + kRegs + 4 * i, cpu_.d[i]);
    store_le32(p + kRegs + 32 + 4 * i, cpu_.a[i]);
  }
  store_le32(p + kOtherSp, cpu_.other_sp);
  store_le32(p + kInsn, cpu_.insn_address);
  store_le16(p + kSr, cpu_.sr);
  store_le16(p + kIr, cpu_.ir);
  store_le16(p + kIrc, cpu_.irc);
  p[kIrq] = cpu_.irq_level;
  p[kNmi] = cpu_.nmi_edge;
  p[kStopped] = cpu_.stopped;
  p[kHalted] = cpu_.halted;
  std::memcpy(p + kProgram, program_ram_.data(), 0x10000);
  std::memcpy(p + kBank0, banks_[0].data(), 0x10000);
  std::memcpy(p + kBank1, banks_[1].data(), 0x10000);
  std::memcpy(p + kChip, chip_regs_.data(), 256);
  for (int r = 0; r < 128; ++r) store_le16(p + kHost + 2 * r, host_regs_[r]);
  store_le64(p + kTime, board_time_);
  store_le64(p + kTxEnd, tx_end_);
  store_le64(p + kTimerBase, timer_base_);
  store_le64(p + kTimerNext, timer_next_);
  store_le32(p + kBankSel, bank_);
  store_le32(p + kPending, pending_);
  store_le16(p + kRxAddress, rx_address_);
  store_le16(p + kRxLength, rx_length_);
  store_le16(p + kTxAddress, tx_address_);
  store_le16(p + kTxLength, tx_length_);
  store_le16(p + kMailA, mailbox_a_);
  store_le16(p + kMailB, mailbox_b_);
  store_le16(p + kTimerOffset, timer_offset_);
  store_le16(p + kControl80, control_80_);
  p[kRxArmed] = rx_armed_;
  p[kTxBusy] = tx_busy_;
  p[kRunning] = running_;
  p[kTimerFired] = timer_fired_;
}

bool NetworkBoard::check_image(std::span<const uint8_t, kImageBytes> image) const {
  const uint8_t* p = image.data();
  const uint64_t time = load_le64(p + kTime), base = load_le64(p + kTimerBase), next = load_le64(p + kTimerNext),
                 tx_end = load_le64(p + kTxEnd);
  const char* fault = nullptr;
  // Nothing is changed here. The first failing group names the fault, and the interrupt level test
  // comes after the flags, so its message wins if both fail. kNever is allowed for the timer's
  // next event.
  if (load_le16(p + kPad0) != 0 || load_le32(p + kPad1) != 0 || load_le32(p + kPad2) != 0) {
    fault = "a reserved field is not zero";
  } else if (time > kLatestTime || tx_end > kLatestTime || (next != kNever && next > kLatestTime)) {
    fault = "a time lies beyond any run";
  } else if (base > time) {
    // The timer's phase counts from its base: a base ahead of the board's time has no phase.
    fault = "the timer was restarted after the board's time";
  } else if (load_le32(p + kBankSel) > 1) {
    fault = "the bank is neither 0 nor 1";
  } else if (load_le32(p + kPending) & ~0xFEu) {
    // Bit 0 and every bit above 7 are refused, leaving only the bits that update_interrupt reads.
    fault = "an interrupt bit that the board has not";
  } else {
    for (size_t at : {kNmi, kStopped, kHalted, kRxArmed, kTxBusy, kRunning, kTimerFired}) {
      if (p[at] > 1) fault = "a flag is neither 0 nor 1";
    }
    if (p[kIrq] > 7) fault = "the interrupt level is above 7";
  }
  if (fault) {
    log_error("load state: network board: %s\n", fault);
    return false;
  }
  return true;
}

void NetworkBoard::load_image(std::span<const uint8_t, kImageBytes> image) {
  const uint8_t* p = image.data();
  for (int i = 0; i < 8; ++i) {
    cpu_.d[i] = load_le32(p + kRegs + 4 * i);
    cpu_.a[i] = load_le32(p + kRegs + 32 + 4 * i);
  }
  cpu_.other_sp = load_le32(p + kOtherSp);
  cpu_.insn_address = load_le32(p + kInsn);
  // The PC is not in the image. It is rebuilt as four bytes past the instruction's address.
  cpu_.pc = cpu_.insn_address + 4;
  cpu_.sr = load_le16(p + kSr) & M68000::kSrMask;
  cpu_.ir = cpu_.ird = load_le16(p + kIr);
  cpu_.irc = load_le16(p + kIrc);
  cpu_.irq_level = p[kIrq] & 7;
  cpu_.nmi_edge = p[kNmi] != 0;
  cpu_.stopped = p[kStopped] != 0;
  cpu_.halted = p[kHalted] != 0;
  cpu_.fault_pending = 0;
  std::memcpy(program_ram_.data(), p + kProgram, 0x10000);
  std::memcpy(banks_[0].data(), p + kBank0, 0x10000);
  std::memcpy(banks_[1].data(), p + kBank1, 0x10000);
  std::memcpy(chip_regs_.data(), p + kChip, 256);
  for (int r = 0; r < 128; ++r) host_regs_[r] = load_le16(p + kHost + 2 * r);
  board_time_ = load_le64(p + kTime);
  tx_end_ = load_le64(p + kTxEnd);
  timer_base_ = load_le64(p + kTimerBase);
  timer_next_ = load_le64(p + kTimerNext);
  bank_ = load_le32(p + kBankSel) & 1;
  pending_ = load_le32(p + kPending);
  rx_address_ = load_le16(p + kRxAddress);
  rx_length_ = load_le16(p + kRxLength);
  tx_address_ = load_le16(p + kTxAddress);
  tx_length_ = load_le16(p + kTxLength);
  mailbox_a_ = load_le16(p + kMailA);
  mailbox_b_ = load_le16(p + kMailB);
  timer_offset_ = load_le16(p + kTimerOffset);
  control_80_ = load_le16(p + kControl80);
  rx_armed_ = p[kRxArmed] != 0;
  tx_busy_ = p[kTxBusy] != 0;
  running_ = p[kRunning] != 0;
  timer_fired_ = p[kTimerFired] != 0;
  // Board time resumes from the image's time against the CPU's present cycle count.
  cycle_offset_ = cpu_.cycles - board_time_;
  loop_found_ = quiet_run_ = false;
  // Frames in flight or waiting are not part of the image, so both queues start empty.
  // queue_received can put waiting frames back afterwards.
  drop_queues(true);
  // The level follows the pending bits; a level 7 already taken is no new edge.
  const uint8_t nmi = cpu_.nmi_edge;
  update_interrupt();
  cpu_.nmi_edge = nmi;
}

// ---- Queues ----

std::vector<std::vector<uint8_t>> NetworkBoard::received_frames() const {
  std::vector<std::vector<uint8_t>> out;
  // Copies the waiting payloads, leaving the queue as it is.
  for (const Waiting& w : waiting_) out.push_back(w.payload);
  return out;
}

std::vector<NetFrame> NetworkBoard::arriving_frames() const { return {arrivals_.begin(), arrivals_.end()}; }

void NetworkBoard::spend(std::vector<uint8_t>& payload) {
  // While payloads are kept, each one with storage is moved into spent_, and the runner frees it
  // after letting the board mutex go. An empty capacity has nothing to free.
  if (keep_spent_ && payload.capacity() != 0) spent_.push_back(std::move(payload));
}

void NetworkBoard::drop_queues(bool arriving) {
  // With false, frames still arriving stay queued.
  for (Waiting& w : waiting_) spend(w.payload);
  waiting_.clear();
  if (!arriving) return;
  for (NetFrame& f : arrivals_) spend(f.payload);
  arrivals_.clear();
}

// Reserving room for both queues whole means spend() never allocates inside a run. Turning keeping
// off also frees that room.
void NetworkBoard::keep_spent_payloads(bool keep) {
  keep_spent_ = keep;
  // Room for all that one run can drop: both queues whole.
  if (keep)
    spent_.reserve(kArrivalsBound + kWaitingBound);
  else
    spent_ = {};
}

void NetworkBoard::take_spent_payloads(std::vector<std::vector<uint8_t>>& out) {
  // Swapping hands the payloads to out and gives spent_ the cleared vector along with its
  // capacity. The runner clears its own vector after each hold, so the two vectors alternate
  // without reallocating.
  out.clear();
  spent_.swap(out);
}

void NetworkBoard::queue_received(std::vector<uint8_t> payload) {
  // A frame restored from a state starts its wait now.
  if (payload.size() > kMaxPayload) return;
  if (waiting_.size() >= kWaitingBound) {
    ++counters_.lost_full;
    spend(payload);
    return;
  }
  waiting_.push_back({board_time_, std::move(payload)});
}

void NetworkBoard::queue_arriving(NetFrame frame) {
  if (frame.payload.size() > kMaxPayload) return;
  if (arrivals_.size() >= kArrivalsBound) {
    ++counters_.lost_full;
    spend(frame.payload);
    return;
  }
  // The due time is raised to the last frame's due, so the queue stays in due order. For example,
  // 100 after 150 becomes 150.
  if (!arrivals_.empty()) frame.due = std::max(frame.due, arrivals_.back().due);
  arrivals_.push_back(std::move(frame));
}

void NetworkBoard::queue_arrival(NetFrame frame, uint64_t delay) {
  // An oversized frame is spent but not counted as lost.
  if (frame.payload.size() > kMaxPayload) {
    spend(frame.payload);
    return;
  }
  if (arrivals_.size() >= kArrivalsBound) {
    ++counters_.lost_full;
    spend(frame.payload);
    return;
  }
  // The frame comes due at its end plus the delay, saturating at the largest uint64. For example,
  // end 5000 with delay 816 gives 5816, which becomes 6000 if the last queued due is 6000.
  frame.due = sat_add(frame.end, delay);
  if (!arrivals_.empty()) frame.due = std::max(frame.due, arrivals_.back().due);
  arrivals_.push_back(std::move(frame));
}

}  // namespace vesk
