// The attribute files of a slab cache's directory: geometry, flags and
// counters, the few writable tunables, validation and shrinking on demand,
// and the callers of the live objects; and the generated directory name
// of a cache that may be merged.
#include "slab_internal.h"
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/kallsyms.h>
#include <orvane/kernel.h>
#include <orvane/kstrtox.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

namespace {

struct slab_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kmem_cache *s, char *buf);
	ssize_t (*store)(struct kmem_cache *s, const char *buf, size_t length);
};

inline struct kmem_cache *to_cache(struct kobject *kobj) { return container_of(kobj, struct kmem_cache, dir_kobject); }

ssize_t show_num(char *buf, long v) { return sprintf(buf, "%ld\n", v); }
ssize_t show_ulong(char *buf, unsigned long v) { return sprintf(buf, "%lu\n", v); }
ssize_t show_flag(struct kmem_cache *s, char *buf, u32 flag) { return sprintf(buf, "%d\n", (s->flags & flag) ? 1 : 0); }

void set_flag(struct kmem_cache *s, const char *buf, u32 flag)
{
	if (buf[0] == '1')
		s->flags |= flag;
	else
		s->flags &= ~flag;
}

// A flag that changes the slot layout: only while the cache has no slab.
ssize_t store_layout_flag(struct kmem_cache *s, const char *buf, size_t length, u32 flag)
{
	if (atomic_read(&s->lists.total_objects))
		return -EBUSY;
	u32 old = s->flags;
	set_flag(s, buf, flag);
	if (!slab_resize(s, -1)) {
		// No slab would hold an object: keep the layout that worked.
		s->flags = old;
		slab_resize(s, -1);
		return -EINVAL;
	}
	return (ssize_t)length;
}

ssize_t slab_size_show(struct kmem_cache *s, char *buf) { return show_num(buf, s->size); }
ssize_t object_size_show(struct kmem_cache *s, char *buf) { return show_num(buf, s->object_size); }
ssize_t objs_per_slab_show(struct kmem_cache *s, char *buf) { return show_num(buf, slab_shape_objects(s->shape)); }
ssize_t order_show(struct kmem_cache *s, char *buf) { return show_num(buf, slab_shape_order(s->shape)); }

ssize_t order_store(struct kmem_cache *s, const char *buf, size_t length)
{
	unsigned long order;
	int err = strict_strtoul(buf, 10, &order);
	if (err)
		return err;
	if (order < (unsigned long)slub_min_order || order > (unsigned long)slub_max_order)
		return -EINVAL;
	if ((PAGE_SIZE << order) < (unsigned long)s->size)
		return -EINVAL;
	slab_resize(s, (int)order);
	return (ssize_t)length;
}

ssize_t min_partial_show(struct kmem_cache *s, char *buf) { return show_ulong(buf, s->min_partial); }
ssize_t min_partial_store(struct kmem_cache *s, const char *buf, size_t length)
{
	unsigned long v;
	int err = strict_strtoul(buf, 10, &v);
	if (err)
		return err;
	s->min_partial = (u32)clamp(v, 5ul, 10ul);
	return (ssize_t)length;
}

unsigned long partial_inuse(struct kmem_cache *s)
{
	unsigned long n = 0, flags;
	struct page *page;
	spin_lock_irqsave(&s->lists.list_lock, flags);
	list_for_each_entry(page, &s->lists.partial, lru)
		n += page->inuse;
	spin_unlock_irqrestore(&s->lists.list_lock, flags);
	return n;
}

ssize_t objects_show(struct kmem_cache *s, char *buf)
{
	return show_ulong(buf, (unsigned long)atomic_read(&s->lists.total_objects) - slab_partial_free(s));
}
ssize_t objects_partial_show(struct kmem_cache *s, char *buf) { return show_ulong(buf, partial_inuse(s)); }
ssize_t total_objects_show(struct kmem_cache *s, char *buf)
{
	return show_ulong(buf, (unsigned long)atomic_read(&s->lists.total_objects));
}
ssize_t slabs_show(struct kmem_cache *s, char *buf) { return show_ulong(buf, (unsigned long)atomic_read(&s->lists.slab_count)); }
ssize_t partial_show(struct kmem_cache *s, char *buf) { return show_ulong(buf, partial_count_unlocked(&s->lists)); }
ssize_t cpu_slabs_show(struct kmem_cache *s, char *buf)
{
	return show_ulong(buf, s->percpu.page && s->percpu.node_id >= 0 ? 1 : 0);
}

