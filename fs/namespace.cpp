// The mount tree: mounts attached to directories of other mounts, found by
// (parent, mount point) through one hash page, grouped into namespaces; the
// mount, umount and pivot_root calls, write references, expiry, namespace
// copies and the lines of the per-process mount tables.
#include "pnode.h"
#include "vfs_boot.h"
#include <orvane/fs.h>
#include <orvane/fs_struct.h>
#include <orvane/dcache.h>
#include <orvane/namei.h>
#include <orvane/ramfs.h>
#include <orvane/seq_file.h>
#include <orvane/nsproxy.h>
#include <orvane/proc_ns.h>
#include <orvane/sched.h>
#include <orvane/cred.h>
#include <orvane/idr.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/rcupdate.h>
#include <orvane/wait.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Keeps the mounts linked as one tree and changes it in a fixed pattern. A caller takes mnt_ns_sem
// for writing, does what may sleep or fail, such as cloning mounts and handing out group ids, then
// takes vfsmount_lock for the short stretch that relinks lists. Unmounting runs in two halves:
// umount_tree unlinks mounts under both locks and gathers them on a list, and release_mounts drops
// their references once the locks are gone. The mount call sorts its flags in do_mount and passes
// on to one helper per operation, and new trees reach their place through graft_tree and
// attach_recursive_mnt.
constinit DEFINE_SPINLOCK(vfsmount_lock);
EXPORT_SYMBOL(vfsmount_lock);
// Taken before vfsmount_lock, since a semaphore may sleep and a spinlock holder may not. Readers
// such as the mount tables hold it shared, so the namespace list keeps its shape while they walk
// it.
constinit DECLARE_ANON_RWSEM(mnt_ns_sem);
// Counter of mount tree changes. A namespace stores the value of its last change, and a table
// reader compares that with the value it saw before.
static u32 event;
struct ida mnt_id_ida;
struct ida mnt_group_ida;
// Lowest id worth trying, kept so that the search does not start at zero again. With ids 0 to 4 in
// use, freeing 2 sets this to 2. The next mount gets 2 and the one after it gets 5.
static int mnt_id_start = 0;
// Starts at 1 because a group id of 0 means that the mount belongs to no peer group.
static int mnt_group_start = 1;
struct kmem_cache *mnt_cache;
struct list_head *mount_hashtable;

// Picks the chain for a (parent, mount point) pair. The low five bits are dropped from both
// addresses, and the quotient is added so that the higher bits count too. The mask works only if
// MOUNT_HASH_SIZE is a power of two. With 512 chains, a sum t of 1030 gives 1030 + 2 = 1032, and
// 1032 & 511 is chain 8.
static struct list_head *mount_hash(struct vfsmount *mnt, struct dentry *dentry)
{
	u32 t = ((u32)(uintptr_t)mnt >> 5) + ((u32)(uintptr_t)dentry >> 5);
	return mount_hashtable + ((t + t / MOUNT_HASH_SIZE) & (MOUNT_HASH_SIZE - 1));
}

// Device nodes, FIFOs and sockets: writing to them writes no file system.
static bool special_file(u32 mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

static struct mnt_ns *current_mnt_ns(void) { return current->namespaces->mnt_ns; }
// Tells whether the mount belongs to the caller's namespace. It is false for a mount already taken
// out of the tree, as umount_tree clears mnt_ns.
static bool check_mnt(struct vfsmount *mnt) { return mnt->mnt_ns == current_mnt_ns(); }

static char *copy_string(const char *s)
{
	size_t n = strlen(s) + 1;
	char *p = (char *)kmalloc(n, GFP_KERNEL);
	if (p)
		memcpy(p, s, n);
	return p;
}

// Gives the mount the lowest free id at or above mnt_id_start and returns 0 or a negative error.
static int mnt_alloc_id(struct vfsmount *mnt)
{
	// Tried first: the refill is needed only when the allocation asks for
	// memory, and ahead of every call it would take a layer only to give
	// it back.
	for (;;) {
		spin_lock(&vfsmount_lock);
		int res = ida_get_new_above(&mnt_id_ida, mnt_id_start, &mnt->mnt_id);
		if (!res)
			mnt_id_start = mnt->mnt_id + 1;
		spin_unlock(&vfsmount_lock);
		if (res != -EAGAIN)
			return res;
		// The refill may sleep, so it runs with the lock dropped. Another task can use up the new
		// memory before the lock is taken again, which is why this loops and does not retry just
		// once.
		if (!ida_pre_get(&mnt_id_ida, GFP_KERNEL))
			return -ENOMEM;
	}
}

static void mnt_free_id(struct vfsmount *mnt)
{
	spin_lock(&vfsmount_lock);
	ida_remove(&mnt_id_ida, mnt->mnt_id);
	// The hint only moves down here. Were it left above the freed id, that id would not be found
	// again.
	if (mnt_id_start > mnt->mnt_id)
		mnt_id_start = mnt->mnt_id;
	spin_unlock(&vfsmount_lock);
}

// mnt_ns_sem held.
static int mnt_alloc_group_id(struct vfsmount *mnt)
{
	int res = ida_get_new_above(&mnt_group_ida, mnt_group_start, &mnt->mnt_group_id);
	// One retry is enough: the semaphore held by the caller keeps other group id allocations out
	// between the refill and the second attempt.
	if (res == -EAGAIN) {
		if (!ida_pre_get(&mnt_group_ida, GFP_KERNEL))
			return -ENOMEM;
		res = ida_get_new_above(&mnt_group_ida, mnt_group_start, &mnt->mnt_group_id);
	}
	if (!res)
		mnt_group_start = mnt->mnt_group_id + 1;
	return res;
}

// Gives the id back and clears it in the mount, so that later tests of mnt_group_id see a mount
// without a group. It must run once per group, not once per member, because peers carry the same
// id.
void mnt_release_group_id(struct vfsmount *mnt)
{
	int id = mnt->mnt_group_id;
	ida_remove(&mnt_group_ida, id);
	if (mnt_group_start > id)
		mnt_group_start = id;
	mnt->mnt_group_id = 0;
}

// Returns a mount with one reference, which belongs to the caller, or null when memory runs out.
// The name is copied and may be null. Superblock, root, parent and mount point are left null for
// the caller to fill in.
struct vfsmount *alloc_vfsmnt(const char *name)
{
	auto *mnt = (struct vfsmount *)kmem_cache_zalloc(mnt_cache, GFP_KERNEL);
	if (!mnt)
		return nullptr;
	if (mnt_alloc_id(mnt))
		goto out_free;
	if (name) {
		mnt->mnt_devname = copy_string(name);
		if (!mnt->mnt_devname)
			goto out_id;
	}
	atomic_set(&mnt->mnt_count, 1);
	// Empty lists point at themselves. The code below relies on this when it calls list_del_init
	// or list_empty on a mount that was never linked anywhere.
	INIT_LIST_HEAD(&mnt->mnt_hash);
	INIT_LIST_HEAD(&mnt->mnt_child);
	INIT_LIST_HEAD(&mnt->mnt_mounts);
	INIT_LIST_HEAD(&mnt->mnt_list);
	INIT_LIST_HEAD(&mnt->mnt_expire);
	INIT_LIST_HEAD(&mnt->mnt_share);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	INIT_LIST_HEAD(&mnt->mnt_slave);
	mnt->mnt_writers = 0;
	return mnt;
out_id:
	mnt_free_id(mnt);
out_free:
	kmem_cache_free(mnt_cache, mnt);
	return nullptr;
}

// Frees only the memory, the name and the mount id. References to the root dentry and the
// superblock, and a group id, must have been dealt with before.
void free_vfsmnt(struct vfsmount *mnt)
{
	kfree(mnt->mnt_devname);
	mnt_free_id(mnt);
	kmem_cache_free(mnt_cache, mnt);
}

// Takes a new reference on the root dentry but none on the superblock. The mount takes over the
// caller's, and mntput_no_expire gives it back through deactivate_super.
int simple_set_mnt(struct vfsmount *mnt, struct superblock *sb)
{
	mnt->mnt_sb = sb;
	mnt->mnt_root = dget(sb->s_root);
	return 0;
}
EXPORT_SYMBOL(simple_set_mnt);

// Drops one reference and destroys the mount when it was the last. vfsmount_lock is taken only
// when the count reaches zero, so the usual put stays cheap.
void mntput_no_expire(struct vfsmount *mnt)
{
	for (;;) {
		if (!_atomic_dec_and_lock(&mnt->mnt_count, &vfsmount_lock))
			return;
		// A pinned mount outlives its last ordinary reference. With two pins the count goes from 0
		// to 3, the loop takes its one off again, and 2 remain for the pin holders to put.
		if (!mnt->mnt_pinned)
			break;
		// Pinned references turn back into ordinary ones.
		atomic_add(mnt->mnt_pinned + 1, &mnt->mnt_count);
		mnt->mnt_pinned = 0;
		spin_unlock(&vfsmount_lock);
	}
	spin_unlock(&vfsmount_lock);
	WARN_ON(mnt->mnt_writers);
	// The superblock is remembered because the mount is freed before it is let go. The root dentry
	// is put first, while its superblock is still held.
	struct superblock *sb = mnt->mnt_sb;
	dput(mnt->mnt_root);
	free_vfsmnt(mnt);
	deactivate_super(sb);
}
EXPORT_SYMBOL(mntput_no_expire);

// Turns no reference by itself: a caller pins the mount and then puts its ordinary reference, so
// that its hold no longer shows in mnt_count.
void mnt_pin(struct vfsmount *mnt)
{
	spin_lock(&vfsmount_lock);
	mnt->mnt_pinned++;
	spin_unlock(&vfsmount_lock);
}
EXPORT_SYMBOL(mnt_pin);

// Changes one pin back into an ordinary reference. If mntput_no_expire has already converted the
// pins, mnt_pinned is 0 and the count includes the caller's reference, so nothing is added.
void mnt_unpin(struct vfsmount *mnt)
{
	spin_lock(&vfsmount_lock);
	if (mnt->mnt_pinned) {
		atomic_inc(&mnt->mnt_count);
		mnt->mnt_pinned--;
	}
	spin_unlock(&vfsmount_lock);
}
EXPORT_SYMBOL(mnt_unpin);

// forward: the first mount attached there; else the last.
static struct vfsmount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry, bool forward)
{
	struct list_head *head = mount_hash(mnt, dentry);
	for (struct list_head *p = forward ? head->next : head->prev; p != head; p = forward ? p->next : p->prev) {
		struct vfsmount *m = list_entry(p, struct vfsmount, mnt_hash);
		// Different pairs can share a chain, so both parts are compared. New mounts go to the
		// tail, which makes the first match the oldest at that place and the last match the
		// newest.
		if (m->mnt_parent == mnt && m->mnt_mountpoint == dentry)
			return m;
	}
	return nullptr;
}

