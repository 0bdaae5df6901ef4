// The dentry cache: names bound to inodes under their parent, found through
// one global hash table, kept on per-super-block unused lists after their
// last put and freed by pruning, unmount or when they become unreachable.
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/mount.h>
#include <orvane/fsnotify.h>
#include <orvane/mm.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/rcupdate.h>
#include <orvane/sched.h>
#include <orvane/rwsem.h>
#include <orvane/mutex.h>
#include "vfs_boot.h"

extern "C" {

// Outermost spinlock here: d_lock, sb_lock and the rename lock are all taken inside it.
// dentry_hash_lookup takes a d_lock without it, so a count can rise while dcache_lock is held;
// code that acts on a zero count must look again under d_lock.
constinit DEFINE_SPINLOCK(dcache_lock);
EXPORT_SYMBOL(dcache_lock);
// Odd while a move is under way, even otherwise. A move takes it from 6 to 7 to 8, so a reader
// that began at 6 sees 8 and walks again.
constinit struct dentry_seqlock dentry_rename_seq = {0, __RW_LOCK_UNLOCKED(dentry_rename_seq.lock)};
// Bumped when a name gains an inode, is hashed or is moved. dentry_watch_miss compares it with an
// earlier sample to learn whether a miss may be out of date.
u32 dentry_name_change_seq;
u32 dentry_watched_change_seq;
constinit struct dentry_state_counters dentry_state = {0, 0, 45, 0, {0, 0}};
struct kmem_cache *names_cachep;
EXPORT_SYMBOL(names_cachep);
struct kmem_cache *dentry_cache;

struct hlist_head *dentry_hash_table;
unsigned int dentry_hash_shift;
// Cuts the hash down to a table index, so the table needs dentry_hash_mask + 1 heads.
unsigned int dentry_hash_mask;

// The top four mode bits hold the file type: 0x41ed & 0xf000 gives 0x4000, a directory, while
// 0x81a4 gives 0x8000, a regular file.
static inline bool is_dir_inode(const struct inode *inode) { return (inode->i_mode & 0xf000) == 0x4000; }
// Roots and disconnected entries are their own parent, which is what ends every upward walk.
static inline bool d_is_root(const struct dentry *d) { return d->d_parent == d; }
// The flag decides, not the chain pointers: hash_unlink leaves both pointers of a removed node
// non-empty or stale.
static inline bool d_is_unhashed(const struct dentry *d) { return d->d_flags & DENTRY_UNHASHED; }

// The parent's address is mixed in, so equal names in different directories spread over the
// chains. An entry must therefore be rehashed when its parent or its hash changes.
static struct hlist_head *d_bucket(const struct dentry *parent, u32 hash)
{
	u32 t = (((u32)(uintptr_t)parent ^ 0x9e370001u) >> 5) + hash;
	t = t ^ ((t ^ 0x9e370001u) >> dentry_hash_shift);
	return dentry_hash_table + (t & dentry_hash_mask);
}

// The rename sequence: a reader that sees a change in progress waits for
// the writer on the lock, then samples again.
static u32 rename_read_begin(void)
{
	u32 seq = READ_ONCE(dentry_rename_seq.sequence);
	if (seq & 1) {
		// The lock is held only to wait. The writer makes the count even before it unlocks, so an
		// odd value seen under the read lock is a bug.
		read_lock(&dentry_rename_seq.lock);
		seq = READ_ONCE(dentry_rename_seq.sequence);
		read_unlock(&dentry_rename_seq.lock);
		BUG_ON(seq & 1);
	}
	barrier();
	return seq;
}

static bool rename_read_retry(u32 seq)
{
	barrier();
	return READ_ONCE(dentry_rename_seq.sequence) != seq;
}

static void rename_write_begin(void) ACQUIRE(dentry_rename_seq.lock)
{
	// The lock comes before the first increment and is dropped after the second, so a reader that
	// finds an odd count has a writer to wait for.
	write_lock(&dentry_rename_seq.lock);
	dentry_rename_seq.sequence++;
	barrier();
}

static void rename_write_end(void) RELEASE(dentry_rename_seq.lock)
{
	barrier();
	dentry_rename_seq.sequence++;
	write_unlock(&dentry_rename_seq.lock);
}

// The unused list. Entries join at the head; pruning takes from the tail.
static void dentry_lru_add(struct dentry *d)
{
	// The caller holds dcache_lock and has checked that the entry is on no list; adding it twice
	// would corrupt the list and both counters.
	list_add(&d->d_lru, &d->d_sb->s_dentry_lru);
	d->d_sb->s_nr_dentry_unused++;
	dentry_state.nr_unused++;
}

static void dentry_lru_add_tail(struct dentry *d)
{
	list_add_tail(&d->d_lru, &d->d_sb->s_dentry_lru);
	d->d_sb->s_nr_dentry_unused++;
	dentry_state.nr_unused++;
}

static void dentry_lru_del(struct dentry *d)
{
	// The test makes this harmless for an entry that is not listed, and list_del_init keeps the
	// test valid afterwards. It also works while the entry sits on one of the private lists of
	// dentry_lru_shrink_sb, whose entries still count as unused.
	if (!list_empty(&d->d_lru)) {
		list_del_init(&d->d_lru);
		d->d_sb->s_nr_dentry_unused--;
		dentry_state.nr_unused--;
	}
}

// Unlinks from the chain but keeps the forward link for lockless readers
// that stand on the entry.
static void hash_unlink(struct dentry *d)
{
	__hlist_del(&d->d_hash);
	// The poison is not null, so d_free can still tell that the entry was once hashed and must
	// wait for readers.
	d->d_hash.pprev = (struct hlist_node **)LIST_POISON2;
}

// Does nothing for an entry already unhashed, since a second unlink would write through the
// poisoned pointer. It serves the global chains and the s_anon list alike.
void __d_drop(struct dentry *d)
{
	if (!(d->d_flags & DENTRY_UNHASHED)) {
		d->d_flags |= DENTRY_UNHASHED;
		hash_unlink(d);
	}
}

// Only hides the entry from lookups; its holders keep using it, and the last dput then frees it
// instead of caching it.
void d_drop(struct dentry *d)
{
	spin_lock(&dcache_lock);
	spin_lock(&d->d_lock);
	__d_drop(d);
	spin_unlock(&d->d_lock);
	spin_unlock(&dcache_lock);
}
EXPORT_SYMBOL(d_drop);

static void d_free_now(struct dentry *d)
{
	// A name that is not in the inline array owns its own buffer. dentry_swap_names moves such
	// buffers between entries, and this comparison stays right because ownership follows the
	// pointer.
	if (d->d_name.name != d->d_iname)
		kfree(d->d_name.name);
	kmem_cache_free(dentry_cache, d);
}

static void d_free_rcu(struct rcu_callback *head)
{
	d_free_now(container_of(head, struct dentry, d_u.d_rcu));
}

static void d_free(struct dentry *d)
{
	// d_release runs at once, even when the memory itself is only freed after a grace period. The
	// null test on pprev below holds only for an entry that was never on a chain.
	if (d->d_op && d->d_op->d_release)
		d->d_op->d_release(d);
	WARN_ON(!list_empty(&d->d_alias));
	// A hashed entry may still be under a lockless reader.
	if (!d->d_hash.pprev)
		d_free_now(d);
	else
		call_rcu(&d->d_u.d_rcu, d_free_rcu);
}

// Changes d_flags, so the caller holds d_lock. legacy_watch_update takes that lock itself and must
// be called without it.
static void parent_watch_update(struct dentry *d)
{
	struct inode *pinode = d->d_parent ? d->d_parent->d_inode : nullptr;
	if (pinode && (pinode->i_fsnotify_mask & FSN_EVENT_ON_CHILD) && (pinode->i_fsnotify_mask & 0x3ff))
		d->d_flags |= DENTRY_PARENT_WATCHED;
	else
		d->d_flags &= ~DENTRY_PARENT_WATCHED;
}

static void legacy_watch_update(struct dentry *d)
{
	struct inode *pinode = d->d_parent ? d->d_parent->d_inode : nullptr;
	spin_lock(&d->d_lock);
	if (pinode && !list_empty(&pinode->inotify_watches))
		d->d_flags |= DENTRY_LEGACY_PARENT_WATCHED;
	else
		d->d_flags &= ~DENTRY_LEGACY_PARENT_WATCHED;
	spin_unlock(&d->d_lock);
}

// Detaches the inode; called with dcache_lock and d_lock held, releases both.
void dentry_release_inode(struct dentry *d)
{
	struct inode *inode = d->d_inode;
	if (!inode) {
		spin_unlock(&d->d_lock);
		spin_unlock(&dcache_lock);
		return;
	}
	// The entry turns negative and leaves the inode's alias list while both locks are held, so
	// nobody can reach the inode through it once they are dropped. The inode reference is put
	// after that, outside both spinlocks.
	d->d_inode = nullptr;
	list_del_init(&d->d_alias);
	spin_unlock(&d->d_lock);
	spin_unlock(&dcache_lock);
	// With no links left the file itself is gone, so watchers of the inode are told. With links
	// left, only a cached name goes away and no event is sent.
	if (!inode->i_nlink) {
		inotify_inode_queue_event(inode, FSN_DELETE_SELF, 0, nullptr, nullptr);
		inotify_inode_is_dead(inode);
		fsnotify(inode, FSN_DELETE_SELF, inode, FSN_DATA_INODE, nullptr, 0);
		__fsnotify_inode_delete(inode);
	}
	if (d->d_op && d->d_op->d_iput)
		d->d_op->d_iput(d, inode);
	else
		iput(inode);
}

// Both locks held; releases them. Returns the parent to put next.
static struct dentry *d_kill(struct dentry *d) RELEASE(dcache_lock, d->d_lock)
{
	// The child link goes while dcache_lock is still held, because dentry_release_inode drops it
	// and tree walks rely on it.
	list_del(&d->d_u.d_child);
	dentry_state.nr_dentry--;
	dentry_release_inode(d);
	// Read before d_free, which may free the entry at once. The reference that d_alloc took on the
	// parent passes to the caller; a root holds none, so null ends the caller's loop.
	struct dentry *parent = d_is_root(d) ? nullptr : d->d_parent;
	d_free(d);
	return parent;
}

// Whether the entry is on its unused list, read under its own lock only:
// pruning takes an entry off the list before it looks at the count under
// that lock, so an entry seen on the list there is seen again by pruning.
static bool on_unused_list(const struct dentry *d) NO_THREAD_SAFETY_ANALYSIS
{
	return !list_empty(&d->d_lru);
}

// The last reference of an entry that stays cached and is on its unused
// list already: only the count changes. The entry's lock orders the drop
// to zero against unhashing and against pruning's look at the count; a
// reference taken meanwhile makes the exchange fail. The filesystem's
// delete test (a plain test of its own state) is asked here too; an entry
// it wants gone takes the full path, which asks again.
static bool dput_kept_cached(struct dentry *d)
{
	// Unhashed entries and entries off the list (sockets, pipes, a first
	// put) take the full path: no lock for them here.
	if (atomic_read(&d->d_count) != 1 || d_is_unhashed(d) || !on_unused_list(d))
		return false;
	// The tests above ran without a lock and only pick likely candidates, so all of them are
	// repeated here. If the count has gone from 1 to 2 meanwhile, the exchange returns 2, nothing
	// is dropped and dput does the work.
	spin_lock(&d->d_lock);
	bool kept = !d_is_unhashed(d) && on_unused_list(d) && !(d->d_op && d->d_op->d_delete && d->d_op->d_delete(d)) &&
		    atomic_cmpxchg(&d->d_count, 1, 0) == 1;
	spin_unlock(&d->d_lock);
	return kept;
}

// Null is accepted. Freeing an entry yields its parent, whose reference is dropped in the next
// round, so a deep chain costs no recursion. For an unhashed file under a hashed directory, both
// with count 1, the file is freed, the directory falls to 0, joins the unused list and the loop
// ends.
void dput(struct dentry *d)
{
	if (d && dput_kept_cached(d))
		return;
	while (d) {
		// Takes dcache_lock only when the count reaches zero; any other drop ends here without a
		// lock.
		if (!_atomic_dec_and_lock(&d->d_count, &dcache_lock))
			return;
		spin_lock(&d->d_lock);
		// dentry_hash_lookup may have taken a reference under d_lock after the count reached zero.
		// That holder now does the last put.
		if (atomic_read(&d->d_count)) {
			spin_unlock(&d->d_lock);
			spin_unlock(&dcache_lock);
			return;
		}
		// A true answer means the filesystem does not want the entry cached, so it is unhashed and
		// falls through to be freed.
		if (d->d_op && d->d_op->d_delete && d->d_op->d_delete(d)) {
			__d_drop(d);
		} else if (!d_is_unhashed(d)) {
			// An entry already listed keeps its place. A newly listed one is marked referenced,
			// which spares it in one round of pruning by count.
			if (list_empty(&d->d_lru)) {
				d->d_flags |= DENTRY_REFERENCED;
				dentry_lru_add(d);
			}
			spin_unlock(&d->d_lock);
			spin_unlock(&dcache_lock);
			return;
		}
		dentry_lru_del(d);
		d = d_kill(d);
	}
}
EXPORT_SYMBOL(dput);

// Returns an unhashed entry without an inode, with one reference for the caller, or null when
// memory runs out. With a null parent the caller must set d_parent and d_sb itself, as
// d_alloc_root and d_obtain_alias do.
struct dentry *d_alloc(struct dentry *parent, const struct hashed_name *name)
{
	auto *d = (struct dentry *)kmem_cache_alloc(dentry_cache, GFP_KERNEL);
	if (!d)
		return nullptr;
	unsigned char *dname = d->d_iname;
	// One inline byte is kept for the closing zero: a name of DNAME_INLINE_LEN - 1 bytes still
	// fits, one byte more needs a buffer.
	if (name->len > DNAME_INLINE_LEN - 1) {
		dname = (unsigned char *)kmalloc(name->len + 1, GFP_KERNEL);
		if (!dname) {
			kmem_cache_free(dentry_cache, d);
			return nullptr;
		}
	}
	memcpy(dname, name->name, name->len);
	dname[name->len] = 0;
	d->d_name.name = dname;
	d->d_name.len = name->len;
	d->d_name.hash = name->hash;
	atomic_set(&d->d_count, 1);
	d->d_flags = DENTRY_UNHASHED;
	spin_lock_init(&d->d_lock);
	d->d_mounted = 0;
	d->d_inode = nullptr;
	INIT_HLIST_NODE(&d->d_hash);
	d->d_parent = nullptr;
	INIT_LIST_HEAD(&d->d_lru);
	INIT_LIST_HEAD(&d->d_u.d_child);
	INIT_LIST_HEAD(&d->d_subdirs);
	INIT_LIST_HEAD(&d->d_alias);
	d->d_time = 0;
	d->d_op = nullptr;
	d->d_sb = nullptr;
	d->d_fsdata = nullptr;
	if (parent) {
		// Every child pins its parent; d_kill hands this reference back when the child goes.
		d->d_parent = dget(parent);
		d->d_sb = parent->d_sb;
	}
	spin_lock(&dcache_lock);
	// Linked last, when all fields are set, because walks under dcache_lock can reach the entry
	// from here on.
	if (parent)
		list_add(&d->d_u.d_child, &parent->d_subdirs);
	dentry_state.nr_dentry++;
	spin_unlock(&dcache_lock);
	return d;
}
EXPORT_SYMBOL(d_alloc);

struct dentry *d_alloc_name(struct dentry *parent, const char *name)
{
	struct hashed_name q;
	q.name = (const unsigned char *)name;
	q.len = (u32)strlen(name);
	// Uses the plain name hash; a d_hash method of the parent is not asked, unlike in
	// dentry_hash_and_lookup.
	q.hash = dentry_name_hash(q.name, q.len);
	return d_alloc(parent, &q);
}
EXPORT_SYMBOL(d_alloc_name);

// Called with dcache_lock held and d_lock free. The entry takes over the caller's inode reference,
// which is put again when the inode is detached. A null inode leaves a negative entry.
void dentry_instantiate_locked(struct dentry *d, struct inode *inode)
{
	if (inode) {
		list_add(&d->d_alias, &inode->i_dentry);
		d->d_inode = inode;
		spin_lock(&d->d_lock);
		parent_watch_update(d);
		spin_unlock(&d->d_lock);
		// A name that gains an inode ends any remembered miss. d_parent is read next, so it must
		// be set by now, even for a root.
		name_change_seq_bump();
		if ((d->d_flags | d->d_parent->d_flags) & DENTRY_MISS_WATCHED)
			watched_change_seq_bump();
	} else {
		d->d_inode = nullptr;
	}
	legacy_watch_update(d);
}

void d_instantiate(struct dentry *d, struct inode *inode)
{
	// The alias link can be on one inode's list only, so an entry that already has an inode must
	// not come here.
	BUG_ON(!list_empty(&d->d_alias));
	spin_lock(&dcache_lock);
	dentry_instantiate_locked(d, inode);
	spin_unlock(&dcache_lock);
}
EXPORT_SYMBOL(d_instantiate);

struct dentry *d_alloc_root(struct inode *root_inode)
{
	if (!root_inode)
		return nullptr;
	static const struct hashed_name slash = {0, 1, (const unsigned char *)"/"};
	struct dentry *d = d_alloc(nullptr, &slash);
	if (d) {
		d->d_sb = root_inode->i_sb;
		// Set before d_instantiate, which follows d_parent to read the parent's flags.
		d->d_parent = d;
		d_instantiate(d, root_inode);
	}
	return d;
}
EXPORT_SYMBOL(d_alloc_root);

static bool same_name(const struct dentry *a, const struct hashed_name *q)
{
	return a->d_name.hash == q->hash && a->d_name.len == q->len &&
	       !memcmp(a->d_name.name, q->name, q->len);
}

// If the inode already has an alias with the same parent and name, that alias is returned with a
// new reference; d stays without an inode and the caller still owns the inode reference. Null
// means that d was used.
struct dentry *dentry_instantiate_unique_locked(struct dentry *d, struct inode *inode)
{
	if (!inode) {
		dentry_instantiate_locked(d, nullptr);
		return nullptr;
	}
	struct dentry *alias;
	list_for_each_entry(alias, &inode->i_dentry, d_alias) {
		if (alias->d_parent == d->d_parent && same_name(alias, &d->d_name)) {
			dget_locked(alias);
			return alias;
		}
	}
	dentry_instantiate_locked(d, inode);
	return nullptr;
}

struct dentry *d_instantiate_unique(struct dentry *d, struct inode *inode)
{
	BUG_ON(!list_empty(&d->d_alias));
	spin_lock(&dcache_lock);
	struct dentry *alias = dentry_instantiate_unique_locked(d, inode);
	spin_unlock(&dcache_lock);
	if (!alias)
		return nullptr;
	// A hashed alias would have been found by lookup before anyone made a second entry for the
	// same name.
	BUG_ON(!d_is_unhashed(alias));
	// The alias holds its own inode reference, so the caller's is surplus.
	iput(inode);
	return alias;
}
EXPORT_SYMBOL(d_instantiate_unique);

// Needs dcache_lock for the unused list. It may raise a count from zero, which is how idle entries
// are revived.
void dget_locked(struct dentry *d)
{
	atomic_inc(&d->d_count);
	dentry_lru_del(d);
}
EXPORT_SYMBOL(dget_locked);

// Prefers a connected alias and falls back on a disconnected one; a nonzero want_disconnected
// accepts only the latter. Unhashed aliases are passed over except for directories. The result
// carries a reference.
struct dentry *dentry_find_alias_locked(struct inode *inode, int want_disconnected)
{
	struct dentry *alias, *discon = nullptr;
	list_for_each_entry(alias, &inode->i_dentry, d_alias) {
		if (!is_dir_inode(inode) && d_is_unhashed(alias))
			continue;
		if (d_is_root(alias) && (alias->d_flags & DENTRY_DISCONNECTED)) {
			discon = alias;
		} else if (!want_disconnected) {
			dget_locked(alias);
			return alias;
		}
	}
	if (discon)
		dget_locked(discon);
	return discon;
}

struct dentry *d_find_alias(struct inode *inode)
{
	if (list_empty(&inode->i_dentry))
		return nullptr;
	spin_lock(&dcache_lock);
	struct dentry *d = dentry_find_alias_locked(inode, 0);
	spin_unlock(&dcache_lock);
	return d;
}
EXPORT_SYMBOL(d_find_alias);

// The entry must be on no chain yet and have its final parent and hash, since both choose the
// bucket.
static void d_rehash_locked(struct dentry *d)
{
	hlist_add_head(&d->d_hash, d_bucket(d->d_parent, d->d_name.hash));
	d->d_flags &= ~DENTRY_UNHASHED;
	name_change_seq_bump();
	if ((d->d_flags | d->d_parent->d_flags) & DENTRY_MISS_WATCHED)
		watched_change_seq_bump();
}

void d_rehash(struct dentry *d)
{
	spin_lock(&dcache_lock);
	spin_lock(&d->d_lock);
	d_rehash_locked(d);
	spin_unlock(&d->d_lock);
	spin_unlock(&dcache_lock);
}
EXPORT_SYMBOL(d_rehash);

// Consumes the inode reference. Null means that d itself now carries the inode; otherwise the
// returned alias has taken the place of d and the caller drops d. A null inode caches a negative
// entry.
struct dentry *d_splice_alias(struct inode *inode, struct dentry *d)
{
	if (inode && is_dir_inode(inode)) {
		spin_lock(&dcache_lock);
		struct dentry *alias = dentry_find_alias_locked(inode, 1);
		if (alias) {
			BUG_ON(!(alias->d_flags & DENTRY_DISCONNECTED));
			spin_unlock(&dcache_lock);
			d_rehash(d);
			// The move gives the disconnected directory the name and parent of d and leaves d
			// unhashed.
			d_move(alias, d);
			iput(inode);
			return alias;
		}
		// Done under the same hold of the lock as the search, so no disconnected alias can appear
		// in between and leave the directory with two entries.
		dentry_instantiate_locked(d, inode);
		spin_unlock(&dcache_lock);
		d_rehash(d);
		return nullptr;
	}
	d_instantiate(d, inode);
	d_rehash(d);
	return nullptr;
}
EXPORT_SYMBOL(d_splice_alias);

// The inode reference is used up on every path, also on failure. The result is a referenced entry
// or an error pointer.
struct dentry *d_add_ci(struct dentry *d, struct inode *inode, struct hashed_name *name)
{
	struct dentry *found = dentry_hash_and_lookup(d->d_parent, name);
	if (!found) {
		struct dentry *fresh = d_alloc(d->d_parent, name);
		if (!fresh) {
			iput(inode);
			return (struct dentry *)ERR_PTR(-ENOMEM);
		}
		found = d_splice_alias(inode, fresh);
		if (found) {
			dput(fresh);
			return found;
		}
		return fresh;
	}
	if (found->d_inode) {
		// Two different inodes for one name are accepted only when both are marked bad.
		if (found->d_inode != inode) {
			BUG_ON(!is_bad_inode(inode));
			BUG_ON(!is_bad_inode(found->d_inode));
		}
		iput(inode);
		return found;
	}
	spin_lock(&dcache_lock);
	// The name is cached without an inode. It can take the inode directly unless this is a
	// directory that already has an alias; then that alias is moved into place, so the directory
	// keeps a single entry.
	if (!is_dir_inode(inode) || list_empty(&inode->i_dentry)) {
		dentry_instantiate_locked(found, inode);
		spin_unlock(&dcache_lock);
		return found;
	}
	struct dentry *alias = list_first_entry(&inode->i_dentry, struct dentry, d_alias);
	dget_locked(alias);
	spin_unlock(&dcache_lock);
	d_move(alias, found);
	iput(inode);
	dput(found);
	return alias;
}
EXPORT_SYMBOL(d_add_ci);

// Returns a referenced entry or an error pointer, never null, and uses up the inode reference. An
// error pointer passed in comes back unchanged.
struct dentry *d_obtain_alias(struct inode *inode)
{
	static const struct hashed_name anon = {0, 0, (const unsigned char *)""};
	if (!inode)
		return (struct dentry *)ERR_PTR(-ESTALE);
	if (IS_ERR(inode))
		return (struct dentry *)inode;
	struct dentry *res = d_find_alias(inode);
	if (res) {
		iput(inode);
		return res;
	}
	struct dentry *tmp = d_alloc(nullptr, &anon);
	if (!tmp) {
		iput(inode);
		return (struct dentry *)ERR_PTR(-ENOMEM);
	}
	// As its own parent, tmp can be dropped by dput below without a parent to put. It is still
	// unhashed there, so dput frees it and does not touch its unset d_sb.
	tmp->d_parent = tmp;
	spin_lock(&dcache_lock);
	// Searched again because the allocation ran without the lock and another task may have added
	// an alias meanwhile.
	res = dentry_find_alias_locked(inode, 0);
	if (res) {
		spin_unlock(&dcache_lock);
		dput(tmp);
		iput(inode);
		return res;
	}
	spin_lock(&tmp->d_lock);
	tmp->d_sb = inode->i_sb;
	tmp->d_inode = inode;
	tmp->d_flags |= DENTRY_DISCONNECTED;
	tmp->d_flags &= ~DENTRY_UNHASHED;
	list_add(&tmp->d_alias, &inode->i_dentry);
	// Goes on the super block's own list instead of the global table, so name lookups do not meet
	// it and unmount can find it without a path from the root.
	hlist_add_head(&tmp->d_hash, &inode->i_sb->s_anon);
	spin_unlock(&tmp->d_lock);
	spin_unlock(&dcache_lock);
	return tmp;
}
EXPORT_SYMBOL(d_obtain_alias);

// Walks the chain without dcache_lock. A concurrent move can carry the walk onto another chain, so
// a null result is certain only after the sequence check in d_lookup.
struct dentry *dentry_hash_lookup(struct dentry *parent, const struct hashed_name *name)
{
	struct hlist_head *head = d_bucket(parent, name->hash);
	for (struct hlist_node *n = READ_ONCE(head->first); n; n = READ_ONCE(n->next)) {
		struct dentry *d = hlist_entry(n, struct dentry, d_hash);
		if (d->d_name.hash != name->hash || d->d_parent != parent)
			continue;
		spin_lock(&d->d_lock);
		// Recheck under the lock: a rename may have moved it meanwhile.
		if (d->d_parent != parent || d_is_unhashed(d)) {
			spin_unlock(&d->d_lock);
			continue;
		}
		bool match;
		// d_compare answers zero for equal names. The entry's lock is held across the comparison
		// because a move changes names under it.
		if (parent->d_op && parent->d_op->d_compare)
			match = !parent->d_op->d_compare(parent, &d->d_name, const_cast<struct hashed_name *>(name));
		else
			match = d->d_name.len == name->len && !memcmp(d->d_name.name, name->name, name->len);
		if (match) {
			// Without dcache_lock the entry cannot leave its unused list here. A listed entry may
			// thus have users, which is why pruning checks the count again.
			atomic_inc(&d->d_count);
			spin_unlock(&d->d_lock);
			return d;
		}
		spin_unlock(&d->d_lock);
	}
	return nullptr;
}

// Names are short: a loop here costs less than the call.
static inline bool same_bytes(const unsigned char *a, const unsigned char *b, u32 len)
{
	const unsigned char *end = a + len;
	while (a != end)
		if (*a++ != *b++)
			return false;
	return true;
}

// Takes no reference, so the result lasts only as long as the caller's RCU section or dcache_lock.
// d_compare is not asked; the caller must rule out directories that have one.
struct dentry *dentry_hash_find_noref(const struct dentry *parent, const struct hashed_name *name)
{
	struct hlist_head *head = d_bucket(parent, name->hash);
	for (struct hlist_node *n = READ_ONCE(head->first); n; n = READ_ONCE(n->next)) {
		const struct dentry *d = hlist_entry(n, struct dentry, d_hash);
		if (d->d_name.hash != name->hash || READ_ONCE(d->d_parent) != parent || d_is_unhashed(d))
			continue;
		if (d->d_name.len == name->len && same_bytes(d->d_name.name, name->name, name->len))
			return const_cast<struct dentry *>(d);
	}
	return nullptr;
}

struct dentry *d_lookup(struct dentry *parent, const struct hashed_name *name)
{
	struct dentry *d;
	u32 seq;
	do {
		seq = rename_read_begin();
		d = dentry_hash_lookup(parent, name);
		// A hit holds a reference and is final. Only a miss can be caused by a move, so only a
		// miss is tried again.
		if (d)
			break;
	} while (rename_read_retry(seq));
	return d;
}
EXPORT_SYMBOL(d_lookup);

// Overwrites name->hash, which d_hash may then replace. A negative answer from d_hash returns
// null, just like a miss.
struct dentry *dentry_hash_and_lookup(struct dentry *dir, struct hashed_name *name)
{
	name->hash = dentry_name_hash(name->name, name->len);
	if (dir->d_op && dir->d_op->d_hash && dir->d_op->d_hash(dir, name) < 0)
		return nullptr;
	return d_lookup(dir, name);
}

// Returns 0 both for a name that is not cached and for a negative entry.
u32 find_inode_number(struct dentry *dir, struct hashed_name *name)
{
	u32 ino = 0;
	struct dentry *d = dentry_hash_and_lookup(dir, name);
	if (d) {
		if (d->d_inode)
			ino = d->d_inode->i_ino;
		dput(d);
	}
	return ino;
}
EXPORT_SYMBOL(find_inode_number);

int d_validate(struct dentry *d, struct dentry *parent)
{
	if (!kmem_ptr_validate(dentry_cache, d) || d->d_parent != parent)
		return 0;
	struct hlist_head *head = d_bucket(parent, d->d_name.hash);
	spin_lock(&dcache_lock);
	for (struct hlist_node *n = head->first; n; n = n->next) {
		// Only node addresses are compared. Finding the node proves that the entry is hashed under
		// this parent, and the reference is taken before the lock goes.
		if (n == &d->d_hash) {
			dget_locked(d);
			spin_unlock(&dcache_lock);
			return 1;
		}
	}
	spin_unlock(&dcache_lock);
	return 0;
}
EXPORT_SYMBOL(d_validate);

int dentry_is_subdir(struct dentry *new_dentry, struct dentry *old_dentry)
{
	// An entry counts as its own subdirectory. dentry_ancestor_child would answer null here, as it
	// compares only parents.
	if (new_dentry == old_dentry)
		return 1;
	int result;
	u32 seq;
	do {
		seq = rename_read_begin();
		result = dentry_ancestor_child(old_dentry, new_dentry) != nullptr;
	} while (rename_read_retry(seq));
	return result;
}

// Gives the entry directly below ancestor on the way to d: for /a/b/c and ancestor a it returns b.
// It takes no lock and no reference, so the caller guards against moves.
struct dentry *dentry_ancestor_child(struct dentry *ancestor, struct dentry *d)
{
	while (!d_is_root(d)) {
		if (d->d_parent == ancestor)
			return d;
		d = d->d_parent;
	}
	return nullptr;
}

void d_delete(struct dentry *d)
{
	// Read first, because dentry_release_inode clears d_inode.
	bool isdir = d->d_inode && is_dir_inode(d->d_inode);
	u32 mask = FSN_DELETE | (isdir ? FSN_ISDIR : 0);
	spin_lock(&dcache_lock);
	spin_lock(&d->d_lock);
	// With the caller as sole user the entry stays hashed and turns negative, so the next lookup
	// gets a cached miss. Other users still need the inode, so in that case only the name is
	// hidden.
	if (atomic_read(&d->d_count) == 1) {
		dentry_release_inode(d);
	} else {
		__d_drop(d);
		spin_unlock(&d->d_lock);
		spin_unlock(&dcache_lock);
	}
	__fsnotify_parent(d, mask);
	inotify_dentry_parent_queue_event(d, mask, 0, (const char *)d->d_name.name);
}
EXPORT_SYMBOL(d_delete);

// Walks the tree below top depth first: visit answers -1 to stop, 0 to
// skip the entry's children, 1 to descend. dcache_lock held throughout.
extern "C++" {
// Climbs back through d_parent instead of recursing, so stack use does not grow with depth. With a
// and c below top and b below a, it visits a, b, c. The visitor must not drop dcache_lock, which
// keeps the child lists still.
template <typename Visit> static void walk_below(struct dentry *top, Visit visit) REQUIRES(dcache_lock)
{
	struct dentry *parent = top;
	struct list_head *next = parent->d_subdirs.next;
	for (;;) {
		while (next != &parent->d_subdirs) {
			struct dentry *d = list_entry(next, struct dentry, d_u.d_child);
			next = next->next;
			int r = visit(d);
			if (r < 0)
				return;
			if (r > 0 && !list_empty(&d->d_subdirs)) {
				parent = d;
				next = d->d_subdirs.next;
			}
		}
		if (parent == top)
			return;
		// The next sibling is read before parent moves up; the other order would skip the rest of
		// that level.
		next = parent->d_u.d_child.next;
		parent = parent->d_parent;
	}
}
}

int have_submounts(struct dentry *parent)
{
	int found = 0;
	spin_lock(&dcache_lock);
	// A mount on the starting entry itself counts too.
	if (parent->d_mounted)
		found = 1;
	else
		walk_below(parent, [&](struct dentry *d) {
			if (d->d_mounted) {
				found = 1;
				return -1;
			}
			return 1;
		});
	spin_unlock(&dcache_lock);
	return found;
}
EXPORT_SYMBOL(have_submounts);

void d_genocide(struct dentry *root)
{
	spin_lock(&dcache_lock);
	struct dentry *parent = root;
	struct list_head *next = parent->d_subdirs.next;
	for (;;) {
		while (next != &parent->d_subdirs) {
			struct dentry *d = list_entry(next, struct dentry, d_u.d_child);
			next = next->next;
			// An unhashed or negative entry is skipped together with everything below it.
			if (d_is_unhashed(d) || !d->d_inode)
				continue;
			if (!list_empty(&d->d_subdirs)) {
				parent = d;
				next = d->d_subdirs.next;
				continue;
			}
			atomic_dec(&d->d_count);
		}
		if (parent == root)
			break;
		next = parent->d_u.d_child.next;
		// A directory loses its reference on the way up, after its children. walk_below calls its
		// visitor only on the way down and so does not fit here. The count of root is left alone.
		atomic_dec(&parent->d_count);
		parent = parent->d_parent;
	}
	spin_unlock(&dcache_lock);
}

int d_invalidate(struct dentry *d)
{
	spin_lock(&dcache_lock);
	if (d_is_unhashed(d)) {
		spin_unlock(&dcache_lock);
		return 0;
	}
	if (!list_empty(&d->d_subdirs)) {
		spin_unlock(&dcache_lock);
		// Takes dcache_lock itself and sleeps on s_umount, so the lock is dropped around it.
		shrink_dcache_parent(d);
		spin_lock(&dcache_lock);
	}
	spin_lock(&d->d_lock);
	// A count above 1 means users besides the caller. A directory in use keeps its name and gives
	// -EBUSY; any other entry is unhashed even when in use.
	if (atomic_read(&d->d_count) > 1 && d->d_inode && is_dir_inode(d->d_inode)) {
		spin_unlock(&d->d_lock);
		spin_unlock(&dcache_lock);
		return -EBUSY;
	}
	__d_drop(d);
	spin_unlock(&d->d_lock);
	spin_unlock(&dcache_lock);
	return 0;
}
EXPORT_SYMBOL(d_invalidate);

void d_prune_aliases(struct inode *inode)
{
restart:
	spin_lock(&dcache_lock);
	struct dentry *d;
	list_for_each_entry(d, &inode->i_dentry, d_alias) {
		spin_lock(&d->d_lock);
		if (!atomic_read(&d->d_count)) {
			// The count goes from 0 to 1 and the entry is unhashed, so the dput below frees it.
			// The scan then starts over, because the lock was dropped and the entry it stood on is
			// gone.
			dget_locked(d);
			__d_drop(d);
			spin_unlock(&d->d_lock);
			spin_unlock(&dcache_lock);
			dput(d);
			goto restart;
		}
		spin_unlock(&d->d_lock);
	}
	spin_unlock(&dcache_lock);
}
EXPORT_SYMBOL(d_prune_aliases);

// Frees an unused entry and then the ancestors whose counts fall to zero.
// Entered with dcache_lock and d_lock held; returns with dcache_lock held.
static void prune_one_dentry(struct dentry *dentry) REQUIRES(dcache_lock) RELEASE(dentry->d_lock)
{
	__d_drop(dentry);
	struct dentry *d = d_kill(dentry);
	spin_lock(&dcache_lock);
	while (d) {
		// dcache_lock is already held, so only d_lock is taken on reaching zero. Unlike in dput,
		// an ancestor that falls to zero is freed even if it is hashed.
		if (!_atomic_dec_and_lock(&d->d_count, &d->d_lock))
			return;
		if (d->d_op && d->d_op->d_delete)
			d->d_op->d_delete(d);
		dentry_lru_del(d);
		__d_drop(d);
		d = d_kill(d);
		// d_kill released both locks; the loop and the caller rely on dcache_lock being held
		// again.
		spin_lock(&dcache_lock);
	}
}

// Frees unused entries of one super block: all of them (count null), or up
// to *count taken from the oldest end, sparing the recently referenced.
static void dentry_lru_shrink_sb(struct superblock *sb, int *count, bool honour_referenced)
{
	LIST_HEAD(referenced);
	LIST_HEAD(tmp);
	int cnt = count ? *count : 0;
	BUG_ON(honour_referenced && !count);
	spin_lock(&dcache_lock);
	do {
		if (!count) {
			list_splice_init(&sb->s_dentry_lru, &tmp);
		} else {
			while (cnt > 0 && !list_empty(&sb->s_dentry_lru)) {
				struct dentry *d = list_last_entry(&sb->s_dentry_lru, struct dentry, d_lru);
				spin_lock(&d->d_lock);
				if (honour_referenced && (d->d_flags & DENTRY_REFERENCED)) {
					d->d_flags &= ~DENTRY_REFERENCED;
					// A spared entry loses its mark and does not use up the count, so it can go
					// next time. With A, B, C, D from head to tail, C marked and a count of 2, D
					// and B are taken and C returns to the head in front of A.
					list_move(&d->d_lru, &referenced);
				} else {
					list_move_tail(&d->d_lru, &tmp);
					cnt--;
				}
				spin_unlock(&d->d_lock);
			}
		}
		while (!list_empty(&tmp)) {
			struct dentry *d = list_last_entry(&tmp, struct dentry, d_lru);
			// Taken off before the count is read, the order that dput_kept_cached depends on. An
			// entry found in use stays off the list until its last put adds it again.
			dentry_lru_del(d);
			spin_lock(&d->d_lock);
			if (atomic_read(&d->d_count)) {
				spin_unlock(&d->d_lock);
				continue;
			}
			prune_one_dentry(d);
		}
	} while (!count && !list_empty(&sb->s_dentry_lru));
	if (count)
		*count = cnt;
	list_splice(&referenced, &sb->s_dentry_lru);
	spin_unlock(&dcache_lock);
}

void shrink_dcache_sb(struct superblock *sb) { dentry_lru_shrink_sb(sb, nullptr, false); }
EXPORT_SYMBOL(shrink_dcache_sb);

static void prune_dcache(int count)
{
	spin_lock(&dcache_lock);
restart:
	int unused = dentry_state.nr_unused;
	// The caller ensures that count is not zero. With 1000 unused entries and a count of 100 the
	// ratio is 10, so a super block with 250 gives 250 / 10 + 1 = 26 and one with 5 still gives 1.
	int ratio = count >= unused ? 1 : unused / count;
	spin_lock(&sb_lock);
	struct superblock *sb;
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (sb->s_nr_dentry_unused == 0)
			continue;
		// Keeps the super block in memory while sb_lock is dropped for the pruning.
		sb->s_count++;
		spin_unlock(&sb_lock);
		int share = ratio == 1 ? sb->s_nr_dentry_unused : sb->s_nr_dentry_unused / ratio + 1;
		int freed = 0;
		// Only a try, because dcache_lock is a spinlock and waiting is not allowed under it. A
		// block whose s_umount is held for writing is passed over.
		if (anon_down_read_trylock(&sb->s_umount)) {
			if (sb->s_root && !list_empty(&sb->s_dentry_lru)) {
				spin_unlock(&dcache_lock);
				int left = share;
				dentry_lru_shrink_sb(sb, &left, true);
				freed = share - left;
				spin_lock(&dcache_lock);
			}
			anon_up_read(&sb->s_umount);
		}
		spin_lock(&sb_lock);
		count -= freed;
		// A block that left the list while we pruned cannot lead on.
		if (super_drop_ref_restart(sb)) {
			if (count > 0 && dentry_state.nr_unused) {
				spin_unlock(&sb_lock);
				goto restart;
			}
			break;
		}
	}
	spin_unlock(&sb_lock);
	spin_unlock(&dcache_lock);
}

