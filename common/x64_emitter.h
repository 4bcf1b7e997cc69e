#pragma once

#include <cstdint>
#include <initializer_list>

#include "common/code_memory.h"

// Functions that generated code calls, and the entry stubs it is entered
// through, follow the Microsoft x64 convention: arguments in rcx, rdx, r8, r9,
// the result in rax, 32 bytes of home space above the return address, and
// rbx, rbp, rsi, rdi, r12-r15 and xmm6-xmm15 kept by the callee.
#define VESK_MS_ABI __attribute__((ms_abi))

namespace vesk {

// A translator's entry stub, called as stub(state, code): rcx = the state
// record the stub keeps in rbx, rdx = a host code address the stub may jump
// to (a stub that does not use it ignores it).
using X64Entry = void(VESK_MS_ABI*)(void* state, const void* code);

// Writes `target - (offset + 4)` into the rel32 at `offset` of `buffer`: the
// displacement of a jump whose rel32 is at `offset`, aimed at `target`.
void patch_rel32(uint8_t* buffer, uint32_t target, uint32_t offset);

// Whether a displacement or immediate fits the sign-extended 8-bit form.
inline bool fits_int8(int32_t value) { return value >= -128 && value <= 127; }

// A memory operand [base + index * scale + disp]: any base register, any
// index but rsp (x64_no_index for none), scale 1, 2, 4 or 8. The shortest
// displacement is chosen (none, 8 or 32 bits); rsp and r12 as a base take a
// SIB byte, rbp and r13 always a displacement.
inline constexpr int x64_no_index = -1;
struct X64Mem {
  unsigned base = 0;
  int index = x64_no_index;
  unsigned scale = 1;
  int32_t disp = 0;
};
inline X64Mem x64_mem(unsigned base, int32_t disp = 0) { return X64Mem{base, x64_no_index, 1, disp}; }
inline X64Mem x64_mem(unsigned base, unsigned index, unsigned scale, int32_t disp = 0) {
  return X64Mem{base, static_cast<int>(index), scale, disp};
}

// Register numbers by name.
namespace x64 {
inline constexpr unsigned rax = 0, rcx = 1, rdx = 2, rbx = 3, rsp = 4, rbp = 5, rsi = 6, rdi = 7, r8 = 8,
                          r9 = 9, r10 = 10, r11 = 11, r12 = 12, r13 = 13, r14 = 14, r15 = 15;
// Group-1 operations (the /digit of 81 and 83, and the opcode row of the
// register forms).
inline constexpr unsigned add = 0, or_ = 1, adc = 2, sbb = 3, and_ = 4, sub = 5, xor_ = 6, cmp = 7;
// Group-2 shifts and rotates (the /digit of C1, D1 and D3).
inline constexpr unsigned rol = 0, ror = 1, rcl = 2, rcr = 3, shl = 4, shr = 5, sar = 7;
// Condition codes (jcc is 0F 80+cc, setcc 0F 90+cc).
inline constexpr unsigned cc_o = 0, cc_b = 2, cc_ae = 3, cc_e = 4, cc_ne = 5, cc_be = 6, cc_a = 7, cc_s = 8,
                          cc_ns = 9, cc_l = 12, cc_ge = 13, cc_le = 14, cc_g = 15;
}  // namespace x64

// The x86-64 machine-code writer that the translators share. It appends
// instructions to an executable buffer at the write position `used`.
//
// Registers are numbered as in the instruction encoding: 0 eax, 1 ecx, 2 edx,
// 3 ebx, 4 esp, 5 ebp, 6 esi, 7 edi, 8-15 r8-r15. Operations are 32-bit (the
// result is zero-extended into the 64-bit register) unless said otherwise.
// Inside generated code rbx holds the state record of the guest processor, so
// the memory forms address [rbx + disp32].
//
// The prologue saves rbx, r12, rbp, r13, r14, r15, rsi and rdi: generated
// code may use every general register, but must leave xmm6-xmm15 alone, which
// the Microsoft convention asks the entry stub to keep.
//
// Every emit checks that its bytes fit before it writes them (one comparison);
// running past the buffer's end stops the process through fatal_error. The
// translators keep a margin free and restart the buffer before that happens.
//
// The first five fields lead every translator's state record; an emitter and
// its buffer belong to the thread that runs their processor.
struct X64Emitter {
  uint8_t* code = nullptr;   // start of the executable buffer; null: no buffer
  uint32_t capacity = 0;     // the buffer's size in bytes
  uint32_t used = 0;         // the write position: bytes emitted so far
  uint32_t exit_offset = 0;  // offset of the entry stub's epilogue, where generated code leaves
  uint64_t far_calls = 0;    // calls emitted in the 12-byte form (never reset)