struct vfsmount *mount_lookup_last(struct vfsmount *mnt, struct dentry *dentry)
{
	return __lookup_mnt(mnt, dentry, false);
}

struct vfsmount *mount_lookup_child(struct path *path)
{
	spin_lock(&vfsmount_lock);
	// The reference is taken before the lock is dropped. Otherwise the mount could be unmounted
	// and freed between the lookup and the mntget.
	struct vfsmount *child = mntget(__lookup_mnt(path->mnt, path->dentry, true));
	spin_unlock(&vfsmount_lock);
	return child;
}
EXPORT_SYMBOL(mount_lookup_child);

// The walk's stretch without references does not sleep and is not
// preempted, and the hash changes only in process context: nothing
// changes it while the stretch reads it, so the lock would add nothing.
struct vfsmount *mount_lookup_child_noref(const struct path *path)
{
	return __lookup_mnt(path->mnt, path->dentry, true);
}

// A mount is read-only if either its own flag or that of the whole superblock says so. A bind
// mount can therefore be read-only while another mount of the same file system is writable.
int __mnt_is_readonly(struct vfsmount *mnt)
{
	return (mnt->mnt_flags & MNTF_READONLY) || (mnt->mnt_sb->s_flags & MS_RDONLY);
}
EXPORT_SYMBOL(__mnt_is_readonly);

// Asks for the right to write through this mount. Success must be paired with one mnt_drop_write,
// while on -EROFS the count has already been taken back.
int mnt_want_write(struct vfsmount *mnt)
{
	// The count goes up before the flags are read, and mnt_make_readonly sets its hold flag before
	// it reads the count. In this order either the writer is seen there, or the writer sees the
	// flag here.
	mnt->mnt_writers++;
	barrier();
	// The hold flag is set only while vfsmount_lock is held, so taking and dropping the lock waits
	// until the change is decided. The read-only test must come after this wait.
	while (READ_ONCE(mnt->mnt_flags) & MNTF_WRITE_HOLD) {
		spin_lock(&vfsmount_lock);
		spin_unlock(&vfsmount_lock);
	}
	if (__mnt_is_readonly(mnt)) {
		mnt->mnt_writers--;
		return -EROFS;
	}
	return 0;
}
EXPORT_SYMBOL(mnt_want_write);

// Takes one more write reference without waiting for a pending read-only change. It suits a caller
// that already has one, since mnt_make_readonly answers -EBUSY while the count is above zero.
int mnt_clone_write(struct vfsmount *mnt)
{
	if (__mnt_is_readonly(mnt))
		return -EROFS;
	mnt->mnt_writers++;
	return 0;
}
EXPORT_SYMBOL(mnt_clone_write);

int mnt_want_write_file(struct file *file)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	// A file not open for writing, or a special file, gives no ground to assume an existing write
	// reference on the mount, so it goes through the full check.
	if (!(file->f_mode & FM_WRITE) || special_file(inode->i_mode))
		return mnt_want_write(file->f_path.mnt);
	return mnt_clone_write(file->f_path.mnt);
}
EXPORT_SYMBOL(mnt_want_write_file);

void mnt_drop_write(struct vfsmount *mnt) { mnt->mnt_writers--; }
EXPORT_SYMBOL(mnt_drop_write);

// Makes this one mount read-only, or returns -EBUSY and leaves it writable if a writer is counted.
// The hold flag is cleared on both paths before the lock is released.
static int mnt_make_readonly(struct vfsmount *mnt)
{
	int ret = 0;
	spin_lock(&vfsmount_lock);
	mnt->mnt_flags |= MNTF_WRITE_HOLD;
	if (mnt->mnt_writers > 0)
		ret = -EBUSY;
	else
		mnt->mnt_flags |= MNTF_READONLY;
	mnt->mnt_flags &= ~MNTF_WRITE_HOLD;
	spin_unlock(&vfsmount_lock);
	return ret;
}

static void mnt_make_readwrite(struct vfsmount *mnt)
{
	spin_lock(&vfsmount_lock);
	mnt->mnt_flags &= ~MNTF_READONLY;
	spin_unlock(&vfsmount_lock);
}

// vfsmount_lock held.
static void __touch_mnt_namespace(struct mnt_ns *ns)
{
	// Uses the current event number without raising it, so taking down many mounts of one
	// namespace wakes its pollers once. A caller that wants a wakeup must have advanced event
	// beforehand, as do_umount does. The namespace may be null.
	if (ns && ns->event != event) {
		ns->event = event;
		wake_up_interruptible(&ns->poll);
	}
}

// Records a new event, so pollers are woken on each call. vfsmount_lock guards the counter, and
// the callers here hold it.
static void touch_mnt_namespace(struct mnt_ns *ns)
{
	if (ns) {
		ns->event = ++event;
		wake_up_interruptible(&ns->poll);
	}
}

// Cuts the mount out of the tree and leaves it as its own parent. The references it held on its
// parent and mount point move to old_path, and the caller must put them with path_put after
// releasing the lock.
static void detach_mnt(struct vfsmount *mnt, struct path *old_path)
{
	old_path->dentry = mnt->mnt_mountpoint;
	old_path->mnt = mnt->mnt_parent;
	mnt->mnt_parent = mnt;
	mnt->mnt_mountpoint = mnt->mnt_root;
	list_del_init(&mnt->mnt_child);
	list_del_init(&mnt->mnt_hash);
	// Undoes the count added by mnt_set_mountpoint. It goes through old_path because
	// mnt_mountpoint already names the mount's own root.
	old_path->dentry->d_mounted--;
	path_change_seq_bump();
}

// Makes the child refer to its place and takes references on both halves. It does not make the
// child findable: the caller still has to link mnt_hash and mnt_child.
void mnt_set_mountpoint(struct vfsmount *parent, struct dentry *dentry, struct vfsmount *child)
{
	child->mnt_parent = mntget(parent);
	child->mnt_mountpoint = dget(dentry);
	dentry->d_mounted++;
}

// Links a mount at path, with vfsmount_lock held. It neither sets mnt_ns nor touches the namespace
// list, so it fits mounts moved within a namespace and trees still being built.
static void attach_mnt(struct vfsmount *mnt, struct path *path)
{
	mnt_set_mountpoint(path->mnt, path->dentry, mnt);
	list_add_tail(&mnt->mnt_hash, mount_hash(path->mnt, path->dentry));
	list_add_tail(&mnt->mnt_child, &path->mnt->mnt_mounts);
	path_change_seq_bump();
}

// vfsmount_lock held: the subtree joins the parent's namespace.
static void commit_tree(struct vfsmount *mnt)
{
	struct vfsmount *parent = mnt->mnt_parent;
	LIST_HEAD(head);
	struct mnt_ns *n = parent->mnt_ns;
	BUG_ON(parent == mnt);
	// A temporary head is put in front of mnt, which turns the ring of the subtree into an
	// ordinary list starting at mnt. The whole list is then appended to the namespace's.
	list_add_tail(&head, &mnt->mnt_list);
	struct vfsmount *m;
	list_for_each_entry(m, &head, mnt_list)
		m->mnt_ns = n;
	list_splice(&head, n->list.prev);
	list_add_tail(&mnt->mnt_hash, mount_hash(parent, mnt->mnt_mountpoint));
	list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
	path_change_seq_bump();
	touch_mnt_namespace(n);
}

// Steps through the tree below root, parents before children, and returns null at the end. If A
// holds B and C, and B holds D, the order is A, B, D, C. A mount without children leads to its
// next sibling, or to that of the nearest ancestor that has one.
static struct vfsmount *next_mnt(struct vfsmount *p, struct vfsmount *root)
{
	struct list_head *next = p->mnt_mounts.next;
	if (next == &p->mnt_mounts) {
		for (;;) {
			if (p == root)
				return nullptr;
			next = p->mnt_child.next;
			if (next != &p->mnt_parent->mnt_mounts)
				break;
			p = p->mnt_parent;
		}
	}
	return list_entry(next, struct vfsmount, mnt_child);
}

