// /sys/kernel/slab: one directory per cache. A cache that may be merged
// is shown under a generated name, and every name it serves is a link to
// it; caches made before the "slab" set exists get theirs in one sweep.
#include "slab_internal.h"
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/workqueue.h>

namespace {

struct kset *slab_kset;

// Aliases asked for before the "slab" set exists, newest first.
struct saved_alias {
	struct kmem_cache *s;
	const char *name;
	struct saved_alias *next;
};
struct saved_alias *alias_list;

void slab_dir_release(struct kobject *kobj) { kfree(container_of(kobj, struct kmem_cache, dir_kobject)); }

// The attribute files are the type's defaults: they go in with the
// directory, in its one change, all or none.
struct ktype slab_ktype = {slab_dir_release, &slab_sysfs_ops, slab_attrs, nullptr, nullptr};
// A directory that never made it: the record stays the creator's.
struct ktype slab_ktype_failed = {nullptr, &slab_sysfs_ops, nullptr, nullptr, nullptr};

int slab_uevent_filter(struct kset *, struct kobject *kobj) { return kobj->ktype == &slab_ktype; }
const struct kset_uevent_callbacks slab_uevent_ops = {slab_uevent_filter, nullptr, nullptr, nullptr};

} // namespace

namespace {
struct work cache_dir_work = {0, LIST_HEAD_INIT(cache_dir_work.entry), cache_dir_deferred_work};
}

void cache_dir_defer(void) { schedule_work(&cache_dir_work); }

namespace {

// The names the start-up sweep put in the set, which is new (nothing
// else is in it yet), by one bit of each name's hash: a name whose bit is
// clear is not there, and the look for it to drop it is saved.
struct sweep_names {
	u32 bits[32];
};

// hash * 31 + c for each character, two characters a step.
unsigned int sweep_bit(const char *name)
{
	u32 hash = 0;
	for (const unsigned char *c = (const unsigned char *)name;; c += 2) {
		u32 a = c[0];
		if (!a)
			break;
		u32 b = c[1];
		if (!b) {
			hash = hash * 31 + a;
			break;
		}
		hash = hash * 961 + a * 31 + b;
	}
	return (hash ^ (hash >> 10) ^ (hash >> 20)) & 1023;
}

bool sweep_has(const struct sweep_names *w, unsigned int bit) { return w->bits[bit / 32] & (1u << (bit % 32)); }
void sweep_add(struct sweep_names *w, unsigned int bit) { w->bits[bit / 32] |= 1u << (bit % 32); }

// The entry of that name in the set goes, unless the sweep knows there
// is none.
void drop_entry(const char *name, struct sweep_names *w)
{
	if (w) {
		unsigned int bit = sweep_bit(name);
		if (!sweep_has(w, bit)) {
			sweep_add(w, bit);
			return;
		}
	}
	sysfs_remove_link(&slab_kset->kobj, name);
}

// w: the start-up sweep's names, or null; dc: the sweep's count of the
// type's files, or null; announced: the event is sent here (the sweep
// sends its caches' events a run at a time, in the same order).
int cache_dir_make(struct kmem_cache *s, struct sweep_names *w, const struct sysfs_type_defaults *dc = nullptr,
		   bool announced = true)
{
	bool mergeable = slab_cache_mergeable(s);
	const char *name = s->name;
	char generated[SLAB_DIR_NAME_LEN];
	// An entry of the cache's name goes: the directory or the link takes
	// it.
	drop_entry(s->name, w);
	if (mergeable) {
		slab_dir_name(s, generated);
		name = generated;
		if (w)
			sweep_add(w, sweep_bit(generated));
	}
	struct kobject *kobj = &s->dir_kobject;
	kobject_init(kobj, &slab_ktype);
	kobj->kset = slab_kset;
	// A merged cache's own name is a link beside its directory, made in
	// the same change; its failure leaves the directory (the cache itself
	// works).
	struct sysfs_link_spec links[2] = {{kobj, s->name, &slab_kset->kobj}, {nullptr, nullptr, nullptr}};
	struct sysfs_dir_extra extra = {nullptr, mergeable ? links : nullptr, 0};
	extra.defaults = dc;
	int err = kobject_set_name(kobj, "%s", name);
	if (!err)
		err = kobject_add_named(kobj, nullptr, mergeable || dc ? &extra : nullptr);
	if (err) {
		kobj->ktype = &slab_ktype_failed;
		kobject_put(kobj);
		// No directory: destruction must not find one to remove.
		memset(kobj, 0, sizeof(*kobj));
		return err;
	}
	if (announced)
		kobject_uevent(kobj, KOBJ_ADD);
	return 0;
}

} // namespace

extern "C" int cache_dir_add(struct kmem_cache *s)
{
	if (slab_boot_state < slab_boot_phase::sysfs)
		return 0;
	return cache_dir_make(s, nullptr);
}

namespace {
int alias_link(struct kmem_cache *s, const char *name, struct sweep_names *w)
{
	drop_entry(name, w);
	return sysfs_create_link(&slab_kset->kobj, &s->dir_kobject, name);
}
} // namespace

