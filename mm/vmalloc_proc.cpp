// /proc/vmallocinfo: one line per listed area, under the list's read lock.
#include <orvane/vmalloc.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/stat.h>
#include "vmalloc_internal.h"

// Lists the vmlist areas as text through the seq_file iterator. A read calls start, then show and
// next in turn, then stop. The read lock taken in start is held across the whole walk, so the area
// pointers passed between the calls stay on the list; stop drops it, even when start returned
// null.
static void *vmalloc_seq_start(struct seq_file *, loff_t *pos) ACQUIRE_SHARED(vmlist_lock)
{
	read_lock(&vmlist_lock);
	struct vm_struct *v = vmlist;
	// The position counts areas from the head: at 2, two areas are passed over and the third is
	// returned. A position past the end gives null, which ends the output.
	for (loff_t n = *pos; v && n > 0; n--)
		v = v->next;
	return v;
}

static void *vmalloc_seq_next(struct seq_file *, void *p, loff_t *pos)
{
	// Advanced at the last area too, so that a later start resumes behind it.
	++*pos;
	return ((struct vm_struct *)p)->next;
}

static void vmalloc_seq_stop(struct seq_file *, void *) RELEASE_SHARED(vmlist_lock) { read_unlock(&vmlist_lock); }

static int vmalloc_seq_show(struct seq_file *m, void *p)
{
	auto *v = (struct vm_struct *)p;
	seq_printf(m, "0x%p-0x%p %7ld", (void *)v->addr, (void *)(v->addr + v->size), (long)v->size);
	if (v->caller)
		seq_printf(m, " %pS", v->caller);
	if (v->npages)
		seq_printf(m, " pages=%d", (int)v->npages);
	if (v->phys)
		seq_printf(m, " phys=%lx", (unsigned long)v->phys);
	static constexpr struct {
		unsigned long flag;
		const char *name;
	} names[] = {{VMF_IOREMAP, " ioremap"}, {VMF_ALLOC, " vmalloc"}, {VMF_MAP, " vmap"},
		     {VMF_USERMAP, " user"},     {VMF_VPAGES, " vpages"}};
	// The flags are tested one by one, so an area can print several names.
	for (const auto &n : names)
		if (v->flags & n.flag)
			seq_puts(m, n.name);
	seq_putc(m, '\n');
	return 0;
}

static constinit const struct seq_iter_ops vmalloc_seq_ops = {
	.start = vmalloc_seq_start,
	.stop = vmalloc_seq_stop,
	.next = vmalloc_seq_next,
	.show = vmalloc_seq_show,
};

static int vmallocinfo_open(struct inode *, struct file *file) { return seq_open(file, &vmalloc_seq_ops); }

static constinit const struct file_operations proc_vmalloc_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vmallocinfo_open,
	.release = seq_release,
};

extern "C" int vmallocinfo_proc_init(void)
{
	proc_create("vmallocinfo", S_IRUSR, nullptr, &proc_vmalloc_operations);
	return 0;
}
module_init(vmallocinfo_proc_init);