// Returns the last mount that next_mnt would visit below p, by following the last child down.
// Calling next_mnt on the result steps past the whole subtree. With B holding D, the result for B
// is D.
static struct vfsmount *skip_mnt_tree(struct vfsmount *p)
{
	struct list_head *prev = p->mnt_mounts.prev;
	while (prev != &p->mnt_mounts) {
		p = list_entry(prev, struct vfsmount, mnt_child);
		prev = p->mnt_mounts.prev;
	}
	return p;
}

// Makes one unattached mount of the same superblock, showing the given root. The flag decides how
// it stands to the old mount: a slave of it, private, or by default a member of the same peer
// group and of the same master.
static struct vfsmount *clone_mnt(struct vfsmount *old, struct dentry *root, int flag)
{
	struct superblock *sb = old->mnt_sb;
	struct vfsmount *mnt = alloc_vfsmnt(old->mnt_devname);
	if (!mnt)
		return nullptr;
	if (flag & (CL_SLAVE | CL_PRIVATE))
		mnt->mnt_group_id = 0;
	else
		mnt->mnt_group_id = old->mnt_group_id;
	if ((flag & CL_MAKE_SHARED) && !mnt->mnt_group_id) {
		if (mnt_alloc_group_id(mnt)) {
			// Nothing but the mount itself has been taken so far, so free_vfsmnt is enough here.
			// The references on the superblock and root come later for that reason.
			free_vfsmnt(mnt);
			return nullptr;
		}
	}
	mnt->mnt_flags = old->mnt_flags;
	atomic_inc(&sb->s_active);
	mnt->mnt_sb = sb;
	mnt->mnt_root = dget(root);
	mnt->mnt_mountpoint = mnt->mnt_root;
	mnt->mnt_parent = mnt;
	if (flag & CL_SLAVE) {
		// The copy receives events from the old mount but sends none back, so it goes on the slave
		// list and loses the shared flag copied above.
		list_add(&mnt->mnt_slave, &old->mnt_slave_list);
		mnt->mnt_master = old;
		mnt->mnt_flags &= ~MNTF_SHARED;
	} else if (!(flag & CL_PRIVATE)) {
		if ((flag & CL_PROPAGATION) || mnt_is_shared(old))
			list_add(&mnt->mnt_share, &old->mnt_share);
		// A copy of a slave must receive from the same master, so it is linked beside the old
		// mount on the master's list.
		if (mnt_is_slave(old))
			list_add(&mnt->mnt_slave, &old->mnt_slave);
		mnt->mnt_master = old->mnt_master;
	}
	if (flag & CL_MAKE_SHARED)
		mnt_set_shared(mnt);
	if ((flag & CL_EXPIRE) && !list_empty(&old->mnt_expire))
		list_add(&mnt->mnt_expire, &old->mnt_expire);
	return mnt;
}

// Copies mnt as seen from dentry, with the mounts below that point, and returns the unattached
// copy or null. Without CL_COPY_ALL unbindable mounts are left out together with what hangs below
// them. The callers here hold mnt_ns_sem for writing, which keeps the source tree still while
// memory is allocated.
struct vfsmount *copy_tree(struct vfsmount *mnt, struct dentry *dentry, int flag)
{
	if (!(flag & CL_COPY_ALL) && mnt_is_unbindable(mnt))
		return nullptr;
	struct vfsmount *res = clone_mnt(mnt, dentry, flag);
	if (!res)
		return nullptr;
	struct vfsmount *q = res;
	// No reference is taken for this mount point. The copy is still its own parent, so
	// release_mounts does not put one either.
	q->mnt_mountpoint = mnt->mnt_mountpoint;

	struct vfsmount *r;
	list_for_each_entry(r, &mnt->mnt_mounts, mnt_child) {
		// A mount outside the copied directory would have no place in the copy.
		if (!dentry_is_subdir(r->mnt_mountpoint, dentry))
			continue;
		struct vfsmount *p = mnt;
		for (struct vfsmount *s = r; s; s = next_mnt(s, r)) {
			if (!(flag & CL_COPY_ALL) && mnt_is_unbindable(s)) {
				// The loop's own next_mnt then continues behind the skipped subtree.
				s = skip_mnt_tree(s);
				continue;
			}
			// p is the mount copied last and q its copy, and both climb together until p is the
			// parent of s. If A holds B and C and B holds D, then after D the step to C takes p
			// from D over B to A, and q over the matching copies, so C is attached to the copy of
			// A.
			while (p != s->mnt_parent) {
				p = p->mnt_parent;
				q = q->mnt_parent;
			}
			p = s;
			struct path path = {q, p->mnt_mountpoint};
			q = clone_mnt(p, p->mnt_root, flag);
			if (!q)
				goto error;
			// clone_mnt may sleep, so the lock is taken only for linking each finished copy.
			spin_lock(&vfsmount_lock);
			list_add_tail(&q->mnt_list, &res->mnt_list);
			attach_mnt(q, &path);
			spin_unlock(&vfsmount_lock);
		}
	}
	return res;
error:
	// The part built so far is a proper tree and is taken down like one, without propagation
	// because it was never visible.
	LIST_HEAD(umount_list);
	spin_lock(&vfsmount_lock);
	umount_tree(res, 0, &umount_list);
	spin_unlock(&vfsmount_lock);
	release_mounts(&umount_list);
	return nullptr;
}

// Takes a private snapshot of the mounts at and below path, in no namespace. The result may be
// null, and otherwise must go back through drop_collected_mounts.
struct vfsmount *collect_mounts(struct path *path)
{
	anon_down_write(&mnt_ns_sem);
	struct vfsmount *tree = copy_tree(path->mnt, path->dentry, CL_COPY_ALL | CL_PRIVATE);
	anon_up_write(&mnt_ns_sem);
	return tree;
}

void drop_collected_mounts(struct vfsmount *mnt)
{
	LIST_HEAD(umount_list);
	anon_down_write(&mnt_ns_sem);
	spin_lock(&vfsmount_lock);
	umount_tree(mnt, 0, &umount_list);
	spin_unlock(&vfsmount_lock);
	anon_up_write(&mnt_ns_sem);
	release_mounts(&umount_list);
}

// Finishes what umount_tree began, for mounts linked through mnt_hash. It must run without
// mnt_ns_sem or vfsmount_lock, because the puts may sleep and take the spinlock themselves.
void release_mounts(struct list_head *head)
{
	while (!list_empty(head)) {
		struct vfsmount *mnt = list_first_entry(head, struct vfsmount, mnt_hash);
		list_del_init(&mnt->mnt_hash);
		if (mnt->mnt_parent != mnt) {
			spin_lock(&vfsmount_lock);
			// The mount is made its own parent under the lock, and the old parent and mount point
			// are put from local copies after it is released.
			struct dentry *dentry = mnt->mnt_mountpoint;
			struct vfsmount *m = mnt->mnt_parent;
			mnt->mnt_mountpoint = mnt->mnt_root;
			mnt->mnt_parent = mnt;
			m->mnt_ghosts--;
			spin_unlock(&vfsmount_lock);
			dput(dentry);
			mntput(m);
		}
		// This is the reference the tree held. If somebody still uses the mount, it lives on
		// unattached until that user lets go.
		mntput_no_expire(mnt);
	}
}

// Takes mnt and what is mounted below it out of the tree and appends nothing to freed memory: the
// mounts wait on kill until release_mounts. vfsmount_lock must be held. With propagate set,
// propagate_umount may add the matching mounts elsewhere to the list.
void umount_tree(struct vfsmount *mnt, int propagate, struct list_head *kill)
{
	// Moving mnt_hash hides a mount from lookups but leaves mnt_child alone, so next_mnt can go on
	// walking. Each mount goes to the front, so children end up ahead of their parents.
	for (struct vfsmount *p = mnt; p; p = next_mnt(p, mnt))
		list_move(&p->mnt_hash, kill);
	if (propagate)
		propagate_umount(kill);
	struct vfsmount *p;
	list_for_each_entry(p, kill, mnt_hash) {
		list_del_init(&p->mnt_expire);
		list_del_init(&p->mnt_list);
		__touch_mnt_namespace(p->mnt_ns);
		p->mnt_ns = nullptr;
		list_del_init(&p->mnt_child);
		// The parent pointer stays for now, along with the references behind it, because putting
		// them here would not be allowed under the spinlock.
		if (p->mnt_parent != p) {
			p->mnt_parent->mnt_ghosts++;
			p->mnt_mountpoint->d_mounted--;
		}
		change_mnt_propagation(p, MS_PRIVATE);
	}
	path_change_seq_bump();
}

// Two references a mount: the tree's and the caller's. A parent's extra
// ones from its children are matched by the children's own allowance, so
// the tree is weighed as a whole.
int may_umount_tree(struct vfsmount *mnt)
{
	int actual_refs = 0, minimum_refs = 0;
	spin_lock(&vfsmount_lock);
	for (struct vfsmount *p = mnt; p; p = next_mnt(p, mnt)) {
		actual_refs += atomic_read(&p->mnt_count);
		minimum_refs += 2;
	}
	spin_unlock(&vfsmount_lock);
	// Take A with one child B, both unused. A has 3 references, from the tree, the caller and B,
	// and B has 1 from the tree. That makes 4 against an allowance of 4. One open file on B makes
	// it 5, and the tree is busy.
	return actual_refs <= minimum_refs;
}
EXPORT_SYMBOL(may_umount_tree);

// The allowance of 2 stands for the tree's reference and the caller's. Expiry and shrinking pass
// 1, since they find mounts through lists and hold no reference of their own.
int may_umount(struct vfsmount *mnt)
{
	anon_down_read(&mnt_ns_sem);
	int ret = !propagate_mount_busy(mnt, 2);
	anon_up_read(&mnt_ns_sem);
	return ret;
}
EXPORT_SYMBOL(may_umount);