  X64Emitter() = default;
  X64Emitter(const X64Emitter&) = delete;
  X64Emitter& operator=(const X64Emitter&) = delete;

  // Places a buffer of `size` bytes near the program's code (see
  // CodeMemory::near_code) and uses it; false, with `code` null, when no
  // memory could be had.
  bool place_buffer(uint32_t size);
  // Uses a buffer placed by the caller (the emitter owns it from now on).
  // `used` and `exit_offset` start at 0; `far_calls` keeps its count.
  void take_buffer(CodeMemory memory);

  // The code at `offset` of the buffer, as an entry stub.
  X64Entry entry(uint32_t offset = 0) const;

  // Restarts the buffer (used = 0), then push rbx, r12, rbp, r13, r14, r15,
  // rsi, rdi; sub rsp, 40; mov rbx, rcx. 19 bytes; leaves rsp 16-byte aligned
  // with 32 bytes of home space for the calls of generated code.
  void emit_prologue();
  // add rsp, 40; pop rdi, rsi, r15, r14, r13, rbp, r12, rbx; ret. 17 bytes.
  void emit_epilogue();

  void emit_bytes(std::initializer_list<uint8_t> bytes);
  // No-operation instructions (the long forms, at most 9 bytes each) up to
  // the next multiple of `boundary` (a power of two) of the write position.
  void emit_align(uint32_t boundary);
  // Returns the offset of the value.
  uint32_t emit_imm32(uint32_t value);

  // call target: E8 rel32 when the target is within reach of the byte after
  // the call; else mov rax, imm64; call rax (rax is clobbered either way) and
  // far_calls grows by one.
  void emit_call(const void* target);
  // The same for a function of the program. Only Microsoft-convention
  // functions are accepted: generated code passes arguments in rcx, rdx, r8,
  // r9, and a System V function would read them from other registers.
  template <typename Result, typename... Args>
  void emit_call(Result(VESK_MS_ABI* function)(Args...)) {
    emit_call(reinterpret_cast<const void*>(function));
  }

  // jmp to an offset of the buffer (E9 rel32).
  void emit_jmp(uint32_t target);
  // 0F opcode2, rel32 left open (0x80 | condition). Returns the rel32's offset
  // for patch_rel32.
  uint32_t emit_jcc(uint8_t opcode2);
  // jne with the rel32 left open; returns its offset.
  uint32_t emit_jne();
  // jmp (E9) with the rel32 left open; returns its offset.
  uint32_t emit_jmp_forward();

  // op r32, [rbx + disp32] (8B loads, 89 stores, 03 adds, ...).
  void emit_reg_mem(uint8_t opcode, unsigned reg, int32_t disp);
  // mov [rbx + disp32], eax; returns the offset of the disp32.
  uint32_t emit_store_eax(int32_t disp);
  // op rm, reg between two registers (the opcode decides the direction).
  void emit_reg_reg(uint8_t opcode, unsigned rm, unsigned reg);
  // op r32, [rbx + index * size + disp32]: reg 0-8, index 0-3 or 5-7 (the
  // encoding has no rsp index), size 1, 2, 4 or 8. Anything else stops the
  // process: it would encode another instruction.
  void emit_reg_mem_indexed(uint8_t opcode, unsigned reg, unsigned index, unsigned size, int32_t disp);
  // Group-1 operation with an immediate: digit 0 add, 1 or, 4 and, 5 sub,
  // 6 xor, 7 cmp. imm8 when the value fits a signed byte, else imm32.
  void emit_alu_imm(unsigned digit, unsigned reg, int32_t imm);
  void emit_add_imm(unsigned reg, int32_t imm) { emit_alu_imm(0, reg, imm); }
  void emit_and_imm(unsigned reg, int32_t imm) { emit_alu_imm(4, reg, imm); }
  // shl r32, count.
  void emit_shl_imm(unsigned reg, uint8_t count);
  // eax op= ecx: 0 add, 1 sub, 2 and, 3 or, 4 xor, 5 shl by cl, 6 and above
  // shr by cl.
  void emit_alu_eax_ecx(unsigned operation);
  // op edx, reg (ModRM with edx as the r/m operand).
  void emit_reg_edx(uint8_t opcode, unsigned reg);
  // setcc into the register's low byte, then movzx it into the whole register.
  void emit_setcc(unsigned condition, unsigned reg);
  // setcc into the register's low byte alone; the rest of it is kept.
  void emit_setcc8(unsigned condition, unsigned reg);
  // The same for r9.
  void emit_setcc_r9(unsigned condition);

