#include "tools/m68krun/m68k_runner.h"

#include <cstring>

namespace vesk {

namespace {

constexpr uint16_t kEm68k = 4;
constexpr uint16_t kEtExec = 2;
constexpr uint32_t kPtLoad = 1, kPtDynamic = 2, kPtInterp = 3;
// The top of memory holds the two stacks: the program's below kStackTop,
// the supervisor's (exception frames only) above it.
constexpr uint32_t kStackBottom = 0xF00000;
constexpr uint32_t kStackTop = 0xFF0000;
constexpr uint32_t kSupervisorStack = 0xFFFF00;
constexpr uint32_t kAddressMask = 0xFFFFFF;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool refuse(const std::string& name, const char* reason) {
  std::fprintf(stderr, "ERROR: %s: %s\n", name.c_str(), reason);
  return false;
}

const char* exception_name(int vector) {
  switch (vector) {
    case 3: return "address error";
    case 4: return "illegal instruction";
    case 5: return "division by zero";
    case 6: return "CHK";
    case 7: return "TRAPV";
    case 8: return "privilege violation";
    case 9: return "trace";
    case 10: return "line 1010";
    case 11: return "line 1111";
    default: return vector >= 32 && vector < 48 ? "TRAP" : "exception";
  }
}

}  // namespace

M68kRunner::M68kRunner() : memory_(kMemoryBytes), cpu_(this) {}

bool M68kRunner::load(std::span<const uint8_t> f, const std::string& name) {
  if (f.size() < 52 || std::memcmp(f.data(), "\x7F" "ELF", 4) != 0) return refuse(name, "not an ELF file");
  if (f[4] != 1) return refuse(name, "not a 32-bit ELF file");
  if (f[5] != 2) return refuse(name, "not a big-endian ELF file");
  if (be16(f.data() + 18) != kEm68k) return refuse(name, "not an m68k ELF file");
  if (be16(f.data() + 16) != kEtExec) return refuse(name, "not a static executable");
  const uint32_t entry = be32(f.data() + 24);
  const uint32_t phoff = be32(f.data() + 28);
  const uint16_t phentsize = be16(f.data() + 42);
  const uint16_t phnum = be16(f.data() + 44);
  if (phnum == 0) return refuse(name, "no program headers");
  if (phentsize < 32) return refuse(name, "program headers of the wrong size");
  if (uint64_t(phoff) + uint64_t(phentsize) * phnum > f.size()) return refuse(name, "program headers past the end of the file");
  if (entry & 1) return refuse(name, "odd entry address");
  bool loaded = false;
  for (unsigned k = 0; k < phnum; ++k) {
    const uint8_t* h = f.data() + phoff + size_t(k) * phentsize;
    const uint32_t type = be32(h);
    if (type == kPtInterp || type == kPtDynamic) return refuse(name, "a dynamically linked program");
    if (type != kPtLoad) continue;
    const uint32_t offset = be32(h + 4), vaddr = be32(h + 8) & kAddressMask, filesz = be32(h + 16), memsz = be32(h + 20);
    if (filesz > memsz) return refuse(name, "a segment with more file bytes than memory");
    if (filesz != 0 && uint64_t(offset) + filesz > f.size()) return refuse(name, "a segment past the end of the file");
    if (uint64_t(vaddr) + memsz > kStackBottom) return refuse(name, "a segment reaching the stack");
    std::memcpy(memory_.data() + vaddr, f.data() + offset, filesz);
    loaded = true;
  }
  if (!loaded) return refuse(name, "nothing to load");
  // The stack as Linux leaves it for a new program: argc 0, no arguments, no
  // environment, an empty auxiliary vector.
  const uint32_t sp = kStackTop - 16;
  std::memset(memory_.data() + sp, 0, 16);
  cpu_.sr = 0x0000;  // user mode, every interrupt open
  cpu_.a[7] = sp;
  cpu_.other_sp = kSupervisorStack;
  // The program counter is 32 bits wide, as the 68000's programming model
  // has it (only the bus is cut to 24): a program linked at 0x80000000
  // starts there, and BSR, JSR, PEA and LEA on PC carry the top byte.
  cpu_.jump(entry);
  cpu_.cycles = 0;
  return true;
}

uint16_t M68kRunner::read16(uint32_t address, uint8_t function_code) {
  // Supervisor data reads are the vector fetches of exceptions: the run ends
  // on them (trap #0 is answered), so the table itself is never used.
  if (function_code == 5 && address < 0x400) {
    vector_ = int(address >> 2);
    return 0;
  }
  return be16(memory_.data() + address);
}

uint8_t M68kRunner::read8(uint32_t address, uint8_t) { return memory_[address]; }

void M68kRunner::write16(uint32_t address, uint16_t value, uint8_t) {
  memory_[address] = uint8_t(value >> 8);
  memory_[address + 1] = uint8_t(value);
}

void M68kRunner::write8(uint32_t address, uint8_t value, uint8_t) { memory_[address] = value; }

// Returns to the program after its trap #0 with the call answered; false
// when the run ends (exit, or a call that is not served).
bool M68kRunner::answer_call() {
  const uint32_t frame = cpu_.a[7];
  const uint16_t old_sr = be16(memory_.data() + frame);
  const uint32_t return_address = be32(memory_.data() + frame + 2);
  cpu_.a[7] += 6;
  cpu_.set_sr(old_sr);
  const uint32_t number = cpu_.d[0];
  switch (number) {
    case 1:
    case 247:
      exit_code_ = int(cpu_.d[1] & 0xFF);
      return false;
    case 4: {
      const uint32_t fd = cpu_.d[1], buffer = cpu_.d[2] & kAddressMask, length = cpu_.d[3];
      if (fd != 1 && fd != 2) {
        cpu_.d[0] = uint32_t(-9);  // EBADF
      } else if (uint64_t(buffer) + length > kMemoryBytes) {
        cpu_.d[0] = uint32_t(-14);  // EFAULT
      } else {
        std::FILE* to = fd == 1 ? out : err;
        std::fwrite(memory_.data() + buffer, 1, length, to);
        cpu_.d[0] = length;
      }
      break;
    }
    default:
      std::fprintf(stderr, "ERROR: m68krun: system call %u at %06X is not served\n", number, return_address - 2);
      exit_code_ = -1;
      return false;
  }
  cpu_.jump(return_address);
  return true;
}

std::optional<int> M68kRunner::run() {
  for (;;) {
    vector_ = -1;
    cpu_.step();
    ++instructions_;
    if (cpu_.halted) {
      std::fprintf(stderr, "ERROR: m68krun: the 68000 halted on a double fault at %06X\n", cpu_.insn_address);
      return std::nullopt;
    }
    if (!cpu_.supervisor()) continue;
    if (vector_ == 32) {
      if (answer_call()) continue;
      std::fflush(out);
      if (exit_code_ < 0) return std::nullopt;
      return exit_code_;
    }
    const uint32_t frame = cpu_.a[7];
    const uint32_t at = be32(memory_.data() + frame + (vector_ == 3 ? 10 : 2));
    std::fflush(out);
    std::fprintf(stderr, "ERROR: m68krun: %s (vector %d), pushed address %06X\n", exception_name(vector_), vector_, at);
    return std::nullopt;
  }
}

}  // namespace vesk
