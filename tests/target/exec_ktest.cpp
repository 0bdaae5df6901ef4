// Program execution from the init thread, as the start-up sequence issues
// it: the kernel's own execve reaches the exec core, and the refusals that
// come before any new address space is used come back as negative errors
// with the caller left without an address space, as it was. From a new kernel thread, a
// refused exec leaves the thread's stack as it was: the system-call entry
// parks registers in the stack top's frame before it knows the caller's
// mode, so a kernel thread's stack must lie below that frame.
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include <orvane/err.h>
#include <orvane/namei.h>
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>
#include <orvane/completion.h>
#include <orvane/timer.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>

struct exec_in_thread {
	struct completion done;
	int result;
	int words_changed;
};

// A buffer of known words deep enough to cover the top frame's region,
// had the thread's stack started at the very top, across a refused exec.
static int exec_refused_in_thread(void *arg)
{
	static const char *const argv[] = {"probe", nullptr};
	static const char *const envp[] = {nullptr};
	auto *st = static_cast<struct exec_in_thread *>(arg);
	volatile u32 words[64];
	for (u32 i = 0; i < 64; i++)
		words[i] = 0x5eed0000u + i;
	st->result = kernel_exec_program("/ktest-exec-none", argv, envp);
	for (u32 i = 0; i < 64; i++)
		if (words[i] != 0x5eed0000u + i)
			st->words_changed++;
	complete(&st->done);
	return 0;
}

static int exec_refused_from_new_thread(struct exec_in_thread *st)
{
	init_completion(&st->done);
	st->result = 1;
	st->words_changed = 0;
	struct k_sigaction saved = current->handlers->action[SIGCHLD - 1];
	sighand_actions_private(current->handlers)[SIGCHLD - 1].handler = 1; // reaps itself
	long pid = kernel_thread(exec_refused_in_thread, st, SIGCHLD);
	if (pid > 0) {
		wait_for_completion(&st->done);
		for (int i = 0; i < 20 && find_task_by_vpid((s32)pid); i++)
			schedule_timeout_uninterruptible(1);
	}
	sighand_actions_private(current->handlers)[SIGCHLD - 1] = saved;
	return pid > 0 ? 0 : (int)pid;
}

static int exec_refusals(void)
{
	static const char *const argv[] = {"probe", nullptr};
	static const char *const envp[] = {"HOME=/", nullptr};
	struct task_struct *t = get_current();

	int missing = kernel_exec_program("/ktest-exec-none", argv, envp);
	int dir = kernel_exec_program("/", argv, envp);

	long mk = kernel_mkdir("/ktest-exec", 0755);
	struct file *prog = filp_open("/ktest-exec/prog", O_CREAT | O_WRONLY, 0755);
	struct file *data = filp_open("/ktest-exec/data", O_CREAT | O_WRONLY, 0644);
	if (!IS_ERR(data))
		fput(data);
	if (mk || IS_ERR(prog) || IS_ERR(data)) {
		if (!IS_ERR(prog))
			fput(prog);
		return -EIO;
	}
	// Open for writing: the text is busy.
	int busy = kernel_exec_program("/ktest-exec/prog", argv, envp);
	fput(prog);
	// No execute permission.
	int noexec = kernel_exec_program("/ktest-exec/data", argv, envp);
	// An empty executable gets as far as a new address space and its
	// arguments before it is refused (which error depends on how far the
	// memory and page-cache code goes): the clean-up must leave the caller
	// as it was.
	int plain = kernel_exec_program("/ktest-exec/prog", argv, envp);
	printk(KERN_INFO "exec_refusals: empty program %d\n", plain);
	bool caller_kept = !t->addr_space;

	printk(KERN_INFO "exec_refusals: missing %d, directory %d, busy %d, no permission %d, caller %s\n", missing,
	       dir, busy, noexec, caller_kept ? "kept" : "changed");
	struct exec_in_thread st;
	int started = exec_refused_from_new_thread(&st);
	printk(KERN_INFO "exec_refusals: from a new kernel thread: %d, %d stack words changed\n", st.result,
	       st.words_changed);
	bool thread_ok = started == 0 && st.result == -ENOENT && st.words_changed == 0;
	return missing == -ENOENT && dir == -EACCES && busy == -ETXTBSY && noexec == -EACCES && plain < 0 &&
			       caller_kept && thread_ok
		       ? 0
		       : -EINVAL;
}
KTEST_LATE(exec_refusals);
