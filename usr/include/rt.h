/* The runtime of the guest programs: raw system calls, errno, formatted
 * output, strings and a small allocator. No C library behind it. */
#ifndef RT_H
#define RT_H
#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include "sysnr.h"
#include <orvane/abi/elf.h>
#include <orvane/abi/errno.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/mman.h>
#include <orvane/abi/signal.h>
#include <orvane/abi/syspage.h>
#include <orvane/abi/time.h>
#include <orvane/abi/resource.h>
#include <orvane/abi/wait.h>

extern int errno;
extern char **environ;
extern int rt_argc;
extern char **rt_argv;
extern uint32_t *rt_auxv;
/* r0..r31 as the program started (r1: the stack pointer exec gave it). */
extern uint32_t *rt_entry_regs;

long __rt_syscall(long nr, long a, long b, long c, long d, long e, long f);
/* The call with errno set from a negative result (then -1). */
long rt_call(long nr, long a, long b, long c, long d, long e, long f);
#define SC0(n) rt_call(n, 0, 0, 0, 0, 0, 0)
#define SC1(n, a) rt_call(n, (long)(a), 0, 0, 0, 0, 0)
#define SC2(n, a, b) rt_call(n, (long)(a), (long)(b), 0, 0, 0, 0)
#define SC3(n, a, b, c) rt_call(n, (long)(a), (long)(b), (long)(c), 0, 0, 0)
#define SC4(n, a, b, c, d) rt_call(n, (long)(a), (long)(b), (long)(c), (long)(d), 0, 0)
#define SC6(n, a, b, c, d, e, f) rt_call(n, (long)(a), (long)(b), (long)(c), (long)(d), (long)(e), (long)(f))

/* errno values, flags and constants of this kernel's ABI */

#define MAP_FAILED ((void *)-1)

static inline int getrlimit(int res, struct rlimit *l) { return (int)SC2(SYS_ugetrlimit, res, l); }
static inline int setrlimit(int res, const struct rlimit *l) { return (int)SC2(SYS_setrlimit, res, l); }

/* system calls */
__attribute__((noreturn)) void _exit(int status);
long read(int fd, void *buf, size_t n);
long write(int fd, const void *buf, size_t n);
int open(const char *path, int flags, int mode);
int close(int fd);
int unlink(const char *path);
long lseek(int fd, long off, int whence);
int ftruncate(int fd, long len);
int getpid(void);
int fork(void);
int execve(const char *path, char *const argv[], char *const envp[]);
int wait4(int pid, int *status, int options, void *rusage);
int waitpid(int pid, int *status, int options);
int kill(int pid, int sig);
void *brk(void *addr);
void *mmap(void *addr, size_t len, int prot, int flags, int fd, long off);
int munmap(void *addr, size_t len);
int nanosleep(const struct timespec *req, struct timespec *rem);

/* whole small files: the file into buf (NUL-terminated, at most size - 1
 * bytes, read in several calls), its length or -1 with errno; text written
 * to an existing file in one write, 0 when all of it went, else -1 */
long rt_read_file(const char *path, char *buf, size_t size);
int rt_write_text(const char *path, const char *text);

/* start-up */
uint32_t getauxval(uint32_t type);
const char *getenv(const char *name);

/* strings and memory */
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *d, const char *s);
char *strchr(const char *s, int c);
void *memcpy(void *d, const void *s, size_t n);
void *memmove(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
/* The whole of s as an unsigned number, decimal or "0x" hex, at most max:
 * 0 with the value in *out, or -1. */
int rt_parse_num(const char *s, unsigned long max, unsigned long *out);

/* formatted output: %d %i %u %x %X %o %p %s %c %%, with l, ll, width,
 * zero padding and "-" */
int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
int snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int dprintf(int fd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* the allocator: small blocks from the break, large ones mapped */
void *malloc(size_t n);
void *calloc(size_t n, size_t size);
void *realloc(void *p, size_t n);
void free(void *p);

/* the guest-test report: one line per case and a closing count */
void ut_begin(const char *program);
void ut_case(const char *name, int ok, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int ut_end(void);
/* Stops as the first process must: it never exits. */
__attribute__((noreturn)) void ut_finish(void);

#endif
