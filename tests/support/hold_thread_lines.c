/* Makes a test that captures standard output or standard error while another
 * thread may write to it fail every time rather than now and then.
 *
 * Preloaded (LD_PRELOAD), it holds each write to stdout or stderr made by a
 * thread other than the process's main one, while that stream still goes
 * where it went when the process started, until the main thread points it
 * elsewhere with dup2 or dup3 (as gtest's CaptureStdout and the tests'
 * StderrCapture do), or for 50 ms at most. The main thread's redirection then
 * waits until the held lines are written, so they land inside the capture:
 * what a busy machine does only sometimes, a line of a board, link or sound
 * thread written at a moment of its own, happens whenever a capture begins
 * within 50 ms of it.
 *
 *   LD_PRELOAD=build/tests/libvesk_hold_thread_lines.so ctest ...
 *
 * VESK_HOLD_MS sets the longest hold (0 to 1000 ms; 50 when unset). */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static struct stat original[3];   /* what fds 1 and 2 were at the start */
static int redirected[3];         /* fd 1 or 2 goes elsewhere now */
static int held[3];               /* writers waiting on fd 1 or 2 */
static long longest_ms = 50;

__attribute__((constructor)) static void start(void) {
  fstat(1, &original[1]);
  fstat(2, &original[2]);
  const char* text = getenv("VESK_HOLD_MS");
  if (text) {
    const long ms = strtol(text, NULL, 10);
    if (ms >= 0 && ms <= 1000) longest_ms = ms;
  }
}

static int on_main_thread(void) { return gettid() == getpid(); }

static struct timespec deadline(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_nsec += longest_ms % 1000 * 1000000;
  t.tv_sec += longest_ms / 1000 + t.tv_nsec / 1000000000;
  t.tv_nsec %= 1000000000;
  return t;
}

/* Before a write of another thread: waits while the stream is not redirected. */
static int hold(FILE* stream) {
  if ((stream != stdout && stream != stderr) || on_main_thread()) return 0;
  const int fd = stream == stdout ? 1 : 2;
  const struct timespec until = deadline();
  pthread_mutex_lock(&lock);
  ++held[fd];
  while (!redirected[fd] && pthread_cond_timedwait(&changed, &lock, &until) == 0) {
  }
  pthread_mutex_unlock(&lock);
  return fd;
}

/* After it: the main thread may go on. */
static void release(int fd) {
  if (!fd) return;
  pthread_mutex_lock(&lock);
  --held[fd];
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

static void redirect(int new_fd) {
  if ((new_fd != 1 && new_fd != 2) || !on_main_thread()) return;
  struct stat now;
  if (fstat(new_fd, &now) != 0) return;
  const struct timespec until = deadline();
  pthread_mutex_lock(&lock);
  redirected[new_fd] = now.st_dev != original[new_fd].st_dev || now.st_ino != original[new_fd].st_ino;
  pthread_cond_broadcast(&changed);
  while (redirected[new_fd] && held[new_fd] > 0 && pthread_cond_timedwait(&changed, &lock, &until) == 0) {
  }
  pthread_mutex_unlock(&lock);
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

int dup2(int old_fd, int new_fd) {
  static int (*real)(int, int);
  if (!real) real = (int (*)(int, int))next("dup2");
  const int result = real(old_fd, new_fd);
  if (result >= 0) redirect(new_fd);
  return result;
}

int dup3(int old_fd, int new_fd, int flags) {
  static int (*real)(int, int, int);
  if (!real) real = (int (*)(int, int, int))next("dup3");
  const int result = real(old_fd, new_fd, flags);
  if (result >= 0) redirect(new_fd);
  return result;
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  static size_t (*real)(const void*, size_t, size_t, FILE*);
  if (!real) real = (size_t (*)(const void*, size_t, size_t, FILE*))next("fwrite");
  const int fd = hold(stream);
  const size_t n = real(data, size, count, stream);
  release(fd);
  return n;
}

int fputs(const char* text, FILE* stream) {
  static int (*real)(const char*, FILE*);
  if (!real) real = (int (*)(const char*, FILE*))next("fputs");
  const int fd = hold(stream);
  const int n = real(text, stream);
  release(fd);
  return n;
}

int puts(const char* text) {
  static int (*real)(const char*);
  if (!real) real = (int (*)(const char*))next("puts");
  const int fd = hold(stdout);
  const int n = real(text);
  release(fd);
  return n;
}

int vfprintf(FILE* stream, const char* format, va_list args) {
  static int (*real)(FILE*, const char*, va_list);
  if (!real) real = (int (*)(FILE*, const char*, va_list))next("vfprintf");
  const int fd = hold(stream);
  const int n = real(stream, format, args);
  release(fd);
  return n;
}

int fprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vfprintf(stream, format, args);
  va_end(args);
  return n;
}

int vprintf(const char* format, va_list args) { return vfprintf(stdout, format, args); }

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vfprintf(stdout, format, args);
  va_end(args);
  return n;
}