// Collects the childless, unused shrinkable mounts below parent, deepest
// first. vfsmount_lock held.
static int select_submounts(struct vfsmount *parent, struct list_head *graveyard)
{
	struct vfsmount *this_parent = parent;
	int found = 0;
repeat:
	// The descent uses gotos and parent pointers instead of recursion, so its stack use does not
	// grow with the depth of the tree.
	struct list_head *next = this_parent->mnt_mounts.next;
resume:
	while (next != &this_parent->mnt_mounts) {
		struct list_head *tmp = next;
		struct vfsmount *mnt = list_entry(tmp, struct vfsmount, mnt_child);
		next = tmp->next;
		// What lies below a mount without the flag is not looked at.
		if (!(mnt->mnt_flags & MNTF_SHRINKABLE))
			continue;
		if (!list_empty(&mnt->mnt_mounts)) {
			this_parent = mnt;
			goto repeat;
		}
		if (!propagate_mount_busy(mnt, 1)) {
			list_move_tail(&mnt->mnt_expire, graveyard);
			found++;
		}
	}
	if (this_parent != parent) {
		// When a child list is finished, the walk goes up one level and resumes behind the mount
		// it had descended into.
		next = this_parent->mnt_child.next;
		this_parent = this_parent->mnt_parent;
		goto resume;
	}
	return found;
}

static void shrink_submounts(struct vfsmount *mnt, struct list_head *umounts)
{
	LIST_HEAD(graveyard);
	// A mount with children is passed over, but can qualify once they are gone. The search is
	// therefore repeated until a round finds nothing.
	while (select_submounts(mnt, &graveyard)) {
		while (!list_empty(&graveyard)) {
			struct vfsmount *m = list_first_entry(&graveyard, struct vfsmount, mnt_expire);
			touch_mnt_namespace(m->mnt_ns);
			// umount_tree also removes the mount from graveyard, through mnt_expire, and this is
			// what lets the inner loop end.
			umount_tree(m, 1, umounts);
		}
	}
}

// Expires mounts in two steps. The first call that finds a mount unmarked only marks it. If the
// mark is still there on a later call and the mount is not in use, it is unmounted.
void mark_mounts_for_expiry(struct list_head *mounts)
{
	LIST_HEAD(graveyard);
	LIST_HEAD(umounts);
	if (list_empty(mounts))
		return;
	anon_down_write(&mnt_ns_sem);
	spin_lock(&vfsmount_lock);
	struct vfsmount *mnt, *next;
	list_for_each_entry_safe(mnt, next, mounts, mnt_expire) {
		if (!__atomic_exchange_n(&mnt->mnt_expiry_mark, 1, __ATOMIC_SEQ_CST) || propagate_mount_busy(mnt, 1))
			continue;
		list_move(&mnt->mnt_expire, &graveyard);
	}
	while (!list_empty(&graveyard)) {
		mnt = list_first_entry(&graveyard, struct vfsmount, mnt_expire);
		touch_mnt_namespace(mnt->mnt_ns);
		umount_tree(mnt, 1, &umounts);
	}
	spin_unlock(&vfsmount_lock);
	anon_up_write(&mnt_ns_sem);
	release_mounts(&umounts);
}
EXPORT_SYMBOL(mark_mounts_for_expiry);

// Unmounts one mount for a caller that holds a reference from its path lookup. MNT_DETACH takes
// the mount and all below it out even while busy, and without it a busy mount gives -EBUSY.
static int do_umount(struct vfsmount *mnt, int flags)
{
	struct superblock *sb = mnt->mnt_sb;
	LIST_HEAD(umount_list);
	int retval;

	if ((flags & MNT_EXPIRE) && !(flags & UMOUNT_NOFOLLOW)) {
		if (mnt == current->fs->root.mnt || (flags & (MNT_FORCE | MNT_DETACH)))
			return -EINVAL;
		// The two references are the tree's and the one from the caller's lookup. Any more mean
		// that the mount is in use.
		if (atomic_read(&mnt->mnt_count) != 2)
			return -EBUSY;
		// The first request only sets the mark and returns -EAGAIN. A second one goes ahead if the
		// mark has not been cleared in between.
		if (!__atomic_exchange_n(&mnt->mnt_expiry_mark, 1, __ATOMIC_SEQ_CST))
			return -EAGAIN;
	}
	// Called before either mount lock is taken, so a file system may do lengthy work here to end
	// requests that keep it busy.
	if ((flags & MNT_FORCE) && sb->s_op->umount_begin)
		sb->s_op->umount_begin(sb);
	if (mnt == current->fs->root.mnt && !(flags & MNT_DETACH)) {
		// The caller's own root stays mounted, read-only.
		anon_down_write(&sb->s_umount);
		retval = 0;
		if (!(sb->s_flags & MS_RDONLY))
			retval = do_remount_sb(sb, MS_RDONLY, nullptr, 0);
		anon_up_write(&sb->s_umount);
		return retval;
	}
	anon_down_write(&mnt_ns_sem);
	spin_lock(&vfsmount_lock);
	// Advanced once for the whole operation, so that __touch_mnt_namespace finds a difference and
	// wakes the pollers.
	event++;
	// Shrinkable mounts below go first, so that unused ones do not make this mount count as busy.
	if (!(flags & MNT_DETACH))
		shrink_submounts(mnt, &umount_list);
	retval = -EBUSY;
	if ((flags & MNT_DETACH) || !propagate_mount_busy(mnt, 2)) {
		// Another unmount may have won the race before the locks were taken. The mount is then on
		// no namespace list, and the call succeeds with nothing left to do.
		if (!list_empty(&mnt->mnt_list))
			umount_tree(mnt, 1, &umount_list);
		retval = 0;
	}
	spin_unlock(&vfsmount_lock);
	anon_up_write(&mnt_ns_sem);
	release_mounts(&umount_list);
	return retval;
}

// The unmount of a kernel name; the flags are checked.
static long umount_name(const char *name, int flags)
{
	unsigned int lookup_flags = (flags & UMOUNT_NOFOLLOW) ? 0 : WALK_FOLLOW;
	struct path path;
	int retval = kernel_path_at(AT_FDCWD, name, lookup_flags, &path);
	if (retval)
		return retval;
	retval = -EINVAL;
	// The name must lead to the root of a mount in the caller's own namespace, not to some
	// directory inside one.
	if (path.dentry != path.mnt->mnt_root || !check_mnt(path.mnt))
		goto out;
	retval = -EPERM;
	if (!capable(CAP_SYS_ADMIN))
		goto out;
	retval = do_umount(path.mnt, flags);
out:
	dput(path.dentry);
	// This put leaves mnt_expiry_mark alone, so a mark that do_umount has just set is still there
	// for the next expire request.
	mntput_no_expire(path.mnt);
	return retval;
}

long sys_umount2(const char __user *name, int flags)
{
	if (flags & ~(MNT_FORCE | MNT_DETACH | MNT_EXPIRE | UMOUNT_NOFOLLOW))
		return -EINVAL;
	return with_user_name(name, [&](const char *kname) { return umount_name(kname, flags); });
}

long kernel_umount(const char *name, int flags)
{
	if (flags & ~(MNT_FORCE | MNT_DETACH | MNT_EXPIRE | UMOUNT_NOFOLLOW))
		return -EINVAL;
	return umount_name(name, flags);
}

long sys_umount(const char __user *name) { return sys_umount2(name, 0); }

// The copies of source that propagation puts onto the mounts receiving
// events from the destination, then source itself: attached at dest, or
// (when parent_path is given) moved there from parent_path.
static int attach_recursive_mnt(struct vfsmount *source_mnt, struct path *path, struct path *parent_path)
{
	LIST_HEAD(tree_list);
	struct vfsmount *dest_mnt = path->mnt;
	struct dentry *dest_dentry = path->dentry;
	struct vfsmount *p;
	int err;

	// Mounts attached below a shared mount become shared themselves and need group ids. This comes
	// first because it can fail, and nothing has been linked yet.
	if (mnt_is_shared(dest_mnt)) {
		for (p = source_mnt; p; p = next_mnt(p, source_mnt)) {
			if (!p->mnt_group_id && !mnt_is_shared(p)) {
				err = mnt_alloc_group_id(p);
				if (err)
					goto out_cleanup;
			}
		}
	}
	err = propagate_mnt(dest_mnt, dest_dentry, source_mnt, &tree_list);
	if (err)
		goto out_cleanup;
	// From here on nothing can fail, so the source and its propagated copies appear under one hold
	// of the lock.
	spin_lock(&vfsmount_lock);
	if (mnt_is_shared(dest_mnt)) {
		for (p = source_mnt; p; p = next_mnt(p, source_mnt))
			mnt_set_shared(p);
	}
	// A move keeps the namespace list as it is and fills parent_path with the references to the
	// old place, which the caller must put. A new tree still has to join the namespace, which
	// commit_tree does.
	if (parent_path) {
		detach_mnt(source_mnt, parent_path);
		attach_mnt(source_mnt, path);
		touch_mnt_namespace(parent_path->mnt->mnt_ns);
	} else {
		mnt_set_mountpoint(dest_mnt, dest_dentry, source_mnt);
		commit_tree(source_mnt);
	}
	while (!list_empty(&tree_list)) {
		struct vfsmount *child = list_first_entry(&tree_list, struct vfsmount, mnt_hash);
		// The copies are chained through mnt_hash, which commit_tree needs for the hash table, so
		// each leaves the list first.
		list_del_init(&child->mnt_hash);
		commit_tree(child);
	}
	spin_unlock(&vfsmount_lock);
	return 0;

out_cleanup:
	// Only the group ids given above go back.
	for (p = source_mnt; p; p = next_mnt(p, source_mnt)) {
		if (p->mnt_group_id && !mnt_is_shared(p))
			mnt_release_group_id(p);
	}
	return err;
}