int dentry_cache_shrink(int count, gfp_t gfp_mask)
{
	// A count of zero only asks for the size estimate.
	if (count) {
		// Freeing entries puts inodes and so enters filesystem code, which an allocation without
		// __GFP_FS must not do.
		if (!(gfp_mask & __GFP_FS))
			return -1;
		if (dentry_state.nr_unused)
			prune_dcache(count);
	}
	// Dividing first rounds down to whole hundreds: 12345 entries at a pressure of 100 give 123 *
	// 100 = 12300, and fewer than 100 entries give 0.
	return (dentry_state.nr_unused / 100) * sysctl_vfs_cache_pressure;
}


// Moves the unused entries below parent to the tail of their unused list.
static int select_parent(struct dentry *parent)
{
	int found = 0;
	spin_lock(&dcache_lock);
	walk_below(parent, [&](struct dentry *d) {
		// Entries in use are left off the list, idle ones go to the tail, where a shrink by count
		// takes them first.
		dentry_lru_del(d);
		if (!atomic_read(&d->d_count)) {
			dentry_lru_add_tail(d);
			found++;
		}
		// Stops early for a waiting task only after something was found, so each round of
		// shrink_dcache_parent has work to do. A return of zero means that the whole tree was
		// searched.
		if (found && test_tsk_thread_flag(current, TIF_NEED_RESCHED))
			return -1;
		return 1;
	});
	spin_unlock(&dcache_lock);
	return found;
}

