// kernel/time/timer_list.cpp: /proc/timer_list, the queued high-resolution
// timers, the tick's state and the tick device, as text; the same report
// goes to the console on request.
#include <orvane/timer_list.h>
#include <orvane/hrtimer.h>
#include <orvane/tick.h>
#include <orvane/clockchips.h>
#include <orvane/jiffies.h>
#include <orvane/timekeeping.h>
#include <orvane/seq_file.h>
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/kallsyms.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

extern "C" {

// A null file prints to the console.
__printf(2, 3) static void out(struct seq_file *m, const char *fmt, ...)
{
	// The va_list is consumed by exactly one of the two branches, so no va_copy is needed.
	va_list ap;
	va_start(ap, fmt);
	if (m) {
		// Text for a seq_file is cut at 127 characters plus the terminator, so each call should
		// stay a short piece of a line. The console branch has no such buffer.
		char line[128];
		vsnprintf(line, sizeof(line), fmt, ap);
		seq_puts(m, line);
	} else {
		vprintk(fmt, ap);
	}
	va_end(ap);
}

// The lookup writes into the local name buffer, so the result is printed before returning and is
// not kept. An address with no symbol, such as that of a timer on a stack or heap, is shown as a
// raw pointer in angle brackets.
void timer_list_print_symbol(struct seq_file *m, unsigned long addr)
{
	char name[128];
	unsigned long size, offset;
	char *modname;
	const char *found = kallsyms_resolve_address(addr, &size, &offset, &modname, name);
	if (found)
		out(m, "%s", found);
	else
		out(m, "<%p>", (void *)addr);
}

static void print_base(struct seq_file *m, struct hrtimer_clock_base *base, s64 now)
{
	out(m, "  .base:       %p\n", (void *)base);
	out(m, "  .index:      %d\n", base->index);
	out(m, "  .resolution: %Lu nsecs\n", (unsigned long long)ktime_to_ns(base->resolution));
	out(m, "  .get_time:   ");
	timer_list_print_symbol(m, (unsigned long)base->get_time);
	out(m, "\n");
	out(m, "  .offset:     %Lu nsecs\n", (unsigned long long)ktime_to_ns(base->offset));
	out(m, "active timers:\n");

	// The n-th timer is copied under the lock and printed without it.
	struct hrtimer_cpu_base *cb = base->cpu_base;
	// Each round restarts from base->first and steps n nodes on, because a node remembered from
	// the last round may have been removed while the lock was free. The walk therefore costs
	// quadratic time, and a timer that is queued or expires between rounds shifts the positions,
	// so an entry can be missed or shown twice. The loop ends at the first n with no node.
	for (int n = 0;; n++) {
		struct hrtimer tmp;
		unsigned long addr = 0;
		bool found = false;
		unsigned long flags;
		spin_lock_irqsave(&cb->lock, flags);
		struct rbtree_node *node = base->first;
		for (int i = 0; node && i < n; i++)
			node = rb_next(node);
		if (node) {
			struct hrtimer *t = container_of(node, struct hrtimer, node);
			// Printing happens after the unlock, when the timer itself may be gone, so state,
			// function and expiry are read from this copy. The original's address is kept only as
			// a number to print.
			memcpy(&tmp, t, sizeof(tmp));
			addr = (unsigned long)t;
			found = true;
		}
		spin_unlock_irqrestore(&cb->lock, flags);
		if (!found)
			break;
		out(m, " #%d: ", n);
		timer_list_print_symbol(m, addr);
		out(m, ", ");
		timer_list_print_symbol(m, (unsigned long)tmp.function);
		out(m, ", S:%02lx", tmp.state);
		out(m, "\n");
		// The distances are signed, so a timer already past its expiry shows a negative number.
		// With now at 1000000, a soft expiry of 1500000 and a hard one of 1550000 print as "in
		// 500000 to 550000 nsecs".
		s64 soft = ktime_to_ns(tmp.softexpires), hard = ktime_to_ns(tmp.expires);
		out(m, " # expires at %Lu-%Lu nsecs [in %Ld to %Ld nsecs]\n", (unsigned long long)soft,
		    (unsigned long long)hard, (long long)(soft - now), (long long)(hard - now));
	}
}

// Both macros pad the name to 15 columns so the colons line up, and widen the value to unsigned
// long long to match %Lu whatever the field's own type.
#define P_NS(m, name, kt) out(m, "  .%-15s: %Lu nsecs\n", name, (unsigned long long)ktime_to_ns(kt))
#define P(m, name, v) out(m, "  .%-15s: %Lu\n", name, (unsigned long long)(v))

static void print_cpu(struct seq_file *m, s64 now)
{
	struct hrtimer_cpu_base *cb = &hrtimer_base_cpu0;
	out(m, "\n");
	out(m, "cpu: %d\n", 0);
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		out(m, " clock %d:\n", i);
		print_base(m, &cb->clock_base[i], now);
	}
	// These fields are read without cb->lock, which print_base holds only while it copies a timer,
	// so they need not match the timers listed above.
	P_NS(m, "expires_next", cb->expires_next);
	P(m, "hres_active", cb->hres_active);
	P(m, "nr_events", cb->nr_events);
	P(m, "nr_retries", cb->nr_retries);
	P(m, "nr_hangs", cb->nr_hangs);
	P_NS(m, "max_hang_time", cb->max_hang_time);

	struct tick_sched_state *ts = tick_sched_get(0);
	P(m, "nohz_mode", (u32)ts->nohz_mode);
	P_NS(m, "idle_tick", ts->idle_tick);
	P(m, "tick_stopped", (u32)ts->tick_stopped);
	P(m, "idle_jiffies", ts->idle_jiffies);
	P(m, "idle_calls", ts->idle_calls);
	P(m, "idle_sleeps", ts->idle_sleeps);
	P_NS(m, "idle_entrytime", ts->idle_entrytime);
	P_NS(m, "idle_waketime", ts->idle_waketime);
	P_NS(m, "idle_exittime", ts->idle_exittime);
	P_NS(m, "idle_sleeptime", ts->idle_sleeptime);
	P(m, "last_jiffies", ts->last_jiffies);
	P(m, "next_jiffies", ts->next_jiffies);
	P_NS(m, "idle_expires", ts->idle_expires);
	out(m, "jiffies: %Lu\n", (unsigned long long)jiffies);
	out(m, "\n");
}

