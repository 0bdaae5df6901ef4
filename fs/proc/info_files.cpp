// The fixed system files of the /proc root: command line, processor,
// devices, interrupts, load, memory, statistics, uptime and version.
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <orvane/cdev.h>
#include <orvane/blkdev.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/swap.h>
#include <orvane/sysinfo.h>
#include <orvane/vmalloc.h>
#include <orvane/loadavg.h>
#include <orvane/kernel_stat.h>
#include <orvane/interrupt.h>
#include <orvane/irqdesc.h>
#include <orvane/jiffies.h>
#include <orvane/timekeeping.h>
#include <orvane/time.h>
#include <orvane/fork.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/startup.h>
#include <orvane/utsname.h>
#include <orvane/div64.h>
#include <asm/current.h>
#include <asm/irq.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <orvane/init.h>
#include "info_private.h"

// Pages to kB.
static inline unsigned long K(unsigned long pages) { return pages << (PAGE_SHIFT - 10); }

// Ticks to clock ticks of USER_HZ, for 64-bit counters.
static u64 ticks_to_clock_t64(u64 t)
{
	// The divisor must be a whole number for the scaling to be exact. With HZ 1000 and USER_HZ 100
	// it is 10, so 12345 ticks become 1234. do_div stores the quotient in t itself, which is why t
	// is returned.
	static_assert(HZ % USER_HZ == 0);
	do_div(t, HZ / USER_HZ);
	return t;
}

static int single_file_open(struct file *file, int (*show)(struct seq_file *, void *))
{
	return single_open(file, show, nullptr);
}

// Builds the open function and the operations table for a file whose whole text comes from one
// show call. The matching show function must be defined first: SINGLE_FOPS(uptime) expects
// uptime_proc_show and yields uptime_proc_fops, the name that proc_info_files_init registers.
// single_release has to stay paired with single_open.
#define SINGLE_FOPS(name)                                                                      \
	static int name##_proc_open(struct inode *, struct file *file)                          \
	{                                                                                       \
		return single_file_open(file, name##_proc_show);                                \
	}                                                                                       \
	static constinit const struct file_operations name##_proc_fops = {                      \
		.llseek = seq_lseek,                                                            \
		.read = seq_read,                                                               \
		.open = name##_proc_open,                                                       \
		.release = single_release,                                                      \
	}

// ---- cmdline ----

static int cmdline_proc_show(struct seq_file *m, void *)
{
	// Without a saved command line the file holds just a newline.
	seq_printf(m, "%s\n", saved_cmdline ? saved_cmdline : "");
	return 0;
}
SINGLE_FOPS(cmdline);

// ---- cpuinfo ----

static int cpuinfo_open(struct inode *, struct file *file) { return seq_open(file, &cpuinfo_seq_ops); }

// Opened with seq_open, so it is closed with seq_release and not with single_release as in the
// SINGLE_FOPS tables.
static constinit const struct file_operations proc_cpuinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cpuinfo_open,
	.release = seq_release,
};

// ---- devices ----

// Positions 0-254 are the character-device hash slots, 255-509 the block ones.
constexpr loff_t DEVICES_POSITIONS = CHRDEV_MAJOR_HASH_SIZE + BLKDEV_MAJOR_HASH_SIZE;

// The iterator is the position pointer itself, which devinfo_show reads back as a loff_t. The
// range is checked here as well as in devinfo_next, since a read may start at any offset and not
// just at 0.
static void *devinfo_start(struct seq_file *, loff_t *pos) { return *pos < DEVICES_POSITIONS ? pos : nullptr; }
static void *devinfo_next(struct seq_file *, void *, loff_t *pos)
{
	// The position advances even when the walk ends, so that a later start at the stored value
	// returns null instead of showing the last slot again.
	++*pos;
	return *pos < DEVICES_POSITIONS ? pos : nullptr;
}
// Nothing to undo, because start takes no lock and allocates nothing.
static void devinfo_stop(struct seq_file *, void *) {}

static int devinfo_show(struct seq_file *f, void *v)
{
	loff_t i = *(loff_t *)v;
	if (i < CHRDEV_MAJOR_HASH_SIZE) {
		// The heading belongs to the position, not to a device, so it is printed even if slot 0 is
		// empty.
		if (i == 0)
			seq_puts(f, "Character devices:\n");
		chrdev_show_major(f, (u32)i);
	} else {
		// Rebases the position to a block slot. With 255 character slots, position 255 becomes 0
		// and prints the block heading, and position 509 becomes 254, the last slot.
		i -= CHRDEV_MAJOR_HASH_SIZE;
		if (i == 0)
			seq_puts(f, "\nBlock devices:\n");
		blkdev_show_major(f, (u32)i);
	}
	return 0;
}

