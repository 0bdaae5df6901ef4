// File locks: POSIX record locks owned by a descriptor table, whole-file
// flock locks owned by an open file, and the lease records, all kept on
// one list per inode (leases, then flock locks, then POSIX locks, each
// owner's POSIX locks contiguous and sorted by start). One processor and
// no preemption: a walk and the change it leads to never sleep between.
#include <orvane/filelock.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/bug.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/printk.h>
#include <orvane/stat.h>
#include <orvane/spinlock.h>
#include <orvane/seq_file.h>
#include <orvane/proc_fs.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/jiffies.h>
#include <orvane/signal.h>
#include <orvane/time.h>
#include <orvane/timer.h>

extern "C" {

// Grants, queues, wakes and reports file locks by editing the linked list that starts at
// inode->i_flock. A granted request is merged into that list or copied to a new record. One that
// conflicts and may sleep is queued on the blocking record and LOCK_DEFERRED returned; the caller
// sleeps until it is unqueued, then applies the request again. So a struct file_lock is either a
// recorded lock or a waiter, and its link fields differ in meaning between the two. Leases are
// instead marked as breaking, their holders signalled, and the breaker waits for a change or a
// deadline.
LIST_HEAD(lock_global_list);
// Holds the waiters whose blocker is a POSIX lock, linked through fl_link, so that posix_deadlock
// can find what an owner is waiting for.
LIST_HEAD(lock_blocked_list);

// Zero refuses new leases in generic_setlease; leases already on a file can still be changed or
// removed.
s32 leases_enable = 1;
s32 lease_break_time = 45; // seconds; 0 or below: never forced

static struct kmem_cache *file_lock_cache;

static bool is_posix(const struct file_lock *fl) { return fl->fl_flags & FILE_LOCK_POSIX; }
static bool is_flock(const struct file_lock *fl) { return fl->fl_flags & FILE_LOCK_FLOCK; }
static bool is_lease(const struct file_lock *fl) { return fl->fl_flags & FILE_LOCK_LEASE; }

// Needs both a mount with MS_MANDLOCK and a mode with set-group-ID but no group execute: 02644
// qualifies, 02755 does not.
static bool inode_mandatory(const struct inode *inode)
{
	return inode->i_sb && (inode->i_sb->s_flags & MS_MANDLOCK) &&
	       (inode->i_mode & (S_ISGID | S_IXGRP)) == S_ISGID;
}

static struct inode *lock_inode(struct file *file) { return file->f_path.dentry->d_inode; }

// ---- Records ----

void locks_init_lock(struct file_lock *fl)
{
	*fl = {};
	// The list heads and the wait queue point at themselves, so they are set up after the record
	// is zeroed and a record must not be copied by plain assignment.
	INIT_LIST_HEAD(&fl->fl_link);
	INIT_LIST_HEAD(&fl->fl_block);
	init_waitqueue_head(&fl->fl_wait);
}
EXPORT_SYMBOL(locks_init_lock);

void lock_cache_ctor(void *obj) { locks_init_lock((struct file_lock *)obj); }

// Clears each table pointer after its hook has run, so a second call on the same record does
// nothing.
void locks_release_private(struct file_lock *fl)
{
	if (fl->fl_ops && fl->fl_ops->release_private)
		fl->fl_ops->release_private(fl);
	fl->fl_ops = nullptr;
	if (fl->fl_lmops && fl->fl_lmops->release_private)
		fl->fl_lmops->release_private(fl);
	fl->fl_lmops = nullptr;
}
EXPORT_SYMBOL(locks_release_private);

// Copies the description of a lock without its hooks or its file, so the result owns no private
// state and needs no release. Any hooks dst had are dropped without being called.
void __locks_copy_lock(struct file_lock *dst, const struct file_lock *src)
{
	dst->fl_owner = src->fl_owner;
	dst->fl_pid = src->fl_pid;
	dst->fl_file = nullptr;
	dst->fl_flags = src->fl_flags;
	dst->fl_type = src->fl_type;
	dst->fl_start = src->fl_start;
	dst->fl_end = src->fl_end;
	dst->fl_ops = nullptr;
	dst->fl_lmops = nullptr;
}
EXPORT_SYMBOL(__locks_copy_lock);

void lock_private_copy(struct file_lock *dst, struct file_lock *src)
{
	if (src->fl_ops && src->fl_ops->copy_lock)
		src->fl_ops->copy_lock(dst, src);
	if (src->fl_lmops && src->fl_lmops->copy_lock)
		src->fl_lmops->copy_lock(dst, src);
}

// Makes dst a full copy that can be recorded. List links, wait queue, pid reference and fasync
// entries are not copied; lock_record sets the links and the pid for a new record.
void locks_copy_lock(struct file_lock *dst, struct file_lock *src)
{
	// Comes first, because the next call overwrites the hook pointers through which dst's old
	// private state is released.
	locks_release_private(dst);
	__locks_copy_lock(dst, src);
	dst->fl_file = src->fl_file;
	dst->fl_ops = src->fl_ops;
	dst->fl_lmops = src->fl_lmops;
	// The hook tables are already in place here, so a copy_lock hook sees dst with its final
	// fields.
	lock_private_copy(dst, src);
}
EXPORT_SYMBOL(locks_copy_lock);

// The object arrives as the constructor or lock_free left it: zeroed, unlinked and with an empty
// wait queue. Callers therefore set just the fields they need, and have to handle a null result.
struct file_lock *lock_alloc(void)
{
	return (struct file_lock *)kmem_cache_alloc(file_lock_cache, GFP_KERNEL);
}
EXPORT_SYMBOL(lock_alloc);

// The cache's objects must come back in their constructed state.
void lock_free(struct file_lock *fl)
{
	// A record still waited on, still a blocker or still on a list would leave dangling pointers
	// behind, so freeing one stops the kernel.
	BUG_ON(waitqueue_active(&fl->fl_wait));
	BUG_ON(!list_empty(&fl->fl_block));
	BUG_ON(!list_empty(&fl->fl_link));
	locks_release_private(fl);
	locks_init_lock(fl);
	kmem_cache_free(file_lock_cache, fl);
}
EXPORT_SYMBOL(lock_free);

int lock_cache_init(void)
{
	// The test makes a repeated call harmless, and SLAB_PANIC means there is no failure to return.
	if (!file_lock_cache)
		file_lock_cache = kmem_cache_create("file_lock_cache", sizeof(struct file_lock), 0, SLAB_PANIC,
						    lock_cache_ctor);
	return 0;
}
core_initcall(lock_cache_init);

// ---- Waiting and waking ----

static void lock_unlink_waiter(struct file_lock *waiter)
{
	// Both removals leave the node pointing at itself, so this also works for a waiter that was
	// not put on lock_blocked_list. The null fl_next is the sign to the sleeper that it is no
	// longer queued.
	list_del_init(&waiter->fl_block);
	list_del_init(&waiter->fl_link);
	waiter->fl_next = nullptr;
}

// In a waiter, fl_next names the blocker rather than the next lock of the inode, fl_block is its
// node in the blocker's queue, and fl_link sits on lock_blocked_list rather than lock_global_list.
// Waiters on flock locks and leases stay off that list and take no part in deadlock detection.
static void lock_queue_waiter(struct file_lock *blocker, struct file_lock *waiter)
{
	list_add_tail(&waiter->fl_block, &blocker->fl_block);
	waiter->fl_next = blocker;
	if (is_posix(blocker))
		list_add(&waiter->fl_link, &lock_blocked_list);
}

// Every woken requester runs its request again from the start.
static void lock_wake_waiters(struct file_lock *blocker)
{
	// Takes the head anew each time, since the waiter is unlinked before it is notified and must
	// not be used to find the next one.
	while (!list_empty(&blocker->fl_block)) {
		struct file_lock *w = list_first_entry(&blocker->fl_block, struct file_lock, fl_block);
		lock_unlink_waiter(w);
		if (w->fl_lmops && w->fl_lmops->notify)
			w->fl_lmops->notify(w);
		else
			wake_up(&w->fl_wait);
	}
}

// Records fl before *pos: on the global list, with the caller's pid.
static void lock_record(struct file_lock **pos, struct file_lock *fl)
{
	list_add(&fl->fl_link, &lock_global_list);
	struct task_struct *leader = current->thread_group_leader ? current->thread_group_leader : current;
	// Takes a pid reference that lock_unlink_free gives back. Waiters have no such reference,
	// which is why readers of fl_nspid test it for null.
	fl->fl_nspid = get_pid(task_pid(leader));
	fl->fl_next = *pos;
	*pos = fl;
}

// Removes the record at *pos and frees it. Afterwards *pos is the successor, so a caller that is
// walking the list looks at *pos again instead of advancing.
static void lock_unlink_free(struct file_lock **pos)
{
	struct file_lock *fl = *pos;
	*pos = fl->fl_next;
	fl->fl_next = nullptr;
	list_del_init(&fl->fl_link);
	// Drops the file's entry from the signal list while the record still holds its head; lock_free
	// would wipe that pointer.
	if (fl->fl_file)
		fasync_helper(0, fl->fl_file, 0, &fl->fl_fasync);
	if (fl->fl_fasync) {
		printk(KERN_ERR "locks_delete_lock: fasync == %p\n", fl->fl_fasync);
		fl->fl_fasync = nullptr;
	}
	if (fl->fl_nspid) {
		put_pid(fl->fl_nspid);
		fl->fl_nspid = nullptr;
	}
	// Has to come before lock_free, which insists on an empty queue of waiters.
	lock_wake_waiters(fl);
	lock_free(fl);
}

// ---- Conflicts ----

static bool ranges_overlap(const struct file_lock *a, const struct file_lock *b)
{
	// Both ends are inclusive: 0..9 and 9..12 overlap, 0..9 and 10..12 do not.
	return a->fl_end >= b->fl_start && a->fl_start <= b->fl_end;
}

// If a has its own compare_owner, b must use the same ops table before the hook is asked;
// otherwise the owner pointers decide.
static bool posix_owner_match(struct file_lock *a, struct file_lock *b)
{
	if (a->fl_lmops && a->fl_lmops->compare_owner)
		return b->fl_lmops == a->fl_lmops && a->fl_lmops->compare_owner(a, b);
	return a->fl_owner == b->fl_owner;
}

// An owner does not conflict with its own locks, and two read locks can share a range; a conflict
// needs a write lock on at least one side.
static bool posix_conflict(struct file_lock *request, struct file_lock *fl)
{
	if (!is_posix(fl) || posix_owner_match(request, fl) || !ranges_overlap(request, fl))
		return false;
	return request->fl_type == F_WRLCK || fl->fl_type == F_WRLCK;
}

// Ownership is by open file here: two descriptors that share one open file do not conflict, while
// two separate opens by one process can. LOCK_MAND locks do not exclude other flock requests;
// lock_may_access is where they count.
static bool flock_conflict(struct file_lock *request, struct file_lock *fl)
{
	if (!is_flock(fl) || request->fl_file == fl->fl_file)
		return false;
	if ((request->fl_type & LOCK_MAND) || (fl->fl_type & LOCK_MAND))
		return false;
	return request->fl_type == F_WRLCK || fl->fl_type == F_WRLCK;
}

// Reuses fl as the answer: it is overwritten with the first conflicting lock, or gets type F_UNLCK
// with its other fields untouched when the request could be granted.
void posix_test_lock(struct file *file, struct file_lock *fl)
{
	for (struct file_lock *cfl = lock_inode(file)->i_flock; cfl; cfl = cfl->fl_next) {
		if (!posix_conflict(fl, cfl))
			continue;
		__locks_copy_lock(fl, cfl);
		// Translates the recorded pid into the number the calling task would see for it; the
		// copied fl_pid stays when there is no reference.
		if (cfl->fl_nspid)
			fl->fl_pid = (u32)pid_vnr(cfl->fl_nspid);
		return;
	}
	fl->fl_type = F_UNLCK;
}
EXPORT_SYMBOL(posix_test_lock);

int vfs_test_lock(struct file *file, struct file_lock *fl)
{
	if (file->f_op && file->f_op->lock)
		return file->f_op->lock(file, F_GETLK, fl);
	posix_test_lock(file, fl);
	return 0;
}
EXPORT_SYMBOL(vfs_test_lock);

// The chain of waiters is followed at most this far: tasks sharing one
// descriptor table may form a cycle that does not reach the requester.
#define MAX_DEADLK_ITERATIONS 10

static struct file_lock *blocked_by_owner(struct file_lock *block)
{
	struct file_lock *w;
	list_for_each_entry(w, &lock_blocked_list, fl_link)
		if (posix_owner_match(w, block))
			return w;
	return nullptr;
}

// Follows the chain from the blocking lock's owner to the lock that owner waits for, and so on. If
// B waits for a lock of A and A now asks for one held by B, the first step finds B's waiter, whose
// fl_next is A's lock, and the result is 1. A chain that ends gives 0.
int posix_deadlock(struct file_lock *request, struct file_lock *block)
{
	int i = 0;
	for (;;) {
		struct file_lock *w = blocked_by_owner(block);
		if (!w)
			return 0;
		block = w->fl_next;
		if (!block)
			return 0;
		// The counter is tested before it is raised, so eleven blockers are compared with the
		// requester; the twelfth pass gives up and reports no deadlock.
		if (i++ > MAX_DEADLK_ITERATIONS)
			return 0;
		if (posix_owner_match(request, block))
			return 1;
	}
}

// ---- POSIX locks ----

int posix_lock_apply(struct inode *inode, struct file_lock *request, struct file_lock *conflock)
{
	struct file_lock *new_fl = nullptr, *new_fl2 = nullptr;
	struct file_lock *left = nullptr, *right = nullptr;
	struct file_lock **before, *fl;
	bool added = false;
	int error = 0;

	// Spares first: nothing below may sleep or allocate.
	if (!(request->fl_flags & FILE_LOCK_ACCESS) &&
	    (request->fl_type != F_UNLCK || request->fl_start != 0 || request->fl_end != LOCK_OFFSET_MAX)) {
		new_fl = lock_alloc();
		new_fl2 = lock_alloc();
	}

	// Unlocking cannot conflict, so it skips this scan. Leases and flock locks at the front of the
	// list are passed over.
	if (request->fl_type != F_UNLCK) {
		for (fl = inode->i_flock; fl; fl = fl->fl_next) {
			if (!is_posix(fl) || !posix_conflict(request, fl))
				continue;
			if (conflock)
				__locks_copy_lock(conflock, fl);
			error = -EAGAIN;
			// Without FILE_LOCK_SLEEP a conflict is a plain -EAGAIN, and the deadlock search is
			// left out because nothing will wait.
			if (!(request->fl_flags & FILE_LOCK_SLEEP))
				goto out;
			error = -EDEADLK;
			if (posix_deadlock(request, fl))
				goto out;
			error = LOCK_DEFERRED;
			// From here the request is linked into fl's queue, so it must stay allocated until it
			// is woken or unlinked.
			lock_queue_waiter(fl, request);
			goto out;
		}
	}
	// An access check wants just the conflict answer and leaves the list as it was.
	if (request->fl_flags & FILE_LOCK_ACCESS)
		goto out;

	// Stops at the owner's first POSIX lock or at the end of the list, which is where a new
	// owner's run begins.
	before = &inode->i_flock;
	while ((fl = *before) && (!is_posix(fl) || !posix_owner_match(request, fl)))
		before = &fl->fl_next;

	// Walks the owner's run in order of start. Once a lock on the list carries the result, added
	// is set and, unless this is an unlock, request points at that lock, so later locks it covers
	// are deleted.
	while ((fl = *before) && posix_owner_match(request, fl)) {
		if (request->fl_type == fl->fl_type) {
			// start - 1 rather than end + 1: an end of LOCK_OFFSET_MAX must not wrap.
			if (fl->fl_end < request->fl_start - 1)
				goto next_lock;
			if (fl->fl_start - 1 > request->fl_end)
				break;
			// The union of both ranges goes into both records: a held read lock 0..9 and a read
			// request 10..19 adjoin, since 9 < 10 - 1 is false, and both become 0..19.
			if (fl->fl_start > request->fl_start)
				fl->fl_start = request->fl_start;
			else
				request->fl_start = fl->fl_start;
			if (fl->fl_end < request->fl_end)
				fl->fl_end = request->fl_end;
			else
				request->fl_end = fl->fl_end;
			// An earlier lock has already taken in the request, so this one is now redundant. The
			// walk goes on from *before, which has become its successor.
			if (added) {
				lock_unlink_free(before);
				continue;
			}
			request = fl;
			added = true;
		} else {
			if (fl->fl_end < request->fl_start)
				goto next_lock;
			if (fl->fl_start > request->fl_end)
				break;
			// An unlock puts nothing on the list, so finding one overlapping lock is enough to
			// count it as done.
			if (request->fl_type == F_UNLCK)
				added = true;
			// The part below the request survives; it is trimmed after the loop, once the
			// request's final range is known.
			if (fl->fl_start < request->fl_start)
				left = fl;
			if (fl->fl_end > request->fl_end) {
				// Sorted order means that no later lock of this owner can touch the request once
				// one reaches past its end.
				right = fl;
				break;
			}
			// The old lock lies wholly inside the request. The first such lock is rewritten in
			// place to become the new one, and further ones are deleted.
			if (fl->fl_start >= request->fl_start) {
				if (added) {
					lock_unlink_free(before);
					continue;
				}
				// The type is about to change, so those waiting on the old lock have to try again.
				lock_wake_waiters(fl);
				fl->fl_start = request->fl_start;
				fl->fl_end = request->fl_end;
				fl->fl_type = request->fl_type;
				locks_release_private(fl);
				lock_private_copy(fl, request);
				request = fl;
				added = true;
			}
		}
	next_lock:
		before = &fl->fl_next;
	}

	error = -ENOLCK;
	// A split needs a second record. The check comes before the list is touched in this case, so
	// failing here leaves the old lock whole.
	if (right && left == right && !new_fl2)
		goto out;
	error = 0;
	if (!added) {
		if (request->fl_type == F_UNLCK) {
			if (request->fl_flags & FILE_LOCK_EXISTS)
				error = -ENOENT;
			goto out;
		}
		// A failed allocation counts only here, when a new record is really needed; merges,
		// in-place changes and trimming unlocks succeed without one.
		if (!new_fl) {
			error = -ENOLCK;
			goto out;
		}
		locks_copy_lock(new_fl, request);
		// before still points at the lock that should follow, or at the end of the run, so
		// inserting here keeps the run sorted.
		lock_record(before, new_fl);
		new_fl = nullptr;
	}
	if (right) {
		if (left == right) {
			// The request lies inside one lock: it becomes two.
			left = new_fl2;
			new_fl2 = nullptr;
			locks_copy_lock(left, right);
			// Goes in front of whatever was just inserted, giving left, new, right. Unlocking
			// 40..59 out of 0..99 leaves 0..39 in the new record and 60..99 in the old one.
			lock_record(before, left);
		}
		right->fl_start = request->fl_end + 1;
		// Requests queued on the old range may now be free to proceed, or may have to queue on
		// another piece.
		lock_wake_waiters(right);
	}
	if (left) {
		left->fl_end = request->fl_start - 1;
		lock_wake_waiters(left);
	}
out:
	if (new_fl)
		lock_free(new_fl);
	if (new_fl2)
		lock_free(new_fl2);
	return error;
}
EXPORT_SYMBOL(posix_lock_apply);

int posix_lock_file(struct file *file, struct file_lock *fl, struct file_lock *conflock)
{
	return posix_lock_apply(lock_inode(file), fl, conflock);
}
EXPORT_SYMBOL(posix_lock_file);

// A file's own lock operation replaces the local code entirely, and conf is not passed to it.
int vfs_lock_file(struct file *file, unsigned int cmd, struct file_lock *fl, struct file_lock *conf)
{
	if (file->f_op && file->f_op->lock)
		return file->f_op->lock(file, (int)cmd, fl);
	return posix_lock_file(file, fl, conf);
}
EXPORT_SYMBOL(vfs_lock_file);

// Answers -ENOENT if the waiter was already unqueued, which tells the caller that a wake-up came
// first.
int posix_unblock_lock(struct file *, struct file_lock *waiter)
{
	if (!waiter->fl_next)
		return -ENOENT;
	lock_unlink_waiter(waiter);
	return 0;
}
EXPORT_SYMBOL(posix_unblock_lock);

// Sleeps until the request is no longer queued; -ERESTARTSYS on a signal,
// with the request taken off its blocker.
static int lock_wait_unqueued(struct file_lock *fl)
{
	DEFINE_WAIT(wait);
	int error = 0;
	for (;;) {
		// Joins the wait queue before testing fl_next, so a wake-up between the test and
		// schedule() is not lost.
		prepare_to_wait(&fl->fl_wait, &wait, TASK_INTERRUPTIBLE);
		// Tested before signals, so a request that has been woken is tried again even if a signal
		// is pending too.
		if (!fl->fl_next)
			break;
		if (signal_pending(current)) {
			error = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(&fl->fl_wait, &wait);
	if (error && fl->fl_next)
		lock_unlink_waiter(fl);
	return error;
}

// Waking does not mean the lock was granted: another task may have taken the range first, so the
// request is applied anew and may be queued again.
int posix_lock_file_wait(struct file *file, struct file_lock *fl)
{
	for (;;) {
		int error = posix_lock_file(file, fl, nullptr);
		if (error != LOCK_DEFERRED)
			return error;
		error = lock_wait_unqueued(fl);
		if (error)
			return error;
	}
}
EXPORT_SYMBOL(posix_lock_file_wait);

int vfs_cancel_lock(struct file *file, struct file_lock *fl)
{
	if (file->f_op && file->f_op->lock)
		return file->f_op->lock(file, F_CANCELLK, fl);
	return 0;
}
EXPORT_SYMBOL(vfs_cancel_lock);

void locks_remove_posix(struct file *file, void *owner)
{
	struct inode *inode = file->f_path.dentry ? file->f_path.dentry->d_inode : nullptr;
	if (!inode || !inode->i_flock)
		return;
	struct file_lock lock;
	locks_init_lock(&lock);
	lock.fl_type = F_UNLCK;
	lock.fl_flags = FILE_LOCK_POSIX | FILE_LOCK_CLOSE;
	lock.fl_start = 0;
	// With the whole range, posix_lock_apply allocates no spares and cannot need to split, so this
	// release does not depend on free memory.
	lock.fl_end = LOCK_OFFSET_MAX;
	lock.fl_owner = (struct files_struct *)owner;
	lock.fl_pid = (u32)task_tgid_nr(current);
	lock.fl_file = file;
	// Goes through the file's own lock operation if it has one, so a filesystem that keeps its own
	// lock state hears of the unlock.
	vfs_lock_file(file, F_SETLK, &lock, nullptr);
	locks_release_private(&lock);
}
EXPORT_SYMBOL(locks_remove_posix);

// Returns 1 if the access may go ahead. Owners are not compared, so the caller's own POSIX locks
// count as well. Reading is stopped by write locks, writing by any POSIX lock in the way; a
// LOCK_MAND flock stops whatever its LOCK_READ or LOCK_WRITE bit does not permit.
static int lock_may_access(struct inode *inode, loff_t start, u32 len, bool write)
{
	for (struct file_lock *fl = inode->i_flock; fl; fl = fl->fl_next) {
		if (is_posix(fl)) {
			if ((write || fl->fl_type == F_WRLCK) && fl->fl_end >= start && fl->fl_start <= start + len)
				return 0;
		} else if (is_flock(fl) && (fl->fl_type & LOCK_MAND) &&
			   !(fl->fl_type & (write ? LOCK_WRITE : LOCK_READ))) {
			return 0;
		}
	}
	return 1;
}

int lock_may_read(struct inode *inode, loff_t start, u32 len) { return lock_may_access(inode, start, len, false); }
EXPORT_SYMBOL(lock_may_read);
int lock_may_write(struct inode *inode, loff_t start, u32 len) { return lock_may_access(inode, start, len, true); }
EXPORT_SYMBOL(lock_may_write);

// ---- flock locks ----

int flock_apply(struct file *file, struct file_lock *request)
{
	struct inode *inode = lock_inode(file);
	struct file_lock *new_fl = nullptr, **before, *fl;
	bool found = false;
	int error = 0;

	if (!(request->fl_flags & FILE_LOCK_ACCESS) && request->fl_type != F_UNLCK) {
		new_fl = lock_alloc();
		if (!new_fl)
			return -ENOMEM;
	}
	for (before = &inode->i_flock; (fl = *before) && !is_posix(fl); before = &fl->fl_next) {
		if (is_lease(fl) || request->fl_file != fl->fl_file)
			continue;
		// Asking again for the type already held succeeds and changes nothing.
		if (request->fl_type == fl->fl_type)
			goto out;
		found = true;
		lock_unlink_free(before);
		break;
	}
	if (request->fl_type == F_UNLCK) {
		if ((request->fl_flags & FILE_LOCK_EXISTS) && !found)
			error = -ENOENT;
		goto out;
	}
	// A woken waiter may take the file before this request looks again.
	if (found)
		cond_resched();

	// When this walk finds no conflict, before is left at the first POSIX lock or at the end, so
	// the new record lands behind the leases and the other flock locks.
	for (before = &inode->i_flock; (fl = *before) && !is_posix(fl); before = &fl->fl_next) {
		if (is_lease(fl) || !flock_conflict(request, fl))
			continue;
		error = -EAGAIN;
		if (request->fl_flags & FILE_LOCK_SLEEP) {
			error = LOCK_DEFERRED;
			lock_queue_waiter(fl, request);
		}
		goto out;
	}
	if (request->fl_flags & FILE_LOCK_ACCESS)
		goto out;
	locks_copy_lock(new_fl, request);
	lock_record(before, new_fl);
	new_fl = nullptr;
out:
	if (new_fl)
		lock_free(new_fl);
	return error;
}
EXPORT_SYMBOL(flock_apply);

int flock_lock_file_wait(struct file *file, struct file_lock *fl)
{
	for (;;) {
		int error = flock_apply(file, fl);
		if (error != LOCK_DEFERRED)
			return error;
		error = lock_wait_unqueued(fl);
		if (error)
			return error;
	}
}
EXPORT_SYMBOL(flock_lock_file_wait);

// Sets a plain lease type and wakes the breakers so that they look again. With F_UNLCK the record
// is freed and *before is its successor; with the other types *before still names the lease.
int lease_modify(struct file_lock **before, int type)
{
	if (type < F_RDLCK || type > F_UNLCK)
		return -EINVAL;
	struct file_lock *fl = *before;
	fl->fl_type = (u8)type;
	lock_wake_waiters(fl);
	if (type == F_UNLCK)
		lock_unlink_free(before);
	return 0;
}
EXPORT_SYMBOL(lease_modify);

void flock_release_on_final_close(struct file *file)
{
	struct inode *inode = file->f_path.dentry ? file->f_path.dentry->d_inode : nullptr;
	if (!inode || !inode->i_flock)
		return;
	// The filesystem's own flock operation is asked first; the sweep below then clears what is
	// still on the local list for this file, leases included.
	if (file->f_op && file->f_op->flock) {
		struct file_lock lock;
		locks_init_lock(&lock);
		lock.fl_flags = FILE_LOCK_FLOCK;
		lock.fl_type = F_UNLCK;
		lock.fl_end = LOCK_OFFSET_MAX;
		lock.fl_pid = (u32)task_tgid_nr(current);
		lock.fl_file = file;
		file->f_op->flock(file, F_SETLKW, &lock);
		locks_release_private(&lock);
	}
	struct file_lock **before = &inode->i_flock, *fl;
	// Does not advance after a removal, because *before already names the next record. POSIX locks
	// are left alone.
	while ((fl = *before)) {
		if (fl->fl_file == file && is_flock(fl)) {
			lock_unlink_free(before);
			continue;
		}
		if (fl->fl_file == file && is_lease(fl)) {
			lease_modify(before, F_UNLCK);
			continue;
		}
		before = &fl->fl_next;
	}
}

long sys_flock(unsigned int fd, unsigned int cmd)
{
	struct file *file = fget(fd);
	if (!file)
		return -EBADF;
	bool can_sleep = !(cmd & LOCK_NB);
	cmd &= ~(unsigned int)LOCK_NB;
	long error = -EBADF;
	int type;
	struct file_lock *lock;
	// LOCK_UN and LOCK_MAND requests are accepted even on a descriptor opened for neither reading
	// nor writing.
	if (cmd != LOCK_UN && !(cmd & LOCK_MAND) && !(file->f_mode & (FM_READ | FM_WRITE)))
		goto out;
	error = -EINVAL;
	// A LOCK_MAND request stores its flag bits as the type in place of F_RDLCK or F_WRLCK, which
	// is why code that reads fl_type tests LOCK_MAND first.
	if (cmd & LOCK_MAND)
		type = (int)(cmd & (LOCK_MAND | LOCK_READ | LOCK_WRITE));
	else if (cmd == LOCK_SH)
		type = F_RDLCK;
	else if (cmd == LOCK_EX)
		type = F_WRLCK;
	else if (cmd == LOCK_UN)
		type = F_UNLCK;
	else
		goto out;
	error = -ENOMEM;
	lock = lock_alloc();
	if (!lock)
		goto out;
	lock->fl_file = file;
	lock->fl_pid = (u32)task_tgid_nr(current);
	lock->fl_flags = FILE_LOCK_FLOCK | (can_sleep ? FILE_LOCK_SLEEP : 0);
	lock->fl_type = (u8)type;
	lock->fl_end = LOCK_OFFSET_MAX;
	if (file->f_op && file->f_op->flock)
		error = file->f_op->flock(file, can_sleep ? F_SETLKW : F_SETLK, lock);
	else
		error = flock_lock_file_wait(file, lock);
	lock_free(lock);
out:
	fput(file);
	return error;
}

// ---- Mandatory locking ----

int mandatory_lock_conflict_check(struct inode *inode)
{
	for (struct file_lock *fl = inode->i_flock; fl; fl = fl->fl_next)
		if (is_posix(fl) && fl->fl_owner != current->files)
			return -EAGAIN;
	return 0;
}

// Checks an I/O range with a request that is tested but not recorded. It waits unless there is no
// file or the file is O_NONBLOCK, and returns 0 when the range is free.
int locks_mandatory_area(int read_write, struct inode *inode, struct file *file, loff_t offset, size_t count)
{
	struct file_lock fl;
	locks_init_lock(&fl);
	fl.fl_owner = current->files;
	fl.fl_pid = (u32)task_tgid_nr(current);
	fl.fl_file = file;
	fl.fl_flags = FILE_LOCK_POSIX | FILE_LOCK_ACCESS;
	if (file && !(file->f_flags & O_NONBLOCK))
		fl.fl_flags |= FILE_LOCK_SLEEP;
	fl.fl_type = read_write == FM_WRITE ? F_WRLCK : F_RDLCK;
	fl.fl_start = offset;
	// The end is inclusive: offset 100 with count 50 gives 100..149.
	fl.fl_end = offset + (loff_t)count - 1;
	for (;;) {
		int error = posix_lock_apply(inode, &fl, nullptr);
		if (error != LOCK_DEFERRED)
			return error;
		error = lock_wait_unqueued(&fl);
		if (error)
			return error;
		// The mode or mount flags may have changed during the sleep; if locking is no longer
		// mandatory here, the access goes ahead without another check.
		if (!inode_mandatory(inode))
			return 0;
	}
}

} // extern "C"

// ---- fcntl commands ----

template <typename Rec> struct lock_rec_traits;
template <> struct lock_rec_traits<struct flock> {
	typedef s32 off;
};
template <> struct lock_rec_traits<struct flock64> {
	typedef s64 off;
};

// The 32-bit record computes in 32 bits, so a range past 2^31 - 1 wraps
// below its start and is refused.
template <typename Rec> static int user_rec_to_lock(struct file *file, struct file_lock *fl, const Rec *l)
{
	typedef typename lock_rec_traits<Rec>::off off_t_;
	off_t_ base;
	switch (l->l_whence) {
	case SEEK_SET: base = 0; break;
	case SEEK_CUR: base = (off_t_)file->f_pos; break;
	case SEEK_END: base = (off_t_)lock_inode(file)->i_size; break;
	default: return -EINVAL;
	}
	// Adds in unsigned 64 bits, where wrapping is defined, and then narrows to the record's width.
	off_t_ start = (off_t_)((u64)base + (u64)(s64)l->l_start);
	if (start < 0)
		return -EINVAL;
	off_t_ end;
	if (l->l_len > 0) {
		// With the 32-bit record, start 2147483640 and length 100 give 2147483739, which narrows
		// to -2147483557 and ends in -EOVERFLOW below.
		end = (off_t_)((u64)start + (u64)(s64)l->l_len - 1);
		fl->fl_end = end;
	} else if (l->l_len < 0) {
		// A negative length covers the bytes before start: start 100 and length -10 become 90..99.
		// The end has to be taken before start is moved.
		end = start - 1;
		start = (off_t_)((u64)start + (u64)(s64)l->l_len);
		if (start < 0)
			return -EINVAL;
		fl->fl_end = end;
	} else {
		fl->fl_end = LOCK_OFFSET_MAX;
	}
	fl->fl_start = start;
	if (fl->fl_end < fl->fl_start)
		return -EOVERFLOW;
	fl->fl_owner = current->files;
	fl->fl_pid = (u32)task_tgid_nr(current);
	fl->fl_file = file;
	// Replaces the flags outright, so a caller that wants to sleep adds FILE_LOCK_SLEEP after each
	// conversion.
	fl->fl_flags = FILE_LOCK_POSIX;
	fl->fl_ops = nullptr;
	fl->fl_lmops = nullptr;
	if (l->l_type < 0 || l->l_type > F_UNLCK)
		return -EINVAL;
	fl->fl_type = (u8)l->l_type;
	return 0;
}

template <typename Rec> static long getlk_cmd(struct file *file, Rec __user *ul)
{
	Rec l;
	if (copy_from_user(&l, ul, sizeof(l)))
		return -EFAULT;
	if (l.l_type != F_RDLCK && l.l_type != F_WRLCK)
		return -EINVAL;
	struct file_lock fl;
	locks_init_lock(&fl);
	int error = user_rec_to_lock(file, &fl, &l);
	if (error)
		return error;
	error = vfs_test_lock(file, &fl);
	if (error) {
		locks_release_private(&fl);
		return error;
	}
	// With no conflict just the type changes, to F_UNLCK, and the rest of the caller's record goes
	// back as it came.
	l.l_type = fl.fl_type;
	if (fl.fl_type != F_UNLCK) {
		// A lock set through the 64-bit record may not fit the 32-bit one; that is reported rather
		// than cut short. An end of LOCK_OFFSET_MAX fits, since it is written as length 0.
		if (sizeof(l.l_start) == 4 &&
		    (fl.fl_start > 0x7fffffff || (fl.fl_end != LOCK_OFFSET_MAX && fl.fl_end > 0x7fffffff))) {
			locks_release_private(&fl);
			return -EOVERFLOW;
		}
		l.l_pid = (s32)fl.fl_pid;
		l.l_start = (decltype(l.l_start))fl.fl_start;
		l.l_len = fl.fl_end == LOCK_OFFSET_MAX ? 0 : (decltype(l.l_len))(fl.fl_end - fl.fl_start + 1);
		l.l_whence = SEEK_SET;
	}
	locks_release_private(&fl);
	return copy_to_user(ul, &l, sizeof(l)) ? -EFAULT : 0;
}

static bool fd_still_refers_to(unsigned int fd, struct file *file)
{
	struct files_struct *files = current->files;
	// The table pointer, its size and the slot are read under one hold of file_lock, so they
	// belong to the same table.
	spin_lock(&files->file_lock);
	struct fd_table *t = files->table;
	bool same = fd < t->size && t->slots[fd] == file;
	spin_unlock(&files->file_lock);
	return same;
}

template <typename Rec>
static long setlk_cmd(unsigned int fd, struct file *file, unsigned int cmd, Rec __user *ul, bool sleep)
{
	struct file_lock *fl = lock_alloc();
	if (!fl)
		return -ENOLCK;
	struct inode *inode = lock_inode(file);
	Rec l;
	long error = -EFAULT;
	if (copy_from_user(&l, ul, sizeof(l)))
		goto out;
	error = -EAGAIN;
	// A mandatory lock is refused while the file has a writable shared mapping.
	if (inode_mandatory(inode) && file->f_mapping && file->f_mapping->i_mmap_writable)
		goto out;
again:
	// Works from the local copy l, so the second pass unlocks what was asked for even if user
	// memory has changed since.
	error = user_rec_to_lock(file, fl, &l);
	if (error)
		goto out;
	if (sleep)
		fl->fl_flags |= FILE_LOCK_SLEEP;
	error = -EBADF;
	// A read lock needs a file open for reading and a write lock one open for writing; an unlock
	// needs neither.
	if ((fl->fl_type == F_RDLCK && !(file->f_mode & FM_READ)) ||
	    (fl->fl_type == F_WRLCK && !(file->f_mode & FM_WRITE)))
		goto out;
	for (;;) {
		error = vfs_lock_file(file, cmd, fl, nullptr);
		if (error != LOCK_DEFERRED)
			break;
		error = lock_wait_unqueued(fl);
		if (error)
			break;
	}
	// Closed meanwhile: give back what was just taken.
	if (!error && fl->fl_type != F_UNLCK && !fd_still_refers_to(fd, file)) {
		l.l_type = F_UNLCK;
		goto again;
	}
out:
	lock_free(fl);
	return error;
}

extern "C" {

long fcntl_getlk_cmd(struct file *file, struct flock __user *l) { return getlk_cmd(file, l); }
long fcntl_getlk64_cmd(struct file *file, struct flock64 __user *l) { return getlk_cmd(file, l); }

long fcntl_setlk_cmd(unsigned int fd, struct file *file, unsigned int cmd, struct flock __user *l)
{
	return setlk_cmd(fd, file, cmd, l, cmd == F_SETLKW);
}

long fcntl_setlk64_cmd(unsigned int fd, struct file *file, unsigned int cmd, struct flock64 __user *l)
{
	return setlk_cmd(fd, file, cmd, l, cmd == F_SETLKW64);
}

// ---- Leases ----

static void lease_break_notify(struct file_lock *fl)
{
	kill_fasync(&fl->fl_fasync, SIGIO, KSI_POLL_MSG);
}

// The file stops sending its signals once its lease is gone.
static void lease_private_release(struct file_lock *fl)
{
	// Breaker records from __break_lease carry these ops but no file, so freeing one does not
	// disturb any file's owner.
	if (!fl->fl_file)
		return;
	f_owner_clear(fl->fl_file);
	__atomic_store_n(&fl->fl_file->f_owner.owner_signal, 0, __ATOMIC_RELAXED);
}

static int lease_same_file(struct file_lock *a, struct file_lock *b)
{
	return a->fl_file == b->fl_file;
}

// There is no notify hook, so breakers are woken through fl_wait, and no copy_lock hook, so
// copying a lease copies just the table pointer.
const struct lock_manager_ops lease_lock_ops = {
	.release_private = lease_private_release,
	.break_lease = lease_break_notify,
	.mylease = lease_same_file,
	.change = lease_modify,
};

// While the flag is set, the remaining bits hold the type the lease must come down to, not the one
// it was granted with.
static bool lease_breaking(const struct file_lock *fl) { return fl->fl_type & LEASE_BREAKING; }

static void lease_init(struct file_lock *fl, int type)
{
	fl->fl_owner = current->files;
	fl->fl_pid = (u32)task_tgid_nr(current);
	fl->fl_flags = FILE_LOCK_LEASE;
	fl->fl_type = (u8)type;
	fl->fl_start = 0;
	fl->fl_end = LOCK_OFFSET_MAX;
	fl->fl_lmops = &lease_lock_ops;
}

// Forces the changes of the leading leases whose break time has passed.
void lease_expire_broken(struct inode *inode)
{
	struct file_lock **before = &inode->i_flock, *fl;
	while ((fl = *before) && is_lease(fl) && lease_breaking(fl)) {
		u32 t = (u32)fl->fl_break_time;
		// A break time of 0 means no deadline. The jiffies comparison allows for the counter
		// wrapping.
		if (t == 0 || time_before(jiffies, t)) {
			before = &fl->fl_next;
			continue;
		}
		// Worked out before the change, which frees fl when the target is F_UNLCK; in that case
		// before already names the next lease.
		bool removed = (fl->fl_type & ~LEASE_BREAKING) == F_UNLCK;
		lease_modify(before, fl->fl_type & ~LEASE_BREAKING);
		if (!removed)
			before = &fl->fl_next;
	}
}

int generic_setlease(struct file *file, long type, struct file_lock **lease)
{
	struct dentry *dentry = file->f_path.dentry;
	struct inode *inode = dentry->d_inode;
	const struct cred *c = current->cred;
	if ((c ? c->fsuid : 0) != inode->i_uid && !capable(CAP_LEASE))
		return -EACCES;
	if (!S_ISREG(inode->i_mode))
		return -EINVAL;
	lease_expire_broken(inode);

	struct file_lock *fresh = nullptr;
	if (type != F_UNLCK) {
		// Allocated before the reference counts and the list are examined, because the allocation
		// may sleep and they could change meanwhile.
		fresh = lock_alloc();
		if (!fresh)
			return -ENOMEM;
	}
	int error = -EAGAIN;
	// A read lease cannot start while the inode is open for writing, and a write lease needs the
	// caller to hold the sole reference to both dentry and inode.
	if (type == F_RDLCK && atomic_read(&inode->i_writecount) > 0)
		goto out;
	if (type == F_WRLCK && (atomic_read(&dentry->d_count) > 1 || atomic_read(&inode->i_count) > 1))
		goto out;
	{
		struct file_lock **before, **mine = nullptr, **last = &inode->i_flock, *fl;
		int readers = 0, writers = 0;
		for (before = &inode->i_flock; (fl = *before) && is_lease(fl); before = &fl->fl_next) {
			last = &fl->fl_next;
			if (fl->fl_lmops && fl->fl_lmops->mylease && fl->fl_lmops->mylease(fl, *lease)) {
				mine = before;
				continue;
			}
			// A lease being broken to F_UNLCK stands for a writer trying to get in, so it bars a
			// new read lease; a write lease is barred by any lease of another file.
			if (fl->fl_type == (F_UNLCK | LEASE_BREAKING))
				writers++;
			else
				readers++;
		}
		if ((type == F_RDLCK && writers) || (type == F_WRLCK && (readers || writers)))
			goto out;
		// The file already has a lease, so it is changed in place, which also clears the breaking
		// flag. With F_UNLCK the record that *lease names is freed by the change.
		if (mine) {
			*lease = *mine;
			error = (*mine)->fl_lmops->change(mine, (int)type);
			goto out;
		}
		error = 0;
		if (type == F_UNLCK)
			goto out;
		error = -EINVAL;
		if (!leases_enable)
			goto out;
		locks_copy_lock(fresh, *lease);
		// last is the link after the final lease, so the new one stays ahead of the flock and
		// POSIX locks.
		lock_record(last, fresh);
		*lease = fresh;
		fresh = nullptr;
		error = 0;
	}
out:
	if (fresh)
		lock_free(fresh);
	return error;
}
EXPORT_SYMBOL(generic_setlease);

int vfs_setlease(struct file *file, long type, struct file_lock **lease)
{
	if (file->f_op && file->f_op->setlease)
		return file->f_op->setlease(file, type, lease);
	return generic_setlease(file, type, lease);
}
EXPORT_SYMBOL(vfs_setlease);

// The request on the stack is just a template: on success fl names the recorded lease. The
// template is not passed to locks_release_private, whose lease hook would clear the file's owner
// and signal.
long lease_set_cmd(unsigned int fd, struct file *file, long type)
{
	if (type < F_RDLCK || type > F_UNLCK)
		return -EINVAL;
	struct inode *inode = lock_inode(file);
	struct file_lock request;
	locks_init_lock(&request);
	lease_init(&request, (int)type);
	request.fl_file = file;
	struct file_lock *fl = &request;
	int error = vfs_setlease(file, type, &fl);
	if (error || type == F_UNLCK)
		return error;
	error = fasync_helper((int)fd, file, 1, &fl->fl_fasync);
	if (error < 0) {
		// Removed at once: an expiry run stops at the first lease that is
		// not breaking and could leave this one behind it.
		for (struct file_lock **before = &inode->i_flock; *before && is_lease(*before);
		     before = &(*before)->fl_next)
			if (*before == fl) {
				lease_modify(before, F_UNLCK);
				break;
			}
		return error;
	}
	return __f_setown(file, task_pid(current), PIDTYPE_PID, 0);
}

long lease_query(struct file *file)
{
	struct inode *inode = lock_inode(file);
	lease_expire_broken(inode);
	// For a lease under break this reports the type it has to come down to.
	for (struct file_lock *fl = inode->i_flock; fl && is_lease(fl); fl = fl->fl_next)
		if (fl->fl_file == file)
			return fl->fl_type & ~LEASE_BREAKING;
	return F_UNLCK;
}

int lease_get_mtime(struct inode *inode, struct timespec *time)
{
	struct file_lock *fl = inode->i_flock;
	// Under a write lease at the head of the list the current time is given in place of the stored
	// one, so the file looks freshly modified.
	if (fl && is_lease(fl) && (fl->fl_type & F_WRLCK))
		*time = current_fs_time(inode->i_sb);
	else
		*time = inode->i_mtime;
	return 0;
}
EXPORT_SYMBOL(lease_get_mtime);

// Sleeps until the breaker is woken, the wait runs out or a signal comes:
// 0, 1 when it ran out, or -ERESTARTSYS.
static int lease_breaker_wait(struct file_lock *breaker, long timeout)
{
	DEFINE_WAIT(wait);
	int r = 0;
	prepare_to_wait(&breaker->fl_wait, &wait, TASK_INTERRUPTIBLE);
	// Sleeps at most once. An early wake-up with the breaker still queued also gives 0, so the
	// caller unqueues it and examines the leases again.
	if (breaker->fl_next) {
		if (signal_pending(current))
			r = -ERESTARTSYS;
		else if (schedule_timeout(timeout) == 0 && breaker->fl_next)
			r = 1;
		else if (breaker->fl_next && signal_pending(current))
			r = -ERESTARTSYS;
	}
	finish_wait(&breaker->fl_wait, &wait);
	return r;
}

int __break_lease(struct inode *inode, u32 mode)
{
	bool writing = mode & FM_WRITE;
	bool nonblock = mode & O_NONBLOCK;
	// Allocated first because this may sleep, and the list must not change between the look at it
	// and the queueing. A failure matters only if the caller really has to wait.
	struct file_lock *breaker = lock_alloc();
	if (breaker)
		lease_init(breaker, writing ? F_WRLCK : F_RDLCK);

	int error = 0;
	lease_expire_broken(inode);
	struct file_lock *first = inode->i_flock, *fl;
	if (!first || !is_lease(first))
		goto out;
	{
		bool mine = false;
		// A caller whose own descriptor table holds a lease would be waiting for itself, so it
		// gets -EWOULDBLOCK once the break has been started.
		for (fl = first; fl && is_lease(fl); fl = fl->fl_next)
			if (fl->fl_owner == current->files)
				mine = true;
		int target;
		// A writer needs the leases gone. A reader needs a write lease brought down to a read
		// lease, joins a break already under way, and has nothing to do when read leases are not
		// breaking.
		if (writing)
			target = F_UNLCK | LEASE_BREAKING;
		else if (lease_breaking(first))
			target = first->fl_type;
		else if (first->fl_type == F_WRLCK)
			target = F_RDLCK | LEASE_BREAKING;
		else
			goto out;
		if (!breaker && !mine && !nonblock) {
			error = -ENOMEM;
			goto out;
		}
		unsigned long break_time = 0;
		if (lease_break_time > 0) {
			break_time = jiffies + (u32)lease_break_time * HZ;
			// Zero is kept for "no deadline", so a sum that happens to wrap to 0 is moved on by
			// one tick.
			if (break_time == 0)
				break_time = 1;
		}
		for (fl = first; fl && is_lease(fl); fl = fl->fl_next) {
			// A lease already on its way to this target keeps its earlier deadline and is not
			// signalled twice; a later break to a different target sets a new one.
			if (fl->fl_type == target)
				continue;
			fl->fl_type = (u8)target;
			fl->fl_break_time = break_time;
			if (fl->fl_lmops && fl->fl_lmops->break_lease)
				fl->fl_lmops->break_lease(fl);
		}
		if (mine || nonblock) {
			error = -EWOULDBLOCK;
			goto out;
		}
		struct file_lock *blocker = first;
		for (;;) {
			long timeout = 1;
			// With a deadline of 5000 and jiffies at 4900 the sleep lasts 100 ticks. A deadline
			// already passed gives one tick, and with no deadline the leases are checked again
			// tick by tick.
			if (blocker->fl_break_time) {
				timeout = (s32)((u32)blocker->fl_break_time - jiffies);
				if (timeout <= 0)
					timeout = 1;
			}
			lock_queue_waiter(blocker, breaker);
			int r = lease_breaker_wait(breaker, timeout);
			// After a timeout or a signal the breaker is still queued; it must be off before it is
			// queued again or freed.
			if (breaker->fl_next)
				lock_unlink_waiter(breaker);
			if (r < 0) {
				error = r;
				goto out;
			}
			if (r > 0)
				lease_expire_broken(inode);
			// The previous blocker may have been freed while this task slept, so the search starts
			// afresh from the inode.
			blocker = nullptr;
			for (fl = inode->i_flock; fl && is_lease(fl); fl = fl->fl_next)
				if (lease_breaking(fl)) {
					blocker = fl;
					break;
				}
			if (!blocker)
				break;
		}
	}
out:
	if (breaker)
		lock_free(breaker);
	return error;
}
EXPORT_SYMBOL(__break_lease);

// ---- /proc/locks ----

// The reader's number of the lock at the iteration's position.
struct lock_list_state {
	int seq;
};

static void lock_line(struct seq_file *m, struct file_lock *fl, int seq, const char *pfx)
{
	struct inode *inode = fl->fl_file ? lock_inode(fl->fl_file) : nullptr;
	seq_printf(m, "%d:%s ", seq, pfx);
	if (is_posix(fl)) {
		seq_printf(m, "%6s %s ", (fl->fl_flags & FILE_LOCK_ACCESS) ? "ACCESS" : "POSIX ",
			   !inode ? "*NOINODE*" : inode_mandatory(inode) ? "MANDATORY" : "ADVISORY ");
	} else if (is_flock(fl)) {
		seq_printf(m, "%s", (fl->fl_type & LOCK_MAND) ? "FLOCK  MSNFS     " : "FLOCK  ADVISORY  ");
	} else if (is_lease(fl)) {
		seq_printf(m, "LEASE  %s", (fl->fl_type & LEASE_BREAKING) ? "BREAKING  "
					   : fl->fl_file			 ? "ACTIVE    "
									 : "BREAKER   ");
	} else {
		seq_printf(m, "UNKNOWN UNKNOWN  ");
	}
	const char *access;
	if (fl->fl_type & LOCK_MAND)
		access = (fl->fl_type & LOCK_READ) ? ((fl->fl_type & LOCK_WRITE) ? "RW   " : "READ ")
		       : (fl->fl_type & LOCK_WRITE) ? "WRITE"
						    : "NONE ";
	else if (fl->fl_type & LEASE_BREAKING)
		access = (fl->fl_type & F_UNLCK) ? "UNLCK" : "READ ";
	else
		access = fl->fl_type == F_WRLCK ? "WRITE" : "READ ";
	seq_printf(m, "%s ", access);
	// Waiters have no pid reference, so the number stored with the request is shown.
	s32 pid = fl->fl_nspid ? pid_vnr(fl->fl_nspid) : (s32)fl->fl_pid;
	if (inode)
		seq_printf(m, "%d %02x:%02x:%ld ", pid, MAJOR(inode->i_sb->s_dev), MINOR(inode->i_sb->s_dev),
			   (long)inode->i_ino);
	else
		seq_printf(m, "%d <none>:0 ", pid);
	if (is_posix(fl)) {
		if (fl->fl_end == LOCK_OFFSET_MAX)
			seq_printf(m, "%lld EOF\n", (long long)fl->fl_start);
		else
			seq_printf(m, "%lld %lld\n", (long long)fl->fl_start, (long long)fl->fl_end);
	} else {
		seq_printf(m, "0 EOF\n");
	}
}

static void *lock_list_start(struct seq_file *m, loff_t *pos)
{
	auto *st = (struct lock_list_state *)m->private_data;
	// Numbered by position, so a listing read in pieces keeps its numbers.
	st->seq = (int)*pos + 1;
	return seq_list_start(&lock_global_list, *pos);
}

static void *lock_list_next(struct seq_file *m, void *v, loff_t *pos)
{
	auto *st = (struct lock_list_state *)m->private_data;
	st->seq++;
	return seq_list_next(v, &lock_global_list, pos);
}

// Empty because lock_list_start takes nothing that would have to be given back.
static void lock_list_stop(struct seq_file *, void *) {}

static int lock_list_show(struct seq_file *m, void *v)
{
	auto *st = (struct lock_list_state *)m->private_data;
	struct file_lock *fl = list_entry((struct list_head *)v, struct file_lock, fl_link);
	lock_line(m, fl, st->seq, "");
	struct file_lock *w;
	// Waiters are not on lock_global_list; they are reached through their blocker and share its
	// number.
	list_for_each_entry(w, &fl->fl_block, fl_block)
		lock_line(m, w, st->seq, " ->");
	return 0;
}

static constinit const struct seq_iter_ops lock_list_ops = {
	.start = lock_list_start,
	.stop = lock_list_stop,
	.next = lock_list_next,
	.show = lock_list_show,
};

static int lock_list_open(struct inode *, struct file *file)
{
	// Allocates the zeroed counter state along with the reader, which is why the release operation
	// has to be seq_release_private.
	return seq_open_private(file, &lock_list_ops, sizeof(struct lock_list_state));
}

static constinit const struct file_operations lock_list_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = lock_list_open,
	.release = seq_release_private,
};

int lock_proc_init(void)
{
	proc_create("locks", 0, nullptr, &lock_list_fops);
	return 0;
}
module_init(lock_proc_init);

} // extern "C"