ssize_t ctor_show(struct kmem_cache *s, char *buf)
{
	if (!s->ctor)
		return 0;
	int n = sprint_symbol(buf, (unsigned long)s->ctor);
	buf[n] = '\n';
	return n + 1;
}

ssize_t aliases_show(struct kmem_cache *s, char *buf) { return show_num(buf, s->users - 1); }
ssize_t align_show(struct kmem_cache *s, char *buf) { return show_num(buf, s->align); }

ssize_t sanity_checks_show(struct kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_DEBUG_FREE); }
ssize_t sanity_checks_store(struct kmem_cache *s, const char *buf, size_t length)
{
	set_flag(s, buf, SLAB_DEBUG_FREE);
	return (ssize_t)length;
}
ssize_t trace_show(struct kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_TRACE); }
ssize_t trace_store(struct kmem_cache *s, const char *buf, size_t length)
{
	set_flag(s, buf, SLAB_TRACE);
	return (ssize_t)length;
}
ssize_t hwcache_align_show(struct kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_HWCACHE_ALIGN); }
ssize_t reclaim_account_show(struct kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_RECLAIM_ACCOUNT); }
ssize_t reclaim_account_store(struct kmem_cache *s, const char *buf, size_t length)
{
	set_flag(s, buf, SLAB_RECLAIM_ACCOUNT);
	return (ssize_t)length;
}
ssize_t destroy_by_rcu_show(struct kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_DESTROY_BY_RCU); }
ssize_t red_zone_show(struct kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_RED_ZONE); }
ssize_t red_zone_store(struct kmem_cache *s, const char *buf, size_t length)
{
	return store_layout_flag(s, buf, length, SLAB_RED_ZONE);
}
ssize_t poison_show(struct kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_POISON); }
ssize_t poison_store(struct kmem_cache *s, const char *buf, size_t length)
{
	return store_layout_flag(s, buf, length, SLAB_POISON);
}
ssize_t store_user_show(struct kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_STORE_USER); }
ssize_t store_user_store(struct kmem_cache *s, const char *buf, size_t length)
{
	return store_layout_flag(s, buf, length, SLAB_STORE_USER);
}

ssize_t empty_show(struct kmem_cache *, char *) { return 0; }
ssize_t validate_store(struct kmem_cache *s, const char *buf, size_t length)
{
	if (buf[0] != '1')
		return -EINVAL;
	long ret = cache_validate(s);
	return ret < 0 ? ret : (ssize_t)length;
}
ssize_t shrink_store(struct kmem_cache *s, const char *buf, size_t length)
{
	if (buf[0] != '1')
		return -EINVAL;
	int ret = kmem_cache_shrink(s);
	return ret ? ret : (ssize_t)length;
}

// The callers of the live objects, one record per address, kept sorted.
struct location {
	unsigned long count;
	unsigned long caller;
	long long age_sum;
	long age_min, age_max;
	long pid_min, pid_max;
	unsigned long cpus;
	unsigned long nodes;
};

struct loc_track {
	unsigned long max, count;
	struct location *loc;
};

constexpr unsigned long LOC_FIRST = 102;
constexpr gfp_t LOC_GFP = GFP_KERNEL | GFP_RECLAIMABLE;

bool loc_grow(struct loc_track *t, unsigned long max, gfp_t flags)
{
	auto *l = (struct location *)kmalloc(max * sizeof(struct location), flags);
	if (!l)
		return false;
	if (t->count)
		memcpy(l, t->loc, t->count * sizeof(struct location));
	kfree(t->loc);
	t->loc = l;
	t->max = max;
	return true;
}