static constinit const struct seq_iter_ops devinfo_ops = {
	.start = devinfo_start,
	.stop = devinfo_stop,
	.next = devinfo_next,
	.show = devinfo_show,
};

static int devinfo_open(struct inode *, struct file *filp) { return seq_open(filp, &devinfo_ops); }

static constinit const struct file_operations proc_devinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = devinfo_open,
	.release = seq_release,
};

// ---- interrupts ----

// One position past the last interrupt for the summary lines.
static void *int_seq_start(struct seq_file *, loff_t *pos) { return *pos <= nr_irqs ? pos : nullptr; }
static void *int_seq_next(struct seq_file *, void *, loff_t *pos)
{
	// With nr_irqs at 16, the step from 15 to 16 still returns a position, the one for the summary
	// lines, and the step to 17 ends the walk.
	++*pos;
	return *pos <= nr_irqs ? pos : nullptr;
}
static void int_seq_stop(struct seq_file *, void *) {}

static constinit const struct seq_iter_ops int_seq_ops = {
	.start = int_seq_start,
	.stop = int_seq_stop,
	.next = int_seq_next,
	.show = interrupts_show,
};

static int interrupts_open(struct inode *, struct file *filp) { return seq_open(filp, &int_seq_ops); }

static constinit const struct file_operations proc_interrupts_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = interrupts_open,
	.release = seq_release,
};

// ---- loadavg ----

#define LOAD_INT(x) ((x) >> LOAD_FSHIFT)
// Yields two decimals from the fixed-point fraction by scaling it by 100 before the shift;
// shifting first would always leave 0. With a shift of 11 and LOAD_FIXED_1 at 2048, the value 3072
// has whole part 1 and fraction 1024 * 100 >> 11 = 50, printed as 1.50.
#define LOAD_FRAC(x) LOAD_INT(((x) & (LOAD_FIXED_1 - 1)) * 100)

static int loadavg_proc_show(struct seq_file *m, void *)
{
	unsigned long avnrun[3];
	loadavg_get(avnrun, 10, 0);
	// The last pid shown is that of the reading task's own pid namespace, with the initial
	// namespace as the fallback when the task has none.
	struct pid_ns_record *ns = task_active_pid_ns(current);
	if (!ns)
		ns = &init_pid_ns;
	seq_printf(m, "%lu.%02lu %lu.%02lu %lu.%02lu %ld/%d %d\n", LOAD_INT(avnrun[0]), LOAD_FRAC(avnrun[0]),
		   LOAD_INT(avnrun[1]), LOAD_FRAC(avnrun[1]), LOAD_INT(avnrun[2]), LOAD_FRAC(avnrun[2]),
		   (long)runqueue_nr_running(), thread_count, ns->last_pid);
	return 0;
}
SINGLE_FOPS(loadavg);

// ---- meminfo ----

namespace {
// State carried from one area to the next, as the callback sees a single area per call. prev_end
// is the end of the last counted area, from which the next gap is measured; this works only if the
// areas arrive in ascending address order.
struct vmalloc_walk {
	unsigned long start, end, prev_end;
	bool done;
	struct vmalloc_info *vmi;
};
}

static void vmalloc_info_area(unsigned long addr, unsigned long size, void *arg)
{
	auto *w = (struct vmalloc_walk *)arg;
	if (w->done || addr < w->start)
		return;
	// The callback returns nothing and so cannot stop the walk. The flag makes the remaining calls
	// return at once.
	if (addr >= w->end) {
		w->done = true;
		return;
	}
	w->vmi->used += size;
	// The first comparison keeps the unsigned subtraction from wrapping when an area starts at or
	// before prev_end.
	if (addr > w->prev_end && addr - w->prev_end > w->vmi->largest_chunk)
		w->vmi->largest_chunk = addr - w->prev_end;
	w->prev_end = addr + size;
}

