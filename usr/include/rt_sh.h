/* The interpreter and the small programs of /bin: the calls they make
 * beyond rt.h, and error and signal names for messages. */
#ifndef RT_SH_H
#define RT_SH_H
#include "rt.h"
#include "rt_dir.h"
#include "rt_proc.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/signal.h>
#include <orvane/abi/stat.h>
#include <orvane/abi/termios.h>
#include <orvane/abi/time.h>

static inline int sh_stat(const char *p, struct user_stat64 *st) { return (int)SC2(SYS_stat64, p, st); }
static inline int sh_lstat(const char *p, struct user_stat64 *st) { return (int)SC2(SYS_lstat64, p, st); }
static inline long sh_readlink(const char *p, char *buf, size_t n) { return SC3(SYS_readlink, p, buf, n); }
static inline int sh_chdir(const char *p) { return (int)SC1(SYS_chdir, p); }
static inline long sh_getcwd(char *buf, size_t n) { return SC2(SYS_getcwd, buf, n); }
/* Make the terminal open on fd the caller's controlling terminal. */
static inline int sh_set_ctty(int fd) { return (int)SC3(SYS_ioctl, fd, TIOCSCTTY, 0); }
static inline int sh_mkdir(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static inline int sh_dup2(int from, int to) { return (int)SC2(SYS_dup2, from, to); }
static inline int sh_mount(const char *src, const char *dst, const char *type, unsigned long flags, const char *data)
{
	return (int)SC6(SYS_mount, src, dst, type, flags, data, 0);
}
/* A signal's disposition: the default action or ignored. */
static inline int sh_signal_disposition(int sig, uint32_t how)
{
	struct k_sigaction a = {how, 0, 0, {0, 0}};
	return (int)SC4(SYS_rt_sigaction, sig, &a, NULL, 8);
}
static inline int sh_clock_gettime(int c, struct timespec *t) { return (int)SC2(SYS_clock_gettime, c, t); }

static inline const char *sh_strerror(int e)
{
	switch (e) {
	case EPERM: return "Operation not permitted";
	case ENOENT: return "No such file or directory";
	case ESRCH: return "No such process";
	case EINTR: return "Interrupted system call";
	case EIO: return "Input/output error";
	case ENXIO: return "No such device or address";
	case E2BIG: return "Argument list too long";
	case ENOEXEC: return "Exec format error";
	case EBADF: return "Bad file descriptor";
	case EAGAIN: return "Resource temporarily unavailable";
	case ENOMEM: return "Out of memory";
	case EACCES: return "Permission denied";
	case EFAULT: return "Bad address";
	case EBUSY: return "Device or resource busy";
	case EEXIST: return "File exists";
	case ENODEV: return "No such device";
	case ENOTDIR: return "Not a directory";
	case EISDIR: return "Is a directory";
	case EINVAL: return "Invalid argument";
	case ENOSPC: return "No space left on device";
	case EROFS: return "Read-only file system";
	case ENAMETOOLONG: return "File name too long";
	case ENOSYS: return "Function not implemented";
	case ELOOP: return "Too many levels of symbolic links";
	case EOPNOTSUPP: return "Operation not supported";
	case EAFNOSUPPORT: return "Address family not supported by protocol";
	case EADDRINUSE: return "Address already in use";
	case EADDRNOTAVAIL: return "Cannot assign requested address";
	case ENETDOWN: return "Network is down";
	case ENETUNREACH: return "Network is unreachable";
	case ENOBUFS: return "No buffer space available";
	case EHOSTUNREACH: return "No route to host";
	case ECONNREFUSED: return "Connection refused";
	case EMSGSIZE: return "Message too long";
	case EDESTADDRREQ: return "Destination address required";
	case EPROTOTYPE: return "Protocol wrong type for socket";
	case ENOPROTOOPT: return "Protocol not available";
	case EPROTONOSUPPORT: return "Protocol not supported";
	}
	return "Unknown error";
}

static inline const char *sh_signame(int sig)
{
	static const char *const names[] = {
		NULL, "SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGBUS",
		"SIGFPE", "SIGKILL", "SIGUSR1", "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM",
		"SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU", "SIGURG",
		"SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO", "SIGPWR", "SIGSYS",
	};
	return sig > 0 && sig < (int)(sizeof(names) / sizeof(names[0])) ? names[sig] : NULL;
}

/* A decimal number of digits only, at most max: its value, or -1. */
static inline long sh_decimal(const char *s, long max)
{
	long v = 0;
	if (!*s)
		return -1;
	for (; *s; s++) {
		if (*s < '0' || *s > '9')
			return -1;
		v = v * 10 + (*s - '0');
		if (v > max)
			return -1;
	}
	return v;
}

/* Writes all of n bytes unless the descriptor fails; 0 or -1. */
static inline int sh_write_all(int fd, const void *buf, size_t n)
{
	const char *p = (const char *)buf;
	while (n) {
		long w = write(fd, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return -1;
		p += w;
		n -= (size_t)w;
	}
	return 0;
}
#endif
