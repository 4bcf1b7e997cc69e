/*
 * Writes one line to descriptor 1 and one to descriptor 2, then returns 42.
 */
#include "rt.h"

int main(void) {
  put_str("hello from the SH-4\n");
  rt_syscall(4, 2, (long)"and on standard error\n", 22);
  return 42;
}
