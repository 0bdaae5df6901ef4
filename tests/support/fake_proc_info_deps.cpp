/*
 * Answers the memory-range and area queries from variables the test sets, and supplies fixed text
 * for the interrupt and processor listings. The area walk passes the test's pairs to the callback
 * in their stored order.
 */
#include "fake_proc_info_deps.h"
#include <orvane/vmalloc.h>
#include <orvane/seq_file.h>
#include <asm/irq.h>
#include <asm/setup.h>
#include <asm/pgtable.h>
#include <orvane/kernel.h>
#include <cstring>

unsigned long fake_vmalloc_end;
std::vector<std::pair<unsigned long, unsigned long>> fake_vm_areas;
unsigned char fake_vmalloc_fill;

extern "C" {
// Rounding down after adding the offset always leaves a gap above high_memory: a whole
// VMALLOC_OFFSET if it is aligned, less otherwise.
unsigned long vmalloc_range_start(void) { return ALIGN_DOWN(high_memory + VMALLOC_OFFSET, VMALLOC_OFFSET); }
unsigned long vmalloc_range_end(void) { return fake_vmalloc_end; }

void vm_area_list_walk(void (*fn)(unsigned long addr, unsigned long size, void *arg), void *arg)
{
	for (auto &a : fake_vm_areas)
		fn(a.first, a.second, arg);
}

long vmalloc_space_read(char *buf, char *, unsigned long count)
{
	// The address is ignored and the full count reported, so a caller never sees a short read.
	memset(buf, fake_vmalloc_fill, count);
	return (long)count;
}

// One line per position, so the position range can be seen.
int interrupts_show(struct seq_file *p, void *v)
{
	seq_printf(p, "irq position %lld\n", (long long)*(loff_t *)v);
	return 0;
}
}

// The 1 is only a non-null token for the single record; one_show never looks at it.
static void *one_start(struct seq_file *, loff_t *pos) { return *pos == 0 ? (void *)1 : nullptr; }
static void *one_next(struct seq_file *, void *, loff_t *pos)
{
	// Moving the position to 1 makes a later start return null, so the record is not shown again.
	++*pos;
	return nullptr;
}
static void one_stop(struct seq_file *, void *) {}
static int one_show(struct seq_file *m, void *)
{
	seq_puts(m, "processor\t: 0\n");
	return 0;
}
extern "C" const struct seq_iter_ops cpuinfo_seq_ops = {one_start, one_stop, one_next, one_show};