static void print_tickdevice(struct seq_file *m)
{
	struct tick_device *td = tick_device_get(0);
	struct clockevent_device *dev = td->evtdev;
	out(m, "\n");
	out(m, "Tick Device: mode:     %d\n", td->mode);
	out(m, "Per CPU device: %d\n", 0);
	out(m, "Clock Event Device: ");
	// Without a clock event device the report stops here, since the lines below all read through
	// dev.
	if (!dev) {
		out(m, "<NULL>\n");
		return;
	}
	out(m, "%s\n", dev->name);
	out(m, " max_delta_ns:   %lu\n", (unsigned long)dev->max_delta_ns);
	out(m, " min_delta_ns:   %lu\n", (unsigned long)dev->min_delta_ns);
	out(m, " mult:           %u\n", dev->mult);
	out(m, " shift:          %u\n", (u32)dev->shift);
	out(m, " mode:           %d\n", dev->mode);
	out(m, " next_event:     %Ld nsecs\n", (long long)ktime_to_ns(dev->next_event));
	out(m, " set_next_event: ");
	timer_list_print_symbol(m, (unsigned long)dev->set_next_event);
	out(m, "\n");
	out(m, " set_mode:       ");
	timer_list_print_symbol(m, (unsigned long)dev->set_mode);
	out(m, "\n");
	out(m, " event_handler:  ");
	timer_list_print_symbol(m, (unsigned long)dev->event_handler);
	out(m, "\n");
}

int timer_list_show(struct seq_file *m, void *)
{
	// The clock is read once and handed down, so every relative expiry in one report is measured
	// from the same instant.
	s64 now = ktime_to_ns(ktime_get());
	out(m, "Timer List Version: v0.5\n");
	out(m, "HRTIMER_MAX_CLOCK_BASES: %d\n", HRTIMER_MAX_CLOCK_BASES);
	out(m, "now at %Ld nsecs\n", (long long)now);
	print_cpu(m, now);
	print_tickdevice(m);
	out(m, "\n");
	return 0;
}

// The null file makes out choose the console for each piece of the report.
void timer_list_dump_console(void) { timer_list_show(nullptr, nullptr); }

// One record: the whole report.
static void *one_start(struct seq_file *, loff_t *pos) { return *pos ? nullptr : (void *)1; }
static void *one_next(struct seq_file *, void *, loff_t *pos)
{
	// Moving the position to 1 makes the following one_start return null, which ends the sequence
	// after one record. The value 1 that one_start returns at position 0 is only a non-null token
	// and must not be dereferenced.
	++*pos;
	return nullptr;
}
static void one_stop(struct seq_file *, void *) {}
static const struct seq_iter_ops timer_list_seq_ops = {
	.start = one_start,
	.stop = one_stop,
	.next = one_next,
	.show = timer_list_show,
};

int timer_list_open(struct inode *, struct file *file) { return seq_open(file, &timer_list_seq_ops); }

static const struct file_operations timer_list_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = timer_list_open,
	.release = seq_release,
};

int timer_list_proc_init(void)
{
	// The entry is readable by everyone and writable by no one. A null result from proc_create is
	// reported as -ENOMEM.
	if (!proc_create("timer_list", 0444, nullptr, &timer_list_fops))
		return -ENOMEM;
	return 0;
}
device_initcall(timer_list_proc_init);

}
