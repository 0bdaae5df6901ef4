// The start-up sequence: the bring-up order of start_kernel, the init
// thread that runs the start-up calls and looks for the first program,
// and the boot task's turn into the idle task. The host tests link none of
// it: they drive the option passes and the runner of start-up calls
// directly.
#include <orvane/startup.h>
#include <orvane/moduleparam.h>
#include <orvane/rcupdate.h>
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/string.h>
#include <orvane/extable.h>
#include <orvane/ktest.h>
#include <orvane/irqflags.h>
#include <orvane/irqdesc.h>
#include <orvane/interrupt.h>
#include <orvane/mmzone.h>
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/page-flags.h>
#include <orvane/bootmem.h>
#include <orvane/slab.h>
#include <orvane/highmem.h>
#include <orvane/idr.h>
#include <orvane/prio_tree.h>
#include <orvane/radix-tree.h>
#include <orvane/timer.h>
#include <orvane/hrtimer.h>
#include <orvane/timekeeping.h>
#include <orvane/tick.h>
#include <orvane/sched.h>
#include <orvane/export.h>
#include <orvane/dcache.h>
#include <orvane/fcntl.h>
#include <asm/prom.h>
#include <asm/machdep.h>
#include <asm/exception-stacks.h>
#include <orvane/immediate.h>
#include <orvane/cred.h>
#include <orvane/signal.h>
#include <orvane/reboot.h>
#include <orvane/vmalloc.h>
#include <orvane/rmap.h>
#include <orvane/writeback.h>
#include <orvane/syspage.h>
#include <orvane/shmem_fs.h>
#include <orvane/fs.h>
#include <orvane/buffer_head.h>
#include <orvane/device.h>
#include <orvane/root_dev.h>
#include <orvane/uaccess.h>
#include <orvane/namei.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fsnotify.h>
#include <orvane/err.h>
#include <orvane/profile.h>
#include <orvane/console.h>
#include <orvane/irq.h>
#include <orvane/async.h>
#include <orvane/workqueue.h>
#include <orvane/completion.h>
#include <orvane/pid.h>
#include <orvane/fork.h>
#include <orvane/kthread.h>
#include <orvane/cpumask.h>
#include <orvane/mm_lifetime.h>
#include <asm/setup.h>
#include <asm/time.h>
#include <asm/pgtable.h>
#include <orvane/sections.h>
#include <orvane/utsname.h>

