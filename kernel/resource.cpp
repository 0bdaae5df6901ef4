// The resource tree: claimed ranges of memory and port space, each
// parent's children sorted by start and never overlapping.
#include <orvane/ioport.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/bug.h>
#include <orvane/string.h>
#include <orvane/kstrtox.h>
#include <orvane/init.h>
#include <orvane/fs.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>

extern "C" {

// Keeps two trees of inclusive address ranges, one for ports and one for memory, in which drivers
// claim space. The requesting, allocating and splitting paths link a range through claim_direct,
// which either links it or names the obstacle; callers then give up, descend into the obstacle,
// swallow it, widen or split around it. Changes to the links happen under the write side of
// resource_tree_lock, and tree walks hold at least the read side. The nodes themselves are linked
// in, not copied, so a claimed resource has to stay alive until it is released. Boot options
// reserve ranges early, and two proc files print the trees.
struct resource ioport_resource = {
	.start = 0, .end = 0xffffffffull, .name = "PCI IO", .flags = IORESOURCE_IO,
	.parent = nullptr, .sibling = nullptr, .child = nullptr,
};
EXPORT_SYMBOL(ioport_resource);

struct resource iomem_resource = {
	.start = 0, .end = ~0ull, .name = "PCI mem", .flags = IORESOURCE_MEM,
	.parent = nullptr, .sibling = nullptr, .child = nullptr,
};
EXPORT_SYMBOL(iomem_resource);

DEFINE_RWLOCK(resource_tree_lock);
// Zero makes iomem_range_exclusive answer 0 without looking at the tree; the iomem= boot option
// sets it.
int iomem_strict_mode;

// Links nw directly below root, or returns what is in the way (root
// itself when nw is empty or sticks out).
static struct resource *claim_direct(struct resource *root, struct resource *nw)
{
	u64 s = nw->start, e = nw->end;
	// Ends are inclusive, so a range of one byte has e == s and only e < s counts as empty.
	if (e < s || s < root->start || e > root->end)
		return root;
	struct resource **p = &root->child;
	for (;;) {
		struct resource *tmp = *p;
		// Everything before p ends below s, so a gap up to tmp is enough. With children 0-9 and
		// 20-29, a claim of 12-15 passes the first and links before the second.
		if (!tmp || tmp->start > e) {
			nw->sibling = tmp;
			*p = nw;
			nw->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < s)
			continue;
		return tmp;
	}
}

static int unlink_resource(struct resource *old)
{
	// A null parent marks a resource that is not in a tree, so releasing it twice gives -EINVAL.
	// Children of old stay attached to it and leave the tree along with it.
	struct resource **p = old->parent ? &old->parent->child : nullptr;
	while (p && *p) {
		if (*p == old) {
			*p = old->sibling;
			old->parent = nullptr;
			return 0;
		}
		p = &(*p)->sibling;
	}
	return -EINVAL;
}

// Returns -EBUSY for an overlap and also for a range that is empty or outside root.
int request_resource(struct resource *root, struct resource *nw)
{
	write_lock(&resource_tree_lock);
	struct resource *conflict = claim_direct(root, nw);
	write_unlock(&resource_tree_lock);
	return conflict ? -EBUSY : 0;
}
EXPORT_SYMBOL(request_resource);

int release_resource(struct resource *old)
{
	write_lock(&resource_tree_lock);
	int ret = unlink_resource(old);
	write_unlock(&resource_tree_lock);
	return ret;
}
EXPORT_SYMBOL(release_resource);

// Walks the gaps between root's children and puts the first fitting range in nw without linking
// it. On failure nw is left holding the last gap tried, trimmed and aligned. The caller holds the
// write lock.
static int find_resource(struct resource *root, struct resource *nw, u64 size, u64 min, u64 max, u64 align,
			 resource_alignf alignf, void *alignf_data)
{
	struct resource *cur = root->child;
	nw->start = root->start;
	// A child at address 0 would make the first gap's end wrap below 0.
	if (cur && cur->start == 0) {
		nw->start = cur->end + 1;
		cur = cur->sibling;
	}
	for (;;) {
		// When two children touch, this end is one below the start, and the test further down
		// rejects the gap.
		nw->end = cur ? cur->start - 1 : root->end;
		if (nw->start < min)
			nw->start = min;
		if (nw->end > max)
			nw->end = max;
		// Rounds up, which works only for powers of two: with align 0x100, 0x1234 becomes 0x1300.
		if (align > 1)
			nw->start = (nw->start + align - 1) & ~(align - 1);
		// The callback adjusts nw in place and its return value is ignored. It runs under the
		// tree's write lock, so it must not sleep or claim resources itself.
		if (alignf)
			alignf(alignf_data, nw, size, align);
		// Clamping or aligning may have pushed start past end; comparing them first keeps the
		// unsigned subtraction from wrapping into a huge size.
		if (nw->start < nw->end && nw->end - nw->start >= size - 1) {
			nw->end = nw->start + size - 1;
			return 0;
		}
		if (!cur)
			return -EBUSY;
		nw->start = cur->end + 1;
		cur = cur->sibling;
	}
}

int allocate_resource(struct resource *root, struct resource *nw, u64 size, u64 min, u64 max, u64 align,
		      resource_alignf alignf, void *alignf_data)
{
	// Search and claim share one lock hold, so nobody can take the gap in between. claim_direct
	// checks the range again, which catches a callback that moved start out of the gap.
	write_lock(&resource_tree_lock);
	int err = find_resource(root, nw, size, min, max, align, alignf, alignf_data);
	if (err == 0 && claim_direct(root, nw))
		err = -EBUSY;
	write_unlock(&resource_tree_lock);
	return err;
}
EXPORT_SYMBOL(allocate_resource);

// Inserts nw and makes the resources it covers its children; returns the
// resource in the way, or null.
static struct resource *insert_core(struct resource *parent, struct resource *nw)
{
	struct resource *first, *next;
	for (;; parent = first) {
		first = claim_direct(parent, nw);
		if (!first)
			return nullptr;
		if (first == parent)
			return first;
		// Descend only into a child strictly larger than nw. On an identical range the loop stops,
		// and nw becomes the parent of the existing resource.
		if (first->start <= nw->start && first->end >= nw->end &&
		    !(first->start == nw->start && first->end == nw->end))
			continue;
		break;
	}
	// Finds the last child that nw covers. Any child that only partly overlaps is returned before
	// a single link has changed.
	for (next = first;; next = next->sibling) {
		if (next->start < nw->start || next->end > nw->end)
			return next;
		if (!next->sibling || next->sibling->start > nw->end)
			break;
	}
	// With children 10-1f, 20-2f and 40-4f and nw 10-2f, first is 10-1f and next is 20-2f: nw
	// takes those two as children and 40-4f as its sibling. The old nw->child is overwritten, so
	// nw must arrive without children.
	nw->parent = parent;
	nw->sibling = next->sibling;
	nw->child = first;
	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = nw;
	struct resource **p = &parent->child;
	while (*p != first)
		p = &(*p)->sibling;
	*p = nw;
	return nullptr;
}

// Takes the tree lock itself despite its name, so the caller must not hold it.
int resource_insert_locked(struct resource *parent, struct resource *nw)
{
	write_lock(&resource_tree_lock);
	struct resource *conflict = insert_core(parent, nw);
	write_unlock(&resource_tree_lock);
	return conflict ? -EBUSY : 0;
}
EXPORT_SYMBOL(resource_insert_locked);

// Widens nw until it can be inserted. Nothing is returned: if nw is empty or reaches outside root
// it stays unlinked, with a null parent, possibly already widened.
void resource_insert_expand(struct resource *root, struct resource *nw)
{
	if (nw->parent)
		return;
	write_lock(&resource_tree_lock);
	for (;;) {
		struct resource *conflict = insert_core(root, nw);
		if (!conflict || conflict == root)
			break;
		// A conflict sticks out of nw on at least one side, so each round grows nw and the loop
		// ends. For nw 1500-2fff against 1000-1fff, nw becomes 1000-2fff and then encloses it.
		if (conflict->start < nw->start)
			nw->start = conflict->start;
		if (conflict->end > nw->end)
			nw->end = conflict->end;
		printk("Expanded resource %s due to conflict with %s\n", nw->name, conflict->name);
	}
	write_unlock(&resource_tree_lock);
}
EXPORT_SYMBOL(resource_insert_expand);

int adjust_resource(struct resource *res, u64 start, u64 size)
{
	struct resource *parent = res->parent;
	u64 end = start + size - 1;
	int result = -EBUSY;

	write_lock(&resource_tree_lock);
	if (!parent || start < parent->start || end > parent->end || end < start)
		goto out;
	// The new range must still hold every child, and must not reach the neighbour on either side;
	// nothing is written until all checks pass.
	for (struct resource *c = res->child; c; c = c->sibling)
		if (c->start < start || c->end > end)
			goto out;
	if (res->sibling && res->sibling->start <= end)
		goto out;
	for (struct resource *prev = parent->child; prev != res; prev = prev->sibling)
		if (prev->sibling == res && prev->end >= start)
			goto out;
	res->start = start;
	res->end = end;
	result = 0;
out:
	write_unlock(&resource_tree_lock);
	return result;
}
EXPORT_SYMBOL(adjust_resource);

// Gives the size or the start as the alignment, depending on the flag: 0xf000-0xffff with the size
// flag gives 0x1000. With neither flag or both, the result is 0.
u64 resource_align_value(const struct resource *res)
{
	switch (res->flags & (IORESOURCE_SIZEALIGN | IORESOURCE_STARTALIGN)) {
	case IORESOURCE_SIZEALIGN:
		return res->end - res->start + 1;
	case IORESOURCE_STARTALIGN:
		return res->start;
	default:
		return 0;
	}
}

struct resource *__request_region(struct resource *parent, u64 start, u64 n, const char *name, u32 flags)
{
	// Allocated before the lock is taken, since GFP_KERNEL may sleep.
	struct resource *res = (struct resource *)kzalloc(sizeof(*res), GFP_KERNEL);
	if (!res)
		return nullptr;
	res->name = name;
	res->start = start;
	res->end = start + n - 1;
	res->flags = IORESOURCE_BUSY | flags;

	write_lock(&resource_tree_lock);
	for (;;) {
		struct resource *conflict = claim_direct(parent, res);
		if (!conflict)
			break;
		// Nest inside containers such as bridge windows.
		if (conflict != parent && !(conflict->flags & IORESOURCE_BUSY)) {
			// If res only partly overlaps this container, the next claim_direct returns the
			// container itself, now equal to parent, and the request fails.
			parent = conflict;
			continue;
		}
		write_unlock(&resource_tree_lock);
		kfree(res);
		return nullptr;
	}
	write_unlock(&resource_tree_lock);
	return res;
}
EXPORT_SYMBOL(__request_region);

// Claims the region and drops it again, so 0 says only that it was free at that moment. A failed
// allocation also reads as -EBUSY.
int __check_region(struct resource *parent, u64 start, u64 n)
{
	struct resource *res = __request_region(parent, start, n, "check-region", 0);
	if (!res)
		return -EBUSY;
	release_resource(res);
	kfree(res);
	return 0;
}
EXPORT_SYMBOL(__check_region);

// Undoes __request_region and frees its record, so the range must match that claim exactly. For a
// claim of 0x3f8-0x3ff, releasing 4 bytes at 0x3f8 gives end 0x3fb, which frees nothing and logs
// the warning.
void __release_region(struct resource *parent, u64 start, u64 n)
{
	u64 end = start + n - 1;
	struct resource *freed = nullptr;

	write_lock(&resource_tree_lock);
	struct resource **p = &parent->child;
	while (*p) {
		struct resource *res = *p;
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & IORESOURCE_BUSY)) {
				p = &res->child;
				continue;
			}
			// Siblings never overlap, so once a busy resource covers the range no other one here
			// can match.
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			res->parent = nullptr;
			freed = res;
			break;
		}
		p = &res->sibling;
	}
	write_unlock(&resource_tree_lock);
	if (freed) {
		kfree(freed);
		return;
	}
	printk(KERN_WARNING "Trying to free nonexistent resource <%016llx-%016llx>\n", (unsigned long long)start,
	       (unsigned long long)end);
}
EXPORT_SYMBOL(__release_region);