extern "C" int cache_dir_alias(struct kmem_cache *s, const char *name)
{
	if (slab_boot_state == slab_boot_phase::sysfs)
		return alias_link(s, name, nullptr);
	auto *al = (struct saved_alias *)kmalloc(sizeof(struct saved_alias), GFP_KERNEL);
	if (!al)
		return -ENOMEM;
	al->s = s;
	al->name = name;
	al->next = alias_list;
	alias_list = al;
	return 0;
}

extern "C" void cache_dir_remove(struct kmem_cache *s)
{
	kobject_uevent(&s->dir_kobject, KOBJ_REMOVE);
	kobject_del(&s->dir_kobject);
	kobject_put(&s->dir_kobject);
}

extern "C" void cache_dir_deferred_work(struct work *)
{
	mutex_lock(&cache_list_sem);
	struct kmem_cache *s;
	list_for_each_entry(s, &cache_list, cache_link) {
		if (s->flags & SLAB_SYSFS_DEFERRED) {
			s->flags &= ~SLAB_SYSFS_DEFERRED;
			(void)cache_dir_add(s);
		}
	}
	mutex_unlock(&cache_list_sem);
}

namespace {

// The saved aliases whose names the sweep has not put in the set yet, made
// in one change a run at a time; what a failed run would have left (all
// or none) is made one by one, with each failure's report.
#define SLAB_ALIAS_RUN 16
struct alias_run {
	struct sysfs_link_spec links[SLAB_ALIAS_RUN + 1];
	size_t n;
};

void alias_run_flush(struct alias_run *r)
{
	if (!r->n)
		return;
	static const struct attribute *const no_files[] = {nullptr};
	r->links[r->n] = {nullptr, nullptr, nullptr};
	if (sysfs_create_files_links(&slab_kset->kobj, no_files, r->links))
		for (size_t i = 0; i < r->n; i++)
			if (sysfs_create_link(&slab_kset->kobj, r->links[i].target, r->links[i].name))
				printk(KERN_ERR "SLUB: Unable to add boot slab alias %s to sysfs\n", r->links[i].name);
	r->n = 0;
}

} // namespace

#define SLAB_EVENT_RUN 16

// Start-up runs before other tasks exist: the sweep takes no lock.
extern "C" int slab_sysfs_register(void)
{
	slab_kset = kset_create_and_add("slab", &slab_uevent_ops, kernel_kobj);
	if (!slab_kset) {
		printk(KERN_ERR "Cannot register slab subsystem.\n");
		return -ENOSYS;
	}
	slab_boot_state = slab_boot_phase::sysfs;
	struct kmem_cache *s;
	// The set's name table sized once: a directory per cache, a merged
	// one's link, a link per alias (a name given twice needs fewer).
	size_t entries = 0;
	list_for_each_entry(s, &cache_list, cache_link)
		entries += slab_cache_mergeable(s) ? 2 : 1;
	for (struct saved_alias *al = alias_list; al; al = al->next)
		entries++;
	sysfs_kobject_dir_reserve(&slab_kset->kobj, entries);
	struct sweep_names names = {};
	// Every directory has the type's files, and no one changes them
	// meanwhile: counted once.
	struct sysfs_type_defaults dc;
	sysfs_defaults_counted(&slab_ktype, &dc);
	// The directories' events go out in runs of one set: nothing else is
	// announced meanwhile, so their order and numbers stay.
	struct kobject *added[SLAB_EVENT_RUN];
	size_t nadded = 0;
	list_for_each_entry(s, &cache_list, cache_link) {
		if (cache_dir_make(s, &names, &dc, false)) {
			printk(KERN_ERR "SLUB: Unable to add boot slab %s to sysfs\n", s->name);
			continue;
		}
		added[nadded++] = &s->dir_kobject;
		if (nadded == SLAB_EVENT_RUN) {
			kobject_uevent_run(added, nadded, KOBJ_ADD);
			nadded = 0;
		}
	}
	kobject_uevent_run(added, nadded, KOBJ_ADD);
	struct alias_run run;
	run.n = 0;
	while (alias_list) {
		struct saved_alias *al = alias_list;
		alias_list = al->next;
		unsigned int bit = sweep_bit(al->name);
		if (!sweep_has(&names, bit)) {
			// Surely not in the set yet: nothing to drop first.
			sweep_add(&names, bit);
			run.links[run.n++] = {&al->s->dir_kobject, al->name, nullptr};
			if (run.n == SLAB_ALIAS_RUN)
				alias_run_flush(&run);
		} else {
			// Maybe taken, by a link of the run too: the run goes in first.
			alias_run_flush(&run);
			if (alias_link(al->s, al->name, &names))
				printk(KERN_ERR "SLUB: Unable to add boot slab alias %s to sysfs\n", al->name);
		}
		kfree(al);
	}
	alias_run_flush(&run);
	return 0;
}
late_initcall(slab_sysfs_register);