void loc_add(struct loc_track *t, const struct slab_track *track)
{
	long age = (long)(jiffies - track->stamp);
	unsigned long lo = 0, hi = t->count;
	while (lo < hi) {
		unsigned long mid = (lo + hi) / 2;
		struct location *l = &t->loc[mid];
		if (l->caller == track->caller) {
			l->count++;
			if (track->stamp) {
				l->age_sum += age;
				if (age < l->age_min)
					l->age_min = age;
				if (age > l->age_max)
					l->age_max = age;
				if ((long)track->pid < l->pid_min)
					l->pid_min = track->pid;
				if ((long)track->pid > l->pid_max)
					l->pid_max = track->pid;
				l->cpus |= 1ul << (track->cpu % BITS_PER_LONG);
			}
			l->nodes |= 1;
			return;
		}
		if (track->caller < l->caller)
			hi = mid;
		else
			lo = mid + 1;
	}
	if (t->count >= t->max && !loc_grow(t, 2 * t->max, GFP_ATOMIC))
		return;
	struct location *l = &t->loc[lo];
	if (lo < t->count)
		memmove(l + 1, l, (t->count - lo) * sizeof(struct location));
	t->count++;
	*l = {1, track->caller, age, age, age, (long)track->pid, (long)track->pid,
	      1ul << (track->cpu % BITS_PER_LONG), 1};
}

void loc_add_slab(struct kmem_cache *s, struct page *page, int index, struct loc_track *t, unsigned long *map)
{
	char *base = (char *)page_address(page);
	memset(map, 0, BITS_TO_LONGS(page->objects) * sizeof(long));
	for (void *p = page->freelist; p; p = get_fp(p, s->percpu.free_ptr_offset))
		__set_bit((int)(((char *)p - base) / s->size), map);
	for (unsigned i = 0; i < page->objects; i++)
		if (!test_bit((int)i, map))
			loc_add(t, slab_track_of(s, base + i * s->size) + index);
}

// One core, with interrupts off under the list lock: the listed slabs
// cannot change while they are read.
ssize_t list_locations(struct kmem_cache *s, char *buf, int index) NO_THREAD_SAFETY_ANALYSIS
{
	struct loc_track t = {0, 0, nullptr};
	unsigned long *map = nullptr;
	if (!loc_grow(&t, LOC_FIRST, LOC_GFP) ||
	    !(map = (unsigned long *)kmalloc(BITS_TO_LONGS(slab_shape_objects(s->max_shape) + 1) * sizeof(long),
					     LOC_GFP))) {
		kfree(t.loc);
		return sprintf(buf, "Out of memory\n");
	}
	slab_cpu_flush(s);
	if (atomic_read(&s->lists.slab_count)) {
		unsigned long flags;
		struct page *page;
		spin_lock_irqsave(&s->lists.list_lock, flags);
		list_for_each_entry(page, &s->lists.partial, lru)
			loc_add_slab(s, page, index, &t, map);
		list_for_each_entry(page, &s->lists.full, lru)
			loc_add_slab(s, page, index, &t, map);
		spin_unlock_irqrestore(&s->lists.list_lock, flags);
	}
	kfree(map);

	constexpr size_t room = PAGE_SIZE;
	size_t n = 0;
	for (unsigned long i = 0; i < t.count && n <= 3773; i++) {
		struct location *l = &t.loc[i];
		n += scnprintf(buf + n, room - n, "%7ld ", (long)l->count);
		if (l->caller) {
			char sym[KSYM_NAME_LEN + 64];
			sprint_symbol(sym, l->caller);
			n += scnprintf(buf + n, room - n, "%s", sym);
		} else {
			n += scnprintf(buf + n, room - n, "<not-available>");
		}
		if (l->age_sum != l->age_min)
			n += scnprintf(buf + n, room - n, " age=%ld/%ld/%ld", l->age_min,
				       (long)(l->age_sum / (long long)l->count), l->age_max);
		else
			n += scnprintf(buf + n, room - n, " age=%ld", l->age_min);
		if (l->pid_min != l->pid_max)
			n += scnprintf(buf + n, room - n, " pid=%ld-%ld", l->pid_min, l->pid_max);
		else
			n += scnprintf(buf + n, room - n, " pid=%ld", l->pid_min);
		n += scnprintf(buf + n, room - n, "\n");
	}
	kfree(t.loc);
	if (!t.count)
		return sprintf(buf, "No data\n");
	return (ssize_t)n;
}