// Depth-first pre-order successor within the tree below a root.
static struct resource *next_resource(struct resource *p)
{
	if (p->child)
		return p->child;
	// Climbs until an ancestor has a sibling. The root has neither parent nor sibling, so the walk
	// ends there with null.
	while (!p->sibling && p->parent)
		p = p->parent;
	return p->sibling;
}

int iomem_range_exclusive(u64 addr)
{
	if (!iomem_strict_mode)
		return 0;
	u64 page = addr & ~0xfffull;
	u64 page_end = page + 0x1000;
	int ret = 0;
	read_lock(&resource_tree_lock);
	for (struct resource *p = iomem_resource.child; p; p = next_resource(p)) {
		// Pre-order visits starts in ascending order, as children start no lower than their
		// parent, so nothing later can reach this page.
		if (p->start >= page_end)
			break;
		if (p->end < page)
			continue;
		if ((p->flags & IORESOURCE_BUSY) && (p->flags & IORESOURCE_EXCLUSIVE)) {
			ret = 1;
			break;
		}
	}
	read_unlock(&resource_tree_lock);
	return ret;
}

// Returns -1 if the range overlaps a non-busy resource without lying inside its pages. Whole pages
// are compared: mapping 0x1000-0x1fff over a resource at 0x1000-0x17ff passes, since both lie in
// page 1.
int iomem_mapping_conflict_check(u64 addr, u64 size)
{
	u64 last = addr + size - 1;
	int err = 0;
	read_lock(&resource_tree_lock);
	for (struct resource *p = iomem_resource.child; p; p = next_resource(p)) {
		if (p->start > last || p->end < addr)
			continue;
		// A resource whose pages hold the whole range is its owner.
		if ((p->start >> 12) <= (addr >> 12) && (p->end >> 12) >= (last >> 12))
			continue;
		if (p->flags & IORESOURCE_BUSY)
			continue;
		printk(KERN_WARNING "resource map sanity check conflict: 0x%llx 0x%llx 0x%llx 0x%llx %s\n",
		       (unsigned long long)addr, (unsigned long long)last, (unsigned long long)p->start,
		       (unsigned long long)p->end, p->name);
		err = -1;
		break;
	}
	read_unlock(&resource_tree_lock);
	return err;
}

