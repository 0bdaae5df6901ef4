// Program execution from the init thread, as the start-up sequence issues
// it: the kernel's own execve reaches the exec core, and the refusals that
// come before any new address space is used come back as negative errors
// with the caller's user limit put back.
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/namei.h>
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>

static int exec_refusals(void)
{
	static const char *const argv[] = {"probe", nullptr};
	static const char *const envp[] = {"HOME=/", nullptr};
	struct task_struct *t = get_current();
	u32 limit = t->thread.user_limit;

	int missing = kernel_exec_program("/ktest-exec-none", argv, envp);
	int dir = kernel_exec_program("/", argv, envp);

	t->thread.user_limit = 0xffffffffu;
	long mk = mkdir_syscall("/ktest-exec", 0755);
	long fd = open_syscall("/ktest-exec/prog", O_CREAT | O_WRONLY, 0755);
	long fd2 = open_syscall("/ktest-exec/data", O_CREAT | O_WRONLY, 0644);
	if (fd2 >= 0)
		sys_close((unsigned)fd2);
	t->thread.user_limit = limit;
	if (mk || fd < 0 || fd2 < 0)
		return -EIO;
	// Open for writing: the text is busy.
	int busy = kernel_exec_program("/ktest-exec/prog", argv, envp);
	sys_close((unsigned)fd);
	// No execute permission.
	int noexec = kernel_exec_program("/ktest-exec/data", argv, envp);
	// An empty executable gets as far as a new address space and its
	// arguments before it is refused (which error depends on how far the
	// memory and page-cache code goes): the clean-up must leave the caller
	// as it was.
	int plain = kernel_exec_program("/ktest-exec/prog", argv, envp);
	printk(KERN_INFO "exec_refusals: empty program %d\n", plain);
	bool limit_kept = t->thread.user_limit == limit && !t->addr_space;

	printk(KERN_INFO "exec_refusals: missing %d, directory %d, busy %d, no permission %d, limit %s\n", missing,
	       dir, busy, noexec, limit_kept ? "kept" : "changed");
	return missing == -ENOENT && dir == -EACCES && busy == -ETXTBSY && noexec == -EACCES && plain < 0 && limit_kept ? 0
													    : -EINVAL;
}
KTEST_LATE(exec_refusals);