static bool is_dir(const struct dentry *d) { return d->d_inode && S_ISDIR(d->d_inode->i_mode); }
// The root of a file system is its own parent and may be unhashed without having been removed, so
// it is excluded.
static bool d_unlinked(const struct dentry *d) { return (d->d_flags & DENTRY_UNHASHED) && d->d_parent != d; }
static bool is_dead_dir(const struct dentry *d) { return d->d_inode->i_flags & INODE_DEAD; }

// Attaches an unattached tree at path, with mnt_ns_sem held. A directory goes only on a directory
// and a non-directory only on a non-directory. On error the tree stays with the caller, who must
// dispose of it.
static int graft_tree(struct vfsmount *mnt, struct path *path)
{
	if (mnt->mnt_sb->s_flags & SBF_NOUSER)
		return -EINVAL;
	if (is_dir(path->dentry) != is_dir(mnt->mnt_root))
		return -ENOTDIR;
	int err = -ENOENT;
	// Held from the checks to the end of the attach, so that the mount point is not removed in
	// between.
	mutex_lock(&path->dentry->d_inode->i_mutex);
	if (is_dead_dir(path->dentry))
		goto out_unlock;
	if (!d_unlinked(path->dentry))
		err = attach_recursive_mnt(mnt, path, nullptr);
out_unlock:
	mutex_unlock(&path->dentry->d_inode->i_mutex);
	return err;
}

// Mounts can be stacked on one place. This moves path to the root of the topmost one, so that a
// new mount lands on what a lookup would reach.
static void follow_down_all(struct path *path)
{
	while (d_mountpoint(path->dentry) && follow_down(path))
		;
}

// Changes how the mount, or with MS_REC its whole tree, shares mount events. Group ids are given
// out in a first pass, since that may fail, and the types are switched in a second pass that
// cannot.
static int do_change_type(struct path *path, int flag)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;
	int recurse = flag & MS_REC;
	int type = flag & ~MS_REC;
	struct vfsmount *m, *mnt = path->mnt;
	int err = 0;
	anon_down_write(&mnt_ns_sem);
	if (type == (int)MS_SHARED) {
		for (m = mnt; m; m = recurse ? next_mnt(m, mnt) : nullptr) {
			if (!m->mnt_group_id && !mnt_is_shared(m)) {
				err = mnt_alloc_group_id(m);
				if (err)
					break;
			}
		}
		if (err) {
			// m is the mount whose allocation failed, so the walk stops just before it. A mount
			// with an id but no shared flag got that id in the pass above, while older groups keep
			// theirs.
			for (struct vfsmount *q = mnt; q != m; q = next_mnt(q, mnt)) {
				if (q->mnt_group_id && !mnt_is_shared(q))
					mnt_release_group_id(q);
			}
			goto out;
		}
	}
	spin_lock(&vfsmount_lock);
	for (m = mnt; m; m = recurse ? next_mnt(m, mnt) : nullptr)
		change_mnt_propagation(m, type);
	spin_unlock(&vfsmount_lock);
out:
	anon_up_write(&mnt_ns_sem);
	return err;
}

// Makes a bind mount: clones the mount that old_name lies on, with that directory as its root, and
// attaches the clone at path. With recurse the mounts below are copied too.
static int do_loopback(struct path *path, const char *old_name, int recurse)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!old_name || !*old_name)
		return -EINVAL;
	struct path old_path;
	int err = kern_path(old_name, WALK_FOLLOW, &old_path);
	if (err)
		return err;
	LIST_HEAD(umount_list);
	struct vfsmount *mnt = nullptr;
	anon_down_write(&mnt_ns_sem);
	err = -EINVAL;
	if (mnt_is_unbindable(old_path.mnt))
		goto out;
	if (!check_mnt(path->mnt) || !check_mnt(old_path.mnt))
		goto out;
	err = -ENOMEM;
	if (recurse)
		mnt = copy_tree(old_path.mnt, old_path.dentry, 0);
	else
		mnt = clone_mnt(old_path.mnt, old_path.dentry, 0);
	if (!mnt)
		goto out;
	err = graft_tree(mnt, path);
	if (err) {
		// A clone that could not be attached is taken apart here under the locks, and its
		// references are dropped after mnt_ns_sem is released. On the other paths umount_list is
		// empty and release_mounts does nothing.
		spin_lock(&vfsmount_lock);
		umount_tree(mnt, 0, &umount_list);
		spin_unlock(&vfsmount_lock);
	}
out:
	anon_up_write(&mnt_ns_sem);
	release_mounts(&umount_list);
	path_put(&old_path);
	return err;
}

static int do_remount(struct path *path, int flags, int mnt_flags, void *data)
{
	struct superblock *sb = path->mnt->mnt_sb;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!check_mnt(path->mnt) || path->dentry != path->mnt->mnt_root)
		return -EINVAL;
	int err;
	anon_down_write(&sb->s_umount);
	// With MS_BIND only this mount changes between read-only and writable. Without it the options
	// go to the superblock, and so affect all mounts of that file system.
	if (flags & MS_BIND) {
		if (flags & MS_RDONLY) {
			err = mnt_make_readonly(path->mnt);
		} else {
			mnt_make_readwrite(path->mnt);
			err = 0;
		}
	} else {
		err = do_remount_sb(sb, flags, data, 0);
	}
	// The propagation state stays: the mount is still on its peer ring and
	// its master's slave list, and its flags must keep saying so.
	if (!err)
		path->mnt->mnt_flags = mnt_flags | (path->mnt->mnt_flags & MNTF_PROPAGATION_MASK);
	anon_up_write(&sb->s_umount);
	if (!err) {
		spin_lock(&vfsmount_lock);
		touch_mnt_namespace(path->mnt->mnt_ns);
		spin_unlock(&vfsmount_lock);
	}
	return err;
}

// Needed for moves onto a shared mount: its peers would receive copies of the tree, and an
// unbindable mount must not be copied.
static bool tree_contains_unbindable(struct vfsmount *mnt)
{
	for (struct vfsmount *p = mnt; p; p = next_mnt(p, mnt))
		if (mnt_is_unbindable(p))
			return true;
	return false;
}

// Moves the mount named by old_name, with all that hangs below it, to path. No mount is cloned for
// the move itself, so open files and working directories in it stay valid.
static int do_move_mount(struct path *path, const char *old_name)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!old_name || !*old_name)
		return -EINVAL;
	struct path old_path, parent_path;
	int err = kern_path(old_name, WALK_FOLLOW, &old_path);
	if (err)
		return err;
	anon_down_write(&mnt_ns_sem);
	follow_down_all(path);
	err = -EINVAL;
	if (!check_mnt(path->mnt) || !check_mnt(old_path.mnt))
		goto out;
	err = -ENOENT;
	mutex_lock(&path->dentry->d_inode->i_mutex);
	if (is_dead_dir(path->dentry))
		goto out1;
	if (d_unlinked(path->dentry))
		goto out1;
	err = -EINVAL;
	if (old_path.dentry != old_path.mnt->mnt_root)
		goto out1;
	// A mount that is its own parent is the root of its tree and has no place to be moved from.
	if (old_path.mnt == old_path.mnt->mnt_parent)
		goto out1;
	if (is_dir(path->dentry) != is_dir(old_path.dentry))
		goto out1;
	// The peers of a shared parent hold their own copies of this mount, and a move would take it
	// away from one of them only.
	if (mnt_is_shared(old_path.mnt->mnt_parent))
		goto out1;
	if (mnt_is_shared(path->mnt) && tree_contains_unbindable(old_path.mnt))
		goto out1;
	err = -ELOOP;
	// Climbs from the destination to the root of the tree. Meeting the moved mount on the way
	// means the target lies inside it, and attaching there would cut a closed loop off from the
	// tree.
	for (struct vfsmount *p = path->mnt; p->mnt_parent != p; p = p->mnt_parent)
		if (p == old_path.mnt)
			goto out1;
	err = attach_recursive_mnt(old_path.mnt, path, &parent_path);
	if (err)
		goto out1;
	// Once moved, the mount is no longer subject to automatic expiry.
	list_del_init(&old_path.mnt->mnt_expire);
out1:
	mutex_unlock(&path->dentry->d_inode->i_mutex);
out:
	anon_up_write(&mnt_ns_sem);
	// parent_path is filled only by a successful move, so it must not be put after an error.
	if (!err)
		path_put(&parent_path);
	path_put(&old_path);
	return err;
}

