// Exit and wait on the board: children of the test's thread that exit or
// are killed are collected by wait4 with their status words; WNOHANG sees
// a running child; a task in strict secure computing dies at a call it
// may not make; a parent that ignores SIGCHLD finds no zombie left.
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/seccomp.h>
#include <orvane/timer.h>
#include <orvane/errno.h>
#include <asm/processor.h>

namespace {

int exit_code_wanted;
volatile int child_may_go;

int exiting_child(void *)
{
	while (!child_may_go)
		schedule_timeout_uninterruptible(1);
	do_exit(exit_code_wanted);
}

// Strict mode lets the allowed calls through and ends the task at the
// first other one, as if killed.
int seccomp_child(void *)
{
	while (!child_may_go)
		schedule_timeout_uninterruptible(1);
	if (seccomp_mode_set(SECCOMP_MODE_STRICT) || seccomp_mode_set(SECCOMP_MODE_STRICT) != -EPERM)
		do_exit(1 << 8);
	static const int allowed[] = {3, 4, 1, 172};
	for (int nr : allowed)
		seccomp_strict_check(nr);
	seccomp_strict_check(20); // getpid
	do_exit(2 << 8);
}

long start_child(long code)
{
	exit_code_wanted = code;
	child_may_go = 0;
	return kernel_thread(exiting_child, nullptr, SIGCHLD);
}

// Nothing delivers the SIGCHLD each child leaves pending: take it off, or
// the next fork would be restarted for it.
void sigchld_forget(void)
{
	spin_lock_irq(&current->handlers->siglock);
	current->group_signals->group_pending.signal[0] &= ~(1u << (SIGCHLD - 1));
	recalc_sigpending();
	spin_unlock_irq(&current->handlers->siglock);
}

int exit_wait(void)
{
	struct k_sigaction saved = current->handlers->action[SIGCHLD - 1];
	sighand_actions_private(current->handlers)[SIGCHLD - 1] = {};
	int failures = 0;
	struct {
		long code;
		int status;
	} cases[] = {{3 << 8, 0x300}, {SIGKILL, 9}, {SIGSEGV | 0x80, 0x8b}};
	for (const auto &c : cases) {
		long pid = start_child(c.code);
		int status = -1;
		long early = kernel_wait4((s32)pid, &status, WNOHANG);
		child_may_go = 1;
		long got = kernel_wait4((s32)pid, &status, 0);
		long again = kernel_wait4((s32)pid, &status, WNOHANG);
		printk(KERN_INFO "exit_wait: code %#lx: early %ld, got %s, status %#x, again %ld\n", c.code, early,
		       got == pid ? "pid" : "other", status, again);
		failures += early != 0 || got != pid || status != c.status || again != -ECHILD;
		sigchld_forget();
	}

	child_may_go = 0;
	long spid = kernel_thread(seccomp_child, nullptr, SIGCHLD);
	int sstatus = -1;
	child_may_go = 1;
	long sgot = kernel_wait4((s32)spid, &sstatus, 0);
	printk(KERN_INFO "exit_wait: strict mode: got %s, status %#x\n", sgot == spid ? "pid" : "other", sstatus);
	failures += sgot != spid || sstatus != SIGKILL;
	sigchld_forget();

	// Ignoring SIGCHLD: the child reaps itself.
	sighand_actions_private(current->handlers)[SIGCHLD - 1].handler = 1;
	long pid = start_child(0);
	child_may_go = 1;
	for (int i = 0; i < 20 && find_task_by_vpid((s32)pid); i++)
		schedule_timeout_uninterruptible(1);
	long ignored = kernel_wait4((s32)pid, nullptr, WNOHANG);
	printk(KERN_INFO "exit_wait: ignored SIGCHLD: wait4 %ld\n", ignored);
	failures += ignored != -ECHILD;

	sigchld_forget();
	sighand_actions_private(current->handlers)[SIGCHLD - 1] = saved;
	return failures ? -EINVAL : 0;
}
}
KTEST_LATE(exit_wait);
