// What the thread, idle and system-call table code calls outside this
// program: a scripted random source, the address-space setting, a
// scheduler pass and text check, and recognisable handlers behind the
// table's named slots.
#include "thread_neighbours.h"
#include <asm/syscall.h>
#include <orvane/signal.h>
#include <orvane/poll.h>
#include <orvane/stat.h>
#include <orvane/attr.h>
#include <orvane/statfs.h>
#include <orvane/fs_struct.h>
#include <orvane/fcntl.h>
#include <orvane/filelock.h>
#include <orvane/ioctl.h>
#include <orvane/dirent.h>
#include <orvane/eventpoll.h>
#include <orvane/eventfd.h>
#include <orvane/timerfd.h>
#include <orvane/signalfd.h>
#include <orvane/inotify.h>
#include <orvane/xattr.h>
#include <orvane/dcookies.h>
#include <orvane/nfsctl.h>
#include <orvane/splice.h>
#include <orvane/aio_abi.h>
#include <orvane/readahead.h>
#include <orvane/sched.h>
#include <orvane/personality.h>
#include <orvane/ioprio.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/resource.h>
#include <orvane/utsname.h>
#include <orvane/reboot.h>
#include <orvane/sysinfo.h>
#include <orvane/writeback.h>

// Answers calls from the code under test with values a test can predict. The five globals are the
// controls: a test sets them, the first functions below read them, and they keep their values
// until changed, so one test's settings carry into the next unless reset. The system-call fakes
// hold no state; each returns a base number, in many cases plus some of its arguments. A table
// test can thus tell from the result alone which handler a slot led to and whether the arguments
// arrived in the right positions.
u32 fake_random_value;
unsigned long fake_program_break;
unsigned long fake_sched_text_start, fake_sched_text_end;
int fake_sched_passes;
// Runs inside every scheduler pass, so a test can change state at the moment the code under test
// gives up the processor. Empty by default, which means a pass only counts.
std::function<void()> fake_sched_pass_hook;

