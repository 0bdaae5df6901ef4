// Shutdown asked for from inside the kernel: an orderly power-off through
// a user program, and the reboot key.
#include <orvane/reboot.h>
#include <orvane/kmod.h>
#include <orvane/workqueue.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/fs.h>

extern "C" {

// Starts a power-off or restart on behalf of kernel code. orderly_poweroff splits poweroff_cmd
// into arguments for a user-mode helper, and turns to kernel_power_off only if the helper cannot
// be started and the caller set force. ctrl_alt_del_request follows c_a_d: it either queues
// cad_work or signals cad_pid.
char poweroff_cmd[256] = "/sbin/poweroff";

void poweroff_argv_cleanup(char **argv, char **) { argv_free(argv); }

int orderly_poweroff(bool force)
{
	static char home[] = "HOME=/", path[] = "PATH=/sbin:/bin:/usr/sbin:/usr/bin";
	static char *envp[] = {home, path, nullptr};
	int ret = -ENOMEM;
	int argc;
	char **argv = argv_split(GFP_ATOMIC, poweroff_cmd, &argc);
	if (!argv) {
		printk("<4>%s failed to allocate memory for \"%s\"\n", "orderly_poweroff", poweroff_cmd);
	} else {
		struct usermode_helper_request *info = call_usermodehelper_setup(argv[0], argv, envp, GFP_ATOMIC);
		if (!info) {
			// No helper took argv over, so it is freed here; once the cleanup is set,
			// poweroff_argv_cleanup frees it.
			argv_free(argv);
		} else {
			call_usermodehelper_setcleanup(info, poweroff_argv_cleanup);
			ret = call_usermodehelper_exec(info, UMH_NO_WAIT);
		}
	}
	if (ret && force) {
		printk("<4>Failed to start orderly shutdown: forcing the issue\n");
		schedule_emergency_sync();
		kernel_power_off();
	}
	return ret;
}

}

static void deferred_cad_restart(struct work *) { kernel_restart(nullptr); }
static constinit struct work cad_work = {0, LIST_HEAD_INIT(cad_work.entry), deferred_cad_restart};

extern "C" void ctrl_alt_del_request(void)
{
	if (c_a_d) {
		// kernel_restart runs a blocking notifier chain, which may sleep, so it is left to a
		// worker.
		schedule_work(&cad_work);
		return;
	}
	// Keeps the task from being freed between the lookup and the signal.
	rcu_read_lock();
	struct task_struct *t = cad_pid ? pid_task(cad_pid, PIDTYPE_PID) : nullptr;
	if (t)
		send_sig(SIGINT, t, 1);
	rcu_read_unlock();
}