extern "C" void vmalloc_info_get(struct vmalloc_info *vmi)
{
	struct vmalloc_walk w = {vmalloc_range_start(), vmalloc_range_end(), 0, false, vmi};
	// Starting at the bottom of the range makes the space below the first area count as a gap. For
	// a range of 0 to 100 with areas 10-20 and 50-60, the gaps are 10 and 30, the tail is 40, and
	// the result is used 20, largest_chunk 40.
	w.prev_end = w.start;
	vmi->used = 0;
	vmi->largest_chunk = 0;
	// An empty or inverted range reports zero for both figures, which are already set at this
	// point.
	if (w.end <= w.start)
		return;
	vm_area_list_walk(vmalloc_info_area, &w);
	// The space after the last area has no following area to measure it, so it is handled once the
	// walk is over. With no areas at all, this makes the whole range the largest chunk.
	if (w.end > w.prev_end && w.end - w.prev_end > vmi->largest_chunk)
		vmi->largest_chunk = w.end - w.prev_end;
}

// Sums the free pages of the highmem zones alone and gives 0 if there are none. meminfo subtracts
// the result from all free pages to get LowFree.
static unsigned long highmem_free_pages(void)
{
	unsigned long pages = 0;
	for_each_zone(zone)
		if (is_highmem(zone))
			pages += zone_page_state(zone, NR_FREE_PAGES);
	return pages;
}

static int meminfo_proc_show(struct seq_file *m, void *)
{
	unsigned long total = totalram_pages, freeram = nr_free_pages(), bufferram = bdev_cached_pages_total();
	unsigned long hightotal = totalhigh_pages, highfree = highmem_free_pages();
	struct sysinfo swap;
	swap_space_info(&swap);
	unsigned long swaptotal = swap.totalswap, swapfree = swap.freeswap;
	unsigned long swapcache = total_swapcache_pages();
	// File pages include the swap cache and the block-device buffers, which have lines of their
	// own, so both are taken out. The counters are read one after another and may not agree, so
	// the difference is kept signed and clamped; a negative value cast to unsigned would print as
	// a huge number.
	long cached = global_page_state(NR_FILE_PAGES) - (long)swapcache - (long)bufferram;
	if (cached < 0)
		cached = 0;
	unsigned long active_anon = global_page_state(NR_ACTIVE_ANON);
	unsigned long inactive_anon = global_page_state(NR_INACTIVE_ANON);
	unsigned long active_file = global_page_state(NR_ACTIVE_FILE);
	unsigned long inactive_file = global_page_state(NR_INACTIVE_FILE);
	// The product is formed in 64 bits because pages times percent can overflow a 32-bit unsigned
	// long. With 1000000 pages, a ratio of 50 and 200000 swap pages, the limit is 500000 + 200000
	// = 700000 pages.
	unsigned long allowed = (unsigned long)((u64)total * (u64)sysctl_overcommit_ratio / 100) + swaptotal;
	unsigned long slab_r = global_page_state(NR_SLAB_RECLAIMABLE), slab_u = global_page_state(NR_SLAB_UNRECLAIMABLE);
	struct vmalloc_info vmi;
	vmalloc_info_get(&vmi);

	// The arguments must stay in the order of the format lines. Page counts go through K, while
	// the vmalloc figures are in bytes and are shifted right by 10 instead. Active and Inactive
	// are the sums of their anon and file parts.
	seq_printf(m,
		   "MemTotal:       %8lu kB\n"
		   "MemFree:        %8lu kB\n"
		   "Buffers:        %8lu kB\n"
		   "Cached:         %8lu kB\n"
		   "SwapCached:     %8lu kB\n"
		   "Active:         %8lu kB\n"
		   "Inactive:       %8lu kB\n"
		   "Active(anon):   %8lu kB\n"
		   "Inactive(anon): %8lu kB\n"
		   "Active(file):   %8lu kB\n"
		   "Inactive(file): %8lu kB\n"
		   "Unevictable:    %8lu kB\n"
		   "Mlocked:        %8lu kB\n"
		   "HighTotal:      %8lu kB\n"
		   "HighFree:       %8lu kB\n"
		   "LowTotal:       %8lu kB\n"
		   "LowFree:        %8lu kB\n"
		   "SwapTotal:      %8lu kB\n"
		   "SwapFree:       %8lu kB\n"
		   "Dirty:          %8lu kB\n"
		   "Writeback:      %8lu kB\n"
		   "AnonPages:      %8lu kB\n"
		   "Mapped:         %8lu kB\n"
		   "Shmem:          %8lu kB\n"
		   "Slab:           %8lu kB\n"
		   "SReclaimable:   %8lu kB\n"
		   "SUnreclaim:     %8lu kB\n"
		   "KernelStack:    %8lu kB\n"
		   "PageTables:     %8lu kB\n"
		   "NFS_Unstable:   %8lu kB\n"
		   "Bounce:         %8lu kB\n"
		   "WritebackTmp:   %8lu kB\n"
		   "CommitLimit:    %8lu kB\n"
		   "Committed_AS:   %8lu kB\n"
		   "VmallocTotal:   %8lu kB\n"
		   "VmallocUsed:    %8lu kB\n"
		   "VmallocChunk:   %8lu kB\n",
		   K(total), K(freeram), K(bufferram), K((unsigned long)cached), K(swapcache),
		   K(active_anon + active_file), K(inactive_anon + inactive_file), K(active_anon), K(inactive_anon),
		   K(active_file), K(inactive_file), K(global_page_state(NR_UNEVICTABLE)),
		   K(global_page_state(NR_MLOCK)), K(hightotal), K(highfree), K(total - hightotal),
		   K(freeram - highfree), K(swaptotal), K(swapfree), K(global_page_state(NR_FILE_DIRTY)),
		   K(global_page_state(NR_WRITEBACK)), K(global_page_state(NR_ANON_PAGES)),
		   K(global_page_state(NR_FILE_MAPPED)), K(global_page_state(NR_SHMEM)), K(slab_r + slab_u), K(slab_r),
		   K(slab_u), (unsigned long)global_page_state(NR_KERNEL_STACK) * 8,
		   K(global_page_state(NR_PAGETABLE)), K(global_page_state(NR_UNSTABLE_NFS)),
		   K(global_page_state(NR_BOUNCE)), K(global_page_state(NR_WRITEBACK_TEMP)), K(allowed),
		   K((unsigned long)vm_committed_as), (vmalloc_range_end() - vmalloc_range_start()) >> 10,
		   vmi.used >> 10, vmi.largest_chunk >> 10);
	return 0;
}
SINGLE_FOPS(meminfo);

