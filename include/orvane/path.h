// include/orvane/path.h: a (mount, dentry) pair. Holding a path means
// holding one reference on each.
#pragma once
#include <orvane/types.h>

extern "C" {
struct vfsmount;
struct dentry;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};
}

static_assert(__is_standard_layout(struct path));
static_assert(offsetof(struct path, mnt) == 0 && offsetof(struct path, dentry) == sizeof(void *));
static_assert(sizeof(struct path) == 2 * sizeof(void *));