// Attaches a new mount and uses up the caller's reference either way: the tree keeps it on
// success, and it is put on failure. The caller must not touch newmnt after an error.
int do_add_mount(struct vfsmount *newmnt, struct path *path, int mnt_flags, struct list_head *fslist)
{
	int err;
	anon_down_write(&mnt_ns_sem);
	follow_down_all(path);
	err = -EINVAL;
	// Shrinkable mounts are exempt from the namespace check, so they can be added below a mount
	// that is not in the caller's namespace.
	if (!(mnt_flags & MNTF_SHRINKABLE) && !check_mnt(path->mnt))
		goto unlock;
	err = -EBUSY;
	// Refuses to stack a file system directly on its own root, which would only repeat the same
	// mount.
	if (path->mnt->mnt_sb == newmnt->mnt_sb && path->mnt->mnt_root == path->dentry)
		goto unlock;
	err = -EINVAL;
	if (S_ISLNK(newmnt->mnt_root->d_inode->i_mode))
		goto unlock;
	// Set before the mount is attached, so it is not reachable with other flags. graft_tree may
	// add the shared flag afterwards.
	newmnt->mnt_flags = mnt_flags;
	err = graft_tree(newmnt, path);
	if (err)
		goto unlock;
	// Linked under mnt_ns_sem, which mark_mounts_for_expiry also takes, so the expiry walk does
	// not meet a half-added entry.
	if (fslist)
		list_add_tail(&newmnt->mnt_expire, fslist);
	anon_up_write(&mnt_ns_sem);
	return 0;
unlock:
	anon_up_write(&mnt_ns_sem);
	mntput(newmnt);
	return err;
}
EXPORT_SYMBOL(do_add_mount);

static int do_new_mount(struct path *path, const char *type, int flags, int mnt_flags, const char *name,
			void *data)
{
	if (!type)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct vfsmount *mnt = do_kern_mount(type, flags, name, data);
	if (IS_ERR(mnt))
		return PTR_ERR(mnt);
	return do_add_mount(mnt, path, mnt_flags, nullptr);
}

// Common path of the user call and the kernel call. It splits the flags into those kept per mount
// and those for the file system, looks up the target and picks one operation. data_page must be
// null or a full page.
static long do_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags,
		     void *data_page)
{
	// Older callers put a magic value in the upper bits. It is stripped, so that it is not taken
	// for flags.
	if ((flags & MS_MGC_MSK) == MS_MGC_VAL)
		flags &= ~MS_MGC_MSK;
	if (!dir_name || !*dir_name || !memchr(dir_name, 0, PAGE_SIZE))
		return -EINVAL;
	// File systems read the options as a string, so the page is made to end in a zero byte
	// whatever the caller put there.
	if (data_page)
		((char *)data_page)[PAGE_SIZE - 1] = 0;

	int mnt_flags = 0;
	// Relative access times are the default. With flags of 0 the result is MNTF_RELATIME alone,
	// and MS_STRICTATIME further down removes both it and MNTF_NOATIME, so it wins over
	// MS_NOATIME.
	if (!(flags & MS_NOATIME))
		mnt_flags |= MNTF_RELATIME;
	if (flags & MS_NOSUID)
		mnt_flags |= MNTF_NOSUID;
	if (flags & MS_NODEV)
		mnt_flags |= MNTF_NODEV;
	if (flags & MS_NOEXEC)
		mnt_flags |= MNTF_NOEXEC;
	if (flags & MS_NOATIME)
		mnt_flags |= MNTF_NOATIME;
	if (flags & MS_NODIRATIME)
		mnt_flags |= MNTF_NODIRATIME;
	if (flags & MS_STRICTATIME)
		mnt_flags &= ~(MNTF_RELATIME | MNTF_NOATIME);
	if (flags & MS_RDONLY)
		mnt_flags |= MNTF_READONLY;

	struct path path;
	long retval = kern_path(dir_name, WALK_FOLLOW, &path);
	if (retval)
		return retval;
	// These are settled in mnt_flags or are internal, so the file system does not see them.
	// MS_RDONLY is not removed and thus applies to the mount and to the superblock.
	flags &= ~(MS_NOSUID | MS_NOEXEC | MS_NODEV | SBF_ACTIVE | MS_NOATIME | MS_NODIRATIME | MS_RELATIME |
		   SBF_KERNMOUNT | MS_STRICTATIME);
	// The order of the tests matters, because flags combine. MS_REMOUNT with MS_BIND has to reach
	// do_remount, which reads MS_BIND as a change to this mount only.
	if (flags & MS_REMOUNT)
		retval = do_remount(&path, (int)(flags & ~MS_REMOUNT), mnt_flags, data_page);
	else if (flags & MS_BIND)
		retval = do_loopback(&path, dev_name, flags & MS_REC);
	else if (flags & (MS_SHARED | MS_PRIVATE | MS_SLAVE | MS_UNBINDABLE))
		retval = do_change_type(&path, (int)flags);
	else if (flags & MS_MOVE)
		retval = do_move_mount(&path, dev_name);
	else
		retval = do_new_mount(&path, type_page, (int)flags, mnt_flags, dev_name, data_page);
	path_put(&path);
	return retval;
}

// A string of at most one page; a null pointer stays null.
static int copy_mount_string(const void __user *data, char **where)
{
	*where = nullptr;
	if (!data)
		return 0;
	// The length includes the final zero byte, 0 means the address could not be read, and a value
	// above the limit means no end was found within a page.
	unsigned long len = strnlen_user((const char __user *)data, PAGE_SIZE);
	if (!len)
		return -EFAULT;
	if (len > PAGE_SIZE)
		return -EINVAL;
	char *p = (char *)kmalloc(len, GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	if (copy_from_user(p, data, len)) {
		kfree(p);
		return -EFAULT;
	}
	// User memory can change between the measuring and the copy, so the end of the string is set
	// again here.
	p[len - 1] = 0;
	*where = p;
	return 0;
}

// As many bytes of the page as can be read, never past the end of user
// space; the rest is zeroed.
static int copy_mount_options(const void __user *data, unsigned long *where)
{
	*where = 0;
	if (!data)
		return 0;
	unsigned long page = __get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	unsigned long size = PAGE_SIZE, limit = uaccess_user_limit();
	if ((unsigned long)data > limit) {
		free_page(page);
		return -EFAULT;
	}
	// The limit is the last usable address, so limit - data + 1 bytes remain. With data 99 bytes
	// below the limit, 100 bytes are asked for instead of a page.
	if (limit - (unsigned long)data + 1 < size && limit - (unsigned long)data + 1 != 0)
		size = limit - (unsigned long)data + 1;
	// Byte by byte after a short copy: the readable prefix is what counts.
	unsigned long left = copy_from_user((void *)page, data, size);
	unsigned long got = size - left;
	if (left) {
		for (got = 0; got < size; got++) {
			char c;
			if (get_user(c, (const char __user *)data + got))
				break;
			((char *)page)[got] = c;
		}
	}
	// A first byte that cannot be read is an error, while a page that breaks off later is accepted
	// with the part before the break.
	if (!got) {
		free_page(page);
		return -EFAULT;
	}
	memset((char *)page + got, 0, PAGE_SIZE - got);
	*where = page;
	return 0;
}

// Copies the four user arguments into kernel memory, runs do_mount on the copies and frees them in
// reverse order. Type, device and data may be null, and the directory name must be valid.
long sys_mount(const char __user *dev_name, const char __user *dir_name, const char __user *type,
		   unsigned long flags, const void __user *data)
{
	char *kernel_type, *kernel_dev, *dir_page;
	unsigned long data_page;
	long ret = copy_mount_string(type, &kernel_type);
	if (ret < 0)
		return ret;
	dir_page = getname(dir_name);
	ret = PTR_ERR(dir_page);
	if (IS_ERR(dir_page))
		goto out_type;
	ret = copy_mount_string(dev_name, &kernel_dev);
	if (ret < 0)
		goto out_dir;
	ret = copy_mount_options(data, &data_page);
	if (ret < 0)
		goto out_dev;
	ret = do_mount(kernel_dev, dir_page, kernel_type, flags, (void *)data_page);
	if (data_page)
		free_page(data_page);
out_dev:
	kfree(kernel_dev);
out_dir:
	putname(dir_page);
out_type:
	kfree(kernel_type);
	return ret;
}

// Mounts for a caller inside the kernel, whose strings need no copy from user space.
long kernel_mount(const char *dev_name, const char *dir_name, const char *type, unsigned long flags,
		  const char *data)
{
	long ret = kernel_name_check(dir_name);
	if (ret)
		return ret;
	// The filesystem gets its options in a page of its own, as from the
	// call.
	unsigned long data_page = 0;
	if (data) {
		data_page = __get_free_page(GFP_KERNEL);
		if (!data_page)
			return -ENOMEM;
		// At most PAGE_SIZE - 1 bytes are taken, so at least one zero byte follows. Longer options
		// are cut off.
		size_t n = strnlen(data, PAGE_SIZE - 1);
		memcpy((void *)data_page, data, n);
		memset((char *)data_page + n, 0, PAGE_SIZE - n);
	}
	ret = do_mount(dev_name, dir_name, type, flags, (void *)data_page);
	if (data_page)
		free_page(data_page);
	return ret;
}

// Tells whether a place lies at or below top_dentry in the mount top. On each step up, the dentry
// is replaced by the point where the mount is attached, so the final comparison is between two
// dentries of one mount. Reaching the tree's root without meeting top gives false.
static bool d_under(struct vfsmount *mnt, struct dentry *dentry, struct vfsmount *top, struct dentry *top_dentry)
{
	while (mnt != top && mnt->mnt_parent != mnt) {
		dentry = mnt->mnt_mountpoint;
		mnt = mnt->mnt_parent;
	}
	return mnt == top && dentry_is_subdir(dentry, top_dentry);
}

// Puts the mount at new_root in the place of the caller's root mount and hangs the old root at
// put_old. All checks are done under mnt_ns_sem and the directory's i_mutex before the first link
// is changed.
long sys_pivot_root(const char __user *new_root, const char __user *put_old)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct path new_path, old_path, root, parent_path, root_parent;
	long error = user_path_at(AT_FDCWD, new_root, WALK_FOLLOW | WALK_DIRECTORY, &new_path);
	if (error)
		return error;
	error = -EINVAL;
	if (!check_mnt(new_path.mnt))
		goto out1;
	error = user_path_at(AT_FDCWD, put_old, WALK_FOLLOW | WALK_DIRECTORY, &old_path);
	if (error)
		goto out1;
	// The lock makes sure that the mount and dentry of the root belong together, and path_get
	// keeps them alive after it is dropped.
	read_lock(&current->fs->lock);
	root = current->fs->root;
	path_get(&root);
	read_unlock(&current->fs->lock);
	anon_down_write(&mnt_ns_sem);
	mutex_lock(&old_path.dentry->d_inode->i_mutex);
	error = -EINVAL;
	// A shared mount here would mean repeating the change on its peers, which this call does not
	// do.
	if (mnt_is_shared(old_path.mnt) || mnt_is_shared(new_path.mnt->mnt_parent) ||
	    mnt_is_shared(root.mnt->mnt_parent))
		goto out2;
	if (!check_mnt(root.mnt))
		goto out2;
	error = -ENOENT;
	if (is_dead_dir(new_path.dentry))
		goto out2;
	if (d_unlinked(new_path.dentry) || d_unlinked(old_path.dentry))
		goto out2;
	error = -EBUSY;
	// Both places must lie on mounts other than the present root, or the swap would hang the root
	// mount on itself.
	if (new_path.mnt == root.mnt || old_path.mnt == root.mnt)
		goto out2;
	error = -EINVAL;
	// The caller's root must be the root of a mount that is attached to a parent, because the new
	// root takes over that place.
	if (root.mnt->mnt_root != root.dentry || root.mnt == root.mnt->mnt_parent)
		goto out2;
	if (new_path.mnt->mnt_root != new_path.dentry || new_path.mnt == new_path.mnt->mnt_parent)
		goto out2;
	// The old root has to remain reachable from the new one, so put_old must lie at or below
	// new_root.
	if (!d_under(old_path.mnt, old_path.dentry, new_path.mnt, new_path.dentry))
		goto out2;
	spin_lock(&vfsmount_lock);
	// Both mounts are taken out before either is put back. The old root then goes to put_old, and
	// the new one to the place that the old root left in root_parent.
	detach_mnt(new_path.mnt, &parent_path);
	detach_mnt(root.mnt, &root_parent);
	attach_mnt(root.mnt, &old_path);
	attach_mnt(new_path.mnt, &root_parent);
	touch_mnt_namespace(current_mnt_ns());
	spin_unlock(&vfsmount_lock);
	fs_context_swap_root_refs(&root, &new_path);
	error = 0;
	// These are the references that detach_mnt handed over. They are put after the spinlock is
	// released.
	path_put(&root_parent);
	path_put(&parent_path);
out2:
	mutex_unlock(&old_path.dentry->d_inode->i_mutex);
	anon_up_write(&mnt_ns_sem);
	path_put(&root);
	path_put(&old_path);
out1:
	path_put(&new_path);
	return error;
}

