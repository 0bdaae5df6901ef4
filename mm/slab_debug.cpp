// Checks of debug slabs: poisoned free objects, red zones after each
// object, padding, the tracking records of who allocated and freed an
// object, and the reports that name the cache and repair what they can.
// Every check runs with interrupts off and the slab lock held.
#include "slab_internal.h"
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

namespace {

constexpr u8 POISON_FREE = 0x6b, POISON_END = 0xa5, RED_INACTIVE = 0xbb, RED_ACTIVE = 0xcc, PAD = 0x5a;

char *slab_start(struct page *page) { return (char *)page_address(page); }
unsigned slab_bytes(struct page *page) { return PAGE_SIZE << slab_order_of(page); }

u32 fp_offset(kmem_cache *s) { return s->percpu.free_ptr_offset; }

// The end of the metadata: the padding runs from here to the slot's end.
unsigned metadata_end(kmem_cache *s)
{
	unsigned off = (unsigned)(s->free_offset ? s->free_offset + FP_SIZE : s->used_bytes);
	if (s->flags & SLAB_STORE_USER)
		off += TRACK_SIZE;
	return off;
}

slab_track *track_of(kmem_cache *s, void *obj) { return slab_track_of(s, obj); }

bool valid_slot(kmem_cache *s, struct page *page, const void *obj)
{
	if (!obj)
		return true;
	char *base = slab_start(page);
	unsigned long off = (unsigned long)((const char *)obj - base);
	return (const char *)obj >= base && off < (unsigned long)page->objects * s->size && off % s->size == 0;
}

void report_header(kmem_cache *s, const char *fmt, ...)
{
	char text[100];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof text, fmt, ap);
	va_end(ap);
	printk(KERN_ERR "=============================================================================\n");
	printk(KERN_ERR "BUG %s: %s\n", s->name, text);
	printk(KERN_ERR "-----------------------------------------------------------------------------\n\n");
}

void report_fix(kmem_cache *s, const char *fmt, ...)
{
	char text[100];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof text, fmt, ap);
	va_end(ap);
	printk(KERN_ERR "FIX %s: %s\n", s->name, text);
}

void report_hex_dump(const char *name, const u8 *addr, unsigned len)
{
	for (unsigned i = 0; i < len; i += 16) {
		unsigned n = min(16u, len - i);
		char line[16 * 3 + 16 + 4], *p = line;
		for (unsigned j = 0; j < 16; j++)
			p += j < n ? snprintf(p, 4, " %02x", addr[i + j]) : snprintf(p, 4, "   ");
		*p++ = ' ';
		for (unsigned j = 0; j < 16; j++) {
			u8 c = j < n ? addr[i + j] : ' ';
			*p++ = j >= n ? ' ' : (c > ' ' && c < 0x7f ? (char)c : '.');
		}
		*p = 0;
		printk(KERN_ERR "%8s 0x%p: %s\n", name, (void *)(addr + i), line);
	}
}

void slab_line(struct page *page)
{
	printk(KERN_ERR "INFO: Slab 0x%p objects=%u used=%u fp=0x%p flags=0x%04lx\n", (void *)page,
	       (unsigned)page->objects, (unsigned)page->inuse, page->freelist, (unsigned long)page->flags);
}

void report_slab(kmem_cache *s, struct page *page, const char *fmt, ...)
{
	char text[100];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof text, fmt, ap);
	va_end(ap);
	report_header(s, "%s", text);
	slab_line(page);
	dump_stack();
}

void track_lines(kmem_cache *s, void *obj)
{
	if (!(s->flags & SLAB_STORE_USER))
		return;
	slab_track *t = track_of(s, obj);
	for (int i = 0; i < 2; i++)
		if (t[i].caller)
			printk(KERN_ERR "INFO: %s in %pS age=%lu cpu=%u pid=%d\n", i ? "Freed" : "Allocated",
			       (void *)(unsigned long)t[i].caller, (unsigned long)(jiffies - t[i].stamp), t[i].cpu,
			       (int)t[i].pid);
}