void shrink_dcache_parent(struct dentry *parent)
{
	struct superblock *sb = parent->d_sb;
	int found;
	while ((found = select_parent(parent)) != 0) {
		anon_down_read(&sb->s_umount);
		// Unmount clears s_root before it takes the tree apart, so a null here leaves the entries
		// to it.
		if (sb->s_root)
			dentry_lru_shrink_sb(sb, &found, false);
		anon_up_read(&sb->s_umount);
	}
}
EXPORT_SYMBOL(shrink_dcache_parent);

static void umount_report(struct dentry *d)
{
	printk(KERN_ERR "BUG: Dentry %p{i=%lx,n=%s} still in use (%d) [unmount of %s %s]\n", d,
	       d->d_inode ? (unsigned long)d->d_inode->i_ino : 0UL, (const char *)d->d_name.name,
	       atomic_read(&d->d_count), d->d_sb->s_type->name, d->d_sb->s_id);
	BUG();
}

// Frees a whole tree from the leaves up. It expects that nobody else can reach the tree any more,
// since child links and counts are changed here without dcache_lock.
static void dentry_umount_subtree(struct dentry *d)
{
	unsigned int detached = 0;
	BUG_ON(!d_is_root(d));
	spin_lock(&dcache_lock);
	dentry_lru_del(d);
	__d_drop(d);
	spin_unlock(&dcache_lock);
	for (;;) {
		while (!list_empty(&d->d_subdirs)) {
			struct dentry *loop;
			spin_lock(&dcache_lock);
			list_for_each_entry(loop, &d->d_subdirs, d_u.d_child) {
				dentry_lru_del(loop);
				__d_drop(loop);
			}
			spin_unlock(&dcache_lock);
			d = list_first_entry(&d->d_subdirs, struct dentry, d_u.d_child);
		}
		do {
			// Children give up their hold on the parent as they go, so a count left over at this
			// point belongs to an outside user.
			if (atomic_read(&d->d_count))
				umount_report(d);
			struct dentry *parent = nullptr;
			if (!d_is_root(d)) {
				parent = d->d_parent;
				atomic_dec(&parent->d_count);
			}
			list_del(&d->d_u.d_child);
			detached++;
			struct inode *inode = d->d_inode;
			if (inode) {
				d->d_inode = nullptr;
				list_del_init(&d->d_alias);
				if (d->d_op && d->d_op->d_iput)
					d->d_op->d_iput(d, inode);
				else
					iput(inode);
			}
			d_free(d);
			if (!parent)
				goto out;
			d = parent;
		} while (list_empty(&d->d_subdirs));
		// The parent still has children, so the descent goes on with the next one. Their unhashing
		// is repeated without effect.
		d = list_first_entry(&d->d_subdirs, struct dentry, d_u.d_child);
	}
out:
	spin_lock(&dcache_lock);
	// Counted locally and subtracted once, which avoids taking the lock for every entry.
	dentry_state.nr_dentry -= detached;
	spin_unlock(&dcache_lock);
}

