// drivers/char/sysrq_ops.cpp: the built-in system-request operations and
// the table that holds them.
#include <orvane/sysrq.h>
#include <orvane/atomic.h>
#include <orvane/console.h>
#include <orvane/extable.h>
#include <orvane/fs.h>
#include <orvane/buffer_head.h>
#include <orvane/irq_regs.h>
#include <orvane/irqflags.h>
#include <orvane/kbd_kern.h>
#include <orvane/kernel.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/oom.h>
#include <orvane/perf_event.h>
#include <orvane/printk.h>
#include <orvane/reboot.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/spinlock.h>
#include <orvane/timer_list.h>
#include <orvane/workqueue.h>
#include "sysrq_ops.h"

extern "C" {

// Carries out what each system-request key does, from changing the log level to killing tasks or
// crashing the system. The table at the end maps a key's slot to a record holding the handler, its
// texts and its enable mask; sysrq_dispatch looks the record up, checks the mask and calls the
// handler. It does so with sysrq_table_lock held and interrupts off, so a handler must not sleep
// or register or unregister a key. The out-of-memory killer, which may sleep, is therefore left to
// a work item.
static void sysrq_loglevel(int key, struct tty *)
{
	// Only the digit slots hold this operation, so key is '0' to '9'; '4' gives 4.
	int level = key - '0';
	// Raised first so the confirmation reaches the console even when the new level, such as 0,
	// would hide it.
	console_loglevel = 7;
	printk("Loglevel set to %d\n", level);
	console_loglevel = level;
}

static void sysrq_reboot(int, struct tty *)
{
	// The dispatcher calls in with interrupts disabled; they are turned on again before the
	// restart.
	local_irq_enable();
	emergency_restart();
}

// Both the c key and a write to /proc/sysrq-crash end here.
void sysrq_crash_now(void)
{
	panic_on_oops = 1;
	// Orders the flag before the faulting write, so the oops finds panic_on_oops already set.
	wmb();
	// The pointer itself is volatile: the compiler must load it and cannot treat the store as a
	// known null write and drop it.
	char *volatile nowhere = nullptr;
	*nowhere = 1;
	// The fault does not come back; should it, stay here.
	for (;;)
		barrier();
}

static void sysrq_crash(int, struct tty *) { sysrq_crash_now(); }

// Every process with a user address space but process 1.
static void sysrq_signal_all(int sig)
{
	unsigned long flags;
	// Held over the whole walk so that no task leaves the list under pl.
	read_lock_irqsave(&tasklist_lock, flags);
	struct list_head *procs = &init_task.all_tasks_link;
	// The walk starts after init_task, whose link is the list head, so init_task itself gets no
	// signal.
	for (struct list_head *pl = procs->next; pl != procs; pl = pl->next) {
		struct task_struct *p = list_entry(pl, struct task_struct, all_tasks_link);
		if (p->addr_space && task_tgid_nr(p) != 1)
			force_sig(sig, p);
	}
	read_unlock_irqrestore(&tasklist_lock, flags);
}

static void sysrq_term(int, struct tty *)
{
	sysrq_signal_all(SIGTERM);
	// The dispatcher has already restored the old level, so this one stays: 8 lets messages of
	// levels 0 to 7 through.
	console_loglevel = 8;
}

static void sysrq_kill(int, struct tty *)
{
	sysrq_signal_all(SIGKILL);
	console_loglevel = 8;
}

// The killer may sleep: it runs from the shared queue, as for a sleeping
// kernel allocation of one page that found nothing.
static void sysrq_oom_work_fn(struct work *)
{
	oom_handle_shortage(contig_page_data.node_zonelists, GFP_KERNEL, 0, nullptr);
}

// Initialised statically, so the request allocates nothing of its own when memory is already
// short.
static constinit struct work sysrq_oom_work = {0, LIST_HEAD_INIT(sysrq_oom_work.entry), sysrq_oom_work_fn};

static void sysrq_oom(int, struct tty *) { schedule_work(&sysrq_oom_work); }

static void sysrq_thaw(int, struct tty *) { schedule_emergency_thaw(); }

// As the keyboard's SAK key. Without a console driver there is no console
// record, and its slot's work item was never set up.
static void sysrq_sak(int, struct tty *)
{
	if (struct vc_record *vc = vc_cons[fg_console].d)
		fn_sak(vc);
}

static void sysrq_unraw(int, struct tty *) { kbd_reset_keyboard_mode(fg_console); }

static void sysrq_show_mem(int, struct tty *) { mem_summary_print(); }

static void sysrq_rt_nice(int, struct tty *) { rt_tasks_reset_to_normal(); }

static void sysrq_show_regs(int, struct tty *)
{
	// Null when no interrupt frame is recorded, as can happen for a request through /proc; the
	// perf dump still follows.
	if (__irq_regs)
		show_regs(__irq_regs);
	perf_debug_dump_hook();
}

static void sysrq_show_timers(int, struct tty *) { timer_list_dump_console(); }

static void sysrq_sync(int, struct tty *) { schedule_emergency_sync(); }

static void sysrq_show_state(int, struct tty *) { task_state_dump_filtered(0); }

static void sysrq_show_blocked(int, struct tty *) { task_state_dump_filtered(TASK_UNINTERRUPTIBLE); }

static void sysrq_remount(int, struct tty *) { schedule_emergency_remount(); }

// The fields are handler, help word, action text and enable mask. The help word marks its key by a
// capital or in parentheses.
static struct sysrq_op sysrq_loglevel_op = {sysrq_loglevel, "loglevel(0-9)", "Changing Loglevel", SYSRQ_ENABLE_LOG};
static struct sysrq_op sysrq_reboot_op = {sysrq_reboot, "reBoot", "Resetting", SYSRQ_ENABLE_BOOT};
static struct sysrq_op sysrq_crash_op = {sysrq_crash, "Crash", "Trigger a crash", SYSRQ_ENABLE_DUMP};
static struct sysrq_op sysrq_term_op = {sysrq_term, "terminate-all-tasks(E)", "Terminate All Tasks",
					SYSRQ_ENABLE_SIGNAL};
static struct sysrq_op sysrq_oom_op = {sysrq_oom, "memory-full-oom-kill(F)", "Manual OOM execution",
				       SYSRQ_ENABLE_SIGNAL};
static struct sysrq_op sysrq_kill_op = {sysrq_kill, "kill-all-tasks(I)", "Kill All Tasks", SYSRQ_ENABLE_SIGNAL};
// Shares its mask bit with the e, f and i keys, so kernel.sysrq allows or denies these four
// together.
static struct sysrq_op sysrq_thaw_op = {sysrq_thaw, "thaw-filesystems(J)", "Emergency Thaw of all frozen filesystems",
					SYSRQ_ENABLE_SIGNAL};
static struct sysrq_op sysrq_sak_op = {sysrq_sak, "saK", "SAK", SYSRQ_ENABLE_KEYBOARD};
static struct sysrq_op sysrq_show_mem_op = {sysrq_show_mem, "show-memory-usage(M)", "Show Memory", SYSRQ_ENABLE_DUMP};
static struct sysrq_op sysrq_rt_nice_op = {sysrq_rt_nice, "nice-all-RT-tasks(N)", "Nice All RT Tasks",
					   SYSRQ_ENABLE_RTNICE};
static struct sysrq_op sysrq_show_regs_op = {sysrq_show_regs, "show-registers(P)", "Show Regs", SYSRQ_ENABLE_DUMP};
// With mask 0 no bit can enable it: a kernel.sysrq of 6 gives 6 & 0 = 0. It needs the value 1, the
// always switch or the unchecked /proc trigger.
static struct sysrq_op sysrq_show_timers_op = {sysrq_show_timers, "show-all-timers(Q)",
					       "Show clockevent devices & pending hrtimers (no others)", 0};
static struct sysrq_op sysrq_unraw_op = {sysrq_unraw, "unRaw", "Keyboard mode set to system default",
					 SYSRQ_ENABLE_KEYBOARD};
static struct sysrq_op sysrq_sync_op = {sysrq_sync, "Sync", "Emergency Sync", SYSRQ_ENABLE_SYNC};
static struct sysrq_op sysrq_show_state_op = {sysrq_show_state, "show-task-states(T)", "Show State",
					      SYSRQ_ENABLE_DUMP};
// The help word only supplies the letter u; the operation remounts read-only.
static struct sysrq_op sysrq_remount_op = {sysrq_remount, "Unmount", "Emergency Remount R/O", SYSRQ_ENABLE_REMOUNT};
static struct sysrq_op sysrq_show_blocked_op = {sysrq_show_blocked, "show-blocked-tasks(W)", "Show Blocked State",
						SYSRQ_ENABLE_DUMP};

#define L (&sysrq_loglevel_op)
// Entries are positional and must match sysrq_key_slot: 'b' gives 'b' - 'a' + 10 = 11, the twelfth
// entry. A line added or removed shifts every later key. Null slots print the help and are open to
// register_sysrq_key, which refuses an occupied one.
struct sysrq_op *sysrq_key_table[SYSRQ_SLOTS] = {
	L, L, L, L, L, L, L, L, L, L,
	nullptr,               // a
	&sysrq_reboot_op,      // b
	&sysrq_crash_op,       // c
	nullptr,               // d
	&sysrq_term_op,        // e
	&sysrq_oom_op,         // f
	nullptr,               // g
	nullptr,               // h
	&sysrq_kill_op,        // i
	&sysrq_thaw_op,        // j
	&sysrq_sak_op,         // k
	nullptr,               // l
	&sysrq_show_mem_op,    // m
	&sysrq_rt_nice_op,     // n
	nullptr,               // o
	&sysrq_show_regs_op,   // p
	&sysrq_show_timers_op, // q
	&sysrq_unraw_op,       // r
	&sysrq_sync_op,        // s
	&sysrq_show_state_op,  // t
	&sysrq_remount_op,     // u
	nullptr,               // v
	&sysrq_show_blocked_op, // w
	nullptr,               // x
	nullptr,               // y
	nullptr,               // z
};
#undef L
}