// ---- stat ----

static int stat_proc_show(struct seq_file *p, void *)
{
	// The counters are copied into the array before scaling, so the conversion to USER_HZ never
	// touches the live values.
	const struct cpu_times &t = cpustat;
	// unsigned long long, not u64: the formats' %llu on every build.
	unsigned long long times[9] = {t.user, t.nice, t.system, t.idle, t.iowait, t.irq, t.softirq, t.steal, t.guest};
	for (unsigned long long &v : times)
		v = ticks_to_clock_t64(v);
	unsigned long long sum = 0;
	for (int i = 0; i < nr_irqs; i++)
		sum += kstat_irqs_cpu(i, 0);
	unsigned long long sum_softirq = 0;
	for (int i = 0; i < NR_SOFTIRQS; i++)
		sum_softirq += per_cpu__kstat.softirqs[i];
	struct timespec boottime;
	getboottime(&boottime);

	seq_printf(p, "cpu  %llu %llu %llu %llu %llu %llu %llu %llu %llu\n", times[0], times[1], times[2], times[3],
		   times[4], times[5], times[6], times[7], times[8]);
	// The total line and the cpu0 line carry the same numbers, since both are printed from the one
	// set of counters.
	seq_printf(p, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu %llu\n", 0, times[0], times[1], times[2],
		   times[3], times[4], times[5], times[6], times[7], times[8]);
	seq_printf(p, "intr %llu", sum);
	// The counts are read again here, after the sum was taken, so an interrupt arriving in between
	// can make the list add up to more than the printed total.
	for (int i = 0; i < nr_irqs; i++)
		seq_printf(p, " %u", kstat_irqs_cpu(i, 0));
	seq_printf(p, "\nctxt %llu\nbtime %lu\nprocesses %lu\nprocs_running %lu\nprocs_blocked %lu\n",
		   (unsigned long long)runqueue_nr_switches(), (unsigned long)boottime.tv_sec, fork_count,
		   runqueue_nr_running(), runqueue_nr_iowait_clamped());
	seq_printf(p, "softirq %llu", sum_softirq);
	for (int i = 0; i < NR_SOFTIRQS; i++)
		seq_printf(p, " %u", per_cpu__kstat.softirqs[i]);
	seq_putc(p, '\n');
	return 0;
}

constexpr u32 STAT_BUFFER_SIZE = 4096;