ssize_t alloc_calls_show(struct kmem_cache *s, char *buf)
{
	if (!(s->flags & SLAB_STORE_USER))
		return -ENOSYS;
	return list_locations(s, buf, 0);
}
ssize_t free_calls_show(struct kmem_cache *s, char *buf)
{
	if (!(s->flags & SLAB_STORE_USER))
		return -ENOSYS;
	return list_locations(s, buf, 1);
}
ssize_t cache_dma_show(struct kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_CACHE_DMA); }

#define SLAB_RO(n) struct slab_attribute n##_attr = {{#n, nullptr, 0444}, n##_show, nullptr}
#define SLAB_RW(n) struct slab_attribute n##_attr = {{#n, nullptr, 0644}, n##_show, n##_store}
SLAB_RO(slab_size);
SLAB_RO(object_size);
SLAB_RO(objs_per_slab);
SLAB_RW(order);
SLAB_RW(min_partial);
SLAB_RO(objects);
SLAB_RO(objects_partial);
SLAB_RO(total_objects);
SLAB_RO(slabs);
SLAB_RO(partial);
SLAB_RO(cpu_slabs);
SLAB_RO(ctor);
SLAB_RO(aliases);
SLAB_RO(align);
SLAB_RW(sanity_checks);
SLAB_RW(trace);
SLAB_RO(hwcache_align);
SLAB_RW(reclaim_account);
SLAB_RO(destroy_by_rcu);
SLAB_RW(red_zone);
SLAB_RW(poison);
SLAB_RW(store_user);
struct slab_attribute validate_attr = {{"validate", nullptr, 0644}, empty_show, validate_store};
struct slab_attribute shrink_attr = {{"shrink", nullptr, 0644}, empty_show, shrink_store};
SLAB_RO(alloc_calls);
SLAB_RO(free_calls);
SLAB_RO(cache_dma);
#undef SLAB_RO
#undef SLAB_RW


ssize_t slab_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *a = container_of(attr, struct slab_attribute, attr);
	return a->show ? a->show(to_cache(kobj), buf) : -EIO;
}

ssize_t slab_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t len)
{
	auto *a = container_of(attr, struct slab_attribute, attr);
	return a->store ? a->store(to_cache(kobj), buf, len) : -EIO;
}

} // namespace

struct attribute *slab_attrs[] = {
	&slab_size_attr.attr, &object_size_attr.attr, &objs_per_slab_attr.attr, &order_attr.attr,
	&min_partial_attr.attr, &objects_attr.attr, &objects_partial_attr.attr, &total_objects_attr.attr,
	&slabs_attr.attr, &partial_attr.attr, &cpu_slabs_attr.attr, &ctor_attr.attr,
	&aliases_attr.attr, &align_attr.attr, &sanity_checks_attr.attr, &trace_attr.attr,
	&hwcache_align_attr.attr, &reclaim_account_attr.attr, &destroy_by_rcu_attr.attr, &red_zone_attr.attr,
	&poison_attr.attr, &store_user_attr.attr, &validate_attr.attr, &shrink_attr.attr,
	&alloc_calls_attr.attr, &free_calls_attr.attr, &cache_dma_attr.attr, nullptr,
};
const struct sysfs_attr_ops slab_sysfs_ops = {slab_attr_show, slab_attr_store};
const struct attribute_group slab_attr_group = {nullptr, nullptr, slab_attrs};
bool slab_cache_mergeable(const struct kmem_cache *s)
{
	return !slub_nomerge && !(s->flags & SLAB_NEVER_MERGE) && !s->ctor;
}

void slab_dir_name(const struct kmem_cache *s, char *buf)
{
	char *p = buf;
	*p++ = ':';
	if (s->flags & SLAB_CACHE_DMA)
		*p++ = 'd';
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		*p++ = 'a';
	if (s->flags & SLAB_DEBUG_FREE)
		*p++ = 'F';
	*p++ = 't';
	*p++ = '-';
	// The size as "%07d" would print it, without the formatter: one is
	// made for each cache at boot.
	if (s->size < 0)
		*p++ = '-';
	char digits[10];
	int n = (int)(put_decimal(digits, s->size < 0 ? (u32)-(s64)s->size : (u32)s->size) - digits);
	for (int pad = (s->size < 0 ? 6 : 7) - n; pad > 0; pad--)
		*p++ = '0';
	memcpy(p, digits, (size_t)n);
	p += n;
	*p = 0;
}