// The memory is not zeroed, so every field needs a value here. The one reference belongs to the
// caller.
static struct mnt_ns *alloc_mnt_ns(void)
{
	auto *ns = (struct mnt_ns *)kmalloc(sizeof(struct mnt_ns), GFP_KERNEL);
	if (!ns)
		return nullptr;
	atomic_set(&ns->count, 1);
	ns->root = nullptr;
	INIT_LIST_HEAD(&ns->list);
	init_waitqueue_head(&ns->poll);
	ns->event = 0;
	return ns;
}

// Starts a namespace with mnt as its root. The caller's reference on mnt passes to the namespace
// and is dropped when the last put_mnt_ns takes the tree down.
struct mnt_ns *create_mnt_ns(struct vfsmount *mnt)
{
	struct mnt_ns *ns = alloc_mnt_ns();
	if (!ns)
		return (struct mnt_ns *)ERR_PTR(-ENOMEM);
	mnt->mnt_ns = ns;
	ns->root = mnt;
	list_add(&ns->list, &mnt->mnt_list);
	return ns;
}
EXPORT_SYMBOL(create_mnt_ns);

static struct mnt_ns *dup_mnt_ns(struct mnt_ns *ns, struct fs_struct *fs)
{
	struct mnt_ns *new_ns = alloc_mnt_ns();
	if (!new_ns)
		return (struct mnt_ns *)ERR_PTR(-ENOMEM);
	anon_down_write(&mnt_ns_sem);
	// Copies the whole tree, unbindable mounts included, so that old and new have the same shape.
	// The walk further down depends on this.
	new_ns->root = copy_tree(ns->root, ns->root->mnt_root, CL_COPY_ALL | CL_EXPIRE);
	if (!new_ns->root) {
		anon_up_write(&mnt_ns_sem);
		kfree(new_ns);
		return (struct mnt_ns *)ERR_PTR(-ENOMEM);
	}
	spin_lock(&vfsmount_lock);
	// Puts the list head in front of the new root, so the namespace's list begins with the root,
	// followed by the other mounts in copying order.
	list_add_tail(&new_ns->list, &new_ns->root->mnt_list);
	spin_unlock(&vfsmount_lock);

	// The new tree mirrors the old one: walk both, moving fs's paths over.
	struct vfsmount *rootmnt = nullptr, *pwdmnt = nullptr;
	struct vfsmount *p = ns->root, *q = new_ns->root;
	while (p) {
		q->mnt_ns = new_ns;
		if (fs) {
			if (p == fs->root.mnt) {
				// Only the mount half of the path changes, since a clone shows the same dentries.
				// The old reference is remembered and put after mnt_ns_sem is released.
				rootmnt = p;
				fs->root.mnt = mntget(q);
			}
			if (p == fs->cwd.mnt) {
				pwdmnt = p;
				fs->cwd.mnt = mntget(q);
			}
		}
		p = next_mnt(p, ns->root);
		q = next_mnt(q, new_ns->root);
	}
	anon_up_write(&mnt_ns_sem);
	if (rootmnt)
		mntput(rootmnt);
	if (pwdmnt)
		mntput(pwdmnt);
	return new_ns;
}

// Returns a referenced namespace: the same one without CLONE_NEWNS, else a copy or an error
// pointer. The extra reference keeps the old namespace alive while it is being copied.
struct mnt_ns *copy_mnt_ns(unsigned long flags, struct mnt_ns *ns, struct fs_struct *new_fs)
{
	get_mnt_ns(ns);
	if (!(flags & CLONE_NEWNS))
		return ns;
	struct mnt_ns *new_ns = dup_mnt_ns(ns, new_fs);
	put_mnt_ns(ns);
	return new_ns;
}

void put_mnt_ns(struct mnt_ns *ns)
{
	// Only the last put goes on, and it comes back with vfsmount_lock held.
	if (!_atomic_dec_and_lock(&ns->count, &vfsmount_lock))
		return;
	struct vfsmount *root = ns->root;
	ns->root = nullptr;
	// The spinlock must be dropped here, because mnt_ns_sem may sleep and has to be taken first.
	// The root has already been moved to a local variable.
	spin_unlock(&vfsmount_lock);
	LIST_HEAD(umount_list);
	if (root) {
		anon_down_write(&mnt_ns_sem);
		spin_lock(&vfsmount_lock);
		umount_tree(root, 0, &umount_list);
		spin_unlock(&vfsmount_lock);
		anon_up_write(&mnt_ns_sem);
		release_mounts(&umount_list);
	}
	kfree(ns);
}
EXPORT_SYMBOL(put_mnt_ns);

static void *mnt_ns_get(struct task_struct *task)
{
	struct mnt_ns *ns = nullptr;
	spin_lock(&task->alloc_lock);
	// A task that is exiting may have no namespaces any more, and the result is then null. The
	// lock keeps the pointer valid until the reference is taken.
	if (task->namespaces) {
		ns = task->namespaces->mnt_ns;
		get_mnt_ns(ns);
	}
	spin_unlock(&task->alloc_lock);
	return ns;
}

static void mnt_ns_put(void *ns) { put_mnt_ns((struct mnt_ns *)ns); }

static int mnt_ns_install(struct nsproxy *nsproxy, void *data)
{
	auto *ns = (struct mnt_ns *)data;
	struct fs_struct *fs = current->fs;
	// Root and working directory are about to change, which other tasks sharing this fs_struct
	// would feel too.
	if (fs->users != 1)
		return -EINVAL;
	// The new reference is taken before the old one is put, so that installing the namespace
	// already in use does not free it.
	get_mnt_ns(ns);
	put_mnt_ns(nsproxy->mnt_ns);
	nsproxy->mnt_ns = ns;
	struct path root = {ns->root, ns->root->mnt_root};
	path_get(&root);
	// Something may be mounted over the namespace's root, and the task should start from the
	// topmost mount there.
	follow_down_all(&root);
	fs_context_set_root(fs, &root);
	fs_context_set_cwd(fs, &root);
	path_put(&root);
	return 0;
}

constinit const struct ns_file_ops mnt_ns_ops = {3, "mnt", mnt_ns_get, mnt_ns_put, mnt_ns_install};

