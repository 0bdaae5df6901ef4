// /proc/cpuinfo: two records, processor 0 and the common part (time base,
// platform, model, the board's lines and the memory size).
#include <asm/setup.h>
#include <asm/cputable.h>
#include <asm/machdep.h>
#include <asm/pgtable.h>
#include <asm/time.h>
#include <asm/trap-hw.h>
#include <orvane/of.h>
#include <orvane/seq_file.h>

namespace {

// The revision as the core's family numbers it.
void pvr_revision(u32 pvr, unsigned *major, unsigned *minor)
{
	// The upper half of the PVR is the version and the lower half the revision, and the version
	// decides how the revision splits. For 0x80210022 the version is 0x8021, so the two lowest hex
	// digits give major 2 and minor 2.
	u32 version = pvr >> 16;
	if (pvr & 0x80000000u) {
		// These versions hold the major number one hex digit higher: 0x80040203 gives 2.3, where
		// the other branch would pick up the 0 in between.
		if ((version >= 0x8000 && version <= 0x8004) || version == 0x800c)
			*major = (pvr >> 8) & 0xf;
		else
			*major = (pvr >> 4) & 0xf;
		*minor = pvr & 0xf;
	} else if (version == 0x0020) {
		*major = ((pvr >> 4) & 0xf) + 1;
		*minor = pvr & 0xf;
	} else if (version == 0x1008) {
		*major = ((pvr >> 8) & 0xff) - 1;
		*minor = pvr & 0xff;
	} else {
		*major = (pvr >> 8) & 0xff;
		*minor = pvr & 0xff;
	}
}

void processor_show(struct seq_file *m)
{
	u32 pvr = trap_hw_pvr();
	seq_printf(m, "processor\t: %lu\n", 0ul);
	seq_puts(m, "cpu\t\t: ");
	// The catch-all row of cpu_table has a zero mask, so a core matched only by it is shown as
	// unknown with its raw PVR instead of under that row's name.
	if (cur_cpu_spec && cur_cpu_spec->version_mask)
		seq_puts(m, cur_cpu_spec->core_name);
	else
		seq_printf(m, "unknown (%08x)", pvr);
	seq_putc(m, '\n');
	if (ppc_proc_freq)
		seq_printf(m, "clock\t\t: %lu.%06luMHz\n", ppc_proc_freq / 1000000, ppc_proc_freq % 1000000);
	if (ppc_md.cpuinfo_cpu_show)
		ppc_md.cpuinfo_cpu_show(m);
	unsigned major, minor;
	pvr_revision(pvr, &major, &minor);
	seq_printf(m, "revision\t: %hd.%hd (pvr %04x %04x)\n", (short)major, (short)minor, pvr >> 16, pvr & 0xffff);
	// Fixed-point output without floating point: loops_per_jiffy 123456 gives 123456 / 500 = 246
	// and (123456 / 5) % 100 = 91, printed as 246.91.
	seq_printf(m, "bogomips\t: %lu.%02lu\n", loops_per_jiffy / 500, (loops_per_jiffy / 5) % 100);
	seq_putc(m, '\n');
}

void common_show(struct seq_file *m)
{
	seq_printf(m, "timebase\t: %lu\n", tb_ticks_per_sec);
	if (ppc_md.name)
		seq_printf(m, "platform\t: %s\n", ppc_md.name);
	if (struct of_node *root = of_find_node_by_path("/")) {
		if (const char *model = (const char *)of_get_property(root, "model", nullptr))
			seq_printf(m, "model\t\t: %s\n", model);
		// Drops the reference the path lookup took; the model string belongs to the node, so it is
		// printed before this.
		of_node_put(root);
	}
	if (ppc_md.cpuinfo_board_show)
		ppc_md.cpuinfo_board_show(m);
	seq_printf(m, "Memory\t\t: %d MB\n", (int)(total_memory >> 20));
}

} // namespace

extern "C" {

void *cpuinfo_seq_start(struct seq_file *, loff_t *pos)
{
	// A null cookie ends the sequence, so position 0 travels as 1 and position 1 as 2;
	// cpuinfo_show tells the records apart by that value.
	return *pos < 2 ? (void *)(unsigned long)(*pos + 1) : nullptr;
}

void *cpuinfo_seq_next(struct seq_file *m, void *, loff_t *pos)
{
	++*pos;
	return cpuinfo_seq_start(m, pos);
}

// The start routine takes no lock or reference, so there is nothing to release.
void cpuinfo_seq_stop(struct seq_file *, void *) {}

int cpuinfo_show(struct seq_file *m, void *v)
{
	if ((unsigned long)v == 1)
		processor_show(m);
	else
		common_show(m);
	return 0;
}

constinit const struct seq_iter_ops cpuinfo_seq_ops = {
	.start = cpuinfo_seq_start,
	.stop = cpuinfo_seq_stop,
	.next = cpuinfo_seq_next,
	.show = cpuinfo_show,
};
}
