// String handling: copying, reversing, searching, comparing, number
// formatting and a word count, byte by byte and through the memory functions.
#include "rt.h"

// Being an array, its size includes the terminator: 160 characters plus the null, which fits in
// main's 256-byte work buffer.
static char text[] =
    "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. "
    "Sphinx of black quartz, judge my vow! How vexingly quick daft zebras jump.";

// Counts the starts of runs of ASCII letters, so spaces and punctuation both end a word. The text
// gives 17 + 13 = 30, which main also returns.
static int words(const char* s) {
  int n = 0, in = 0;
  for (; *s; ++s) {
    int letter = (*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z');
    if (letter && !in) ++n;
    in = letter;
  }
  return n;
}

// Compares n bytes at each start position in turn. For "quartz" it returns text + 102.
static const char* find(const char* hay, const char* needle) {
  size_t n = strlen(needle);
  for (; *hay; ++hay)
    if (memcmp(hay, needle, n) == 0) return hay;
  return 0;
}

static void reverse(char* s) {
  size_t n = strlen(s);
  // Swaps index i with n-1-i across the first half, so the middle byte of an odd length stays
  // where it is.
  for (size_t i = 0; i < n / 2; ++i) {
    char t = s[i]; s[i] = s[n - 1 - i]; s[n - 1 - i] = t;
  }
}

static void upper(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 32);
}

int main(void) {
  char work[256];
  put_str(text); put_char('\n');
  put_str("length "); put_udec(strlen(text)); put_str(" words "); put_dec(words(text)); put_char('\n');
  const char* f = find(text, "quartz");
  put_str("quartz at "); put_dec(f ? f - text : -1); put_char('\n');
  put_str("absent "); put_dec(find(text, "zzz") ? 1 : 0); put_char('\n');
  memcpy(work, text, sizeof text);
  reverse(work);
  put_str(work); put_char('\n');
  upper(work);
  put_str(work); put_char('\n');
  // The ranges overlap with the destination above the source, so memmove copies backward.
  // work[5..44] ends up holding the old work[0..39].
  memmove(work + 5, work, 40);
  work[60] = 0;
  put_str(work); put_char('\n');
  memset(work, '*', 17);
  work[17] = '\n';
  work[18] = 0;
  put_str(work);
  // Includes INT32_MIN, which put_dec prints through its overflow-free negation.
  s32 numbers[] = {0, 1, -1, 2147483647, -2147483647 - 1, 1000000007, -42};
  for (unsigned i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
    put_dec(numbers[i]); put_char(' '); put_hex((u32)numbers[i]); put_char('\n');
  }
  return words(text);
}
