/* The runtime of the guest programs: raw system calls, errno, formatted
 * output, strings and a small allocator. No C library behind it. */
#ifndef RT_H
#define RT_H
#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include "sysnr.h"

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
#define EPERM 1
#define ENOENT 2
#define EINTR 4
#define EIO 5
#define ENOEXEC 8
#define EBADF 9
#define ECHILD 10
#define EAGAIN 11
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EEXIST 17
#define ENOTDIR 20
#define EISDIR 21
#define EINVAL 22
#define ENOSYS 38

#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_CREAT 0x40
#define O_EXCL 0x80
#define O_TRUNC 0x200
#define O_APPEND 0x400
#define O_DIRECTORY 0x4000

#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define PROT_EXEC 4
#define MAP_SHARED 1
#define MAP_PRIVATE 2
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED ((void *)-1)

#define SIGBUS 7
#define SIGKILL 9
#define SIGSEGV 11
#define SIGCHLD 17

#define WIFEXITED(s) (((s) & 0x7f) == 0)
#define WEXITSTATUS(s) (((s) >> 8) & 0xff)
#define WIFSIGNALED(s) (((s) & 0x7f) != 0 && ((s) & 0x7f) != 0x7f)
#define WTERMSIG(s) ((s) & 0x7f)

#define AT_NULL 0
#define AT_PHDR 3
#define AT_PHENT 4
#define AT_PHNUM 5
#define AT_PAGESZ 6
#define AT_BASE 7
#define AT_FLAGS 8
#define AT_ENTRY 9
#define AT_UID 11
#define AT_EUID 12
#define AT_GID 13
#define AT_EGID 14
#define AT_PLATFORM 15
#define AT_HWCAP 16
#define AT_CLKTCK 17
#define AT_DCACHEBSIZE 19
#define AT_ICACHEBSIZE 20
#define AT_UCACHEBSIZE 21
#define AT_IGNOREPPC 22
#define AT_SECURE 23
#define AT_RANDOM 25
#define AT_EXECFN 31
#define AT_SYSINFO_EHDR 33

#define SYSPAGE_ADDR 0xbfffe000u
#define SYSPAGE_MAGIC 0x20080214u

struct rt_timespec {
	int32_t tv_sec;
	int32_t tv_nsec;
};

/* a resource limit: soft, hard */
struct rt_rlimit {
	uint32_t cur, max;
};
static inline int getrlimit(int res, struct rt_rlimit *l) { return (int)SC2(SYS_ugetrlimit, res, l); }
static inline int setrlimit(int res, const struct rt_rlimit *l) { return (int)SC2(SYS_setrlimit, res, l); }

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
int nanosleep(const struct rt_timespec *req, struct rt_timespec *rem);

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