void shrink_dentries_for_umount(struct superblock *sb)
{
	struct dentry *d = sb->s_root;
	sb->s_root = nullptr;
	// Drops the reference held through s_root, so the root passes the check for a zero count.
	atomic_dec(&d->d_count);
	dentry_umount_subtree(d);
	// Each call unhashes the root it is given, which takes it off s_anon, so the loop ends.
	while (!hlist_empty(&sb->s_anon))
		dentry_umount_subtree(hlist_entry(sb->s_anon.first, struct dentry, d_hash));
}

// Exchanges the names of two entries; the hashes always, the lengths when
// a separate buffer moved.
void dentry_swap_names(struct dentry *d, struct dentry *target)
{
	bool d_ext = d->d_name.name != d->d_iname, t_ext = target->d_name.name != target->d_iname;
	if (t_ext && d_ext) {
		const unsigned char *b = d->d_name.name;
		d->d_name.name = target->d_name.name;
		target->d_name.name = b;
	} else if (t_ext) {
		// The inline array of target is free, since its name lives in a buffer. The copy is made
		// before any pointer changes and includes the closing zero.
		memcpy(target->d_iname, d->d_name.name, d->d_name.len + 1);
		d->d_name.name = target->d_name.name;
		target->d_name.name = target->d_iname;
	} else if (d_ext) {
		memcpy(d->d_iname, target->d_name.name, target->d_name.len + 1);
		target->d_name.name = d->d_name.name;
		d->d_name.name = d->d_iname;
	} else {
		// Only d gets a new name here: with d "a" and target "bb", both end as "bb" while the
		// hashes still trade places.
		memcpy(d->d_iname, target->d_name.name, target->d_name.len + 1);
		d->d_name.len = target->d_name.len;
		goto hashes;
	}
	{
		u32 l = d->d_name.len;
		d->d_name.len = target->d_name.len;
		target->d_name.len = l;
	}
hashes:
	u32 h = d->d_name.hash;
	d->d_name.hash = target->d_name.hash;
	target->d_name.hash = h;
}

