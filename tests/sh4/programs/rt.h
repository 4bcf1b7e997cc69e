// The little run-time of the freestanding test programs: Linux system calls
// through one call site, printing, and the memory functions that the compiler
// may call even in freestanding code.
#pragma once

typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;
typedef unsigned long size_t;

long rt_syscall(long number, long a, long b, long c);
void rt_exit(int status) __attribute__((noreturn));
void put_str(const char* s);
void put_char(char c);
void put_dec(s64 v);
void put_udec(u64 v);
void put_hex(u32 v);
void put_hex64(u64 v);
void put_line(const char* label, u32 v);  // "label: HHHHHHHH\n"

void* memcpy(void* d, const void* s, size_t n);
void* memset(void* d, int c, size_t n);
void* memmove(void* d, const void* s, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
