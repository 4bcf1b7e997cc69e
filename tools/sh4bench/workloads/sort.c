// Integer workload: sorting 16384 pseudo-random words (heap sort and shell
// sort), several rounds.
#include "rt.h"

#define N 16384
static u32 a[N];

static void fill(u32 seed) {
  for (u32 i = 0; i < N; ++i) {
    // A 32-bit xorshift step; a zero seed would leave every word 0, and round * 7919 + 1 is
    // nonzero in all 30 rounds.
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    a[i] = seed;
  }
}

// Moves a[start] down the max-heap in a[0..end), where the children of i are 2i+1 and 2i+2, until
// it is no smaller than either child.
static void sift(u32 start, u32 end) {
  u32 root = start;
  while (2 * root + 1 < end) {
    u32 child = 2 * root + 1;
    if (child + 1 < end && a[child] < a[child + 1]) ++child;
    if (a[root] >= a[child]) return;
    u32 t = a[root];
    a[root] = a[child];
    a[child] = t;
    root = child;
  }
}

static void heap_sort(void) {
  // s-- > 0 takes s from N/2 - 1 down to 0 without wrapping the unsigned count.
  for (u32 s = N / 2; s-- > 0;) sift(s, N);
  for (u32 end = N - 1; end > 0; --end) {
    u32 t = a[0];
    a[0] = a[end];
    a[end] = t;
    sift(0, end);
  }
}

static void shell_sort(void) {
  // The gaps halve from 8192 to 1, and the last pass, with gap 1, is an insertion sort that
  // completes the order.
  for (u32 gap = N / 2; gap > 0; gap /= 2)
    for (u32 i = gap; i < N; ++i) {
      u32 v = a[i], j = i;
      for (; j >= gap && a[j - gap] > v; j -= gap) a[j] = a[j - gap];
      a[j] = v;
    }
}

int main(void) {
  u32 check = 0;
  for (u32 round = 0; round < 30; ++round) {
    fill(round * 7919u + 1);
    if (round & 1) heap_sort(); else shell_sort();
    // Returns 1, so the run ends with another status, if any pair is left out of order.
    for (u32 i = 1; i < N; ++i)
      if (a[i - 1] > a[i]) return 1;
    check += a[N / 3] ^ a[N - 1];
  }
  put_line("sort", check);
  return 0;
}
