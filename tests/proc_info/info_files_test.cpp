// The text of the fixed system files for known counter values: load
// averages in fixed point, the memory lines and widths, the statistics
// lines, devices, interrupts positions, version, command line, uptime.
#include <gtest/gtest.h>
#include "fake_proc.h"
#include "fake_proc_info_deps.h"
#include "proc_info_boot.h"
#include <orvane/proc_fs.h>
#include <orvane/loadavg.h>
#include <orvane/kernel_stat.h>
#include <orvane/interrupt.h>
#include <orvane/irqdesc.h>
#include <orvane/fork.h>
#include <orvane/pid.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/swap.h>
#include <orvane/cdev.h>
#include <orvane/startup.h>
#include <orvane/utsname.h>
#include <orvane/bootmem.h>
#include <asm/pgtable.h>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Each TEST_F case starts from a fresh proc_info_boot(). There is no TearDown, so a case that
// changes kernel counters must put them back itself, either by hand at its end or through
// MemState.
struct InfoFiles : ::testing::Test {
	void SetUp() override { proc_info_boot(); }
};

// The value of a "Name:   N kB" line of meminfo.
unsigned long meminfo_value(const std::string &text, const std::string &name)
{
	// The leading newline ties the match to the start of a line; without it "Cached:" would also
	// be found inside "SwapCached:". The first line has no newline before it, so the compare below
	// handles that one. A missing name gives ~0ul, which no expected value equals, and stoul skips
	// the padding and stops at " kB".
	size_t at = text.find("\n" + name + ":");
	if (text.compare(0, name.size() + 1, name + ":") == 0)
		at = 0;
	else if (at == std::string::npos)
		return ~0ul;
	else
		at++;
	return std::stoul(text.substr(at + name.size() + 1));
}

TEST_F(InfoFiles, FilesAreMadeWithTheirModes)
{
	for (const char *name : {"cmdline", "cpuinfo", "devices", "interrupts", "loadavg", "meminfo", "stat", "uptime",
				 "version", "softirqs"}) {
		// The ASSERT ends the test on a missing name before the entry is indexed. The whole mode
		// is compared here, with no mask, so a stray type bit would fail too.
		ASSERT_TRUE(fake_proc_entries.count(name)) << name;
		EXPECT_EQ(fake_proc_entries[name].mode, 0444) << name;
	}
	for (const char *name : {"kmsg", "kpagecount", "kpageflags"}) {
		ASSERT_TRUE(fake_proc_entries.count(name)) << name;
		EXPECT_EQ(fake_proc_entries[name].mode, 0400) << name;
	}
}

TEST_F(InfoFiles, LoadavgFixedPoint)
{
	// Raw averages; 10 is added before the split into whole and hundredths.
	struct {
		// One whole unit is 2048. 2037 + 10 = 2047 stays below it and shows 0.99, while 2038 + 10
		// = 2048 reaches 1.00. For 2048 + 193 the remainder is 203, and 203 * 100 / 2048 truncates
		// to 9, padded to "09".
		u32 raw;
		const char *shown;
	} cases[] = {
		{0, "0.00"},     {2037, "0.99"},  {2038, "1.00"},       {3 * 2048 + 1014, "3.50"},
		{2048 + 193, "1.09"}, {100 * 2048, "100.00"},
	};
	for (auto &c : cases) {
		load_averages[0] = c.raw;
		load_averages[1] = 2048 * 2;
		load_averages[2] = 0;
		int saved_threads = thread_count;
		thread_count = 57;
		init_pid_ns.last_pid = 4321;
		char want[96];
		// The running count is taken live from the same kernel function, since the test does not
		// set it; the thread total and last pid are the values planted above.
		snprintf(want, sizeof(want), "%s 2.00 0.00 %lu/57 4321\n", c.shown, runqueue_nr_running());
		EXPECT_EQ(fake_proc_read("loadavg"), want) << c.raw;
		thread_count = saved_threads;
	}
	load_averages[0] = load_averages[1] = load_averages[2] = 0;
}

