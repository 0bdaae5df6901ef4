// Mount propagation: peer groups (shared mounts), slaves of a master,
// private and unbindable mounts, and the walks that carry mounts and
// unmounts along those relations.
#include "pnode.h"
#include <orvane/list.h>
#include <orvane/bug.h>
#include <orvane/errno.h>

extern "C" {

// The ring has no separate head, so a mount without peers gets itself back. Loops end by comparing
// with the mount they began at.
static struct vfsmount *next_peer(struct vfsmount *p)
{
	return list_entry(p->mnt_share.next, struct vfsmount, mnt_share);
}
// Only for a list that is not empty: otherwise the entry would be computed from p's own list head.
static struct vfsmount *first_slave(struct vfsmount *p)
{
	return list_entry(p->mnt_slave_list.next, struct vfsmount, mnt_slave);
}
static struct vfsmount *next_slave(struct vfsmount *p)
{
	return list_entry(p->mnt_slave.next, struct vfsmount, mnt_slave);
}

// A peer that shows the same subtree, else any other peer, else the
// mount's own master.
static int do_make_slave(struct vfsmount *mnt)
{
	struct vfsmount *peer = mnt, *master = mnt->mnt_master;
	while ((peer = next_peer(peer)) != mnt && peer->mnt_root != mnt->mnt_root)
		;
	// Being back at mnt only means that no peer shares its root. If the next ring member is mnt
	// too, it had no peers at all.
	if (peer == mnt) {
		peer = next_peer(mnt);
		if (peer == mnt)
			peer = nullptr;
	}
	// Only the last member gives up the group number. This must come before mnt leaves the ring,
	// since afterwards each leaving mount would look like the last one.
	if (mnt_is_shared(mnt) && list_empty(&mnt->mnt_share))
		mnt_release_group_id(mnt);
	list_del_init(&mnt->mnt_share);
	mnt->mnt_group_id = 0;
	if (peer)
		master = peer;
	if (master) {
		struct vfsmount *s;
		// The slaves get their new master while still on mnt's own list; after the splice they
		// could not be told from the master's other slaves.
		list_for_each_entry(s, &mnt->mnt_slave_list, mnt_slave)
			s->mnt_master = master;
		list_move(&mnt->mnt_slave, &master->mnt_slave_list);
		// Splicing behind the last element appends. With A and B on the master's list and S1 and
		// S2 below mnt, the result is mnt, A, B, S1, S2.
		list_splice(&mnt->mnt_slave_list, master->mnt_slave_list.prev);
		INIT_LIST_HEAD(&mnt->mnt_slave_list);
	} else {
		while (!list_empty(&mnt->mnt_slave_list)) {
			struct vfsmount *s = first_slave(mnt);
			list_del_init(&s->mnt_slave);
			s->mnt_master = nullptr;
		}
	}
	mnt->mnt_master = master;
	mnt->mnt_flags &= ~MNTF_SHARED;
	return 0;
}

// Types other than shared pass through the slave state, which leaves the peer group and hands on
// the slaves. Private and unbindable then give up the master too.
void change_mnt_propagation(struct vfsmount *mnt, int type)
{
	if (type == (int)MS_SHARED) {
		mnt_set_shared(mnt);
		return;
	}
	do_make_slave(mnt);
	if (type != (int)MS_SLAVE) {
		list_del_init(&mnt->mnt_slave);
		mnt->mnt_master = nullptr;
		if (type == (int)MS_UNBINDABLE)
			mnt->mnt_flags |= MNTF_UNBINDABLE;
		else
			mnt->mnt_flags &= ~MNTF_UNBINDABLE;
	}
}

// Each peer of origin and, depth first, every slave of every mount visited.
static struct vfsmount *propagation_next(struct vfsmount *m, struct vfsmount *origin)
{
	if (!mnt_is_new(m) && !list_empty(&m->mnt_slave_list))
		return first_slave(m);
	for (;;) {
		struct vfsmount *master = m->mnt_master;
		// The same master as origin means that m is in origin's peer group. With peers A and B and
		// a slave S of B, a walk from A gives B, S and then null.
		if (master == origin->mnt_master) {
			struct vfsmount *next = next_peer(m);
			return next == origin ? nullptr : next;
		}
		// The last slave's next pointer is the master's list head, not a mount. Then the walk
		// climbs and goes on from the master without entering its slaves again.
		if (m->mnt_slave.next != &master->mnt_slave_list)
			return next_slave(m);
		m = master;
	}
}

// Chooses what to copy onto dest: the copy made for the nearest mount of
// the propagation path that dest is a peer of, or else one it is a slave of.
static struct vfsmount *get_source(struct vfsmount *dest, struct vfsmount *last_dest, struct vfsmount *last_src,
				   int *type)
{
	struct vfsmount *p_last_src = nullptr, *p_last_dest = nullptr;
	// Destination and copy climb their master chains in step. If dest is a slave of last_dest, the
	// loop never runs and last_src becomes the source, with CL_SLAVE set.
	while (last_dest != dest->mnt_master) {
		p_last_dest = last_dest;
		p_last_src = last_src;
		last_dest = last_dest->mnt_master;
		last_src = last_src->mnt_master;
	}
	if (p_last_dest) {
		do {
			p_last_dest = next_peer(p_last_dest);
		} while (mnt_is_new(p_last_dest));
	}
	if (dest != p_last_dest) {
		*type |= CL_SLAVE;
		return last_src;
	}
	return p_last_src;
}

int propagate_mnt(struct vfsmount *dest_mnt, struct dentry *dest_dentry, struct vfsmount *source_mnt,
		  struct list_head *tree_list)
{
	struct vfsmount *prev_dest = dest_mnt, *prev_src = source_mnt;
	LIST_HEAD(tmp_list);
	LIST_HEAD(umount_list);
	int ret = 0;
	for (struct vfsmount *m = propagation_next(dest_mnt, dest_mnt); m; m = propagation_next(m, dest_mnt)) {
		if (mnt_is_new(m))
			continue;
		int type = CL_PROPAGATION | (mnt_is_shared(m) ? CL_MAKE_SHARED : 0);
		struct vfsmount *source = get_source(m, prev_dest, prev_src, &type);
		struct vfsmount *child = copy_tree(source, source->mnt_root, type);
		if (!child) {
			ret = -ENOMEM;
			// A failed copy discards the earlier ones too. The old head must be reset, as it still
			// points at entries that now belong to tmp_list.
			list_splice(tree_list, tmp_list.prev);
			INIT_LIST_HEAD(tree_list);
			goto out;
		}
		if (dentry_is_subdir(dest_dentry, m->mnt_root)) {
			spin_lock(&vfsmount_lock);
			mnt_set_mountpoint(m, dest_dentry, child);
			spin_unlock(&vfsmount_lock);
			list_add_tail(&child->mnt_hash, tree_list);
		} else {
			// m shows the destination only through part of its tree.
			list_add_tail(&child->mnt_hash, &tmp_list);
		}
		// Also done for copies bound to be dropped: get_source may need them for later mounts, so
		// tmp_list is emptied only after the walk.
		prev_dest = m;
		prev_src = child;
	}
out:
	spin_lock(&vfsmount_lock);
	while (!list_empty(&tmp_list)) {
		struct vfsmount *child = list_first_entry(&tmp_list, struct vfsmount, mnt_hash);
		list_del_init(&child->mnt_hash);
		umount_tree(child, 0, &umount_list);
	}
	spin_unlock(&vfsmount_lock);
	release_mounts(&umount_list);
	return ret;
}

int propagate_mount_busy(struct vfsmount *mnt, int refcnt)
{
	struct vfsmount *parent = mnt->mnt_parent;
	// A mount that is its own parent has nothing to propagate from, so only its own count matters.
	if (mnt == parent)
		return mnt_busy_beyond(mnt, refcnt);
	if (!list_empty(&mnt->mnt_mounts) || mnt_busy_beyond(mnt, refcnt))
		return 1;
	for (struct vfsmount *m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		// Mirrors with children are passed over, as propagate_one_umount leaves those mounted.
		struct vfsmount *child = mount_lookup_last(m, mnt->mnt_mountpoint);
		if (child && list_empty(&child->mnt_mounts) && mnt_busy_beyond(child, 1))
			return 1;
	}
	return 0;
}

// Adds, right after mnt, the childless mounts that mirror it below the
// propagation of its parent.
static void propagate_one_umount(struct vfsmount *mnt)
{
	struct vfsmount *parent = mnt->mnt_parent;
	BUG_ON(parent == mnt);
	for (struct vfsmount *m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		struct vfsmount *child = mount_lookup_last(m, mnt->mnt_mountpoint);
		if (child && list_empty(&child->mnt_mounts)) {
			list_del(&child->mnt_hash);
			list_add(&child->mnt_hash, &mnt->mnt_hash);
		}
	}
}

int propagate_umount(struct list_head *list)
{
	struct vfsmount *mnt;
	// The list grows during the walk: mirrors are added right behind the current entry and so are
	// visited in turn.
	list_for_each_entry(mnt, list, mnt_hash)
		propagate_one_umount(mnt);
	return 0;
}

bool is_path_reachable(struct vfsmount *mnt, struct dentry *dentry, const struct path *root)
{
	// Each step replaces dentry by the mountpoint in the parent, so the final test compares two
	// places within one mount.
	while (mnt != root->mnt && mnt->mnt_parent != mnt) {
		dentry = mnt->mnt_mountpoint;
		mnt = mnt->mnt_parent;
	}
	return mnt == root->mnt && dentry_is_subdir(dentry, root->dentry);
}

static struct vfsmount *peer_visible(struct vfsmount *mnt, struct vfsmount *ns_of, const struct path *root)
{
	struct vfsmount *m = mnt;
	do {
		if (m->mnt_ns == ns_of->mnt_ns && is_path_reachable(m, m->mnt_root, root))
			return m;
		m = next_peer(m);
	} while (m != mnt);
	return nullptr;
}

int get_dominating_id(struct vfsmount *mnt, const struct path *root)
{
	// Climbs to the nearest master group with a member visible below root; 0 means there is none.
	for (struct vfsmount *m = mnt->mnt_master; m; m = m->mnt_master) {
		struct vfsmount *d = peer_visible(m, mnt, root);
		if (d)
			return d->mnt_group_id;
	}
	return 0;
}

}