static int stat_open(struct inode *, struct file *file)
{
	// The buffer is allocated before single_open so that either failure is simple to undo: nothing
	// is open yet if this fails, and only the buffer has to be freed if single_open does.
	char *buf = (char *)kmalloc(STAT_BUFFER_SIZE, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	int res = single_open(file, stat_proc_show, nullptr);
	if (res) {
		kfree(buf);
		return res;
	}
	// single_open has left its seq_file in private_data. The buffer is handed over to it here,
	// with its size, before open returns and any read can begin, so this function must not free it
	// afterwards.
	struct seq_file *m = (struct seq_file *)file->private_data;
	m->buffer = buf;
	m->size = STAT_BUFFER_SIZE;
	return 0;
}

static constinit const struct file_operations proc_stat_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = stat_open,
	.release = single_release,
};

// ---- uptime ----

static int uptime_proc_show(struct seq_file *m, void *)
{
	struct timespec uptime;
	ktime_get_ts(&uptime);
	// Converts the monotonic time in place to time since boot, which also includes time spent
	// suspended. It therefore has to follow ktime_get_ts.
	monotonic_to_bootbased(&uptime);
	u64 idle = cpustat.idle;
	u32 idle_ms;
	// Despite its name, idle_ms receives the remainder in ticks. Dividing it by HZ / 100 gives
	// hundredths of a second: at HZ 1000, 12345 idle ticks split into 12 and 345, printed as
	// 12.34.
	u64 idle_sec = div_u64_rem(idle, HZ, &idle_ms);
	seq_printf(m, "%lu.%02lu %lu.%02lu\n", (unsigned long)uptime.tv_sec,
		   (unsigned long)(uptime.tv_nsec / (NSEC_PER_SEC / 100)), (unsigned long)idle_sec,
		   (unsigned long)(idle_ms / (HZ / 100)));
	return 0;
}
SINGLE_FOPS(uptime);

// ---- version ----

static int version_proc_show(struct seq_file *m, void *)
{
	// Reads the initial namespace rather than the reader's, so the text does not depend on which
	// namespace the reading task is in.
	const struct new_utsname *u = &init_uts_ns.name;
	seq_printf(m, "%s version %s (%s) (%s) %s\n", u->sysname, u->release, orvane_build_identity,
		   orvane_compiler_identity, u->version);
	return 0;
}
SINGLE_FOPS(version);

// ---- softirqs ----

static int softirqs_proc_show(struct seq_file *p, void *)
{
	// The widths line up with the rows below. Sixteen blanks plus "CPU0" end at column 20, and so
	// does a row with its 8-character name, colon, space and 10-digit count.
	seq_printf(p, "                ");
	seq_printf(p, "CPU%-8d", 0);
	seq_putc(p, '\n');
	for (int i = 0; i < NR_SOFTIRQS; i++) {
		seq_printf(p, "%8s:", softirq_to_name[i]);
		seq_printf(p, " %10u", per_cpu__kstat.softirqs[i]);
		seq_putc(p, '\n');
	}
	return 0;
}
SINGLE_FOPS(softirqs);


// Runs at boot through device_initcall. A null parent places the entries in the /proc root, and
// the tables passed in have static storage, so they outlive this function.
extern "C" int proc_info_files_init(void)
{
	proc_create("cmdline", 0, nullptr, &cmdline_proc_fops);
	proc_create("cpuinfo", 0, nullptr, &proc_cpuinfo_operations);
	proc_create("devices", 0, nullptr, &proc_devinfo_operations);
	proc_create("interrupts", 0, nullptr, &proc_interrupts_operations);
	proc_create("loadavg", 0, nullptr, &loadavg_proc_fops);
	proc_create("meminfo", 0, nullptr, &meminfo_proc_fops);
	proc_create("stat", 0, nullptr, &proc_stat_operations);
	proc_create("uptime", 0, nullptr, &uptime_proc_fops);
	proc_create("version", 0, nullptr, &version_proc_fops);
	proc_create("softirqs", 0, nullptr, &softirqs_proc_fops);
	proc_kcore_boot_init();
	// S_IRUSR limits this file and the two page files below to reading by their owner.
	proc_create("kmsg", S_IRUSR, nullptr, &proc_kmsg_operations);
	proc_create("kpagecount", S_IRUSR, nullptr, &proc_kpagecount_operations);
	proc_create("kpageflags", S_IRUSR, nullptr, &proc_kpageflags_operations);
	return 0;
}
device_initcall(proc_info_files_init);