// Saves the memory counters when constructed and writes them back when destroyed. Using the
// destructor matters because the ASSERT in the meminfo loop can return early, and the restore must
// still happen.
struct MemState {
	unsigned long total = totalram_pages, high = totalhigh_pages;
	int swap_total = total_swap_pages, swap_free = nr_swap_pages;
	s64 committed = vm_committed_as;
	int ratio = sysctl_overcommit_ratio;
	unsigned long hm = high_memory;
	long stat[NR_VM_ZONE_STAT_ITEMS];
	MemState()
	{
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
			stat[i] = atomic_read(&vm_stat[i]);
	}
	~MemState()
	{
		totalram_pages = total;
		totalhigh_pages = high;
		total_swap_pages = swap_total;
		nr_swap_pages = swap_free;
		vm_committed_as = committed;
		sysctl_overcommit_ratio = ratio;
		high_memory = hm;
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
			atomic_set(&vm_stat[i], (int)stat[i]);
		// The area list is emptied, not restored, so a later test that expects an empty vmalloc
		// range finds one.
		fake_vm_areas.clear();
	}
};

TEST_F(InfoFiles, MeminfoLinesAndValues)
{
	MemState saved;
	totalram_pages = 65536; // 256 MB
	totalhigh_pages = 0;
	total_swap_pages = 1000;
	nr_swap_pages = 600;
	sysctl_overcommit_ratio = 50;
	vm_committed_as = 12345;
	// The counts all differ, so a line that reads the wrong counter shows a wrong value. Some
	// lines are sums: Active is 100 + 300 pages, or 1600 kB, and Slab is 16 + 17 pages, or 132 kB.
	int counts[][2] = {
		{NR_FREE_PAGES, 30000},     {NR_FILE_PAGES, 5000},     {NR_ACTIVE_ANON, 100},   {NR_INACTIVE_ANON, 200},
		{NR_ACTIVE_FILE, 300},      {NR_INACTIVE_FILE, 400},   {NR_UNEVICTABLE, 7},     {NR_MLOCK, 3},
		{NR_FILE_DIRTY, 11},        {NR_WRITEBACK, 12},        {NR_ANON_PAGES, 13},     {NR_FILE_MAPPED, 14},
		{NR_SHMEM, 15},             {NR_SLAB_RECLAIMABLE, 16}, {NR_SLAB_UNRECLAIMABLE, 17}, {NR_KERNEL_STACK, 18},
		{NR_PAGETABLE, 19},         {NR_UNSTABLE_NFS, 20},     {NR_BOUNCE, 21},         {NR_WRITEBACK_TEMP, 22},
	};
	for (auto &c : counts)
		atomic_set(&vm_stat[c[0]], c[1]);
	// Low memory ends at 0xc8000000: the vmalloc range is 0xc9000000 to
	// 0xd0000000, with two areas in it and one on each side.
	high_memory = 0xc8000000ul;
	fake_vmalloc_end = 0xd0000000ul;
	// Only the two middle areas count: 0x2000 + 0x1000 is 12 kB used. The last area starts exactly
	// at the end of the range, which is exclusive. The largest gap runs from the end of the third
	// area, 0xc9401000, to 0xd0000000.
	fake_vm_areas = {{0xc0100000ul, 0x1000}, {0xc9100000ul, 0x2000}, {0xc9400000ul, 0x1000}, {0xd0000000ul, 0x5000}};

	std::string text = fake_proc_read("meminfo");
	// Fixed names, widths and order.
	const char *names[] = {"MemTotal", "MemFree", "Buffers", "Cached", "SwapCached", "Active", "Inactive",
			       "Active(anon)", "Inactive(anon)", "Active(file)", "Inactive(file)", "Unevictable",
			       "Mlocked", "HighTotal", "HighFree", "LowTotal", "LowFree", "SwapTotal", "SwapFree",
			       "Dirty", "Writeback", "AnonPages", "Mapped", "Shmem", "Slab", "SReclaimable",
			       "SUnreclaim", "KernelStack", "PageTables", "NFS_Unstable", "Bounce", "WritebackTmp",
			       "CommitLimit", "Committed_AS", "VmallocTotal", "VmallocUsed", "VmallocChunk"};
	std::istringstream lines(text);
	std::string line;
	size_t n = 0;
	while (std::getline(lines, line)) {
		// Stops before an extra line could index past the names; the count after the loop catches
		// missing lines.
		ASSERT_LT(n, std::size(names));
		std::string label = std::string(names[n]) + ":";
		EXPECT_EQ(line.substr(0, 16), label + std::string(16 - label.size(), ' ')) << line;
		// 16 columns of label, 8 of right-aligned number and 3 for " kB" make 27, or 28 with the
		// newline.
		EXPECT_EQ(line.size(), 16u + 8 + 3) << line;
		EXPECT_EQ(line.substr(24), " kB") << line;
		n++;
	}
	EXPECT_EQ(n, std::size(names));
	EXPECT_EQ(text.substr(0, 28), "MemTotal:         262144 kB\n");

	// Values are in kB with 4 kB pages. KernelStack is the exception: its counter of 18 shows as
	// 144, so one unit is 8 kB. CommitLimit is all of swap plus the 50 percent of RAM set above.
	struct {
		const char *name;
		unsigned long kb;
	} want[] = {
		{"MemFree", nr_free_pages() * 4},
		{"Cached", 20000},
		{"Active", 1600},
		{"Inactive", 2400},
		{"Active(anon)", 400},
		{"Inactive(file)", 1600},
		{"Unevictable", 28},
		{"Mlocked", 12},
		{"LowTotal", 262144},
		{"LowFree", nr_free_pages() * 4},
		{"SwapTotal", 4000},
		{"SwapFree", 2400},
		{"Dirty", 44},
		{"Shmem", 60},
		{"Slab", 132},
		{"SReclaimable", 64},
		{"SUnreclaim", 68},
		{"KernelStack", 144},
		{"WritebackTmp", 88},
		{"CommitLimit", (1000 + 65536 / 2) * 4},
		{"Committed_AS", 12345 * 4},
		{"VmallocTotal", 0x7000000 / 1024},
		{"VmallocUsed", 12},
		{"VmallocChunk", (0xd0000000 - 0xc9401000) / 1024},
	};
	for (auto &w : want)
		EXPECT_EQ(meminfo_value(text, w.name), w.kb) << w.name;
}