  // ---- General forms (x64_emitter_forms.cpp) ----
  // Registers and memory operands as above; 32-bit unless the name says 64,
  // 16 or 8. Each form is one instruction.
  void emit_mov(unsigned dst, unsigned src);                           // mov r32, r32
  void emit_mov64(unsigned dst, unsigned src);                         // mov r64, r64
  void emit_mov_imm(unsigned reg, uint32_t imm);                       // mov r32, imm32
  void emit_mov_imm64(unsigned reg, uint64_t imm);                     // mov r64, imm64 (movabs)
  void emit_alu(unsigned operation, unsigned dst, unsigned src);       // dst op= src (x64::add ... x64::cmp)
  void emit_alu64(unsigned operation, unsigned dst, unsigned src);     // the same on 64 bits
  void emit_alu64_imm(unsigned operation, unsigned reg, int32_t imm);  // r64 op= imm (imm8 when it fits)
  void emit_test64(unsigned a, unsigned b);                            // test r64, r64
  void emit_test(unsigned a, unsigned b);                              // test r32, r32
  void emit_test_low_imm(unsigned reg, uint8_t imm);  // test r8, imm8 on the register's low byte
  void emit_shift_imm(unsigned operation, unsigned reg, uint8_t count);    // D1 for 1, else C1 ib
  void emit_shift_cl(unsigned operation, unsigned reg);                    // r32 shifted by cl
  void emit_shift64_cl(unsigned operation, unsigned reg);                  // r64 shifted by cl
  void emit_shift64_imm(unsigned operation, unsigned reg, uint8_t count);  // r64 shifted by imm8 (C1)
  void emit_rol16_imm(unsigned reg, uint8_t count);               // rol r16, imm8 (the upper half kept)
  void emit_shrd_imm(unsigned dst, unsigned src, uint8_t count);  // shrd r32, r32, imm8
  void emit_neg(unsigned reg);
  void emit_not(unsigned reg);
  void emit_imul(unsigned dst, unsigned src);     // imul r32, r32
  void emit_imul64(unsigned dst, unsigned src);   // imul r64, r64
  void emit_movsxd(unsigned dst, unsigned src);   // movsxd r64, r32
  void emit_movsx8(unsigned dst, unsigned src);   // movsx r32, r8
  void emit_movsx16(unsigned dst, unsigned src);  // movsx r32, r16
  void emit_movzx8(unsigned dst, unsigned src);   // movzx r32, r8
  void emit_movzx16(unsigned dst, unsigned src);  // movzx r32, r16
  void emit_bt_imm(unsigned reg, uint8_t bit);    // bt r32, imm8: CF = the bit
  void emit_jmp_reg(unsigned reg);                // jmp r64
  // Memory forms.
  void emit_load(unsigned reg, const X64Mem& m);                           // mov r32, [m]
  void emit_load64(unsigned reg, const X64Mem& m);                         // mov r64, [m]
  void emit_load_sx8(unsigned reg, const X64Mem& m);                       // movsx r32, byte [m]
  void emit_load_sx16(unsigned reg, const X64Mem& m);                      // movsx r32, word [m]
  void emit_load_zx16(unsigned reg, const X64Mem& m);                      // movzx r32, word [m]
  void emit_store(const X64Mem& m, unsigned reg);                          // mov [m], r32
  void emit_store64(const X64Mem& m, unsigned reg);                        // mov [m], r64
  void emit_store16(const X64Mem& m, unsigned reg);                        // mov [m], r16
  void emit_store8(const X64Mem& m, unsigned reg);                         // mov [m], r8
  void emit_store_imm(const X64Mem& m, uint32_t imm);                      // mov dword [m], imm32
  void emit_store8_imm(const X64Mem& m, uint8_t imm);                      // mov byte [m], imm8
  void emit_lea(unsigned reg, const X64Mem& m);                            // lea r32, [m]
  void emit_lea64(unsigned reg, const X64Mem& m);                          // lea r64, [m]
  void emit_alu_load(unsigned operation, unsigned reg, const X64Mem& m);   // r32 op= [m]
  void emit_alu64_load(unsigned operation, unsigned reg, const X64Mem& m); // r64 op= [m]
  void emit_alu_store(unsigned operation, const X64Mem& m, unsigned reg);  // [m] op= r32
  void emit_alu_mem_imm(unsigned operation, const X64Mem& m,
                        int32_t imm);                     // dword [m] op= imm (imm8 when it fits)
  void emit_cmp8_mem_imm(const X64Mem& m, uint8_t imm);   // cmp byte [m], imm8
  void emit_test_mem_imm(const X64Mem& m, uint32_t imm);  // test dword [m], imm32
  void emit_dec_mem(const X64Mem& m);                     // dec dword [m]
  void emit_bt_mem_imm(const X64Mem& m, uint8_t bit);     // bt dword [m], imm8
  // Scalar single precision.
  void emit_movss_load(unsigned xmm, const X64Mem& m);   // movss xmm, [m]
  void emit_movss_store(const X64Mem& m, unsigned xmm);  // movss [m], xmm
  void emit_sse_ss(uint8_t opcode, unsigned xmm,
                   const X64Mem& m);                   // F3 0F opcode: addss 58, mulss 59, subss 5C
  void emit_cvtsi2ss(unsigned xmm, const X64Mem& m);   // cvtsi2ss xmm, dword [m]
  void emit_cvttss2si(unsigned reg, const X64Mem& m);  // cvttss2si r32, dword [m]
  void emit_ucomiss(unsigned xmm, const X64Mem& m);    // ucomiss xmm, dword [m]
  // vfmadd132ss dst, src1, src2 (dst = dst * src2 + src1), xmm0-xmm7.
  void emit_vfmadd132ss(unsigned dst, unsigned src1, unsigned src2);

