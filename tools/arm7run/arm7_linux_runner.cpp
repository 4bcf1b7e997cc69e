/*
 * Loads a static little-endian ARM ELF into an 8 MB zero-filled memory, builds a Linux-like
 * initial stack and runs the Arm7 from the entry point in user mode, with this class as the bus
 * for every access outside that memory. Vectors 4 and 8 hold jumps to two gate addresses above the
 * memory, so run() sees pc reach a gate before any fetch there and either answers the system call
 * in answer_call() or ends with an error. Any bus access outside the memory sets failed_, which
 * also ends the run. load() must succeed before run() is called.
 */
#include "tools/arm7run/arm7_linux_runner.h"

#include <cstring>

#include "common/byte_order.h"

namespace vesk {

namespace {

// ELF e_machine for ARM, e_type for an executable, and the program header types checked below.
constexpr uint16_t kMachineArm = 40;
constexpr uint16_t kExecutable = 2;
constexpr uint32_t kLoad = 1, kDynamic = 2, kInterpreter = 3;
// The lowest 32 bytes hold the exception vectors.
constexpr uint32_t kLowestLoad = 0x20;

// Always false, so callers can return its result directly.
bool refuse(const std::string& name, const char* reason) {
  std::fprintf(stderr, "ERROR: %s: %s\n", name.c_str(), reason);
  return false;
}

// Copies the word in host byte order into the guest memory.
void put32(std::vector<uint8_t>& memory, uint32_t address, uint32_t value) {
  std::memcpy(memory.data() + address, &value, 4);
}

}  // namespace

// The window covers the whole memory, so only addresses at or above kMemorySize reach the bus
// overrides below.
Arm7LinuxRunner::Arm7LinuxRunner() : memory_(kMemorySize, 0) {
  cpu_.bus = this;
  cpu_.idle_state = 0;
  cpu_.set_window(memory_.data(), kMemorySize, kMemorySize - 1);
  cpu_.reset();
  put32(memory_, 0x04, 0xE3A0F401);  // undefined: mov pc, #0x01000000
  put32(memory_, 0x08, 0xE3A0F880);  // SWI: mov pc, #0x00800000
}

bool Arm7LinuxRunner::load(std::span<const uint8_t> f, const std::string& name,
                           const std::vector<std::string>& arguments) {
  // 52 bytes is the size of an ELF32 header; bytes 4 and 5 give the class and the byte order.
  if (f.size() < 52 || std::memcmp(f.data(),
                                   "\x7F"
                                   "ELF",
                                   4) != 0)
    return refuse(name, "not an ELF file");
  if (f[4] != 1) return refuse(name, "not a 32-bit ELF file");
  if (f[5] != 1) return refuse(name, "not a little-endian ELF file");
  if (load_le16(f.data() + 18) != kMachineArm) return refuse(name, "not an ARM ELF file");
  if (load_le16(f.data() + 16) != kExecutable) return refuse(name, "not a static executable");
  const uint32_t entry = load_le32(f.data() + 24);
  const uint32_t phoff = load_le32(f.data() + 28);
  const uint16_t phentsize = load_le16(f.data() + 42);
  const uint16_t phnum = load_le16(f.data() + 44);
  if (phnum == 0) return refuse(name, "no program headers");
  if (phentsize < 32) return refuse(name, "program headers of the wrong size");
  // The sum is taken in 64 bits, so a large phoff cannot wrap past the check.
  if (uint64_t{phoff} + uint64_t{phentsize} * phnum > f.size()) {
    return refuse(name, "program headers past the end of the file");
  }
  if (entry & 3) return refuse(name, "entry address not word-aligned (Thumb is not run)");
  bool loaded = false;
  for (unsigned k = 0; k < phnum; ++k) {
    const uint8_t* h = f.data() + phoff + size_t{k} * phentsize;
    const uint32_t type = load_le32(h);
    if (type == kInterpreter || type == kDynamic) return refuse(name, "a dynamically linked program");
    if (type != kLoad) continue;
    const uint32_t offset = load_le32(h + 4);
    const uint32_t vaddr = load_le32(h + 8);
    const uint32_t filesz = load_le32(h + 16);
    const uint32_t memsz = load_le32(h + 20);
    // The part of a segment past filesz is not written here; it stays zero from the constructor's
    // fill.
    if (filesz > memsz) return refuse(name, "a segment with more file bytes than memory");
    if (filesz != 0 && uint64_t{offset} + filesz > f.size())
      return refuse(name, "a segment past the end of the file");
    // Segments must end by kStackTop - 0x10000 = 0x7EF000, which leaves the stack room from sp =
    // 0x7FD000 down to that address.
    if (vaddr < kLowestLoad || uint64_t{vaddr} + memsz > kStackTop - 0x10000) {
      return refuse(name, "a segment outside the 8 MB memory (0x20 up to the stack)");
    }
    std::memcpy(memory_.data() + vaddr, f.data() + offset, filesz);
    loaded = true;
  }
  if (!loaded) return refuse(name, "nothing to load");
  // The stack as Linux leaves it for a new program: argc, argv, an empty
  // environment and an empty auxiliary vector, the strings above them.
  std::vector<std::string> argv = {name};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Strings go in the 4 KB from 0x7FE000 up to kStackTop, each cut to 200 bytes; at most 200 words
  // stay below the strings, well inside the 0x1000 bytes between sp and them.
  uint32_t strings = kStackTop - 0x1000;
  std::vector<uint32_t> words = {static_cast<uint32_t>(argv.size())};
  for (const std::string& text : argv) {
    const std::string shown = text.substr(0, 200);
    if (strings + shown.size() + 1 > kStackTop || words.size() > 200)
      return refuse(name, "too many arguments");
    std::memcpy(memory_.data() + strings, shown.c_str(), shown.size() + 1);
    words.push_back(strings);
    strings += static_cast<uint32_t>(shown.size() + 1);
  }
  // The environment ends with its own zero and the auxiliary vector with a zero type and a zero
  // value.
  words.insert(words.end(), {0, 0, 0, 0});  // argv end, environment end, AT_NULL
  const uint32_t sp = kStackTop - 0x2000;
  for (size_t k = 0; k < words.size(); ++k) put32(memory_, sp + 4 * static_cast<uint32_t>(k), words[k]);
  cpu_.switch_mode(Arm7::kUser);
  cpu_.cpsr = Arm7::kUser;  // interrupts enabled, flags clear, as a user process
  cpu_.r[13] = sp;
  cpu_.pc = entry;
  return true;
}

uint32_t Arm7LinuxRunner::read32(uint32_t address) {
  // Fetches never come here: the run loop stops at every address outside
  // the memory before fetching from it.
  return outside(false, address);
}

// Only the first bad access is reported; setting failed_ makes run() stop after the current
// instruction batch.
uint32_t Arm7LinuxRunner::outside(bool write, uint32_t address) {
  if (!failed_) {
    std::fprintf(err, "ERROR: arm7run: %s of %08x outside the memory at %08x\n", write ? "write" : "read",
                 address, cpu_.current_pc);
  }
  failed_ = true;
  return 0xFFFFFFFF;
}

// Entered with pc at the call gate; r14 is the address after the SWI, so a SWI at 0x8000 gives
// back = 0x8004 and the word is read at 0x8000, masked into the memory.
bool Arm7LinuxRunner::answer_call() {
  // The chip's handler would see supervisor mode, r14 = the address after
  // the SWI and the caller's status in the saved status.
  const uint32_t back = cpu_.r[14];
  uint32_t swi;
  std::memcpy(&swi, memory_.data() + ((back - 4) & (kMemorySize - 1)), 4);
  const uint32_t number = cpu_.r[7];
  ++calls_;
  // The low 24 bits of the SWI word are its number; only 0 is taken, with the call number in r7.
  if ((swi & 0x00FFFFFF) != 0) {
    std::fprintf(err, "ERROR: arm7run: SWI %#x at %08x (only SWI 0 is answered)\n", swi & 0xFFFFFF, back - 4);
    return false;
  }
  switch (number) {
    case 4: {  // write(fd, buffer, length)
      const uint32_t fd = cpu_.r[0], buffer = cpu_.r[1], length = cpu_.r[2];
      if (fd != 1 && fd != 2) {
        // Errors come back as negative errno values in r0, as Linux returns them.
        cpu_.r[0] = static_cast<uint32_t>(-9);  // EBADF
      } else if (uint64_t{buffer} + length > kMemorySize) {
        cpu_.r[0] = static_cast<uint32_t>(-14);  // EFAULT
      } else {
        std::FILE* stream = fd == 1 ? out : err;
        std::fwrite(memory_.data() + buffer, 1, length, stream);
        // Flushed after each call so the program's output stays in order with the runner's own
        // error lines.
        std::fflush(stream);
        cpu_.r[0] = length;
      }
      break;
    }
    case 1:
    case 248:  // exit, exit_group
      exited_ = true;
      // Only the low 8 bits of r0 form the status; the CPU is not returned to the program because
      // run() stops on exited_.
      status_ = static_cast<int>(cpu_.r[0] & 0xFF);
      return true;
    default:
      std::fprintf(err, "ERROR: arm7run: system call %u at %08x is not answered\n", number, back - 4);
      return false;
  }
  // Restores the caller's status from the saved status and resumes after the SWI, as a handler
  // would.
  cpu_.restore_saved_status();
  cpu_.pc = back;
  return true;
}

std::optional<int> Arm7LinuxRunner::run() {
  while (!exited_ && !failed_) {
    const uint32_t at = cpu_.pc;
    // The gates are checked first: kCallGate equals kMemorySize, so the range check below would
    // otherwise report it as a jump out of memory.
    if (at == kCallGate) {
      if (!answer_call()) return std::nullopt;
      continue;
    }
    if (at == kUndefinedGate) {
      uint32_t word;
      // After an undefined instruction r14 holds its address plus 4.
      const uint32_t where = cpu_.r[14] - 4;
      std::memcpy(&word, memory_.data() + (where & (kMemorySize - 1)), 4);
      std::fprintf(err, "ERROR: arm7run: undefined instruction %08x at %08x\n", word, where);
      return std::nullopt;
    }
    if (at >= kMemorySize) {
      std::fprintf(err, "ERROR: arm7run: jump to %08x outside the memory from %08x\n", at, cpu_.current_pc);
      return std::nullopt;
    }
    if (translated) {
      // Runs until pc leaves the memory (the gates lie above it).
      if (!cpu_.host_code && !cpu_.enable_translation()) {
        std::fprintf(err, "ERROR: arm7run: no memory for translated code on this machine\n");
        return std::nullopt;
      }
      // Control returns here whenever pc leaves the memory, so the gate checks above run after
      // each batch.
      cycles_ += cpu_.run_translated(0, 1u << 24);
    } else if (decoded) {
      const uint32_t done = cpu_.step_decoded();
      cycles_ += cpu_.run_decoded(done, 1u << 24);
    } else {
      cycles_ += cpu_.step();
    }
  }
  // failed_ can be set by outside() while the program runs, ending the loop without an exit
  // status.
  if (failed_) return std::nullopt;
  return status_;
}

}  // namespace vesk