TEST(VmallocInfo, EmptyRangeIsOneChunk)
{
	MemState saved;
	high_memory = 0xc8800000ul; // rounded up past the 16 MB gap: 0xc9000000
	fake_vmalloc_end = 0xd0000000ul;
	// Starts with nonzero fields so that the zero in used has to come from the call.
	struct vmalloc_info vmi = {1, 1};
	vmalloc_info_get(&vmi);
	EXPECT_EQ(vmi.used, 0u);
	EXPECT_EQ(vmi.largest_chunk, 0x7000000u);
	// The first gap is the largest.
	fake_vm_areas = {{0xcf000000ul, 0x100000}};
	vmalloc_info_get(&vmi);
	// The gap before the area is 0x6000000 and the one after it only 0xf00000. The chunk must also
	// shrink from the previous result, so an old maximum may not be carried over.
	EXPECT_EQ(vmi.used, 0x100000u);
	EXPECT_EQ(vmi.largest_chunk, 0x6000000u);
}

TEST_F(InfoFiles, StatLines)
{
	struct cpu_times saved_times = cpustat;
	int saved_irqs = nr_irqs;
	unsigned long saved_forks = fork_count;
	struct kernel_stat saved_kstat = per_cpu__kstat;
	// Ticks of 1 ms are shown in hundredths of a second, cut off: 12345 becomes 1234. The file's
	// order differs from this initializer's: idle and iowait come before irq and softirq.
	cpustat = {.user = 12345, .nice = 10, .system = 2000, .softirq = 70, .irq = 60, .idle = 99999, .iowait = 50,
		   .steal = 80, .guest = 90};
	nr_irqs = 3;
	fork_count = 77;
	for (int i = 0; i < NR_SOFTIRQS; i++)
		per_cpu__kstat.softirqs[i] = i * 2;

	std::string text = fake_proc_read("stat");
	std::string times = "1234 1 200 9999 5 6 7 8 9\n";
	EXPECT_EQ(text.substr(0, 5 + times.size()), "cpu  " + times);
	EXPECT_NE(text.find("\ncpu0 " + times), std::string::npos);
	// The total comes first, then one count for each of the three interrupts.
	EXPECT_NE(text.find("\nintr 0 0 0 0\nctxt "), std::string::npos) << text;
	EXPECT_NE(text.find("\nprocesses 77\n"), std::string::npos);
	EXPECT_NE(text.find("\nprocs_running "), std::string::npos);
	EXPECT_NE(text.find("\nbtime "), std::string::npos);
	// Again the total leads: 0 + 2 + ... + 18 = 90.
	EXPECT_TRUE(text.ends_with("\nsoftirq 90 0 2 4 6 8 10 12 14 16 18\n")) << text;

	cpustat = saved_times;
	nr_irqs = saved_irqs;
	fork_count = saved_forks;
	per_cpu__kstat = saved_kstat;
}