// Claims the free parts of start..end and leaves existing children alone. Reserving 0x1000-0x4fff
// around 0x2000-0x2fff yields 0x1000-0x1fff and 0x3000-0x4fff. Pieces already claimed stay if a
// later one fails.
void resource_reserve_split(struct resource *root, u64 start, u64 end, const char *name)
{
	struct resource *res = (struct resource *)kzalloc(sizeof(*res), GFP_ATOMIC);
	struct resource *next_res = nullptr;

	write_lock(&resource_tree_lock);
	while (res) {
		res->name = name;
		res->start = start;
		res->end = end;
		res->flags = IORESOURCE_BUSY;
		struct resource *conflict = claim_direct(root, res);
		if (!conflict) {
			if (!next_res)
				break;
			// The loop head rewrites the record from start and end, so both must be loaded from
			// the saved tail first.
			res = next_res;
			start = res->start;
			end = res->end;
			next_res = nullptr;
			continue;
		}
		if (conflict == root) {
			kfree(res);
			break;
		}
		if (conflict->start > start) {
			// claim_direct reports the lowest overlap, so the shortened front piece fits on the
			// next pass, and next_res is used up before another tail can be saved. The old end
			// survives in res->end, which the tail needs.
			end = conflict->start - 1;
			if (conflict->end < res->end) {
				// The write lock is held here, so the allocation must not sleep. If it fails, the
				// front piece is dropped as well.
				next_res = (struct resource *)kzalloc(sizeof(*next_res), GFP_ATOMIC);
				if (!next_res) {
					kfree(res);
					break;
				}
				next_res->start = conflict->end + 1;
				next_res->end = res->end;
			}
		} else if (conflict->end >= end) {
			kfree(res);
			WARN_ON(next_res);
			kfree(next_res);
			break;
		} else {
			start = conflict->end + 1;
		}
	}
	write_unlock(&resource_tree_lock);
}