  // ---- Register-file slots and exits (x64_emitter_slots.cpp) ----
  // A translator that keeps a guest register file of 32-bit words in rbp,
  // biased by 128, reaches word k at [rbp + 4k - 128]: words 0-63 with an
  // 8-bit displacement, the others with a 32-bit one.
  static int32_t slot_displacement(unsigned word) { return static_cast<int32_t>(4 * word) - 128; }
  // cmp rax, 1; je exit; jmp rax: leave on 1, else go to the code at rax.
  void emit_dispatch();
  // test rax, rax; jne exit.
  void emit_leave_on_nonzero();
  // A conditional jump (0F opcode2) aimed at the exit.
  void emit_jcc_exit(uint8_t opcode2);

 private:
  // One instruction: optional 66 prefix, REX (W, or needed by a register
  // above 7, or by a byte register 4-7: `rm` when `byte_rm`, `reg` when
  // `byte_reg`), the opcode bytes, ModRM with `reg` and a register `rm` or a
  // memory operand, then `imm_size` bytes of `imm`.
  void emit_rr(bool prefix66, bool w, std::initializer_list<uint8_t> opcode, unsigned reg, unsigned rm,
               bool byte_rm = false, uint32_t imm_size = 0, uint32_t imm = 0);
  void emit_rm(bool prefix66, bool w, std::initializer_list<uint8_t> opcode, unsigned reg, const X64Mem& m,
               bool byte_reg = false, uint32_t imm_size = 0, uint32_t imm = 0);
  // The one capacity check of every emit: `count` is the exact number of
  // bytes the operation is about to write.
  uint8_t* reserve(uint32_t count) {
    if (uint64_t{used} + count > capacity) [[unlikely]]
      overrun(count);
    return code + used;
  }
  [[noreturn]] void overrun(uint32_t count) const;

  CodeMemory memory_;

 public:
  // ---- Operations of the ARM7 translator ----
  void emit_cmc();                                    // cmc: CF = !CF
  void emit_bt(unsigned reg, unsigned bit);           // bt r32, r32: CF = bit `bit` (mod 32) of reg
  void emit_load_zx8(unsigned reg, const X64Mem& m);  // movzx r32, byte [m]
};

}  // namespace vesk