void report_object_trailer(kmem_cache *s, struct page *page, u8 *obj)
{
	char *base = slab_start(page);
	track_lines(s, obj);
	slab_line(page);
	printk(KERN_ERR "INFO: Object 0x%p @offset=%tu fp=0x%p\n\n", (void *)obj, (ptrdiff_t)((char *)obj - base),
	       get_fp(obj, fp_offset(s)));
	if ((char *)obj > base + 16)
		report_hex_dump("Bytes b4", obj - 16, 16);
	report_hex_dump("Object", obj, min((unsigned)s->object_size, 4096u));
	if (s->flags & SLAB_RED_ZONE)
		report_hex_dump("Redzone", obj + s->object_size, (unsigned)(s->used_bytes - s->object_size));
	unsigned end = metadata_end(s);
	if ((unsigned)s->size > end)
		report_hex_dump("Padding", obj + end, (unsigned)s->size - end);
	dump_stack();
}

void report_object(kmem_cache *s, struct page *page, u8 *obj, const char *reason)
{
	report_header(s, "%s", reason);
	report_object_trailer(s, page, obj);
}

// Reports and rewrites a damaged byte area; false when it was damaged.
bool area_check_restore(kmem_cache *s, struct page *page, u8 *obj, const char *what, u8 *start, u8 value,
			unsigned len)
{
	u8 *bad = start;
	while (bad < start + len && *bad == value)
		bad++;
	if (bad == start + len)
		return true;
	u8 *end = start + len;
	while (end > bad && end[-1] == value)
		end--;
	report_header(s, "%s overwritten", what);
	printk(KERN_ERR "INFO: 0x%p-0x%p. First byte 0x%x instead of 0x%x\n", (void *)bad, (void *)(end - 1), *bad,
	       value);
	report_object_trailer(s, page, obj);
	report_fix(s, "Restoring 0x%p-0x%p=0x%x\n", (void *)bad, (void *)(end - 1), value);
	memset(bad, value, (size_t)(end - bad));
	return false;
}

bool slab_padding_check(kmem_cache *s, struct page *page)
{
	if (!(s->flags & SLAB_POISON))
		return true;
	unsigned remainder = slab_bytes(page) % (unsigned)s->size;
	if (!remainder)
		return true;
	u8 *start = (u8 *)slab_start(page) + slab_bytes(page) - remainder, *end = start + remainder;
	u8 *bad = start;
	while (bad < end && *bad == PAD)
		bad++;
	if (bad == end)
		return true;
	while (end > bad && end[-1] == PAD)
		end--;
	report_slab(s, page, "Padding overwritten. 0x%p-0x%p", (void *)bad, (void *)(end - 1));
	report_hex_dump("Padding", start, remainder);
	report_fix(s, "Restoring 0x%p-0x%p=0x%x\n", (void *)start, (void *)(end - 1), PAD);
	memset(start, PAD, (size_t)(end - start));
	return false;
}

bool slab_sanity_check(kmem_cache *s, struct page *page)
{
	BUG_ON(!irqs_disabled());
	if (!PageSlab(page)) {
		report_slab(s, page, "Not a valid slab page");
		return false;
	}
	unsigned max = slab_bytes(page) / (unsigned)s->size;
	if (page->objects > max) {
		report_slab(s, page, "objects %u > max %u", (unsigned)page->objects, max);
		return false;
	}
	if (page->inuse > page->objects) {
		report_slab(s, page, "inuse %u > max %u", (unsigned)page->inuse, (unsigned)page->objects);
		return false;
	}
	slab_padding_check(s, page);
	return true;
}