// Puts d at the name and parent of target and leaves target unhashed. dcache_lock is held by the
// caller. No counts change: the reference on each parent travels with the d_parent pointer.
void dentry_move_locked(struct dentry *d, struct dentry *target)
{
	if (!d->d_inode)
		printk(KERN_WARNING "VFS: moving negative dcache entry\n");
	// Worked out before the parents change, so it covers the directory left as well as the one
	// entered.
	bool watched = (d->d_flags | d->d_parent->d_flags | target->d_flags | target->d_parent->d_flags) &
		       DENTRY_MISS_WATCHED;
	rename_write_begin();
	// Locking by address gives two moves of the same pair one order, so they cannot deadlock.
	if (target < d) {
		spin_lock(&target->d_lock);
		spin_lock(&d->d_lock);
	} else {
		spin_lock(&d->d_lock);
		spin_lock(&target->d_lock);
	}
	if (!d_is_unhashed(d))
		hash_unlink(d);
	// The bucket comes from target's parent and hash, so this must precede the exchange below.
	hlist_add_head(&d->d_hash, d_bucket(target->d_parent, target->d_name.hash));
	d->d_flags &= ~DENTRY_UNHASHED;
	__d_drop(target);
	list_del(&d->d_u.d_child);
	list_del(&target->d_u.d_child);
	dentry_swap_names(d, target);
	// A disconnected entry has no old place to give away, so target becomes its own parent, with
	// an empty child link that can be removed again later.
	if (d_is_root(d)) {
		d->d_parent = target->d_parent;
		target->d_parent = target;
		INIT_LIST_HEAD(&target->d_u.d_child);
	} else {
		struct dentry *p = d->d_parent;
		d->d_parent = target->d_parent;
		target->d_parent = p;
		list_add(&target->d_u.d_child, &target->d_parent->d_subdirs);
	}
	list_add(&d->d_u.d_child, &d->d_parent->d_subdirs);
	spin_unlock(&target->d_lock);
	parent_watch_update(d);
	spin_unlock(&d->d_lock);
	// Takes d_lock itself, so it has to follow the unlock.
	legacy_watch_update(d);
	rename_write_end();
	name_change_seq_bump();
	if (watched)
		watched_change_seq_bump();
}

