// kernel/pid_internal.h: the pid allocator's common path in line, for the
// fork, whose frame saves every register it can already; pid_alloc is the
// same body.
#pragma once
#include <orvane/pid.h>
#include <orvane/slab.h>
#include <orvane/bitops.h>
#include <orvane/list.h>
#include <orvane/spinlock_debug.h>
#include <orvane/err.h>
#include <orvane/errno.h>

#define BITS_PER_PAGE PAGE_BITS_PIDMAP
#define BITS_PER_PAGE_MASK (BITS_PER_PAGE - 1)

extern "C" {
extern struct hlist_head *pid_hash;
extern unsigned int pidhash_shift;
}

static inline unsigned int pid_hashfn(s32 nr, const struct pid_ns_record *ns)
{
	u32 key = (u32)nr + (u32)(unsigned long)ns;
	return (u32)(key * 0x9e370001u) >> (32 - pidhash_shift);
}

static inline unsigned long *map_bits(struct pidmap *map) { return (unsigned long *)map->page; }

// The bitmaps, their free counts and last_pid change only under
// pidmap_lock, which the allocation holds for the hash anyway: plain
// stores, no atomic sequences. Readers of the bits take no lock.
static inline void take_pidmap(struct pid_ns_record *ns, struct pidmap *map, int pid) REQUIRES(pidmap_lock)
{
	__set_bit(pid & BITS_PER_PAGE_MASK, map_bits(map));
	atomic_set(&map->nr_free, atomic_read(&map->nr_free) - 1);
	ns->last_pid = pid;
}

static inline void free_pidmap(struct upid *upid) REQUIRES(pidmap_lock)
{
	// Numbers are never negative: the unsigned division is a shift.
	u32 nr = (u32)upid->nr;
	struct pidmap *map = upid->ns->pidmap + nr / BITS_PER_PAGE;
	__clear_bit(nr & BITS_PER_PAGE_MASK, map_bits(map));
	atomic_set(&map->nr_free, atomic_read(&map->nr_free) + 1);
}

// A missing page is allocated with the lock dropped; *flags is the saved
// interrupt state of the hold. -EAGAIN when no number is free, -ENOMEM
// when a bitmap page cannot be had.
int alloc_pidmap_scan(struct pid_ns_record *ns, unsigned long *flags) REQUIRES(pidmap_lock);
// A nested namespace: a number in each namespace up to the initial one.
struct pid *pid_alloc_nested(struct pid_ns_record *ns);

// The number after the last one, when it is free in a page already there;
// anything else (a wrap, a missing page, a taken number) scans.
static inline int alloc_pidmap(struct pid_ns_record *ns, unsigned long *flags) REQUIRES(pidmap_lock)
{
	int pid = ns->last_pid + 1;
	if (likely(pid < pid_max)) {
		// last_pid is never negative: the unsigned division is a shift.
		struct pidmap *map = &ns->pidmap[(u32)pid / BITS_PER_PAGE];
		if (likely(map->page && atomic_read(&map->nr_free)) &&
		    !test_bit(pid & BITS_PER_PAGE_MASK, map_bits(map))) {
			take_pidmap(ns, map, pid);
			return pid;
		}
	}
	return alloc_pidmap_scan(ns, flags);
}

static inline __attribute__((always_inline)) struct pid *pid_record_new(struct pid_ns_record *ns, u32 level)
{
	struct pid *pid = (struct pid *)kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL);
	if (!pid)
		return nullptr;
	pid->level = level;
	pid->proc_dirs = 0;
	atomic_set(&pid->ref_count, 1);
	for (int type = 0; type < PIDTYPE_MAX; ++type)
		INIT_HLIST_HEAD(&pid->tasks[type]);
	return pid;
}

static inline __attribute__((always_inline)) struct pid *pid_alloc_inline(struct pid_ns_record *ns)
{
	// A namespace's level never changes: tested before anything is taken.
	if (unlikely(ns->level != 0))
		return pid_alloc_nested(ns);
	struct pid *pid = pid_record_new(ns, 0);
	if (!pid)
		return (struct pid *)ERR_PTR(-ENOMEM);

	// The initial namespace alone: one number, taken and hashed in one
	// hold, without the loops. The checking pair in line: the calls cost
	// more than their own work.
	unsigned long flags;
	local_irq_save(flags);
	spin_lock_inline(&pidmap_lock);
	int nr = alloc_pidmap(ns, &flags);
	if (unlikely(nr < 0)) {
		spin_unlock_inline(&pidmap_lock);
		local_irq_restore(flags);
		kmem_cache_free(ns->pid_cachep, pid);
		return (struct pid *)ERR_PTR(nr);
	}
	pid->numbers[0].nr = nr;
	pid->numbers[0].ns = ns;
	hlist_add_head(&pid->numbers[0].pid_chain, &pid_hash[pid_hashfn(nr, ns)]);
	// The namespace's count with interrupts off: a load and a store.
	atomic_sub_return_irqs_off(-1, &ns->ref_count);
	spin_unlock_inline(&pidmap_lock);
	local_irq_restore(flags);
	return pid;
}
