// A switch dense enough for a jump table, a sparse one, and a small
// interpreter for a stack machine driven by it.
#include "rt.h"

// Twelve consecutive cases, 0 to 11. main calls it with k from -2 to 14, so values below and above
// the range both reach default.
static __attribute__((noinline)) int dense(int k) {
  switch (k) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 5;
    case 3: return 99;
    case 4: return -4;
    case 5: return 1000;
    case 6: return 61;
    case 7: return 7;
    case 8: return 88;
    case 9: return -90;
    case 10: return 3;
    case 11: return 12;
    default: return -1;
  }
}

// The cases are spread up to 0x80000000. main's keys include each case and neighbours such as 999,
// 65537 and 0xFFFFFFFF that fall to default.
static __attribute__((noinline)) int sparse(u32 k) {
  switch (k) {
    case 1: return 1;
    case 100: return 2;
    case 1000: return 3;
    case 65536: return 4;
    case 0x80000000u: return 5;
    default: return 0;
  }
}

// The opcodes are numbered 0 to 9 in this order. In code arrays, PUSH and JNZ are each followed by
// an inline operand.
enum { PUSH, ADD, SUB, MUL, DUP, SWAP, JNZ, DEC, PRINT, HALT };

static int run(const int* code) {
  int stack[32], sp = 0, pc = 0, steps = 0;
  while (steps < 300) {
    ++steps;
    switch (code[pc++]) {
      case PUSH: stack[sp++] = code[pc++]; break;
      // Binary ops pop the top into stack[sp] and fold it into the new top, so SUB computes the
      // second value minus the top one.
      case ADD: --sp; stack[sp - 1] += stack[sp]; break;
      case SUB: --sp; stack[sp - 1] -= stack[sp]; break;
      case MUL: --sp; stack[sp - 1] *= stack[sp]; break;
      case DUP: stack[sp] = stack[sp - 1]; ++sp; break;
      case SWAP: { int t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; break; }
      // JNZ pops the value and jumps to the absolute index target when that value is nonzero.
      case JNZ: { int target = code[pc++]; if (stack[--sp]) pc = target; break; }
      case DEC: stack[sp - 1] -= 1; break;
      case PRINT: put_dec(stack[sp - 1]); put_char('\n'); break;
      case HALT: return steps;
    }
  }
  return -steps;
}

int main(void) {
  int total = 0;
  for (int k = -2; k < 15; ++k) {
    int v = dense(k);
    total += v;
    put_dec(k); put_str(" -> "); put_dec(v); put_char('\n');
  }
  u32 keys[] = {0, 1, 2, 100, 999, 1000, 65536, 65537, 0x80000000u, 0xFFFFFFFFu};
  // total is multiplied by 3 before each key is added, so both the order and the result of every
  // key change the sum.
  for (unsigned i = 0; i < sizeof keys / sizeof keys[0]; ++i) total = total * 3 + sparse(keys[i]);
  // 10! by a loop: [acc n] -> [acc*n n-1] until n is 0, then print acc.
  static const int program[] = {PUSH, 1, PUSH, 10,
                                /* 4: */ DUP, JNZ, 8, HALT,
                                /* 8: */ DUP, PUSH, 0, ADD, SWAP, PUSH, 0, ADD, MUL, PRINT, PUSH, 0, ADD,
                                /* 21 */ PUSH, 0, JNZ, 0, HALT};
  (void)program;
  // The loop prints 5, 4, 3, 2 and 1 and leaves 0. The program then prints 0, 6*7 = 42, 42-50 = -8
  // and 3-(-8) = 11, and halts after 34 steps.
  static const int count_down[] = {PUSH, 5, /* 2: */ PRINT, DEC, DUP, JNZ, 2, PRINT, PUSH, 6, PUSH, 7, MUL, PRINT,
                                   PUSH, 50, SUB, PRINT, PUSH, 3, SWAP, SUB, PRINT, HALT};
  put_str("steps "); put_dec(run(count_down)); put_char('\n');
  put_str("total "); put_dec(total); put_char('\n');
  // Masking keeps the low seven bits, so even a negative total returns a status in the range
  // 0–127.
  return total & 0x7F;
}
