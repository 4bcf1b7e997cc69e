// Recursion: Fibonacci, Ackermann, the towers of Hanoi, a recursive-descent
// expression parser and mutual recursion.
#include "rt.h"

// noinline keeps every call a real call, so the recursion is not folded away. fib(20) is 6765, and
// main returns 6765 % 256 = 109.
static __attribute__((noinline)) u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
// ack(2,3) gives 9 and ack(3,5) gives 253. The nested call makes the stack grow deep for m = 3.
static __attribute__((noinline)) u32 ack(u32 m, u32 n) {
  if (m == 0) return n + 1;
  if (n == 0) return ack(m - 1, 1);
  return ack(m - 1, ack(m, n - 1));
}
static __attribute__((noinline)) u32 hanoi(int n, int from, int to, int via) {
  // At the base the function returns the parity of from*7 + to*3 + via rather than 0. For n = 14
  // the sum is 16383 moves plus one such bit for each of the 16384 leaves.
  if (n == 0) return (u32)(from * 7 + to * 3 + via) & 1;
  return hanoi(n - 1, from, via, to) + 1 + hanoi(n - 1, via, to, from);
}

// p is the one cursor that factor, term and expr all advance, so main must set it before each expr
// call. Spaces are not skipped.
static const char* p;
static s32 expr(void);
static s32 factor(void) {
  // The second ++p steps over the character that ends the inner expression without looking at it.
  if (*p == '(') { ++p; s32 v = expr(); ++p; return v; }
  if (*p == '-') { ++p; return -factor(); }
  s32 v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  return v;
}
static s32 term(void) {
  s32 v = factor();
  while (*p == '*' || *p == '/' || *p == '%') {
    char op = *p++;
    s32 r = factor();
    // / and % truncate toward zero as in C. For example, 100/7%4 is 14%4 = 2, and subtracting -3
    // then gives 5.
    v = op == '*' ? v * r : op == '/' ? v / r : v % r;
  }
  return v;
}
static s32 expr(void) {
  s32 v = term();
  while (*p == '+' || *p == '-') {
    char op = *p++;
    s32 r = term();
    v = op == '+' ? v + r : v - r;
  }
  return v;
}

static int is_odd(u32 n);
// Each call recurses once, so is_even(1001) goes 1002 calls deep, alternating between the two
// functions, and returns 0.
static __attribute__((noinline)) int is_even(u32 n) { return n == 0 ? 1 : is_odd(n - 1); }
static __attribute__((noinline)) int is_odd(u32 n) { return n == 0 ? 0 : is_even(n - 1); }

int main(void) {
  for (u32 n = 0; n <= 24; n += 3) { put_str("fib "); put_udec(n); put_char(' '); put_udec(fib(n)); put_char('\n'); }
  put_str("ack(2,3) "); put_udec(ack(2, 3)); put_str(" ack(3,5) "); put_udec(ack(3, 5)); put_char('\n');
  put_str("hanoi moves "); put_udec(hanoi(14, 1, 3, 2)); put_char('\n');
  static const char* exprs[] = {"1+2*3", "(1+2)*3", "100/7%4-(-3)", "2*(3+4)*(5-(6/2))", "-(-(-17))*3+1000/(9-2*4)"};
  for (unsigned i = 0; i < sizeof exprs / sizeof exprs[0]; ++i) {
    p = exprs[i];
    put_str(exprs[i]); put_str(" = "); put_dec(expr()); put_char('\n');
  }
  put_str("even 1001 "); put_dec(is_even(1001)); put_str(" odd 777 "); put_dec(is_odd(777)); put_char('\n');
  return (int)(fib(20) % 256);
}