// Keeps a copy of the options for the mount tables. It may run only while none are stored. If the
// copy fails, the pointer is null and the tables show no options.
void save_mount_options(struct superblock *sb, char *options)
{
	BUG_ON(sb->s_options);
	sb->s_options = options ? copy_string(options) : nullptr;
}
EXPORT_SYMBOL(save_mount_options);

// Carries a replaced option string to its RCU callback. The string has no room for the callback
// head itself.
struct options_free {
	struct rcu_callback rcu;
	char *text;
};

static void options_free_cb(struct rcu_callback *head)
{
	auto *f = container_of(head, struct options_free, rcu);
	kfree(f->text);
	kfree(f);
}

// Stores the given string itself, not a copy, so it must come from kmalloc and belongs to the
// superblock from now on. The old string is freed only after an RCU grace period, as readers may
// still be using it.
void replace_mount_options(struct superblock *sb, char *options)
{
	char *old = sb->s_options;
	sb->s_options = options;
	if (!old)
		return;
	auto *f = (struct options_free *)kmalloc(sizeof(struct options_free), GFP_KERNEL);
	if (f) {
		f->text = old;
		call_rcu(&f->rcu, options_free_cb);
	} else {
		// Without memory for the callback the grace period is waited out here, so this function
		// may sleep.
		synchronize_rcu();
		kfree(old);
	}
}
EXPORT_SYMBOL(replace_mount_options);

// Blanks separate the fields of a table line and newlines separate the lines, so these characters
// must be escaped inside names. The backslash is included because it introduces an escape.
static const char mount_escapes[] = " \t\n\\";

// Prints the saved options with a comma in front, since they follow the flags already on the line.
int generic_show_options(struct seq_file *m, struct vfsmount *mnt)
{
	const char *options = mnt->mnt_sb->s_options;
	if (options && options[0]) {
		seq_putc(m, ',');
		seq_escape(m, options, mount_escapes);
	}
	return 0;
}
EXPORT_SYMBOL(generic_show_options);

// The mount tables.
static void *m_start(struct seq_file *m, loff_t *pos) ACQUIRE_SHARED(mnt_ns_sem)
{
	auto *p = (struct mount_table_file *)m->private_data;
	// Taken at the start of each batch of lines and released in m_stop. Between batches the list
	// may change, and reading resumes by position.
	anon_down_read(&mnt_ns_sem);
	return seq_list_start(&p->ns->list, *pos);
}

static void *m_next(struct seq_file *m, void *v, loff_t *pos)
{
	auto *p = (struct mount_table_file *)m->private_data;
	return seq_list_next(v, &p->ns->list, pos);
}

static void m_stop(struct seq_file *, void *) RELEASE_SHARED(mnt_ns_sem) { anon_up_read(&mnt_ns_sem); }

// Writes the type, followed by a subtype if there is one: the name fuse with the subtype demo
// gives fuse.demo.
static void show_type(struct seq_file *m, struct superblock *sb)
{
	seq_escape(m, sb->s_type->name, mount_escapes);
	if (sb->s_subtype && sb->s_subtype[0]) {
		seq_putc(m, '.');
		seq_escape(m, sb->s_subtype, mount_escapes);
	}
}

static void show_sb_opts(struct seq_file *m, struct superblock *sb)
{
	static const struct {
		u32 flag;
		const char *str;
	} opts[] = {{MS_SYNCHRONOUS, ",sync"}, {MS_DIRSYNC, ",dirsync"}, {MS_MANDLOCK, ",mand"}};
	for (const auto &o : opts)
		if (sb->s_flags & o.flag)
			seq_puts(m, o.str);
}

// Leaves out the read-only flag, because the callers print ro or rw themselves.
static void show_mnt_opts(struct seq_file *m, struct vfsmount *mnt)
{
	static const struct {
		int flag;
		const char *str;
	} opts[] = {{MNTF_NOSUID, ",nosuid"},       {MNTF_NODEV, ",nodev"},       {MNTF_NOEXEC, ",noexec"},
		    {MNTF_NOATIME, ",noatime"},     {MNTF_NODIRATIME, ",nodiratime"}, {MNTF_RELATIME, ",relatime"},
		    {MNTF_STRICTATIME, ",strictatime"}};
	for (const auto &o : opts)
		if (mnt->mnt_flags & o.flag)
			seq_puts(m, o.str);
}

static void show_devname(struct seq_file *m, struct vfsmount *mnt)
{
	seq_escape(m, mnt->mnt_devname ? mnt->mnt_devname : "none", mount_escapes);
}

static int show_vfsmnt(struct seq_file *m, void *v)
{
	struct vfsmount *mnt = list_entry((struct list_head *)v, struct vfsmount, mnt_list);
	struct path mnt_path = {mnt, mnt->mnt_root};
	show_devname(m, mnt);
	seq_putc(m, ' ');
	seq_path(m, &mnt_path, mount_escapes);
	seq_putc(m, ' ');
	show_type(m, mnt->mnt_sb);
	// The mount and the superblock are weighed together here, whereas show_mountinfo prints the
	// two states in separate fields.
	seq_puts(m, __mnt_is_readonly(mnt) ? " ro" : " rw");
	show_sb_opts(m, mnt->mnt_sb);
	show_mnt_opts(m, mnt);
	int err = 0;
	if (mnt->mnt_sb->s_op->show_options)
		err = mnt->mnt_sb->s_op->show_options(m, mnt);
	// The two zeros fill the last two columns of the fstab format, which programs reading this
	// table expect.
	seq_puts(m, " 0 0\n");
	return err;
}

static int show_mountinfo(struct seq_file *m, void *v)
{
	auto *p = (struct mount_table_file *)m->private_data;
	struct vfsmount *mnt = list_entry((struct list_head *)v, struct vfsmount, mnt_list);
	struct superblock *sb = mnt->mnt_sb;
	struct path mnt_path = {mnt, mnt->mnt_root};
	int err = 0;

	// A mount outside the reader's root is not shown.
	if (!is_path_reachable(mnt, mnt->mnt_root, &p->root))
		return 1;

	// The device number holds the minor in its low 20 bits and the major above them. A value of
	// 0x800001 prints as 8:1.
	seq_printf(m, "%i %i %u:%u ", mnt->mnt_id, mnt->mnt_parent->mnt_id, sb->s_dev >> 20, sb->s_dev & 0xfffff);
	seq_dentry_path(m, mnt->mnt_root, mount_escapes);
	seq_putc(m, ' ');
	err = seq_path_below_root(m, &mnt_path, &p->root, mount_escapes);
	if (err)
		return err;
	seq_puts(m, (mnt->mnt_flags & MNTF_READONLY) ? " ro" : " rw");
	show_mnt_opts(m, mnt);
	if (mnt_is_shared(mnt))
		seq_printf(m, " shared:%i", mnt->mnt_group_id);
	if (mnt_is_slave(mnt)) {
		int master = mnt->mnt_master->mnt_group_id;
		int dom = get_dominating_id(mnt, &p->root);
		seq_printf(m, " master:%i", master);
		// The extra field appears only if the nearest group that feeds this mount and is visible
		// below the reader's root is not the direct master.
		if (dom && dom != master)
			seq_printf(m, " propagate_from:%i", dom);
	}
	if (mnt_is_unbindable(mnt))
		seq_puts(m, " unbindable");
	// The dash marks the end of the optional fields, whose number varies, so that a parser can
	// find the rest of the line.
	seq_puts(m, " - ");
	show_type(m, sb);
	seq_putc(m, ' ');
	show_devname(m, mnt);
	seq_puts(m, (sb->s_flags & MS_RDONLY) ? " ro" : " rw");
	show_sb_opts(m, sb);
	if (sb->s_op->show_options)
		err = sb->s_op->show_options(m, mnt);
	seq_putc(m, '\n');
	return err;
}

static int show_vfsstat(struct seq_file *m, void *v)
{
	struct vfsmount *mnt = list_entry((struct list_head *)v, struct vfsmount, mnt_list);
	struct path mnt_path = {mnt, mnt->mnt_root};
	int err = 0;
	if (mnt->mnt_devname) {
		seq_puts(m, "device ");
		seq_escape(m, mnt->mnt_devname, mount_escapes);
	} else {
		seq_puts(m, "no device");
	}
	seq_puts(m, " mounted on ");
	seq_path(m, &mnt_path, mount_escapes);
	seq_putc(m, ' ');
	seq_puts(m, "with fstype ");
	show_type(m, mnt->mnt_sb);
	// File systems that keep no statistics leave the callback null, and their lines end after the
	// type.
	if (mnt->mnt_sb->s_op->show_stats) {
		seq_putc(m, ' ');
		err = mnt->mnt_sb->s_op->show_stats(m, mnt);
	}
	seq_putc(m, '\n');
	return err;
}

// The three tables share one walk over the namespace's list and differ only in how they print a
// mount.
constinit const struct seq_iter_ops mounts_seq_ops = {m_start, m_stop, m_next, show_vfsmnt};
constinit const struct seq_iter_ops mountinfo_seq_ops = {m_start, m_stop, m_next, show_mountinfo};
constinit const struct seq_iter_ops mountstats_seq_ops = {m_start, m_stop, m_next, show_vfsstat};

// Returns 1 if the namespace has changed since this reader last asked, and remembers the new
// state, so one change is reported once to each open table. Several changes in between count as
// one.
int mnt_ns_event_seen_update(struct mount_table_file *p)
{
	int changed = 0;
	spin_lock(&vfsmount_lock);
	if (p->event != p->ns->event) {
		p->event = p->ns->event;
		changed = 1;
	}
	spin_unlock(&vfsmount_lock);
	return changed;
}

}