extern "C" {
// Gives the same number on every call until a test changes it, so a result derived from it can be
// worked out beforehand. C linkage also rules out overloads: a parameter list that disagrees with
// a header's prototype is a compile error, not a second function.
u32 random_u32_hashed(void) { return fake_random_value; }
// The address space passed in is ignored, so every one appears to have the same break.
unsigned long mm_program_break(const struct mm_struct *) { return fake_program_break; }
// The range is half open: with start 0x100 and end 0x200, 0x100 and 0x1ff are inside and 0x200 is
// not. While both bounds are still zero no address matches, so nothing counts as scheduler text
// until a test sets them.
bool addr_in_sched_text(unsigned long addr) { return addr >= fake_sched_text_start && addr < fake_sched_text_end; }
void sched_run_pass(void)
{
	// Counted before the hook runs, so the hook already sees its own pass: on the first pass it
	// reads 1. A hook can use that number to act on a chosen pass, for example to end a loop after
	// the third.
	fake_sched_passes++;
	// Calling an empty std::function throws std::bad_function_call, so tests that only count
	// passes need this check.
	if (fake_sched_pass_hook)
		fake_sched_pass_hook();
}
// Shares the counter and the hook with the plain pass, so a test sees the total of both kinds and
// cannot tell from the count which one was called.
void sched_run_pass_uninterruptible(void) { sched_run_pass(); }

// Defines a fake with the table's own signature of six argument words and a trap frame. It ignores
// them all, so the result is exactly the given value whatever the caller passes.
#define FAKE_HANDLER(name, value)                                                                 \
	long name(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, \
		  struct trap_frame *)                                                                \
	{                                                                                         \
		return value;                                                                     \
	}
// The thousands digit shows the route taken. Plain handlers answer 1000 plus the slot and the
// full_ entries 2000 plus the slot, so slot 2 must give 2002; 1002 would mean that the table had
// bypassed the full-register wrapper. Slot 11 has no wrapper here and gives 1011.
FAKE_HANDLER(sys_fork, 1002)
FAKE_HANDLER(sys_vfork, 1189)
FAKE_HANDLER(sys_clone, 1120)
FAKE_HANDLER(sys_execve, 1011)
FAKE_HANDLER(full_sys_fork, 2002)
FAKE_HANDLER(full_sys_vfork, 2189)
FAKE_HANDLER(full_sys_clone, 2120)
FAKE_HANDLER(full_sys_exit, 2001)
FAKE_HANDLER(full_sys_ptrace, 2026)
FAKE_HANDLER(full_sys_exit_group, 2234)

long sys_exit(int code) { return 3001 + code; }
// Not what slot 234 returns: that slot leads to full_sys_exit_group and gives 2234. This one is
// reached through full_frame_exit_group, which the table test calls directly with 0x10 and expects
// 3234 + 16 = 3250. sys_exit and sys_ptrace are paired with their full_ entries in the same way.
long sys_exit_group(int code) { return 3234 + code; }
// The options are the third word, which the table test passes as 0, so the result is 3007 + 16 =
// 3023. Adding them still helps: if the second word, 7, slipped into their place, the result would
// be 3030.
long sys_waitpid(s32 pid, int __user *, int options) { return 3007 + pid + options; }
long sys_wait4(s32 pid, int __user *, int options, struct rusage __user *) { return 3114 + pid + options; }
long sys_ptrace(long request, long pid, long, long) { return 3026 + request + pid; }
long sys_waitid(int which, s32 id, struct siginfo __user *, int, struct rusage __user *) { return 3272 + which + id; }
long sys_personality(u32 p) { return 3136 + (long)p; }
long sys_nice(int inc) { return 3034 + inc; }
long sys_sched_setparam(s32 pid, struct sched_param __user *) { return 3154 + pid; }
long sys_sched_getparam(s32 pid, struct sched_param __user *) { return 3155 + pid; }
long sys_sched_setscheduler(s32 pid, int policy, struct sched_param __user *) { return 3156 + pid + policy; }
long sys_sched_getscheduler(s32 pid) { return 3157 + pid; }
// Takes no arguments, so the bare number is the whole answer whatever the caller had in its
// argument words.
long sys_sched_yield(void) { return 3158; }
long sys_sched_get_priority_max(int policy) { return 3159 + policy; }
long sys_sched_get_priority_min(int policy) { return 3160 + policy; }
long sys_sched_rr_get_interval(s32 pid, struct timespec __user *) { return 3161 + pid; }
long sys_sched_setaffinity(s32 pid, u32 len, unsigned long __user *) { return 3222 + pid + (long)len; }
long sys_sched_getaffinity(s32 pid, u32 len, unsigned long __user *) { return 3223 + pid + (long)len; }
long sys_futex(u32 __user *uaddr, int op, u32, struct timespec __user *, u32 __user *, u32)
{
	// The user pointer is used only as a number and never dereferenced. The table test passes
	// 0x10, which is no real address, and expects 3221 + 16 + 7 = 3244. The other fakes that add a
	// pointer rely on the same thing.
	return 3221 + (long)(unsigned long)uaddr + op;
}
long sys_get_robust_list(s32 pid, void __user *__user *, u32 __user *) { return 3299 + pid; }
// The length is the second word, so the table test expects 3300 + 7. sys_get_robust_list above has
// its pid first and expects 3299 + 16.
long sys_set_robust_list(void __user *, u32 len) { return 3300 + (long)len; }
long sys_set_tid_address(int __user *tidptr) { return 3232 + (long)(unsigned long)tidptr; }
long sys_unshare(unsigned long flags) { return 3282 + (long)flags; }
// The weight of ten makes the order of the arguments visible. Kind 16 and descriptor 7 give 3324 +
// 160 + 7 = 3491, while the same two swapped would give 3324 + 70 + 16 = 3410.
long sys_join_namespace(unsigned int kind, int fd) { return 3324 + kind * 10 + fd; }
long sys_socketcall(int call, unsigned long __user *) { return 3102 + call; }
long sys_recvmmsg(int fd, struct user_mmsghdr __user *, unsigned int vlen, unsigned int, struct timespec __user *)
{
	// The count is the third word, 0 in the table test, so only the descriptor shows: 3323 + 16 =
	// 3339.
	return 3323 + fd + (long)vlen;
}
long sys_ustat(u32 dev, void __user *) { return 3062 + (long)dev; }
long sys_dup(unsigned int fd) { return 3041 + (long)fd; }
long sys_dup2(unsigned int a, unsigned int b) { return 3063 + (long)a + (long)b; }
long sys_dup3(unsigned int a, unsigned int b, int f) { return 3316 + (long)a + (long)b + f; }
// Only the address is returned; no descriptors are stored through it, so a caller's array stays as
// it was.
long sys_pipe(int __user *fds) { return 3042 + (long)(unsigned long)fds; }
long sys_pipe2(int __user *fds, int flags) { return 3317 + (long)(unsigned long)fds + flags; }
long sys_sysfs(int option, unsigned long arg1, unsigned long) { return 3135 + option + (long)arg1; }
long sys_bdflush(int func, long data) { return 3134 + func + data; }
long sys_mount(const char __user *, const char __user *, const char __user *, unsigned long flags,
		   const void __user *)
{
	// Flags are the fourth word and the table test passes 0 there, so it expects the bare 3021. A
	// larger result would mean that one of the first two words, 16 or 7, had landed in the flags.
	return 3021 + (long)flags;
}
long sys_umount(const char __user *) { return 3022; }
long sys_umount2(const char __user *, int flags) { return 3052 + flags; }
// The buffer comes first and is left alone; the size is the second word, giving 3182 + 7 = 3189.
long sys_getcwd(char __user *, unsigned long size) { return 3182 + (long)size; }
long sys_pivot_root(const char __user *, const char __user *) { return 3203; }
long sys_link(const char __user *, const char __user *) { return 3009; }
long sys_unlink(const char __user *) { return 3010; }
long sys_mknod(const char __user *, int mode, unsigned int) { return 3014 + mode; }
long sys_rename(const char __user *, const char __user *) { return 3038; }
long sys_mkdir(const char __user *, int mode) { return 3039 + mode; }
long sys_rmdir(const char __user *) { return 3040; }
long sys_symlink(const char __user *, const char __user *) { return 3083; }
long sys_mkdirat(int dfd, const char __user *, int) { return 3287 + dfd; }
long sys_mknodat(int dfd, const char __user *, int, unsigned int) { return 3288 + dfd; }
long sys_unlinkat(int dfd, const char __user *, int) { return 3292 + dfd; }
long sys_renameat(int dfd, const char __user *, int, const char __user *) { return 3293 + dfd; }
long sys_linkat(int dfd, const char __user *, int, const char __user *, int) { return 3294 + dfd; }
// The directory descriptor is the second argument here, after the link's target, so the table test
// expects 3295 + 7. The other *at calls around it take a descriptor first and add 16.
long sys_symlinkat(const char __user *, int newdfd, const char __user *) { return 3295 + newdfd; }
long sys_open(const char __user *, int flags, int) { return 3005 + flags; }
long sys_openat(int dfd, const char __user *, int flags, int) { return 3286 + dfd + flags; }
long sys_creat(const char __user *, int mode) { return 3008 + mode; }
long sys_close(unsigned int fd) { return 3006 + (long)fd; }
long sys_vhangup(void) { return 3111; }
// Adds the count, not the descriptor. The count is the third word and 0 in the table test, so the
// bare 3003 shows that neither the descriptor 16 nor the buffer 7 was taken for it. sys_write,
// sys_readv and sys_writev work the same way.
long sys_read(unsigned int, char __user *, size_t count) { return 3003 + (long)count; }
long sys_write(unsigned int, const char __user *, size_t count) { return 3004 + (long)count; }
long sys_lseek(unsigned int fd, s32, unsigned int) { return 3019 + (long)fd; }
long sys_llseek(unsigned int fd, u32, u32, loff_t __user *, unsigned int) { return 3140 + (long)fd; }
long sys_readv(unsigned int, const struct user_iovec __user *, unsigned long nr) { return 3145 + (long)nr; }
long sys_writev(unsigned int, const struct user_iovec __user *, unsigned long nr) { return 3146 + (long)nr; }
// The 64-bit offset arrives as separate 32-bit words. The 32-bit PowerPC calling convention passes
// such a value in an aligned register pair, and after three arguments that leaves one word of
// padding, hence three u32 parameters and six words in all.
long sys_pread64(unsigned int fd, char __user *, size_t, u32, u32, u32) { return 3179 + (long)fd; }
long sys_pwrite64(unsigned int fd, const char __user *, size_t, u32, u32, u32) { return 3180 + (long)fd; }
long sys_preadv(unsigned int fd, const struct user_iovec __user *, unsigned long, u32, u32) { return 3320 + (long)fd; }
long sys_pwritev(unsigned int fd, const struct user_iovec __user *, unsigned long, u32, u32) { return 3321 + (long)fd; }
long sys_sendfile(int out_fd, int, s32 __user *, size_t) { return 3186 + out_fd; }
long sys_sendfile64(int out_fd, int, loff_t __user *, size_t) { return 3226 + out_fd; }
// The word after the descriptor is padding that lets the 64-bit offset start on an aligned
// register pair. This pushes the count to the fifth word, which is 0 in the table test, so the
// expected result is 3191 + 16.
long sys_readahead(int fd, u32, u32, u32, u32 count) { return 3191 + (long)fd + (long)count; }
long sys_alarm(u32 seconds) { return 3027 + (long)seconds; }
long sys_brk(unsigned long brk) { return 3045 + (long)brk; }
// Address and length are added together, so 16 and 7 give 3091 + 23 = 3114. The other calls here
// that take a start and a length follow the same pattern.
long sys_munmap(unsigned long addr, unsigned long len) { return 3091 + (long)(addr + len); }
long sys_mprotect(unsigned long start, unsigned long len, unsigned long) { return 3125 + (long)(start + len); }
long sys_mlock(unsigned long start, unsigned long len) { return 3150 + (long)(start + len); }
long sys_munlock(unsigned long start, unsigned long len) { return 3151 + (long)(start + len); }
long sys_mlockall(int flags) { return 3152 + flags; }
long sys_munlockall(void) { return 3153; }
// The advice is the last word and is ignored, so only the descriptor shows: 3233 + 16.
// sys_fadvise64_64 below has its advice second and adds both.
long sys_fadvise64(int fd, u32, u32, u32, u32, int) { return 3233 + fd; }
long sys_msync(unsigned long start, unsigned long len, int) { return 3144 + (long)(start + len); }
long sys_madvise(unsigned long start, unsigned long len, int) { return 3205 + (long)(start + len); }
long sys_mincore(unsigned long start, size_t len, unsigned char __user *) { return 3206 + (long)(start + len); }
long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long, unsigned long, unsigned long)
{
	return 3239 + (long)(start + size);
}
// Returns unsigned long, as the two mmap fakes do, because the result of these calls is an
// address. The sum is formed in that type, and 16 and 7 give 3163 + 23 = 3186.
unsigned long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long, unsigned long, unsigned long)
{
	return 3163 + addr + old_len;
}
long sys_setitimer(int which, const struct itimerval __user *, struct itimerval __user *) { return 3104 + which; }
long sys_getitimer(int which, struct itimerval __user *) { return 3105 + which; }
long sys_timer_create(s32 clock, struct timer_sigevent __user *, s32 __user *) { return 3240 + clock; }
long sys_timer_settime(s32 id, int flags, const struct itimerspec __user *, struct itimerspec __user *) { return 3241 + id + flags; }
long sys_timer_gettime(s32 id, struct itimerspec __user *) { return 3242 + id; }
long sys_timer_getoverrun(int id) { return 3243 + id; }
long sys_timer_delete(int id) { return 3244 + id; }
long sys_clock_settime(s32 clock, const struct timespec __user *) { return 3245 + clock; }
long sys_clock_gettime(s32 clock, struct timespec __user *) { return 3246 + clock; }
long sys_clock_getres(s32 clock, struct timespec __user *) { return 3247 + clock; }
long sys_clock_nanosleep(s32 clock, int flags, const struct timespec __user *, struct timespec __user *)
{
	return 3248 + clock + flags;
}
long sys_select(unsigned long n, u32 __user *, u32 __user *, u32 __user *, struct timeval __user *)
{
	// Two table slots, 82 and 142, lead here, so the base follows the newer number and both must
	// give 3142 + 16 = 3158.
	return 3142 + (long)n;
}
long sys_oldolduname(void __user *p) { return 3059 + (long)(unsigned long)p; }
long sys_olduname(void __user *p) { return 3109 + (long)(unsigned long)p; }
long sys_uname(void __user *p) { return 3122 + (long)(unsigned long)p; }
long sys_ipc(unsigned int call, int first, unsigned long, unsigned long, void __user *, long)
{
	return 3117 + (long)call + first;
}
unsigned long sys_mmap(unsigned long addr, size_t len, unsigned long, unsigned long, unsigned long, u32)
{
	return 3090 + addr + len;
}
unsigned long sys_mmap2(unsigned long addr, size_t len, unsigned long, unsigned long, unsigned long,
			    unsigned long)
{
	return 3192 + addr + len;
}
// With the advice in second place the two 64-bit values fill words three to six as aligned pairs
// and need no padding. The table test expects 3254 + 16 + 7 = 3277.
long sys_fadvise64_64(int fd, int advice, u32, u32, u32, u32) { return 3254 + fd + advice; }
long sys_uselib(const char __user *p) { return 3086 + (long)(unsigned long)p; }
// The timeout is the third word, 0 in the table test, so the result is 3167 + 7 = 3174. A nonzero
// timeout in a direct call changes the answer too.
long sys_poll(struct pollfd __user *, u32 nfds, s32 timeout_ms) { return 3167 + (long)nfds + timeout_ms; }
long sys_pselect6(int n, u32 __user *, u32 __user *, u32 __user *, struct timespec __user *, void __user *)
{
	return 3280 + n;
}
long sys_ppoll(struct pollfd __user *, u32 nfds, struct timespec __user *, const void __user *, u32)
{
	// The number of entries is the second word, after the array, so the result is 3281 + 7.
	// sys_pselect6 takes its count first and gives 3280 + 16.
	return 3281 + (long)nfds;
}
// Attributes, stat and statfs.
long sys_chdir(const char __user *) { return 3012; }
long sys_chmod(const char __user *, u32) { return 3015; }
long sys_lchown(const char __user *, u32, u32) { return 3016; }
// The old, plain and 64-bit stat calls each have a base of their own (3018, 3106 and 3195 for the
// path forms), so a slot wired to the wrong generation shows up at once.
long sys_oldstat(const char __user *, void __user *) { return 3018; }
long sys_oldfstat(unsigned int fd, void __user *) { return 3028 + (long)fd; }
long sys_utime(const char __user *, const void __user *) { return 3030; }
long sys_access(const char __user *, int mode) { return 3033 + (long)mode; }
long sys_chroot(const char __user *) { return 3061; }
long sys_oldlstat(const char __user *, void __user *) { return 3084; }
long sys_readlink(const char __user *, char __user *, int size) { return 3085 + (long)size; }
long sys_truncate(const char __user *, s32 length) { return 3092 + (long)length; }
long sys_ftruncate(unsigned int fd, u32) { return 3093 + (long)fd; }
long sys_fchmod(unsigned int fd, u32) { return 3094 + (long)fd; }
long sys_fchown(unsigned int fd, u32, u32) { return 3095 + (long)fd; }
long sys_statfs(const char __user *, void __user *) { return 3099; }
long sys_fstatfs(unsigned int fd, void __user *) { return 3100 + (long)fd; }
long sys_stat(const char __user *, void __user *) { return 3106; }
long sys_lstat(const char __user *, void __user *) { return 3107; }
long sys_fstat(unsigned int fd, void __user *) { return 3108 + (long)fd; }
long sys_fchdir(unsigned int fd) { return 3133 + (long)fd; }
long sys_chown(const char __user *, u32, u32) { return 3181; }
// Adds nothing, since the path comes first and the length is spread over the words after it.
// sys_ftruncate64 has the same layout but starts with a descriptor, which it adds.
long sys_truncate64(const char __user *, u32, u32, u32) { return 3193; }
long sys_ftruncate64(unsigned int fd, u32, u32, u32) { return 3194 + (long)fd; }
long sys_stat64(const char __user *, void __user *) { return 3195; }
long sys_lstat64(const char __user *, void __user *) { return 3196; }
long sys_fstat64(unsigned int fd, void __user *) { return 3197 + (long)fd; }
long sys_utimes(const char __user *, const void __user *) { return 3251; }
long sys_statfs64(const char __user *, size_t size, void __user *) { return 3252 + (long)size; }
// The descriptor and the structure size both count: 3253 + 16 + 7 = 3276. The path form above can
// add only the size, giving 3252 + 7.
long sys_fstatfs64(unsigned int fd, size_t size, void __user *) { return 3253 + (long)fd + (long)size; }
long sys_fchownat(int dfd, const char __user *, u32, u32, int) { return 3289 + (long)dfd; }
long sys_futimesat(int dfd, const char __user *, const void __user *) { return 3290 + (long)dfd; }
long sys_fstatat64(int dfd, const char __user *, void __user *, int) { return 3291 + (long)dfd; }
long sys_readlinkat(int dfd, const char __user *, char __user *, int) { return 3296 + (long)dfd; }
long sys_fchmodat(int dfd, const char __user *, u32) { return 3297 + (long)dfd; }
long sys_faccessat(int dfd, const char __user *, int mode) { return 3298 + (long)dfd + (long)mode; }
long sys_utimensat(int dfd, const char __user *, const void __user *, int) { return 3304 + (long)dfd; }
long sys_fallocate(int fd, int mode, u32, u32, u32, u32) { return 3309 + (long)fd + (long)mode; }
long sys_sync(void) { return 3036; }
long sys_fsync(unsigned int fd) { return 3118 + (long)fd; }
long sys_fdatasync(unsigned int fd) { return 3148 + (long)fd; }
// Flags come second, so the two 64-bit values that follow start on an aligned pair and all six
// words are used. The table test expects 3308 + 16 + 7 = 3331.
long sys_sync_file_range2(int fd, unsigned int flags, u32, u32, u32, u32) { return 3308 + (long)fd + (long)flags; }
long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long) { return 3054 + (long)fd + cmd; }
long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long) { return 3055 + (long)fd + cmd; }
// Has its own base, so slot 204 cannot be mistaken for slot 55, which leads to sys_fcntl, although
// both add the same descriptor and command.
long sys_fcntl64(unsigned int fd, unsigned int cmd, unsigned long) { return 3204 + (long)fd + cmd; }
long sys_flock(unsigned int fd, unsigned int cmd) { return 3143 + (long)fd + cmd; }
long sys_readdir(unsigned int fd, void __user *, unsigned int) { return 3089 + (long)fd; }
long sys_getdents(unsigned int fd, void __user *, unsigned int) { return 3141 + (long)fd; }
long sys_getdents64(unsigned int fd, void __user *, unsigned int) { return 3202 + (long)fd; }
long sys_epoll_create(int size) { return 3236 + size; }
long sys_epoll_create1(int flags) { return 3315 + flags; }
long sys_epoll_ctl(int epfd, int op, int, struct epoll_event __user *) { return 3237 + epfd + op; }
long sys_epoll_wait(int epfd, struct epoll_event __user *, int, int) { return 3238 + epfd; }
long sys_epoll_pwait(int epfd, struct epoll_event __user *, int, int, const struct sigset_words __user *, u32)
{
	return 3303 + epfd;
}
long sys_signalfd(int ufd, const struct sigset_words __user *, u32) { return 3305 + ufd; }
long sys_signalfd4(int ufd, const struct sigset_words __user *, u32, int) { return 3313 + ufd; }
long sys_timerfd_create(int clockid, int flags) { return 3306 + clockid + flags; }
long sys_timerfd_settime(int fd, int flags, const struct itimerspec __user *, struct itimerspec __user *)
{
	return 3311 + fd + flags;
}
long sys_timerfd_gettime(int fd, struct itimerspec __user *) { return 3312 + fd; }
long sys_eventfd(u32 count) { return 3307 + (long)count; }
long sys_eventfd2(u32 count, int flags) { return 3314 + (long)count + flags; }
long sys_inotify_init(void) { return 3275; }
long sys_ioprio_set(int which, int who, int) { return 3273 + which + who; }
long sys_ioprio_get(int which, int who) { return 3274 + which + who; }
long sys_inotify_init1(int flags) { return 3318 + flags; }
// The mask is the third word and 0 in the table test. The path between the two is skipped, so its
// value of 7 must not appear: the result is 3276 + 16.
long sys_inotify_add_watch(int fd, const char __user *, u32 mask) { return 3276 + fd + (long)mask; }
long sys_inotify_rm_watch(int fd, s32 wd) { return 3277 + fd + wd; }
// The attribute calls: the number plus the first argument.
long sys_setxattr(const char __user *p, const char __user *, const void __user *, size_t, int) { return 3209 + (long)(unsigned long)p; }
long sys_lsetxattr(const char __user *p, const char __user *, const void __user *, size_t, int) { return 3210 + (long)(unsigned long)p; }
// The forms that start with f take a descriptor where the others take a path. Both add the first
// word, so the table test expects the same + 0x10 for either kind.
long sys_fsetxattr(int fd, const char __user *, const void __user *, size_t, int) { return 3211 + fd; }
long sys_getxattr(const char __user *p, const char __user *, void __user *, size_t) { return 3212 + (long)(unsigned long)p; }
long sys_lgetxattr(const char __user *p, const char __user *, void __user *, size_t) { return 3213 + (long)(unsigned long)p; }
long sys_fgetxattr(int fd, const char __user *, void __user *, size_t) { return 3214 + fd; }
long sys_listxattr(const char __user *p, char __user *, size_t) { return 3215 + (long)(unsigned long)p; }
long sys_llistxattr(const char __user *p, char __user *, size_t) { return 3216 + (long)(unsigned long)p; }
long sys_flistxattr(int fd, char __user *, size_t) { return 3217 + fd; }
long sys_removexattr(const char __user *p, const char __user *) { return 3218 + (long)(unsigned long)p; }
long sys_lremovexattr(const char __user *p, const char __user *) { return 3219 + (long)(unsigned long)p; }
long sys_fremovexattr(int fd, const char __user *) { return 3220 + fd; }
long sys_splice(int fd_in, loff_t __user *, int, loff_t __user *, size_t, unsigned int) { return 3283 + fd_in; }
long sys_tee(int fd_in, int, size_t, unsigned int) { return 3284 + fd_in; }
long sys_vmsplice(int fd, const struct user_iovec __user *, unsigned long, unsigned int) { return 3285 + fd; }
long sys_io_setup(unsigned int nr, u32 __user *) { return 3227 + (long)nr; }
long sys_io_destroy(u32 id) { return 3228 + (long)id; }
long sys_io_getevents(u32 id, long, long, struct io_event __user *, const struct timespec __user *) { return 3229 + (long)id; }
long sys_io_submit(u32 id, long, struct iocb __user *__user *) { return 3230 + (long)id; }
long sys_io_cancel(u32 id, struct iocb __user *, struct io_event __user *) { return 3231 + (long)id; }
long sys_nfsservctl(int cmd, const void __user *, void __user *) { return 3168 + cmd; }
// The 64-bit cookie is the first argument, so its halves fill words one and two without padding.
// They are added as two plain numbers, not joined: 16 and 7 give 3235 + 23 = 3258.
long sys_lookup_dcookie(u32 high, u32 low, char __user *, size_t) { return 3235 + (long)high + (long)low; }
// The signal calls: the number plus the first argument.
#define UL unsigned long
// Short names for the raw handlers below, which take the table's six words and trap frame as they
// are. Both are undefined after the signal calls so that they cannot touch later code.
#define TF struct trap_frame *
long sys_restart_syscall(void) { return 3000; }
long sys_pause(void) { return 3029; }
long sys_kill(s32 pid, int) { return 3037 + pid; }
long sys_signal(int sig, u32) { return 3048 + sig; }
// Takes the raw words, so the signal number arrives as unsigned long and is converted before the
// sum: slot 67 gives 3067 + 16 = 3083.
long sys_sigaction(UL sig, UL, UL, UL, UL, UL, TF) { return 3067 + (long)sig; }
long sys_sgetmask(void) { return 3068; }
long sys_ssetmask(int m) { return 3069 + m; }
long sys_sigsuspend(UL m, UL, UL, UL, UL, UL, TF) { return 3072 + (long)m; }
long sys_sigpending(struct sigset_words __user *p) { return 3073 + (long)(UL)p; }
long sys_sigreturn(UL a, UL, UL, UL, UL, UL, TF) { return 3119 + (long)a; }
long sys_sigprocmask(int how, const u32 __user *, u32 __user *) { return 3126 + how; }
long sys_rt_sigreturn(UL a, UL, UL, UL, UL, UL, TF) { return 3172 + (long)a; }
long sys_rt_sigaction(int sig, const struct k_sigaction __user *, struct k_sigaction __user *, u32)
{
	return 3173 + sig;
}
long sys_rt_sigprocmask(int how, const struct sigset_words __user *, struct sigset_words __user *, u32)
{
	return 3174 + how;
}
long sys_rt_sigpending(struct sigset_words __user *p, u32) { return 3175 + (long)(UL)p; }
long sys_rt_sigtimedwait(const struct sigset_words __user *p, struct siginfo __user *,
			     const struct timespec __user *, u32)
{
	return 3176 + (long)(UL)p;
}
long sys_rt_sigqueueinfo(s32 pid, int, struct siginfo __user *) { return 3177 + pid; }
long sys_rt_sigsuspend(const struct sigset_words __user *p, u32) { return 3178 + (long)(UL)p; }
long sys_sigaltstack(UL a, UL, UL, UL, UL, UL, TF) { return 3185 + (long)a; }
long sys_tkill(s32 pid, int) { return 3208 + pid; }
// Unlike the full_ fakes made with the macro, this one answers from the 3000 range and adds its
// first word, so slot 249 must give 3249 + 16 = 3265 and not a fixed 2249.
long full_sys_swapcontext(UL a, UL, UL, UL, UL, UL, TF) { return 3249 + (long)a; }
long sys_tgkill(s32 tgid, s32, int) { return 3250 + tgid; }
long sys_debug_setcontext(UL a, UL, UL, UL, UL, UL, TF) { return 3256 + (long)a; }
long sys_rt_tgsigqueueinfo(s32 tgid, s32, int, struct siginfo __user *) { return 3322 + tgid; }
#undef UL
#undef TF
}