// Tells whether a failed path walk may be remembered until the watched count changes. name_seq
// must be sampled before that failed walk. For /usr/x/y with x missing, root and usr are marked, x
// vouches for the miss and y is never looked at.
bool dentry_watch_miss(struct dentry *root, const char *path, u32 name_seq, u32 *watched_seq)
{
	bool vouched = false;
	struct dentry *dir = root;
	int depth = 0;
	spin_lock(&dcache_lock);
	rcu_read_lock();
	for (const char *p = path;;) {
		while (*p == '/')
			p++;
		if (!*p)
			break; // the walk found every component: not a miss
		const char *end = p;
		while (*end && *end != '/')
			end++;
		u32 len = (u32)(end - p);
		// Dot names, mount points, directories with their own hash or compare, and paths deeper
		// than the limit are not followed here, so no promise is made for them.
		if ((p[0] == '.' && (len == 1 || (len == 2 && p[1] == '.'))) || dir->d_mounted ||
		    (dir->d_op && (dir->d_op->d_hash || dir->d_op->d_compare)) || ++depth > DENTRY_MISS_WATCH_DEPTH)
			break;
		spin_lock(&dir->d_lock);
		// Marked for each directory searched, so that a name hashed, filled or moved in it later
		// bumps the watched count.
		dir->d_flags |= DENTRY_MISS_WATCHED;
		spin_unlock(&dir->d_lock);
		struct hashed_name comp = {dentry_name_hash((const unsigned char *)p, len), len, (const unsigned char *)p};
		struct dentry *child = dentry_hash_find_noref(dir, &comp);
		struct inode *inode = child ? child->d_inode : nullptr;
		if (!inode) {
			// Any name made here now bumps the watched count.
			vouched = true;
			break;
		}
		// The last name exists, or the walk would have to follow a link or enter something without
		// lookup; none of these proves a miss.
		if (!*end || inode->i_op->follow_link || !inode->i_op->lookup)
			break;
		dir = child;
		p = end;
	}
	// Read the watched count first: a mount bumps it after the name count.
	*watched_seq = watched_change_seq_read();
	// A name change since the caller's sample may have made the path valid, so the miss is then
	// not vouched for.
	vouched = vouched && name_change_seq_read() == name_seq;
	rcu_read_unlock();
	spin_unlock(&dcache_lock);
	return vouched;
}

void d_move(struct dentry *d, struct dentry *target)
{
	spin_lock(&dcache_lock);
	dentry_move_locked(d, target);
	spin_unlock(&dcache_lock);
}
EXPORT_SYMBOL(d_move);

}
