// include/orvane/mnt_namespace.h: mount namespaces, each a tree of mounts
// with its own root, and the per-process mount tables read from them.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/wait.h>
#include <orvane/path.h>

extern "C" {
struct vfsmount;
struct fs_struct;
struct seq_iter_ops;
struct ns_file_ops;

struct mnt_ns {
	atomic_t count;               // task namespace sets and other holders
	struct vfsmount *root;
	struct list_head list;        // every mount, in tree order (mnt_list)
	struct waitqueue_head poll;   // readers polling a mount table
	u32 event;                    // the global event count at the last change
};

// What a reader of "mounts", "mountinfo" or "mountstats" holds: the
// namespace (a reference), the root of the process whose table it is (with
// references) and the event it saw last.
struct mount_table_file {
	struct mnt_ns *ns;
	struct path root;
	u32 event;
};

extern const struct ns_file_ops mnt_ns_ops;
extern const struct seq_iter_ops mounts_seq_ops;
extern const struct seq_iter_ops mountinfo_seq_ops;
extern const struct seq_iter_ops mountstats_seq_ops;

struct mnt_ns *create_mnt_ns(struct vfsmount *mnt);
// Shares ns (a reference) or, with CLONE_NEWNS, copies its tree and moves
// the context's root and working directory onto the copy.
struct mnt_ns *copy_mnt_ns(unsigned long flags, struct mnt_ns *ns, struct fs_struct *new_fs);
// The last reference unmounts the whole tree.
void put_mnt_ns(struct mnt_ns *ns);
// 1 when the namespace changed since the reader last looked.
int mnt_ns_event_seen_update(struct mount_table_file *p);
}

static inline void get_mnt_ns(struct mnt_ns *ns) { atomic_inc(&ns->count); }
