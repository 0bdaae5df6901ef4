// /proc/cpuinfo until the processor-information records land: the two
// records with the core's name, the time base, the platform and the
// board's own lines.
#include <asm/setup.h>
#include <asm/cputable.h>
#include <asm/machdep.h>
#include <asm/time.h>
#include <orvane/seq_file.h>

static void *cpuinfo_start(struct seq_file *, loff_t *pos) { return *pos < 2 ? (void *)(unsigned long)(*pos + 1) : nullptr; }
static void *cpuinfo_next(struct seq_file *m, void *, loff_t *pos)
{
	++*pos;
	return cpuinfo_start(m, pos);
}
static void cpuinfo_stop(struct seq_file *, void *) {}

static int cpuinfo_show(struct seq_file *m, void *v)
{
	if ((unsigned long)v == 1) {
		seq_printf(m, "processor\t: %lu\n", 0ul);
		seq_printf(m, "cpu\t\t: %s\n", cur_cpu_spec && cur_cpu_spec->core_name ? cur_cpu_spec->core_name : "unknown");
		if (ppc_md.cpuinfo_cpu_show)
			ppc_md.cpuinfo_cpu_show(m);
		seq_putc(m, '\n');
		return 0;
	}
	seq_printf(m, "timebase\t: %lu\n", tb_ticks_per_sec);
	if (ppc_md.name)
		seq_printf(m, "platform\t: %s\n", ppc_md.name);
	if (ppc_md.cpuinfo_board_show)
		ppc_md.cpuinfo_board_show(m);
	return 0;
}

extern "C" constinit const struct seq_iter_ops cpuinfo_seq_ops = {
	.start = cpuinfo_start,
	.stop = cpuinfo_stop,
	.next = cpuinfo_next,
	.show = cpuinfo_show,
};
