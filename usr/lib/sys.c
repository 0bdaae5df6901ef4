/* The system-call layer: numbers from the kernel's own table (sysnr.h is
 * generated from it), errors into errno. */
#include "rt.h"

/* Wrappers that hand their arguments to the kernel and give its answer back in C form. rt_call
   turns a raw error into errno and -1; mmap does this itself because its failure value is
   MAP_FAILED. brk and _exit use the raw call and leave errno alone. */
long rt_call(long nr, long a, long b, long c, long d, long e, long f)
{
	long r = __rt_syscall(nr, a, b, c, d, e, f);
	/* Only -4095 to -1 are errors: -2 becomes errno 2, while 0xc0000000, negative as a 32-bit
	   long, passes through as a result. */
	if (r < 0 && r > -4096) {
		errno = (int)-r;
		return -1;
	}
	return r;
}

void _exit(int status)
{
	/* Should exit_group return, plain exit is tried, and the loop keeps control from reaching the
	   caller. */
	for (;;) {
		__rt_syscall(SYS_exit_group, status, 0, 0, 0, 0, 0);
		__rt_syscall(SYS_exit, status, 0, 0, 0, 0, 0);
	}
}

long read(int fd, void *buf, size_t n) { return SC3(SYS_read, fd, buf, n); }
long write(int fd, const void *buf, size_t n) { return SC3(SYS_write, fd, buf, n); }
int open(const char *path, int flags, int mode) { return (int)SC3(SYS_open, path, flags, mode); }
int close(int fd) { return (int)SC1(SYS_close, fd); }
int unlink(const char *path) { return (int)SC1(SYS_unlink, path); }
long lseek(int fd, long off, int whence) { return SC3(SYS_lseek, fd, off, whence); }
int ftruncate(int fd, long len) { return (int)SC2(SYS_ftruncate, fd, len); }
int getpid(void) { return (int)SC0(SYS_getpid); }
int fork(void) { return (int)SC0(SYS_fork); }
/* Returns only on failure, since success replaces the calling program. */
int execve(const char *path, char *const argv[], char *const envp[])
{
	return (int)SC3(SYS_execve, path, argv, envp);
}
int wait4(int pid, int *status, int options, void *rusage)
{
	return (int)SC4(SYS_wait4, pid, status, options, rusage);
}
int waitpid(int pid, int *status, int options) { return wait4(pid, status, options, NULL); }
int kill(int pid, int sig) { return (int)SC2(SYS_kill, pid, sig); }
int nanosleep(const struct timespec *req, struct timespec *rem) { return (int)SC2(SYS_nanosleep, req, rem); }

/* The kernel's break call answers with the break, moved or not. */
void *brk(void *addr) { return (void *)__rt_syscall(SYS_brk, (long)addr, 0, 0, 0, 0, 0); }

void *mmap(void *addr, size_t len, int prot, int flags, int fd, long off)
{
	/* mmap2 takes the offset in 4096-byte units (8192 is passed as 2), so the shift below would
	   silently drop any low bits. */
	if (off & 4095) {
		errno = EINVAL;
		return MAP_FAILED;
	}
	long r = __rt_syscall(SYS_mmap2, (long)addr, (long)len, prot, flags, fd, off >> 12);
	if (r < 0 && r > -4096) {
		errno = (int)-r;
		return MAP_FAILED;
	}
	return (void *)r;
}

int munmap(void *addr, size_t len) { return (int)SC2(SYS_munmap, addr, len); }
