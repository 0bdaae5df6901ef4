// include/orvane/mnt_namespace.h: mount namespaces, as far as process
// creation uses them.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>

extern "C" {
struct fs_struct;

struct mnt_namespace {
	atomic_t count;
	u32 event;
};

extern struct mnt_namespace init_mnt_ns;

// Shares old (a reference) or, for CLONE_NEWNS, makes a copy.
struct mnt_namespace *mnt_ns_copy_for_clone(unsigned long flags, struct mnt_namespace *old, struct fs_struct *fs);
void put_mnt_ns(struct mnt_namespace *ns);
}

static inline void get_mnt_ns(struct mnt_namespace *ns) { atomic_inc(&ns->count); }