// The attribute calls: 3000 + the slot + the first argument.
extern "C" {
long sys_setuid(u32 a) { return 3023 + (long)a; }
// The pointer is converted straight to long, which needs a long as wide as a pointer. Nothing is
// written through it, so a caller's structure is left unchanged.
long sys_times(struct tms __user *a) { return 3043 + (long)a; }
long sys_setgid(u32 a) { return 3046 + (long)a; }
// Only the first argument counts, here and in the rest of this block. The table test passes 7 as
// the second and still expects 3057 + 16 = 3073.
long sys_setpgid(s32 a, s32) { return 3057 + (long)a; }
long sys_umask(int a) { return 3060 + (long)a; }
long sys_getpgrp(void) { return 3065; }
long sys_setsid(void) { return 3066; }
long sys_setreuid(u32 a, u32) { return 3070 + (long)a; }
long sys_setregid(u32 a, u32) { return 3071 + (long)a; }
long sys_sethostname(char __user *a, int) { return 3074 + (long)a; }
long sys_setrlimit(unsigned int a, const struct rlimit __user *) { return 3075 + (long)a; }
long sys_getrlimit(unsigned int a, struct rlimit __user *) { return 3076 + (long)a; }
long sys_getrusage(int a, struct rusage __user *) { return 3077 + (long)a; }
long sys_getpriority(int a, int) { return 3096 + (long)a; }
long sys_setpriority(int a, int, int) { return 3097 + (long)a; }
long sys_setdomainname(char __user *a, int) { return 3121 + (long)a; }
long sys_getpgid(s32 a) { return 3132 + (long)a; }
long sys_setfsuid(u32 a) { return 3138 + (long)a; }
long sys_setfsgid(u32 a) { return 3139 + (long)a; }
long sys_getsid(s32 a) { return 3147 + (long)a; }
long sys_setresuid(u32 a, u32, u32) { return 3164 + (long)a; }
long sys_getresuid(u32 __user *a, u32 __user *, u32 __user *) { return 3165 + (long)a; }
long sys_setresgid(u32 a, u32, u32) { return 3169 + (long)a; }
long sys_getresgid(u32 __user *a, u32 __user *, u32 __user *) { return 3170 + (long)a; }
long sys_prctl(int a, unsigned long, unsigned long, unsigned long, unsigned long) { return 3171 + (long)a; }
long sys_capget(struct cap_user_header __user *a, struct cap_user_data __user *) { return 3183 + (long)a; }
long sys_capset(struct cap_user_header __user *a, const struct cap_user_data __user *) { return 3184 + (long)a; }
// Slot 190 has its own handler beside sys_getrlimit in slot 76. The two signatures are the same,
// so the base, 3190 against 3076, is what tells them apart.
long sys_ugetrlimit(unsigned int a, struct rlimit __user *) { return 3190 + (long)a; }
long sys_reboot(u32 a, u32, u32, void __user *) { return 3088 + (long)a; }
long sys_swapon(const char __user *a, int) { return 3087 + (long)a; }
long sys_swapoff(const char __user *a) { return 3115 + (long)a; }
long sys_getcpu(u32 __user *a, u32 __user *, void __user *) { return 3302 + (long)a; }
// This call and the id calls after it take no arguments, so the result is exactly 3000 plus the
// slot; slot 20 gives 3020 even though the table test passes 16 and 7.
long sys_getpid(void) { return 3020; }
long sys_getuid(void) { return 3024; }
long sys_getgid(void) { return 3047; }
long sys_geteuid(void) { return 3049; }
long sys_getegid(void) { return 3050; }
long sys_getppid(void) { return 3064; }
long sys_gettid(void) { return 3207; }
// The structure is not filled in; only its address comes back, so slot 116 gives 3116 + 16 = 3132.
long sys_sysinfo(struct sysinfo __user *i) { return 3116 + (long)i; }
}