static int __init iomem_option(char *str)
{
	if (strstr(str, "relaxed"))
		iomem_strict_mode = 0;
	// Tested last, so strict wins when both words are given.
	if (strstr(str, "strict"))
		iomem_strict_mode = 1;
	return 1;
}
__setup("iomem=", iomem_option);

// Static storage, because the tree keeps pointing at these after the option is parsed. The size
// must match the bound in reserve_option.
static struct resource reserve_slots[4];

static int __init reserve_option(char *str)
{
	// Static, so repeated options share the four slots. A refused range does not advance it, and
	// the slot is cleared and used again.
	static int claimed;
	while (claimed < 4) {
		int start, length;
		if (get_option(&str, &start) != 2)
			break;
		if (get_option(&str, &length) == 0)
			break;
		struct resource *res = &reserve_slots[claimed];
		memset(res, 0, sizeof(*res));
		res->name = "reserved";
		// The u32 cast stops sign extension: 0x80000000 read into an int would otherwise become
		// 0xffffffff80000000.
		res->start = (u32)start;
		res->end = (u64)(u32)start + (u32)length - 1;
		res->flags = IORESOURCE_BUSY;
		// The start alone picks the tree: 0x300 with length 0x20 becomes ports 0x300-0x31f, while
		// a start of 0x10000 or more is memory.
		struct resource *root = res->start < 0x10000 ? &ioport_resource : &iomem_resource;
		if (request_resource(root, res) == 0)
			claimed++;
	}
	return 1;
}
__setup("reserve=", reserve_option);

