/*
 * Holds the ARM7's state handling outside the instruction handlers: reset, the wave-RAM window,
 * mode switches with banked registers, exception entry, the slow memory path with tracing, and
 * snapshots. r[8]-r[14] hold the current mode's registers. switch_mode saves them to the old
 * mode's bank before loading the new mode's: FIQ banks r8-r14, while IRQ, supervisor, abort and
 * undefined bank only r13-r14 and share r8-r12 with user. Accesses that miss the inline fast path
 * go through read_slow and write_slow, which feed the idle-loop analyser's record and replay
 * hooks. capture and restore fold the live registers into and out of the banks, so a snapshot does
 * not depend on the mode.
 */
#include "sound/arm7.h"

#include <cstdlib>
#include <cstring>

#include "sound/aica_board.h"
#include "sound/arm7_host_code.h"

namespace vesk {

Arm7Bus::~Arm7Bus() = default;

Arm7::~Arm7() {
  free_analysis();
  // The pages are released with std::free and each slot is cleared.
  for (DecodedSlot*& page : decoded_pages) {
    std::free(page);
    page = nullptr;
  }
  release_host_code();
}

void Arm7::reset() {
  std::memset(r, 0, sizeof r);
  std::memset(user_bank, 0, sizeof user_bank);
  std::memset(fiq_bank, 0, sizeof fiq_bank);
  std::memset(irq_bank, 0, sizeof irq_bank);
  std::memset(svc_bank, 0, sizeof svc_bank);
  std::memset(abt_bank, 0, sizeof abt_bank);
  std::memset(und_bank, 0, sizeof und_bank);
  std::memset(spsr, 0, sizeof spsr);
  current_pc = 0;
  cycles = 0;
  executed = 0;
  pc = 0;
  cpsr = 0xD3;  // supervisor, IRQ and FIQ masked
  // Returns the idle analyser to watching unless it is off.
  if (idle_state != 0) set_idle_state(1);
  idle_countdown = 0;
  idle_backoff = 0;
  idle_length_limit = 0x2000;
  idle_candidate = false;
  idle_exit_watch = false;
}

void Arm7::set_window(uint8_t* memory, uint32_t limit, uint32_t mask) {
  // A recorded loop proves nothing about another window.
  settle_idle_loop();
  idle_candidate = false;
  idle_exit_watch = false;
  ram = memory;
  ram_limit = limit;
  ram_mask = mask;
  // Translated blocks hold addresses made under the old window.
  flush_host_code();
}

int Arm7::spsr_index() const {
  // Indexed by mode − 17: FIQ 0, IRQ 1, supervisor 2, abort (23) 3, undefined (27) 4; the gaps
  // between them give -1.
  static constexpr int8_t table[11] = {0, 1, 2, -1, -1, -1, 3, -1, -1, -1, 4};
  const uint32_t mode = cpsr & 31;
  // User, system and other mode numbers have no saved status.
  if (mode < kFiq || mode > kUndefined) return -1;
  return table[mode - kFiq];
}

namespace {

// The r13/r14 bank of a privileged mode other than FIQ, or null.
uint32_t* small_bank(Arm7& cpu, uint32_t mode) {
  switch (mode) {
    case Arm7::kIrq:
      return cpu.irq_bank;
    case Arm7::kSupervisor:
      return cpu.svc_bank;
    case Arm7::kAbort:
      return cpu.abt_bank;
    case Arm7::kUndefined:
      return cpu.und_bank;
    default:
      return nullptr;
  }
}

bool known_mode(uint32_t mode) {
  return mode == Arm7::kUser || mode == Arm7::kSystem || mode == Arm7::kFiq || mode == Arm7::kIrq ||
         mode == Arm7::kSupervisor || mode == Arm7::kAbort || mode == Arm7::kUndefined;
}

}  // namespace

void Arm7::switch_mode(uint32_t mode) {
  mode &= 31;
  const uint32_t old = cpsr & 31;
  if (mode == old) return;
  if (!known_mode(old)) trace_note("illegal mode", old);
  // The old mode's registers are saved before the new mode's are loaded. The small-bank modes save
  // r8-r12 to user_bank because they share them with user mode.
  if (old == kFiq) {
    std::memcpy(fiq_bank, &r[8], 7 * 4);
  } else if (uint32_t* bank = small_bank(*this, old)) {
    std::memcpy(user_bank, &r[8], 5 * 4);
    bank[0] = r[13];
    bank[1] = r[14];
  } else {
    // User, system, and modes that are none of the seven: r13/r14 are the user's.
    std::memcpy(user_bank, &r[8], 7 * 4);
  }
  if (!known_mode(mode)) trace_note("illegal mode", mode);
  if (mode == kFiq) {
    std::memcpy(&r[8], fiq_bank, 7 * 4);
  } else if (const uint32_t* bank = small_bank(*this, mode)) {
    std::memcpy(&r[8], user_bank, 5 * 4);
    r[13] = bank[0];
    r[14] = bank[1];
  } else {
    std::memcpy(&r[8], user_bank, 7 * 4);
  }
  // Only the mode bits change; callers set the flags themselves.
  cpsr = (cpsr & ~31u) | mode;
}

uint32_t Arm7::take_interrupt() {
  cycles = 0;
  if (fiq_line && !(cpsr & kFlagF)) {
    const uint32_t old = cpsr;
    switch_mode(kFiq);
    r[14] = pc + 4;
    spsr[0] = old;
    pc = 0x1C;
    cpsr = (cpsr & ~kFlagT) | kFlagI | kFlagF;
    cycles += 3;
  } else if (irq_line && !(cpsr & kFlagI)) {
    const uint32_t old = cpsr;
    switch_mode(kIrq);
    r[14] = pc + 4;
    spsr[1] = old;
    pc = 0x18;
    cpsr = (cpsr & ~kFlagT) | kFlagI;
    cycles += 3;
  }
  // A turn that takes an interrupt is not an idle loop.
  if (cycles && idle_state == 2) idle_spoiled = true;
  return cycles;
}

void Arm7::enter_undefined() {
  // A trap during a recording spoils it, as an interrupt does.
  if (idle_state == 2) idle_spoiled = true;
  const uint32_t old = cpsr;
  switch_mode(kUndefined);
  spsr[4] = old;
  r[14] = pc;
  cpsr = (cpsr & ~kFlagT) | kFlagI;
  pc = 4;
  cycles += 3;
}

void Arm7::enter_swi() {
  const uint32_t old = cpsr;
  switch_mode(kSupervisor);
  spsr[2] = old;
  r[14] = pc;
  cpsr = (cpsr & ~kFlagT) | kFlagI;
  pc = 8;
  cycles += 3;
}

void Arm7::restore_saved_status() {
  const int index = spsr_index();
  // In user and system mode there is nothing to restore.
  if (index < 0) return;
  uint32_t status = spsr[index];
  if (status & kFlagT) {
    trace_note("thumb state refused", status);
    status &= ~kFlagT;
  }
  // The banks are switched using the saved mode bits before cpsr takes the whole saved word.
  switch_mode(status & 31);
  cpsr = status;
}

uint32_t Arm7::read_slow(uint32_t address, uint32_t size) {
  uint32_t value;
  // During a replay, reads outside the window are answered from the recorded log, ahead of every
  // other path.
  if (idle_state == 4 && address >= ram_limit) {
    // A replayed turn reads back what the recorded one read outside wave RAM.
    value = replay_read();
  } else if (address < ram_limit) {
    value = 0;
    std::memcpy(&value, ram + (address & ram_mask), size);
  } else if (board) {
    // The sound board is the bus: its own read, without the virtual call.
    value = board->bus_read(address, size);
    // Board reads are cut to the access size.
    if (size < 4) value &= (1u << (8 * size)) - 1;
  } else if (size == 1) {
    value = bus->read8(address) & 0xFF;
  } else if (size == 2) {
    value = bus->read16(address) & 0xFFFF;
  } else {
    value = bus->read32(address);
  }
  // A recorded turn logs every read.
  if (idle_state == 2) record_read(address, size, value);
  if (trace) trace_access('r', address, size, value);
  return value;
}

uint32_t Arm7::fetch(uint32_t address) {
  if (address < ram_limit) {
    // Fetches skip tracing and the idle hooks.
    uint32_t value;
    std::memcpy(&value, ram + (address & ram_mask), 4);
    return value;
  }
  // Unmapped space reads all ones: condition 15, so the word never runs.
  return bus->read32(address);
}

void Arm7::write_slow(uint32_t address, uint32_t size, uint32_t value) {
  if (trace) trace_access('w', address, size, value);
  // A write into wave RAM during a recording is logged before it is stored.
  if (idle_state == 2) {
    if (address < ram_limit)
      record_write(address, size, value);
    else
      idle_spoiled = true;  // a register write has effects a skipped turn would not have
  }
  if (address < ram_limit) {
    std::memcpy(ram + (address & ram_mask), &value, size);
  } else if (board) {
    board->bus_write(address, size, value);
  } else if (size == 1) {
    bus->write8(address, value);
  } else if (size == 2) {
    bus->write16(address, value);
  } else {
    bus->write32(address, value);
  }
}

void Arm7::trace_access(char kind, uint32_t address, uint32_t size, uint32_t value) {
  char line[64];
  // Each line gives the instruction address, the kind, the address, the size and the value padded
  // to 2 × size hex digits.
  std::snprintf(line, sizeof line, "arm7 %08x %c %08x %u %0*x\n", current_pc, kind, address, size,
                static_cast<int>(size * 2), value);
  std::fputs(line, trace);
}

void Arm7::trace_note(const char* message, uint32_t value) {
  if (!trace) return;
  char line[128];
  std::snprintf(line, sizeof line, "arm7 %08x # %s %08x\n", current_pc, message, value);
  std::fputs(line, trace);
}

// Snapshots. The live r8-r14 belong to the current mode's slots; the banks
// hold the others.
void Arm7::capture(Arm7Registers& out) const {
  // Clearing first zeroes the padding bytes as well.
  std::memset(&out, 0, sizeof out);
  std::memcpy(out.r, r, sizeof out.r);
  out.pc = pc;
  out.cpsr = cpsr;
  std::memcpy(out.user, user_bank, sizeof out.user);
  std::memcpy(out.fiq, fiq_bank, sizeof out.fiq);
  std::memcpy(out.irq, irq_bank, sizeof out.irq);
  std::memcpy(out.svc, svc_bank, sizeof out.svc);
  std::memcpy(out.abt, abt_bank, sizeof out.abt);
  std::memcpy(out.und, und_bank, sizeof out.und);
  std::memcpy(out.spsr, spsr, sizeof out.spsr);
  const uint32_t mode = cpsr & 31;
  // The live r8-r14 go into the current mode's slots: all seven to fiq in FIQ mode; otherwise
  // r8-r12 to user, and r13/r14 to the mode's pair, or to user[5..6] for user and system mode.
  if (mode == kFiq) {
    std::memcpy(out.fiq, &r[8], 7 * 4);
  } else {
    std::memcpy(out.user, &r[8], 5 * 4);
    uint32_t* pair = out.user + 5;
    switch (mode) {
      case kIrq:
        pair = out.irq;
        break;
      case kSupervisor:
        pair = out.svc;
        break;
      case kAbort:
        pair = out.abt;
        break;
      case kUndefined:
        pair = out.und;
        break;
      default:
        break;
    }
    pair[0] = r[13];
    pair[1] = r[14];
  }
  out.irq_line = irq_line;
  out.fiq_line = fiq_line;
}

void Arm7::restore(const Arm7Registers& in) {
  std::memcpy(r, in.r, sizeof in.r);
  pc = in.pc;
  cpsr = in.cpsr;
  std::memcpy(user_bank, in.user, sizeof user_bank);
  std::memcpy(fiq_bank, in.fiq, sizeof fiq_bank);
  std::memcpy(irq_bank, in.irq, sizeof irq_bank);
  std::memcpy(svc_bank, in.svc, sizeof svc_bank);
  std::memcpy(abt_bank, in.abt, sizeof abt_bank);
  std::memcpy(und_bank, in.und, sizeof und_bank);
  std::memcpy(spsr, in.spsr, sizeof spsr);
  const uint32_t mode = cpsr & 31;
  if (mode == kFiq) {
    // Loads the live r8-r14 from the banks of the restored mode, the reverse of capture.
    std::memcpy(&r[8], fiq_bank, 7 * 4);
  } else if (const uint32_t* bank = small_bank(*this, mode)) {
    std::memcpy(&r[8], user_bank, 5 * 4);
    r[13] = bank[0];
    r[14] = bank[1];
  } else {
    std::memcpy(&r[8], user_bank, 7 * 4);
  }
  irq_line = in.irq_line != 0;
  fiq_line = in.fiq_line != 0;
  // As in reset, the idle analyser goes back to watching, with its counters and candidate cleared.
  if (idle_state != 0) set_idle_state(1);
  idle_countdown = 0;
  idle_backoff = 0;
  idle_length_limit = 0x2000;
  idle_candidate = false;
  idle_exit_watch = false;
}

}  // namespace vesk