extern "C" {

// Brings the machine up on the boot processor, then hands over to the first user program.
// start_kernel runs the set-up calls in a fixed order, first with interrupts off and then on, and
// ends in boot_rest_init, which creates the init thread and kthreadd and turns the boot task into
// the idle task. The init thread runs the start-up calls, checks for an initial program and frees
// boot memory before it tries the candidate programs. The passes share the saved command line,
// rdinit_command and the kthreadd_ready completion.
extern initcall_t __initcall_start[], __early_initcall_end[], __initcall_end[];

enum system_states system_state;
EXPORT_SYMBOL(system_state);
// Optional hook, called once after interrupts are on; null means there is nothing to do.
void (*late_time_init)(void);
// Holds the init thread back until kthreadd_task has been set.
struct completion kthreadd_ready;
struct task_struct *kthreadd_task;

// ---- the in-kernel checks of the test image ----

// The value of "ktest=" in the command line, as a pointer and length.
static bool ktest_option(const char *cmdline, const char **name, size_t *len)
{
	// The first matching word wins. For "quiet ktest=idr ro" the name points at "idr" inside the
	// command line with length 3; it is not null-terminated there, hence the separate length.
	static const char key[] = "ktest=";
	for (const char *p = cmdline; p && *p;) {
		while (*p == ' ')
			p++;
		const char *word = p;
		while (*p && *p != ' ')
			p++;
		// The bound on p keeps the comparison inside the current word.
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
	// Both ends must agree: "idr" with length 3 does not match a test called "idr_remove", because
	// s[3] is not the terminator.
	size_t i = 0;
	while (i < len && s[i] && s[i] == name[i])
		i++;
	return i == len && !s[i];
}

// Called once early and once late with the same command line. A test that belongs to the other
// pass is skipped silently, so it runs only in its own.
void ktest_run_selected(const char *command_line, int late)
{
	const char *name;
	size_t len;
	if (!ktest_option(command_line, &name, &len))
		return;
	for (const struct ktest_case *t = __ktest_start; t < __ktest_end; t++) {
		if (!name_matches(t->name, name, len))
			continue;
		if (t->late != late)
			return;
		printk(KERN_INFO "ktest %s: start\n", t->name);
		int err = t->run();
		if (err)
			printk(KERN_ERR "ktest %s: FAIL (%d)\n", t->name, err);
		else
			printk(KERN_INFO "ktest %s: PASS\n", t->name);
		return;
	}
	// Only the early pass reports an unknown name, otherwise the message would appear twice.
	if (!late)
		printk(KERN_ERR "ktest %.*s: FAIL (no such test)\n", (int)len, name);
}

// ---- start_kernel ----

static char *boot_copy(const char *s)
{
	// The count includes the terminator. The memory comes from the boot allocator because these
	// copies are made before slub_boot_init.
	size_t n = strlen(s) + 1;
	char *p = (char *)bootmem_alloc_or_panic(n, 32, 0);
	memcpy(p, s, n);
	return p;
}

void start_kernel(void)
{
	char *command_line = nullptr;

	// Interrupts stay off until the descriptors, timers and softirqs below are set up.
	local_irq_disable();
	core_imv_update();
	irq_lock_class_init_stub();
	tick_notifier_init();
	cpumask_possible_update(0, 1);
	cpumask_present_update(0, 1);
	cpumask_active_update(0, 1);
	cpumask_online_update(0, 1);
	page_address_table_init();
	printk(KERN_NOTICE "%s", orvane_banner);

	setup_arch(&command_line);
	// Two copies are needed: parsing splits static_cmdline, and boot_option_fallback leaves
	// pointers into it in init_argv and init_envp, so it must stay allocated. saved_cmdline stays
	// whole for the slab options and the test selection.
	saved_cmdline = boot_copy(boot_cmdline);
	static_cmdline = boot_copy(command_line ? command_line : "");

	zonelists_rebuild_all();
	printk(KERN_NOTICE "Kernel command line: %pE\n", boot_cmdline);
	// Works on a scratch copy, and a flag makes any repeated call do nothing.
	early_params_once();
	parse_args("Booting kernel", static_cmdline, builtin_params_start(), builtin_params_count(),
		   boot_option_fallback);

	pid_hash_table_init();
	vfs_boot_hashes_early();
	exception_table_sort_boot();
	mem_boot_init();
	// The options are read before the allocator they configure comes up.
	slab_boot_options(saved_cmdline);
	slub_boot_init();
	vmalloc_boot_init();
	sched_setup_runqueues();

	// One of the calls above may have turned interrupts on, and nothing is ready to take them yet.
	if (!irqs_disabled()) {
		printk(KERN_WARNING "start_kernel(): bug: interrupts were enabled *very* early, fixing it\n");
		local_irq_disable();
	}

	rcu_boot_init();
	irq_desc_boot_init();
	init_irq_start();
	prio_tree_index_boot_init();
	timer_wheel_boot_init();
	hrtimer_boot_init();
	softirq_boot_init();
	timekeeping_boot_init();
	time_init();
	profile_buffer_setup();

	if (!irqs_disabled())
		printk(KERN_CRIT "start_kernel(): bug: interrupts were enabled early\n");
	local_irq_enable();
	gfp_allowed = 0x3fffff;
	slab_late_init_stub();
	console_initcalls_run();

	// boot_option_fallback only records an overflow of the init arguments; the panic waits until
	// the console calls have run.
	if (deferred_panic_message)
		panic(deferred_panic_message, deferred_panic_param);

	// An initrd below the first usable low frame has been overwritten. With 4 KiB pages, one at
	// physical 0x400000 is frame 0x400; if min_low_pfn is 0x500 it is dropped by zeroing
	// initrd_start.
	unsigned long min_frame = min_low_pfn;
	if (initrd_start && !initrd_below_start_ok &&
	    (unsigned long)(virt_to_phys_low((void *)initrd_start) >> PAGE_SHIFT) < min_frame) {
		printk(KERN_CRIT "initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n",
		       (unsigned long)(virt_to_phys_low((void *)initrd_start) >> PAGE_SHIFT), min_frame);
		initrd_start = 0;
	}

	idr_cache_boot_init();
	if (late_time_init)
		late_time_init();
	sched_clock_mark_running();
	// Taken from the timebase rate, with no timed calibration loop.
	loops_per_jiffy = tb_ticks_per_jiffy;
	pid_allocator_init();
	anon_vma_cache_init();
	cred_cache_init();
	task_cache_init(totalram_pages);
	process_caches_init();
	buffer_heads_init();
	vfs_boot_caches_init(totalram_pages);
	radix_tree_boot_init();
	sigqueue_cache_init();
	writeback_accounting_init();
	proc_tree_boot_init();
	imv_mark_boot_complete();
	syspage_init();

	// The test image's checks want memory, slab, interrupts and timers
	// up; they run with interrupts off, as they always have.
	{
		irqsave_scope irq;
		ktest_run_selected(saved_cmdline, 0);
	}

	boot_rest_init();
}

void boot_rest_init(void)
{
	system_state = SYSTEM_THREADS;
	// Must come before the init thread exists, since that thread waits on it first.
	init_completion(&kthreadd_ready);
	rcu_mark_scheduler_running();
	int pid = kernel_thread(init_thread_main, nullptr, CLONE_FS | CLONE_SIGHAND);
	if (pid < 0)
		printk(KERN_EMERG "boot: cannot start the init thread (error %d)\n", pid);
	pid = kernel_thread(kthreadd, nullptr, CLONE_FS | CLONE_FILES);
	// A failure is only logged; the completion below is still signalled, so the init thread does
	// not wait forever.
	if (pid < 0)
		printk(KERN_EMERG "boot: cannot start kthreadd (error %d)\n", pid);
	else
		kthreadd_task = find_task_by_vpid(pid);
	complete(&kthreadd_ready);
	// From here the boot task is the idle task of processor 0; schedule() lets the new threads
	// run, and the idle loop never returns.
	idle_task_init(get_current(), 0);
	schedule();
	cpu_idle_loop();
}

// ---- the init thread ----

int init_thread_main(void *)
{
	wait_for_completion(&kthreadd_ready);
	cad_pid = find_get_pid(get_current()->thread_id);

	// The early calls run before the driver model and work queues exist; the remaining range runs
	// after them.
	initcall_run_range(__initcall_start, __early_initcall_end);
	desched_threads_start();
	sched_tunables_publish();
	events_queue_init();
	khelper_queue_init();
	tmpfs_boot_init();
	driver_model_boot_init();
	irq_proc_setup();
	initcall_run_range(__early_initcall_end, __initcall_end);
	// Work queued by the start-up calls finishes before the late test and the program lookup.
	flush_scheduled_work();
	ktest_run_selected(saved_cmdline, 1);

	if (!rdinit_command)
		rdinit_command = "/init";
	struct path rdinit;
	// Only an existence check: the reference is dropped at once and the path is looked up again at
	// exec time. If it is missing, clearing rdinit_command makes init_thread_finish skip it, and
	// the real root is prepared instead.
	if (kern_path(rdinit_command, WALK_FOLLOW, &rdinit) == 0) {
		path_put(&rdinit);
	} else {
		rdinit_command = nullptr;
		root_prepare();
	}
	init_thread_finish();
	return 0;
}

// Callers take any return as failure, whatever the value, and move on to the next candidate. Only
// argv[0] changes between attempts; the other arguments and the environment are kept.
int init_exec_try(const char *path)
{
	init_argv[0] = path;
	return kernel_exec_program(path, init_argv, init_envp);
}

// Descriptors 0, 1 and 2 of the init program: one open of the console.
static void console_open_initial(void)
{
	struct file *f = filp_open("/dev/console", O_RDWR, 0);
	if (IS_ERR(f)) {
		printk(KERN_WARNING "Warning: unable to open an initial console.\n");
		return;
	}
	file_event_notify(f->f_path.dentry, FSN_OPEN, f);
	// Each descriptor holds its own reference, and the final fput drops the opener's. If no
	// descriptor is free, those already installed stay.
	for (int i = 0; i < 3; i++) {
		int fd = get_unused_fd();
		if (fd < 0) {
			fput(f);
			return;
		}
		fd_install((u32)fd, get_file(f));
	}
	fput(f);
}

void init_thread_finish(void)
{
	// Order matters: asynchronous start-up work may still use init memory, and immediate-value
	// references into init text must go before that memory is freed.
	async_synchronize_full();
	imv_drop_init_text_refs(__init_begin, _sdata);
	boot_memory_release();
	system_state = SYSTEM_RUNNING;

	console_open_initial();
	current_signal_unkillable_set();

	// Non-null only when init_thread_main found the file.
	if (rdinit_command) {
		init_exec_try(rdinit_command);
		printk(KERN_WARNING "Failed to execute %pE\n", rdinit_command);
	}
	if (init_command) {
		init_exec_try(init_command);
		printk(KERN_WARNING "Failed to execute %pE.  Attempting defaults...\n", init_command);
	}
	// Fixed fallbacks in order of preference, ending with a plain shell; the panic is reached only
	// if all of them fail.
	init_exec_try("/sbin/init");
	init_exec_try("/etc/init");
	init_exec_try("/bin/init");
	init_exec_try("/bin/sh");
	panic("No init found.  Try passing init= option to kernel.");
}

// ---- releasing boot memory ----

static unsigned long release_pages(unsigned long start, unsigned long end)
{
	// start must be page aligned. A partial last page is kept: with 4 KiB pages, 0x1000 to 0x3800
	// frees the pages at 0x1000 and 0x2000 only.
	unsigned long freed = 0;
	for (unsigned long addr = start; addr + PAGE_SIZE <= end; addr += PAGE_SIZE) {
		struct page *page = virt_to_page((void *)addr);
		// A reserved page cannot go to the allocator, and free_page expects a page with one
		// reference to drop.
		ClearPageReserved(page);
		init_page_count(page);
		free_page(addr);
		freed++;
	}
	totalram_pages += freed;
	return freed;
}

void boot_memory_release(void)
{
	printk(KERN_INFO "Freeing unused kernel memory:");
	// Whole pages only: the first data page stays.
	unsigned long start = ALIGN((unsigned long)__init_begin, PAGE_SIZE);
	unsigned long end = (unsigned long)_sdata & ~(PAGE_SIZE - 1);
	unsigned long freed = release_pages(start, end);
	// The shift turns pages into KiB: 25 pages of 4 KiB give 25 << 2 = 100.
	if (freed)
		printk(KERN_CONT " %ldk %s", (long)(freed << (PAGE_SHIFT - 10)), "init");
	printk(KERN_CONT "\n");
	// Init text is gone now, so no progress hook may be called from here on.
	ppc_md.progress = nullptr;
}

void free_initrd_mem(unsigned long start, unsigned long end)
{
	// An empty or reversed range ends here. Rounding start up may still pass end, in which case
	// release_pages frees nothing.
	if (start >= end)
		return;
	start = ALIGN(start, PAGE_SIZE);
	unsigned long freed = release_pages(start, end);
	printk(KERN_INFO "Freeing initrd memory: %ldk freed\n", (long)(freed << (PAGE_SHIFT - 10)));
}
EXPORT_SYMBOL(free_initrd_mem);

}