// Whether target is on the slab's free list (null: whether the list is
// sound), repairing a broken list and wrong counters on the way.
bool freelist_search(kmem_cache *s, struct page *page, void *target)
{
	u32 fpo = fp_offset(s);
	void *fp = page->freelist, *prev = nullptr;
	int n = 0;
	while (fp && n <= page->objects) {
		if (fp == target)
			return true;
		if (!valid_slot(s, page, fp)) {
			if (prev) {
				report_object(s, page, (u8 *)prev, "Freechain corrupt");
				set_fp(prev, fpo, nullptr);
				break;
			}
			report_slab(s, page, "Freepointer corrupt");
			page->freelist = nullptr;
			page->inuse = page->objects;
			report_fix(s, "Freelist cleared");
			return false;
		}
		prev = fp;
		fp = get_fp(fp, fpo);
		n++;
	}
	int max = min((int)(slab_bytes(page) / (unsigned)s->size), 65535);
	if (page->objects != max) {
		report_slab(s, page, "Wrong number of objects. Found %d but should be %d", (int)page->objects, max);
		page->objects = (u16)max;
		report_fix(s, "Number of objects adjusted.");
	}
	if (page->inuse != page->objects - n) {
		report_slab(s, page, "Wrong object count. Counter is %d but counted were %d", (int)page->inuse,
			    (int)page->objects - n);
		page->inuse = (u16)(page->objects - n);
		report_fix(s, "Object count adjusted.");
	}
	return target == nullptr;
}

void object_debug_fill(kmem_cache *s, u8 *obj, bool allocated)
{
	if (s->flags & SLAB_OBJECT_POISON) {
		memset(obj, POISON_FREE, (size_t)s->object_size - 1);
		obj[s->object_size - 1] = POISON_END;
	}
	if (s->flags & SLAB_RED_ZONE)
		memset(obj + s->object_size, allocated ? RED_ACTIVE : RED_INACTIVE,
		       (size_t)(s->used_bytes - s->object_size));
}

bool object_debug_check(kmem_cache *s, struct page *page, u8 *obj, bool allocated)
{
	u8 *tail = obj + s->object_size;
	unsigned tail_len = (unsigned)(s->used_bytes - s->object_size);
	if (s->flags & SLAB_RED_ZONE) {
		if (!area_check_restore(s, page, obj, "Redzone", tail, allocated ? RED_ACTIVE : RED_INACTIVE, tail_len))
			return false;
	} else if ((s->flags & SLAB_POISON) && tail_len) {
		area_check_restore(s, page, obj, "Alignment padding", tail, PAD, tail_len);
	}
	if (s->flags & SLAB_POISON) {
		if (!allocated && (s->flags & SLAB_OBJECT_POISON) &&
		    (!area_check_restore(s, page, obj, "Poison", obj, POISON_FREE, (unsigned)s->object_size - 1) ||
		     !area_check_restore(s, page, obj, "Poison", obj + s->object_size - 1, POISON_END, 1)))
			return false;
		unsigned end = metadata_end(s);
		if ((unsigned)s->size > end)
			area_check_restore(s, page, obj, "Object padding", obj + end, PAD, (unsigned)s->size - end);
	}
	if (!s->free_offset && allocated)
		return true;
	if (!valid_slot(s, page, get_fp(obj, fp_offset(s)))) {
		report_object(s, page, obj, "Freepointer corrupt");
		set_fp(obj, fp_offset(s), nullptr);
		return false;
	}
	return true;
}

void track_record_set(kmem_cache *s, void *obj, int index, void *caller)
{
	slab_track *t = track_of(s, obj) + index;
	if (caller)
		*t = {(u32)(unsigned long)caller, 0, (u32)(current ? task_pid_nr(current) : 0), (u32)jiffies};
	else
		*t = {};
}

} // namespace

extern "C" void slot_debug_setup(struct kmem_cache *s, struct page *, void *obj)
{
	if (!(s->flags & (SLAB_STORE_USER | SLAB_RED_ZONE | SLAB_OBJECT_POISON)))
		return;
	object_debug_fill(s, (u8 *)obj, false);
	if (s->flags & SLAB_STORE_USER) {
		track_record_set(s, obj, 0, nullptr);
		track_record_set(s, obj, 1, nullptr);
	}
}

