#pragma once

// Sound programs shaped like the idle loops of sound drivers, as ARM words
// with their addresses, for the idle-loop skipping tests and benchmark.

#include <cstdint>
#include <vector>

namespace vesk::test {

// ---- Driver-shaped programs ----

struct Word {
  uint32_t address, word;
};

// Reset branches to 0x40; the FIQ vector to a handler at 0x100 that counts
// in the FIQ bank's r9 (stored at 0x1004), acknowledges timer A and re-arms
// it. Main: r0 = the AICA's registers (0x802800), timer A enabled as an FIQ
// source when `fiq`, timer A at 0xF0 counting every 2^prescale samples, r3 =
// 0x1000 (the polled word), interrupts unmasked; then the loop at 0x80.
inline std::vector<Word> driver(bool fiq, uint32_t prescale, const std::vector<uint32_t>& loop) {
  std::vector<Word> p = {
      {0x00, 0xEA00000E},                     // b 0x40
      {0x1C, 0xEA000037},                     // b 0x100
      {0x40, 0xE3A00502},                     // mov r0, #0x800000
      {0x44, 0xE2800B0A},                     // add r0, r0, #0x2800
      {0x48, fiq ? 0xE3A01040 : 0xE3A01000},  // mov r1, #0x40 or #0
      {0x4C, 0xE580109C},                     // str r1, [r0, #0x9C]   timer A as an interrupt source
      {0x50, 0xE3A010F0},                     // mov r1, #0xF0
      {0x54, 0xE3811C00 | prescale},          // orr r1, r1, #prescale << 8
      {0x58, 0xE5801090},                     // str r1, [r0, #0x90]   timer A
      {0x5C, 0xE3A03A01},                     // mov r3, #0x1000
      {0x60, 0xE321F013},                     // msr cpsr_c, #0x13
      {0x64, 0xEA000005},                     // b 0x80
      {0x100, 0xE2899001},                    // add r9, r9, #1
      {0x104, 0xE5839004},                    // str r9, [r3, #4]
      {0x108, 0xE3A08040},                    // mov r8, #0x40
      {0x10C, 0xE58080A4},                    // str r8, [r0, #0xA4]  clear the pending bit
      {0x110, 0xE3A08001},                    // mov r8, #1
      {0x114, 0xE5808504},                    // str r8, [r0, #0x504] lower the FIQ
      {0x118, 0xE3A080F0},                    // mov r8, #0xF0
      {0x11C, 0xE5808090},                    // str r8, [r0, #0x90]  timer A again
      {0x120, 0xE25EF004},                    // subs pc, lr, #4
  };
  uint32_t at = 0x80;
  for (uint32_t w : loop) {
    p.push_back({at, w});
    at += 4;
  }
  return p;
}

// Polls the word at 0x1000 until it is not 0; then counts in r2, clears it.
inline const std::vector<uint32_t> kPollLoop = {
    0xE5931000,  // 60: ldr r1, [r3]
    0xE3510000,  // 64: cmp r1, #0
    0x0AFFFFFC,  // 68: beq 60
    0xE2822001,  // 6C: add r2, r2, #1
    0xE3A01000,  // 70: mov r1, #0
    0xE5831000,  // 74: str r1, [r3]
    0xEAFFFFF8,  // 78: b 60
};
// The same poll, also counting its turns in the word at 0x1008.
inline const std::vector<uint32_t> kCountingLoop = {
    0xE5931008,  // 60: ldr r1, [r3, #8]
    0xE2811001,  // 64: add r1, r1, #1
    0xE5831008,  // 68: str r1, [r3, #8]
    0xE5931000,  // 6C: ldr r1, [r3]
    0xE3510000,  // 70: cmp r1, #0
    0x0AFFFFF9,  // 74: beq 60
    0xE2822001,  // 78: add r2, r2, #1
    0xE3A01000,  // 7C: mov r1, #0
    0xE5831000,  // 80: str r1, [r3]
    0xEAFFFFF5,  // 84: b 60
};
// Polls timer A until it reads 0xFF, then counts in r2.
inline const std::vector<uint32_t> kTimerLoop = {
    0xE5901090,  // 60: ldr r1, [r0, #0x90]
    0xE20110FF,  // 64: and r1, r1, #0xFF
    0xE35100FF,  // 68: cmp r1, #0xFF
    0x1AFFFFFB,  // 6C: bne 60
    0xE2822001,  // 70: add r2, r2, #1
    0xEAFFFFF9,  // 74: b 60
};

}  // namespace vesk::test