// /proc/iomem and /proc/ioports.
#define RESOURCE_MAX_DEPTH 5

static void *resource_seq_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)m;
	(*pos)++;
	return next_resource((struct resource *)v);
}

static void *resource_seq_start(struct seq_file *m, loff_t *pos) ACQUIRE_SHARED(resource_tree_lock)
{
	struct resource *root = (struct resource *)m->private_data;
	// Held until resource_seq_stop, so the tree cannot change while entries are printed. Between
	// reads it can, and since the position is a plain count, entries may then repeat or be
	// skipped.
	read_lock(&resource_tree_lock);
	struct resource *p = root->child;
	for (loff_t l = 0; p && l < *pos; l++)
		p = next_resource(p);
	return p;
}

static void resource_seq_stop(struct seq_file *, void *) RELEASE_SHARED(resource_tree_lock)
{
	read_unlock(&resource_tree_lock);
}

static int resource_seq_show(struct seq_file *m, void *v)
{
	struct resource *root = (struct resource *)m->private_data;
	struct resource *r = (struct resource *)v;
	// These are minimum widths, so longer addresses still print in full.
	int width = root->end < 0x10000 ? 4 : 8;
	int depth = 0;
	// Direct children of the root get no indent, and the cap limits it to ten spaces.
	for (struct resource *p = r->parent; p && p != root && depth < RESOURCE_MAX_DEPTH; p = p->parent)
		depth++;
	seq_printf(m, "%*s%0*llx-%0*llx : %s\n", depth * 2, "", width, (unsigned long long)r->start, width,
		   (unsigned long long)r->end, r->name ? r->name : "<BAD>");
	return 0;
}

const struct seq_iter_ops resource_seq_ops = {
	.start = resource_seq_start,
	.stop = resource_seq_stop,
	.next = resource_seq_next,
	.show = resource_seq_show,
};

static int resource_open(struct file *file, struct resource *root)
{
	int err = seq_open(file, &resource_seq_ops);
	// seq_open leaves its seq_file in file->private_data. The root stored inside it tells the
	// start and show callbacks which tree to print.
	if (err == 0)
		((struct seq_file *)file->private_data)->private_data = root;
	return err;
}

static int ioports_open(struct inode *, struct file *file) { return resource_open(file, &ioport_resource); }
static int iomem_open(struct inode *, struct file *file) { return resource_open(file, &iomem_resource); }

static const struct file_operations proc_ioports_operations = {
	.owner = nullptr, .llseek = seq_lseek, .read = seq_read, .write = nullptr,
	.open = ioports_open, .release = seq_release,
};
static const struct file_operations proc_iomem_operations = {
	.owner = nullptr, .llseek = seq_lseek, .read = seq_read, .write = nullptr,
	.open = iomem_open, .release = seq_release,
};

int __init resource_proc_init(void)
{
	proc_create("ioports", 0, nullptr, &proc_ioports_operations);
	proc_create("iomem", 0, nullptr, &proc_iomem_operations);
	return 0;
}
device_initcall(resource_proc_init);
}