extern "C" void report_trace(struct kmem_cache *s, struct page *page, void *obj, int alloc)
{
	if (!(s->flags & SLAB_TRACE))
		return;
	printk(KERN_INFO "TRACE %s %s 0x%p inuse=%d fp=0x%p\n", s->name, alloc ? "alloc" : "free", obj,
	       (int)page->inuse, page->freelist);
	if (!alloc)
		report_hex_dump("Object", (u8 *)obj, (unsigned)s->object_size);
	dump_stack();
}

extern "C" int debug_check_alloc(struct kmem_cache *s, struct page *page, void *obj, void *caller)
{
	if (!slab_sanity_check(s, page))
		goto bad;
	if (!freelist_search(s, page, obj)) {
		report_object(s, page, (u8 *)obj, "Object already allocated");
		goto bad;
	}
	if (!valid_slot(s, page, obj)) {
		report_object(s, page, (u8 *)obj, "Freelist Pointer check fails");
		goto bad;
	}
	if (!object_debug_check(s, page, (u8 *)obj, false))
		goto bad;
	if (s->flags & SLAB_STORE_USER)
		track_record_set(s, obj, 0, caller);
	report_trace(s, page, obj, 1);
	object_debug_fill(s, (u8 *)obj, true);
	return 1;
bad:
	if (PageSlab(page)) {
		report_fix(s, "Marking all objects used");
		page->inuse = page->objects;
		page->freelist = nullptr;
	}
	return 0;
}

extern "C" int debug_check_free(struct kmem_cache *s, struct page *page, void *obj, void *caller)
{
	if (!slab_sanity_check(s, page))
		goto fail;
	if (!valid_slot(s, page, obj)) {
		report_slab(s, page, "Invalid object pointer 0x%p", obj);
		goto fail;
	}
	if (freelist_search(s, page, obj)) {
		report_object(s, page, (u8 *)obj, "Object already free");
		goto fail;
	}
	if (!object_debug_check(s, page, (u8 *)obj, true))
		return 0;
	if (page->slab != s) {
		if (!PageSlab(page)) {
			report_slab(s, page, "Attempt to free object(0x%p) outside of slab", obj);
		} else if (!page->slab) {
			printk(KERN_ERR "SLUB <none>: no slab for object 0x%p.\n", obj);
			dump_stack();
		} else {
			report_object(s, page, (u8 *)obj, "page slab pointer corrupt.");
		}
		goto fail;
	}
	if (s->flags & SLAB_STORE_USER)
		track_record_set(s, obj, 1, caller);
	report_trace(s, page, obj, 0);
	object_debug_fill(s, (u8 *)obj, false);
	return 1;
fail:
	report_fix(s, "Object at 0x%p not freed", obj);
	return 0;
}

extern "C" void slab_release_check(struct kmem_cache *s, struct page *page)
{
	slab_padding_check(s, page);
	char *base = slab_start(page);
	for (unsigned i = 0; i < page->objects; i++)
		object_debug_check(s, page, (u8 *)base + i * (unsigned)s->size, false);
}

extern "C" void report_out_of_memory(struct kmem_cache *s, gfp_t flags, int node)
{
	printk(KERN_WARNING "SLUB: Unable to allocate memory on node %d (gfp=0x%x)\n", node,
	       (unsigned)(flags & ~__GFP_ZERO));
	unsigned min_order = slab_shape_order(s->min_shape);
	printk(KERN_WARNING "  cache: %s, object size: %d, buffer size: %d, default order: %d, min order: %d\n",
	       s->name, s->object_size, s->size, (int)slab_shape_order(s->shape), (int)min_order);
	if ((int)min_order > slab_get_order((unsigned long)s->object_size))
		printk(KERN_WARNING "  %s debugging increased min order, use slub_debug=O to disable.\n", s->name);
	unsigned long irq, free = 0;
	struct page *page;
	spin_lock_irqsave(&s->lists.list_lock, irq);
	list_for_each_entry(page, &s->lists.partial, lru)
		free += (unsigned long)(page->objects - page->inuse);
	spin_unlock_irqrestore(&s->lists.list_lock, irq);
	printk(KERN_WARNING "  node %d: slabs: %ld, objs: %ld, free: %ld\n", 0, (long)atomic_read(&s->lists.slab_count),
	       (long)atomic_read(&s->lists.total_objects), (long)free);
}

