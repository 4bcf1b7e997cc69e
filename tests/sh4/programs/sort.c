// Quicksort, insertion sort and a heap sort on pseudo-random data; the sorted
// arrays are checked and summarised.
#include "rt.h"

#define N 3000
static s32 data[N], copy1[N], copy2[N];

// The function recurses into the smaller part and loops on the larger one. This keeps the
// recursion depth near log2 of the range.
static void quicksort(s32* a, int lo, int hi) {
  while (lo < hi) {
    s32 pivot = a[(lo + hi) / 2];
    int i = lo, j = hi;
    // When the scan ends, a[lo..j] hold keys no greater than the pivot and a[i..hi] hold keys no
    // smaller. Both indices step past each swap, so runs of equal keys still make progress.
    while (i <= j) {
      while (a[i] < pivot) ++i;
      while (a[j] > pivot) --j;
      if (i <= j) {
        s32 t = a[i]; a[i] = a[j]; a[j] = t;
        ++i; --j;
      }
    }
    if (j - lo < hi - i) { quicksort(a, lo, j); lo = i; }
    else { quicksort(a, i, hi); hi = j; }
  }
}

static void insertion(s32* a, int n) {
  for (int i = 1; i < n; ++i) {
    s32 v = a[i];
    int j = i - 1;
    while (j >= 0 && a[j] > v) { a[j + 1] = a[j]; --j; }
    a[j + 1] = v;
  }
}

// Moves a[start] down a max-heap whose last index is end, swapping it with the larger child until
// it is no smaller than either child.
static void sift(s32* a, int start, int end) {
  int root = start;
  while (2 * root + 1 <= end) {
    int child = 2 * root + 1;
    if (child + 1 <= end && a[child] < a[child + 1]) ++child;
    if (a[root] >= a[child]) return;
    s32 t = a[root]; a[root] = a[child]; a[child] = t;
    root = child;
  }
}

static void heapsort(s32* a, int n) {
  // (n-2)/2 is the last node that has a child, which is 1499 for n = 3000. Sifting from there back
  // to 0 builds the heap.
  for (int start = (n - 2) / 2; start >= 0; --start) sift(a, start, n - 1);
  for (int end = n - 1; end > 0; --end) {
    s32 t = a[end]; a[end] = a[0]; a[0] = t;
    sift(a, 0, end - 1);
  }
}

int main(void) {
  u32 seed = 7;
  for (int i = 0; i < N; ++i) {
    seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5;
    // The remainder and offset keep the values in -100000..100000, so duplicates and negative keys
    // both occur.
    data[i] = (s32)(seed % 200001) - 100000;
    copy1[i] = data[i];
    copy2[i] = data[i];
  }
  quicksort(data, 0, N - 1);
  insertion(copy1, N);
  heapsort(copy2, N);
  int ok = 1;
  u32 sum = 0;
  for (int i = 0; i < N; ++i) {
    if (i && data[i - 1] > data[i]) ok = 0;
    // ok stays 1 only if the quicksort result is nondecreasing and matches the other two sorts at
    // every index.
    if (data[i] != copy1[i] || data[i] != copy2[i]) ok = 0;
    sum = sum * 31 + (u32)data[i];
  }
  put_str("min "); put_dec(data[0]); put_str(" max "); put_dec(data[N - 1]);
  put_str(" median "); put_dec(data[N / 2]); put_char('\n');
  put_line("sum", sum);
  put_str(ok ? "sorted\n" : "NOT SORTED\n");
  return ok ? 0 : 3;
}