TEST_F(InfoFiles, SoftirqsTable)
{
	struct kernel_stat saved_kstat = per_cpu__kstat;
	for (int i = 0; i < NR_SOFTIRQS; i++)
		per_cpu__kstat.softirqs[i] = 1000 + i;
	std::string text = fake_proc_read("softirqs");
	std::string want = "                CPU0       \n";
	for (int i = 0; i < NR_SOFTIRQS; i++) {
		char line[64];
		snprintf(line, sizeof(line), "%8s: %10u\n", softirq_to_name[i], 1000 + i);
		want += line;
	}
	EXPECT_EQ(text, want);
	per_cpu__kstat = saved_kstat;
}

TEST_F(InfoFiles, InterruptsShowsOnePastTheLast)
{
	int saved = nr_irqs;
	// Positions 0 and 1 are below nr_irqs; position 2, equal to it, must be shown as well.
	nr_irqs = 2;
	EXPECT_EQ(fake_proc_read("interrupts"), "irq position 0\nirq position 1\nirq position 2\n");
	nr_irqs = saved;
}

TEST_F(InfoFiles, DevicesListsBothKinds)
{
	// Registered with the higher major first, yet the listing must show 5 before 240. The region
	// of two minors still gives a single line.
	ASSERT_EQ(register_chrdev_region(MKDEV(240, 0), 2, "testchar"), 0);
	ASSERT_EQ(register_chrdev_region(MKDEV(5, 0), 1, "tty"), 0);
	// Read in small pieces so the hash-slot positions are replayed.
	EXPECT_EQ(fake_proc_read("devices", 7), "Character devices:\n  5 tty\n240 testchar\n\nBlock devices:\n");
	unregister_chrdev_region(MKDEV(240, 0), 2);
	unregister_chrdev_region(MKDEV(5, 0), 1);
	EXPECT_EQ(fake_proc_read("devices"), "Character devices:\n\nBlock devices:\n");
}

TEST_F(InfoFiles, VersionCmdlineCpuinfo)
{
	// The expected text is built from the live name record, so the test holds for any release
	// string.
	const struct new_utsname *u = &init_uts_ns.name;
	EXPECT_EQ(fake_proc_read("version"), std::string(u->sysname) + " version " + u->release + " (" +
						     orvane_build_identity + ") (" + orvane_compiler_identity + ") " +
						     u->version + "\n");
	EXPECT_TRUE(std::string(orvane_build_identity).find('@') != std::string::npos);

	char *saved = saved_cmdline;
	char line[] = "console=ttyS0,115200 root=/dev/ram rdinit=/init";
	saved_cmdline = line;
	EXPECT_EQ(fake_proc_read("cmdline"), std::string(line) + "\n");
	// saved_cmdline points into a local array until here and must be put back before the function
	// returns.
	saved_cmdline = saved;

	EXPECT_EQ(fake_proc_read("cpuinfo"), "processor\t: 0\n");
}

TEST_F(InfoFiles, UptimeIdleHundredths)
{
	struct cpu_times saved_times = cpustat;
	// 123456 ms is 123.456 s, which is cut to 123.45, not rounded up. The uptime itself keeps
	// running, so only its form is checked.
	cpustat.idle = 123456; // ticks of 1 ms
	std::string text = fake_proc_read("uptime");
	unsigned long s, cs, is, ics;
	ASSERT_EQ(sscanf(text.c_str(), "%lu.%2lu %lu.%2lu", &s, &cs, &is, &ics), 4) << text;
	EXPECT_TRUE(text.ends_with(" 123.45\n")) << text;
	EXPECT_LT(cs, 100u);
	cpustat = saved_times;
}

} // namespace