extern "C" void report_leaked_objects(struct kmem_cache *s, struct page *page, const char *text)
{
	report_slab(s, page, "%s", text);
	auto *map = (unsigned long *)kzalloc(BITS_TO_LONGS(page->objects) * sizeof(long), GFP_ATOMIC);
	if (!map)
		return;
	slab_lock(page);
	char *base = slab_start(page);
	for (void *p = page->freelist; p; p = get_fp(p, fp_offset(s)))
		__set_bit((int)(((char *)p - base) / s->size), map);
	for (unsigned i = 0; i < page->objects; i++) {
		if (test_bit((int)i, map))
			continue;
		char *obj = base + i * (unsigned)s->size;
		printk(KERN_ERR "INFO: Object 0x%p @offset=%tu\n", (void *)obj, (ptrdiff_t)(obj - base));
		track_lines(s, obj);
	}
	slab_unlock(page);
	kfree(map);
}

namespace {
// Checks one slab whole; the free objects are marked in map.
void slab_validate(kmem_cache *s, struct page *page, unsigned long *map)
{
	if (!slab_trylock(page)) {
		printk(KERN_INFO "SLUB %s: Skipped busy slab 0x%p\n", s->name, (void *)page);
		return;
	}
	if (slab_sanity_check(s, page) && freelist_search(s, page, nullptr)) {
		char *base = slab_start(page);
		memset(map, 0, BITS_TO_LONGS(page->objects) * sizeof(long));
		for (void *p = page->freelist; p; p = get_fp(p, fp_offset(s))) {
			__set_bit((int)(((char *)p - base) / s->size), map);
			if (!object_debug_check(s, page, (u8 *)p, false))
				break;
		}
		for (unsigned i = 0; i < page->objects; i++)
			if (!test_bit((int)i, map) && !object_debug_check(s, page, (u8 *)base + i * s->size, true))
				break;
	}
	slab_unlock(page);
	bool debug_slab = PageError(page);
	if ((s->flags & SLAB_DEBUG_DEFAULT) && !debug_slab)
		printk(KERN_ERR "SLUB %s: SlubDebug not set on slab 0x%p\n", s->name, (void *)page);
	if (!(s->flags & SLAB_DEBUG_DEFAULT) && debug_slab)
		printk(KERN_ERR "SLUB %s: SlubDebug set on slab 0x%p\n", s->name, (void *)page);
}
} // namespace

extern "C" long cache_validate(struct kmem_cache *s)
{
	unsigned objects = slab_shape_objects(s->max_shape);
	auto *map = (unsigned long *)kmalloc(BITS_TO_LONGS(objects) * sizeof(long), GFP_KERNEL);
	if (!map)
		return -ENOMEM;
	slab_cpu_flush(s);
	unsigned long flags;
	spin_lock_irqsave(&s->lists.list_lock, flags);
	long count = 0;
	struct page *page;
	list_for_each_entry(page, &s->lists.partial, lru) {
		slab_validate(s, page, map);
		count++;
	}
	if (count != (long)s->lists.partial_count)
		printk(KERN_ERR "SLUB %s: %ld partial slabs counted but counter=%ld\n", s->name, count,
		       (long)s->lists.partial_count);
	if (s->flags & SLAB_STORE_USER) {
		list_for_each_entry(page, &s->lists.full, lru) {
			slab_validate(s, page, map);
			count++;
		}
		if (count != (long)atomic_read(&s->lists.slab_count))
			printk(KERN_ERR "SLUB: %s %ld slabs counted but counter=%ld\n", s->name, count,
			       (long)atomic_read(&s->lists.slab_count));
	}
	spin_unlock_irqrestore(&s->lists.list_lock, flags);
	kfree(map);
	return count;
}
