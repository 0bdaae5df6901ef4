// What the thread, idle and system-call table code calls outside this
// program: a scripted random source, the address-space setting, a
// scheduler pass and text check, and recognisable handlers behind the
// table's named slots.
#include "thread_neighbours.h"
#include <asm/syscall.h>
#include <orvane/poll.h>

u32 fake_random_value;
unsigned long fake_program_break;
unsigned long fake_sched_text_start, fake_sched_text_end;
int fake_sched_passes;
std::function<void()> fake_sched_pass_hook;

extern "C" {
u32 random_u32_hashed(void) { return fake_random_value; }
int address_randomisation_level = 2;
unsigned long mm_program_break(const struct mm_struct *) { return fake_program_break; }
bool addr_in_sched_text(unsigned long addr) { return addr >= fake_sched_text_start && addr < fake_sched_text_end; }
void sched_run_pass(void)
{
	fake_sched_passes++;
	if (fake_sched_pass_hook)
		fake_sched_pass_hook();
}

#define FAKE_HANDLER(name, value)                                                                 \
	long name(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, \
		  struct trap_frame *)                                                                \
	{                                                                                         \
		return value;                                                                     \
	}
FAKE_HANDLER(sys_fork, 1002)
FAKE_HANDLER(sys_vfork, 1189)
FAKE_HANDLER(sys_clone, 1120)
FAKE_HANDLER(execve_syscall, 1011)
FAKE_HANDLER(full_sys_fork, 2002)
FAKE_HANDLER(full_sys_vfork, 2189)
FAKE_HANDLER(full_sys_clone, 2120)

long syscall_exit(int code) { return 3001 + code; }
long syscall_set_tid_address(int __user *tidptr) { return 3232 + (long)(unsigned long)tidptr; }
long syscall_unshare(unsigned long flags) { return 3282 + (long)flags; }
long sys_join_namespace(unsigned int kind, int fd) { return 3324 + kind * 10 + fd; }
long ustat_syscall(u32 dev, void __user *) { return 3062 + (long)dev; }
long sysfs_syscall(int option, unsigned long arg1, unsigned long) { return 3135 + option + (long)arg1; }
long mount_syscall(const char __user *, const char __user *, const char __user *, unsigned long flags,
		   const void __user *)
{
	return 3021 + (long)flags;
}
long umount_syscall(const char __user *) { return 3022; }
long umount2_syscall(const char __user *, int flags) { return 3052 + flags; }
long getcwd_syscall(char __user *, unsigned long size) { return 3182 + (long)size; }
long pivot_root_syscall(const char __user *, const char __user *) { return 3203; }
long syscall_select_ppc(unsigned long n, u32 __user *, u32 __user *, u32 __user *, struct timeval __user *)
{
	return 3142 + (long)n;
}
long syscall_poll(struct pollfd __user *, u32 nfds, s32 timeout_ms) { return 3167 + (long)nfds + timeout_ms; }
long syscall_pselect6(int n, u32 __user *, u32 __user *, u32 __user *, struct timespec __user *, void __user *)
{
	return 3280 + n;
}
long syscall_ppoll(struct pollfd __user *, u32 nfds, struct timespec __user *, const void __user *, u32)
{
	return 3281 + (long)nfds;
}
}
