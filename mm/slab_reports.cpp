// /proc/slabinfo: one line per cache, newest first, under the cache list's
// lock; the objects in use count the free ones of the partial slabs under
// the cache's list lock.
#include <orvane/slab.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/mm_types.h>
#include <orvane/mutex.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include "slab_internal.h"

// Feeds the cache table through seq_file: start takes the mutex and finds the cache at the read
// position, show prints it, next steps on, and stop drops the mutex. Objects in use are not stored
// but derived, as the total less the free slots summed over the partial slabs.
unsigned long slab_partial_free(struct kmem_cache *s)
{
	unsigned long n = 0, flags;
	struct page *page;
	spin_lock_irqsave(&s->lists.list_lock, flags);
	list_for_each_entry(page, &s->lists.partial, lru)
		n += (unsigned long)(page->objects - page->inuse);
	spin_unlock_irqrestore(&s->lists.list_lock, flags);
	return n;
}

static void *slabinfo_start(struct seq_file *m, loff_t *pos) ACQUIRE(cache_list_sem)
{
	mutex_lock(&cache_list_sem);
	// Only a read from position 0 gets the header; one that resumes further on must not repeat it.
	if (!*pos) {
		seq_puts(m, "slabinfo - version: 2.1\n");
		seq_puts(m, "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>");
		seq_puts(m, " : tunables <limit> <batchcount> <sharedfactor>");
		seq_puts(m, " : slabdata <active_slabs> <num_slabs> <sharedavail>");
		seq_putc(m, '\n');
	}
	loff_t n = *pos;
	struct list_head *e;
	list_for_each(e, &cache_list) {
		// Position 2 passes two caches and returns the third; a position past the last yields
		// null, which ends the walk.
		if (!n--)
			return e;
	}
	return nullptr;
}

static void *slabinfo_next(struct seq_file *, void *p, loff_t *pos)
{
	// The position moves even past the last cache, so a later start there finds nothing.
	++*pos;
	struct list_head *e = ((struct list_head *)p)->next;
	return e == &cache_list ? nullptr : e;
}

static void slabinfo_stop(struct seq_file *, void *) RELEASE(cache_list_sem) { mutex_unlock(&cache_list_sem); }

static int slabinfo_show(struct seq_file *m, void *p)
{
	struct kmem_cache *s = list_entry((struct list_head *)p, struct kmem_cache, cache_link);
	unsigned long total = (unsigned long)atomic_read(&s->lists.total_objects);
	unsigned long slabs = (unsigned long)atomic_read(&s->lists.slab_count);
	// Free objects of the processor's own slab are not on the partial list, so they count as in
	// use.
	unsigned long free = slab_partial_free(s);
	// A shape of 0x10020 is order 1 with 32 objects, shown as 32 and 2 pages.
	seq_printf(m, "%-17s %6lu %6lu %6u %4u %4d", s->name, total - free, total, (unsigned)s->size,
		   slab_shape_objects(s->shape), 1 << slab_shape_order(s->shape));
	seq_printf(m, " : tunables %4u %4u %4u", 0u, 0u, 0u);
	seq_printf(m, " : slabdata %6lu %6lu %6lu", slabs, slabs, 0ul);
	seq_putc(m, '\n');
	return 0;
}

extern "C" const struct seq_iter_ops slabinfo_seq_ops = {
	.start = slabinfo_start,
	.stop = slabinfo_stop,
	.next = slabinfo_next,
	.show = slabinfo_show,
};

static int slabinfo_open(struct inode *, struct file *file) { return seq_open(file, &slabinfo_seq_ops); }

static constinit const struct file_operations proc_slabinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = slabinfo_open,
	.release = seq_release,
};

static int slabinfo_proc_init(void)
{
	proc_create("slabinfo", 0444, nullptr, &proc_slabinfo_operations);
	return 0;
}
module_init(slabinfo_proc_init);
