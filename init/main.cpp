// The start-up sequence. For now: architecture set-up, memory, the time
// road (timer wheel, high-resolution timers, softirqs, time keeping, the
// time base, interrupts on, the time start-up calls), the in-kernel check
// the test image was asked for, and a clear stop; the bring-up of the rest
// of the kernel follows as it lands.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/extable.h>
#include <orvane/ktest.h>
#include <orvane/irqflags.h>
#include <orvane/mmzone.h>

extern "C" {
void setup_arch(char **command_line);
void start_kernel(void);
// The hand-over of boot memory to the page allocator, with its banners.
void mem_boot_init(void);
// The persistent-kmap slots and the page-address hash.
void page_address_table_init(void);
// The slab allocator's boot options and start-up (size classes, banner).
void slab_boot_options(const char *cmdline);
void slub_boot_init(void);
// The time base and decrementer (the architecture's time set-up).
void time_init(void);
}
#include <orvane/timer.h>
#include <orvane/tick.h>
#include <orvane/hrtimer.h>
#include <orvane/interrupt.h>
#include <orvane/timekeeping.h>
#include <orvane/clocksource.h>

// The value of "ktest=" in the command line, as a pointer and length.
static bool ktest_option(const char *cmdline, const char **name, size_t *len)
{
	static const char key[] = "ktest=";
	for (const char *p = cmdline; p && *p;) {
		while (*p == ' ')
			p++;
		const char *word = p;
		while (*p && *p != ' ')
			p++;
		size_t i = 0;
		while (i < sizeof(key) - 1 && word + i < p && word[i] == key[i])
			i++;
		if (i == sizeof(key) - 1) {
			*name = word + i;
			*len = (size_t)(p - *name);
			return true;
		}
	}
	return false;
}

static bool name_matches(const char *s, const char *name, size_t len)
{
	size_t i = 0;
	while (i < len && s[i] && s[i] == name[i])
		i++;
	return i == len && !s[i];
}

extern "C" void ktest_run_selected(const char *command_line)
{
	const char *name;
	size_t len;
	if (!ktest_option(command_line, &name, &len))
		return;
	for (const struct ktest_case *t = __ktest_start; t < __ktest_end; t++) {
		if (!name_matches(t->name, name, len))
			continue;
		printk(KERN_INFO "ktest %s: start\n", t->name);
		int err = t->run();
		if (err)
			printk(KERN_ERR "ktest %s: FAIL (%d)\n", t->name, err);
		else
			printk(KERN_INFO "ktest %s: PASS\n", t->name);
		return;
	}
	printk(KERN_ERR "ktest %.*s: FAIL (no such test)\n", (int)len, name);
}

extern "C" void start_kernel(void)
{
	char *command_line = nullptr;

	setup_arch(&command_line);
	zonelists_rebuild_all();
	printk(KERN_NOTICE "Kernel command line: %s\n", command_line ? command_line : "");
	exception_table_sort_boot();
	page_address_table_init();
	mem_boot_init();
	slab_boot_options(command_line);
	slub_boot_init();
	tick_notifier_init();
	timer_wheel_boot_init();
	hrtimer_boot_init();
	softirq_boot_init();
	timekeeping_boot_init();
	time_init();
	// No scheduler yet, so no softirq threads: run softirqs on the way out
	// of the interrupt, or the tick's timer softirq would never run.
	softirq_preemption = 0;
	local_irq_enable();

	// Until the init thread runs the start-up calls, the time ones run here
	// in their level order: the jiffies source (core), then the end-of-boot
	// selection that switches time keeping to the time base (filesystem).
	// The next timer softirq then moves the tick to high resolution.
	jiffies_clocksource_init();
	clocksource_boot_done();

	ktest_run_selected(command_line);

	printk(KERN_NOTICE "start_kernel: nothing more to start yet; halting\n");
	local_irq_disable();
	for (;;)
		barrier();
}
