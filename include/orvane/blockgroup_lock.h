// include/orvane/blockgroup_lock.h: the lock record that guards the block
// groups' descriptor counters of an ext2 or ext3 mount. One processor
// without preemption: a single lock serves every group.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>

extern "C" {

struct bgl_lock {
	spinlock_t lock;
};

struct blockgroup_lock {
	struct bgl_lock locks[1];
};

}

static inline void bgl_lock_init(struct blockgroup_lock *bgl)
{
	spin_lock_init(&bgl->locks[0].lock);
}

// The lock that guards a group's counters.
static inline spinlock_t *bgl_lock_ptr(struct blockgroup_lock *bgl, u32 group)
{
	(void)group;
	return &bgl->locks[0].lock;
}
