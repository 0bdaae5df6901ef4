// The inode cache: every in-memory inode of every instance, found again by
// (instance, number) or (instance, key, test) through one hash table, kept
// on the unused list without references until pruning or unmount frees it.
// inode_lock guards the hash, the lists, i_state and the counters; it is
// dropped around every allocation, filesystem call, writeback and sleep,
// and a search that slept starts again from the bucket head.
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/backing-dev.h>
#include <orvane/blkdev.h>
#include <orvane/buffer_head.h>
#include <orvane/cdev.h>
#include <orvane/fsnotify.h>
#include <orvane/net.h>
#include <orvane/pagemap.h>
#include <orvane/pipe.h>
#include <orvane/shrinker.h>
#include <orvane/vmstat.h>
#include <orvane/writeback.h>
#include <orvane/bootmem.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/kstrtox.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/time.h>

// Builds inodes, hands out references to them and tears them down. A new inode comes from
// alloc_inode, goes onto the lists through add_to_lists and, when hashed by get_locked or
// insert_locked, carries IST_LOCK so that finders sleep until unlock_new_inode. References rise
// through __iget and fall through iput, whose last drop ends in generic_delete_inode or
// generic_forget_inode. Teardown marks the inode as dying under inode_lock, clears it with the
// lock released, and wakes waiters only once it is out of the hash, just before its memory goes.
// The functions at the end work on single inodes: sync flags, device nodes and timestamps.
#define GOLDEN_RATIO_PRIME_32 0x9e370001u
// With any of these bits set an inode may not gain a reference: find_inode waits for it to go,
// igrab returns null and insert_locked passes over it.
#define IST_DYING (IST_FREEING | IST_CLEAR | IST_WILL_FREE)

extern "C" {

// The empty tables let callers test one operation, as bmap does with a_ops->bmap, without first
// testing the table pointer for null.
constinit const struct inode_operations empty_iops = {};
EXPORT_SYMBOL(empty_iops);
constinit const struct file_operations empty_fops = {};
EXPORT_SYMBOL(empty_fops);
constinit const struct address_space_ops empty_aops = {};
EXPORT_SYMBOL(empty_aops);

constinit spinlock_t inode_lock = __SPIN_LOCK_UNLOCKED(inode_lock);
// Both lists link through i_list, as do the private lists of dispose_list, so an inode sits on one
// of them at a time. The instance's own list uses i_sb_list and is independent of these moves.
LIST_HEAD(inode_in_use);
LIST_HEAD(inode_unused);
struct inodes_stat_t inodes_stat;

static unsigned int i_hash_mask;
static unsigned int i_hash_shift;
static struct hlist_head *inode_hashtable;
static unsigned long ihash_entries;
// Both counters are shared by all instances and change only under inode_lock.
static u32 last_ino;
static u32 iunique_counter;
// Pruning holds it for reading, invalidate_inodes for writing: an unmount
// never races with reclaim over the same inodes.
static DECLARE_ANON_RWSEM(iprune_sem);
static struct kmem_cache *inode_cachep;

// Mixes the instance's address with the hash value, so equal numbers in different instances tend
// to land in different buckets. Value 0 cancels the address: with shift 14 and mask 0x3fff, tmp
// starts as 0x04f1b800, becomes 0x04f3d31a and gives bucket 0x131a for every instance.
static u32 inode_hash_value(struct superblock *sb, u32 hashval)
{
	u32 tmp = (hashval * (u32)(uintptr_t)sb) ^ ((hashval + GOLDEN_RATIO_PRIME_32) >> 5);
	tmp = tmp ^ ((tmp ^ GOLDEN_RATIO_PRIME_32) >> i_hash_shift);
	return tmp & i_hash_mask;
}

static struct hlist_head *inode_bucket(struct superblock *sb, u32 hashval)
{
	return inode_hashtable + inode_hash_value(sb, hashval);
}

int ihash_entries_option(char *arg)
{
	if (!arg)
		return 0;
	// Base 0 takes the radix from the prefix, so 0x4000 and 16384 ask for the same size.
	ihash_entries = simple_strtoul(arg, &arg, 0);
	return 1;
}
__setup("ihash_entries=", ihash_entries_option);

// The hash table comes from boot memory: large system hashes are never
// spread over nodes here, so the late step has nothing to allocate.
void inode_init_early(void)
{
	// Has to run before the first lookup, since inode_bucket adds to this pointer without testing
	// it.
	inode_hashtable = (struct hlist_head *)boot_hash_table_alloc("Inode-cache", sizeof(struct hlist_head),
								     ihash_entries, 14, HASH_EARLY, &i_hash_shift,
								     &i_hash_mask, 0);
	// The table comes zeroed, and a null first pointer is an empty head.
}

// The slab cache runs this when it builds an object, not at each allocation. A recycled inode
// therefore keeps its old contents except for what inode_init_always resets, and must have left
// the hash before it was freed.
static void inode_cache_ctor(void *obj) { inode_init_once((struct inode *)obj); }

static struct shrinker icache_shrinker = {
	.shrink = shrink_icache_memory,
	.seeks = DEFAULT_SEEKS,
	.list = {nullptr, nullptr},
	.nr = 0,
};

void inode_init(void)
{
	inode_cachep = kmem_cache_create("inode_cache", sizeof(struct inode), 0,
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_MEM_SPREAD, inode_cache_ctor);
	register_shrinker(&icache_shrinker);
}

// The non-zero fields of a mapping whose memory is already clear.
static void address_space_init_cleared(struct address_space *mapping)
{
	INIT_RADIX_TREE(&mapping->page_tree, GFP_ATOMIC);
	spin_lock_init(&mapping->tree_lock);
	spin_lock_init(&mapping->i_mmap_lock);
	INIT_LIST_HEAD(&mapping->private_list);
	spin_lock_init(&mapping->private_lock);
	mapping->i_mmap.prio_tree_node = nullptr;
	mapping->i_mmap.index_bits = 1;
	mapping->i_mmap.area = 1;
	INIT_LIST_HEAD(&mapping->i_mmap_nonlinear);
	mutex_init(&mapping->unmap_mutex, "&mapping->unmap_mutex");
}

void address_space_init_once(struct address_space *mapping)
{
	memset(mapping, 0, sizeof(*mapping));
	address_space_init_cleared(mapping);
}
EXPORT_SYMBOL(address_space_init_once);

void inode_init_once(struct inode *inode)
{
	// Clears the embedded i_data as well, which is why the mapping setup below is the variant
	// without a memset of its own.
	memset(inode, 0, sizeof(*inode));
	INIT_HLIST_NODE(&inode->i_hash);
	INIT_LIST_HEAD(&inode->i_list);
	INIT_LIST_HEAD(&inode->i_sb_list);
	INIT_LIST_HEAD(&inode->i_dentry);
	INIT_LIST_HEAD(&inode->i_devices);
	address_space_init_cleared(&inode->i_data); // cleared with the inode
	INIT_HLIST_HEAD(&inode->i_fsnotify_mark_entries);
	INIT_LIST_HEAD(&inode->inotify_watches);
	mutex_init(&inode->inotify_mutex, "&inode->inotify_mutex");
}
EXPORT_SYMBOL(inode_init_once);

// Resets what a recycled inode may still hold from its last use. i_state and i_ino are not
// touched; new_inode_as and get_locked set them when the inode enters the lists.
int inode_init_always(struct superblock *sb, struct inode *inode)
{
	struct address_space *mapping = &inode->i_data;

	inode->i_sb = sb;
	inode->i_blkbits = sb->s_blocksize_bits;
	inode->i_flags = 0;
	// This one reference belongs to whoever asked for the inode and is given back with iput.
	atomic_set(&inode->i_count, 1);
	inode->i_op = &empty_iops;
	inode->i_fop = &empty_fops;
	inode->i_nlink = 1;
	inode->i_uid = 0;
	inode->i_gid = 0;
	atomic_set(&inode->i_writecount, 0);
	inode->i_size = 0;
	inode->i_blocks = 0;
	inode->i_bytes = 0;
	inode->i_generation = 0;
	inode->i_pipe = nullptr;
	inode->i_rdev = 0;
	inode->dirtied_when = 0;

	spin_lock_init(&inode->i_lock);
	mutex_init(&inode->i_mutex, "&inode->i_mutex");
	init_anon_rwsem(&inode->i_alloc_sem);

	mapping->a_ops = &empty_aops;
	mapping->host = inode;
	mapping->flags = AS_DEFAULT_GFP;
	mapping->assoc_mapping = nullptr;
	mapping->backing_dev_info = &default_backing_dev_info;
	mapping->writeback_index = 0;
	// A block device's instance shares the device's backing device.
	if (sb->s_bdev && sb->s_bdev->bd_inode)
		mapping->backing_dev_info = sb->s_bdev->bd_inode->i_mapping->backing_dev_info;
	inode->i_fsnotify_mask = 0;
	inode->i_private = nullptr;
	inode->i_mapping = mapping;
	return 0;
}
EXPORT_SYMBOL(inode_init_always);

// Ends the inode's use but does not free its memory, which is left to the caller. Buffers still
// attached at this point would be left pointing at freed memory, hence the hard stop.
void __destroy_inode(struct inode *inode)
{
	BUG_ON(inode_buffer_list_nonempty(inode));
	__fsnotify_inode_delete(inode);
}
EXPORT_SYMBOL(__destroy_inode);

// An instance that supplies alloc_inode must supply destroy_inode too; without it the memory goes
// to inode_cachep, whichever allocator it came from.
static void destroy_inode(struct inode *inode)
{
	__destroy_inode(inode);
	if (inode->i_sb->s_op->destroy_inode)
		inode->i_sb->s_op->destroy_inode(inode);
	else
		kmem_cache_free(inode_cachep, inode);
}

static struct inode *alloc_inode(struct superblock *sb)
{
	struct inode *inode;
	if (sb->s_op->alloc_inode)
		inode = sb->s_op->alloc_inode(sb);
	else
		inode = (struct inode *)kmem_cache_alloc(inode_cachep, GFP_KERNEL);
	if (!inode)
		return nullptr;
	// Setup did not finish, so only the memory is returned; __destroy_inode and its notification
	// are passed over.
	if (unlikely(inode_init_always(sb, inode))) {
		if (sb->s_op->destroy_inode)
			sb->s_op->destroy_inode(inode);
		else
			kmem_cache_free(inode_cachep, inode);
		return nullptr;
	}
	return inode;
}

static void wake_up_inode(struct inode *inode) { wake_up_bit(&inode->i_state, IST_LOCK_BIT); }

// Returning 0 tells the bit wait to carry on, so the sleeper leaves only when the bit is clear.
int inode_wait(void *word)
{
	schedule();
	return 0;
}
EXPORT_SYMBOL(inode_wait);

static void wait_on_inode(struct inode *inode)
{
	out_of_line_wait_on_bit(&inode->i_state, IST_LOCK_BIT, inode_wait, TASK_UNINTERRUPTIBLE);
}

// Sleeps once on bit 7 with inode_lock released; the caller restarts its
// walk. The wake-up at the end of freeing comes on the same bit.
static void wait_on_freeing_inode(struct inode *inode) REQUIRES(inode_lock)
{
	struct waitqueue_head *wq = bit_waitqueue(&inode->i_state, IST_LOCK_BIT);
	struct bit_wait_record r;
	r.key.word = &inode->i_state;
	r.key.bit = IST_LOCK_BIT;
	r.wait.entry_flags = 0;
	r.wait.task = get_current();
	r.wait.wake_fn = wake_bit_function;
	INIT_LIST_HEAD(&r.wait.link);
	// Queueing comes before the lock is released. The freeing side needs inode_lock to unhash the
	// inode and wakes after that, so its wake-up cannot fall between the search and the sleep.
	prepare_to_wait(wq, &r.wait, TASK_UNINTERRUPTIBLE);
	spin_unlock(&inode_lock);
	schedule();
	// From here on only the queue and the local record are used: the inode's memory may already be
	// gone.
	finish_wait(wq, &r.wait);
	spin_lock(&inode_lock);
}

// Returns the inode without a reference, so the result holds only while inode_lock stays held;
// callers that keep it call __iget first.
static struct inode *find_inode(struct superblock *sb, struct hlist_head *head,
				int (*test)(struct inode *, void *), void *data) REQUIRES(inode_lock)
{
	struct inode *inode;
repeat:
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_sb != sb || !test(inode, data))
			continue;
		if (inode->i_state & IST_DYING) {
			wait_on_freeing_inode(inode);
			goto repeat;
		}
		return inode;
	}
	return nullptr;
}

static int match_ino(struct inode *inode, void *data) { return inode->i_ino == *(u32 *)data; }

// A null head leaves the inode unhashed: lookups cannot find it, and generic_detach_inode frees it
// at the last iput instead of keeping it as unused.
static void add_to_lists(struct superblock *sb, struct hlist_head *head, struct inode *inode) REQUIRES(inode_lock)
{
	inodes_stat.nr_inodes++;
	list_add(&inode->i_list, &inode_in_use);
	list_add(&inode->i_sb_list, &sb->s_inodes);
	if (head)
		hlist_add_head(&inode->i_hash, head);
}

void inode_add_to_lists(struct superblock *sb, struct inode *inode)
{
	// The bucket comes from i_ino, which the caller must have set beforehand.
	struct hlist_head *head = inode_bucket(sb, inode->i_ino);
	spin_lock(&inode_lock);
	add_to_lists(sb, head, inode);
	spin_unlock(&inode_lock);
}
EXPORT_SYMBOL(inode_add_to_lists);

// ino 0: the next number.
static __always_inline struct inode *new_inode_as(struct superblock *sb, u32 ino)
{
	struct inode *inode = alloc_inode(sb);
	if (!inode)
		return nullptr;
	spin_lock(&inode_lock);
	add_to_lists(sb, nullptr, inode);
	// With last_ino at 41, a request with number 0 gets 42; an explicit number leaves the counter
	// where it was.
	inode->i_ino = ino ? ino : ++last_ino;
	// No lock bit here, unlike in get_locked: the inode is not hashed, so no lookup can meet it
	// half filled.
	inode->i_state = 0;
	spin_unlock(&inode_lock);
	return inode;
}

struct inode *new_inode(struct superblock *sb) { return new_inode_as(sb, 0); }
EXPORT_SYMBOL(new_inode);

// Reserves n consecutive numbers and returns the first. With last_ino at 41 and n at 3 the caller
// owns 42 to 44, and the next new_inode gets 45.
u32 new_inode_numbers_take(unsigned int n)
{
	spin_lock(&inode_lock);
	u32 first = last_ino + 1;
	last_ino += n;
	spin_unlock(&inode_lock);
	return first;
}

struct inode *new_inode_numbered(struct superblock *sb, u32 ino) { return new_inode_as(sb, ino); }

// Ends the filling of an inode from iget_locked, iget5_locked or insert_inode_locked. The bits are
// cleared before the wake-up, since a sleeper that still saw IST_LOCK would go back to sleep.
void unlock_new_inode(struct inode *inode)
{
	spin_lock(&inode_lock);
	WARN_ON((inode->i_state & (IST_NEW | IST_LOCK)) != (IST_NEW | IST_LOCK));
	inode->i_state &= ~(IST_NEW | IST_LOCK);
	spin_unlock(&inode_lock);
	wake_up_inode(inode);
}
EXPORT_SYMBOL(unlock_new_inode);

// Needs inode_lock held and an inode that is not dying. Only the step from 0 to 1 touches the list
// and the counter; further references just raise the count.
void __iget(struct inode *inode)
{
	if (atomic_inc_return(&inode->i_count) != 1)
		return;
	// A dirty or syncing inode stays on the list it is on, yet nr_unused still falls, because
	// generic_detach_inode counted it there without moving it.
	if (!(inode->i_state & (IST_DIRTY | IST_SYNC)))
		list_move(&inode->i_list, &inode_in_use);
	inodes_stat.nr_unused--;
}

// For a caller whose pointer may refer to an inode on its way out: a null result means it is being
// freed and must not be used.
struct inode *igrab(struct inode *inode)
{
	spin_lock(&inode_lock);
	if (inode->i_state & IST_DYING)
		inode = nullptr;
	else
		__iget(inode);
	spin_unlock(&inode_lock);
	return inode;
}
EXPORT_SYMBOL(igrab);

// A cached inode with a new reference, waited until it is filled.
static struct inode *cached_and_filled(struct inode *inode, bool wait) RELEASE(inode_lock)
{
	if (inode) {
		// The reference is taken before the lock is released, which keeps the inode in memory
		// during the wait below.
		__iget(inode);
		spin_unlock(&inode_lock);
		if (wait)
			wait_on_inode(inode);
		return inode;
	}
	spin_unlock(&inode_lock);
	return nullptr;
}

struct inode *ilookup(struct superblock *sb, u32 ino)
{
	struct hlist_head *head = inode_bucket(sb, ino);
	spin_lock(&inode_lock);
	return cached_and_filled(find_inode(sb, head, match_ino, &ino), true);
}
EXPORT_SYMBOL(ilookup);

// May return an inode that is still being filled, because the wait for its lock bit is left out.
struct inode *ilookup5_nowait(struct superblock *sb, u32 hashval, int (*test)(struct inode *, void *), void *data)
{
	struct hlist_head *head = inode_bucket(sb, hashval);
	spin_lock(&inode_lock);
	return cached_and_filled(find_inode(sb, head, test, data), false);
}
EXPORT_SYMBOL(ilookup5_nowait);

struct inode *ilookup5(struct superblock *sb, u32 hashval, int (*test)(struct inode *, void *), void *data)
{
	struct hlist_head *head = inode_bucket(sb, hashval);
	spin_lock(&inode_lock);
	return cached_and_filled(find_inode(sb, head, test, data), true);
}
EXPORT_SYMBOL(ilookup5);

static int set_ino(struct inode *inode, void *data)
{
	inode->i_ino = *(u32 *)data;
	return 0;
}

// The cached inode with a new reference (waited until filled), or a new
// one hashed locked for the caller to fill; null without memory or when
// set refuses the new inode.
static struct inode *get_locked(struct superblock *sb, u32 hashval, int (*test)(struct inode *, void *),
				int (*set)(struct inode *, void *), void *data)
{
	struct hlist_head *head = inode_bucket(sb, hashval);
	spin_lock(&inode_lock);
	struct inode *inode = find_inode(sb, head, test, data);
	if (inode)
		return cached_and_filled(inode, true);
	spin_unlock(&inode_lock);

	inode = alloc_inode(sb);
	if (!inode)
		return nullptr;
	spin_lock(&inode_lock);
	// The lock was dropped: someone may have inserted it meanwhile.
	struct inode *old = find_inode(sb, head, test, data);
	if (!old) {
		// set runs under the spinlock, so it may not sleep. It should give the inode the identity
		// that test looks for, or later lookups will miss it.
		if (set(inode, data)) {
			spin_unlock(&inode_lock);
			destroy_inode(inode);
			return nullptr;
		}
		add_to_lists(sb, head, inode);
		// Set before the lock is released, so whoever finds the inode in the hash sleeps in
		// wait_on_inode until unlock_new_inode.
		inode->i_state = IST_NEW | IST_LOCK;
		spin_unlock(&inode_lock);
		return inode;
	}
	// Another caller won the race: its inode gains a reference, the one allocated here is thrown
	// away, and the result is already filled rather than locked.
	__iget(old);
	spin_unlock(&inode_lock);
	destroy_inode(inode);
	wait_on_inode(old);
	return old;
}

// The number serves as hash value and identity at once. set_ino cannot refuse, so null from here
// means that memory ran out.
struct inode *iget_locked(struct superblock *sb, u32 ino) { return get_locked(sb, ino, match_ino, set_ino, &ino); }
EXPORT_SYMBOL(iget_locked);

// hashval must be the same for every call that means the same inode: only that one bucket is
// searched, and a different value would create a second copy.
struct inode *iget5_locked(struct superblock *sb, u32 hashval, int (*test)(struct inode *, void *),
			   int (*set)(struct inode *, void *), void *data)
{
	return get_locked(sb, hashval, test, set, data);
}
EXPORT_SYMBOL(iget5_locked);

// Hashes the caller's locked inode unless a live one with the same
// identity is there; waits out one that is being filled or freed.
static int insert_locked(struct inode *inode, u32 hashval, int (*test)(struct inode *, void *), void *data)
{
	struct superblock *sb = inode->i_sb;
	struct hlist_head *head = inode_bucket(sb, hashval);

	// Marked before it is hashed, so that a lookup which finds the inode waits for the caller to
	// finish filling it.
	inode->i_state |= IST_LOCK | IST_NEW;
	for (;;) {
		struct inode *old = nullptr, *cand;
		spin_lock(&inode_lock);
		hlist_for_each_entry(cand, head, i_hash) {
			if (cand->i_sb != sb || !test(cand, data))
				continue;
			// A dying inode no longer holds the identity. The new one goes in at the head of the
			// chain, where searches meet it first.
			if (cand->i_state & IST_DYING)
				continue;
			old = cand;
			break;
		}
		if (!old) {
			hlist_add_head(&inode->i_hash, head);
			spin_unlock(&inode_lock);
			return 0;
		}
		__iget(old);
		spin_unlock(&inode_lock);
		wait_on_inode(old);
		// Still hashed after the wait means a live duplicate: the caller's inode stays out of the
		// hash but keeps both state bits. If the other was unhashed meanwhile, its filling was
		// given up and the search starts over.
		if (unlikely(!hlist_unhashed(&old->i_hash))) {
			iput(old);
			return -EBUSY;
		}
		iput(old);
	}
}

int insert_inode_locked(struct inode *inode)
{
	u32 ino = inode->i_ino;
	return insert_locked(inode, ino, match_ino, &ino);
}
EXPORT_SYMBOL(insert_inode_locked);

int insert_inode_locked4(struct inode *inode, u32 hashval, int (*test)(struct inode *, void *), void *data)
{
	return insert_locked(inode, hashval, test, data);
}
EXPORT_SYMBOL(insert_inode_locked4);

// Does not look for duplicates; insert_inode_locked is the variant that does.
void __insert_inode_hash(struct inode *inode, u32 hashval)
{
	struct hlist_head *head = inode_bucket(inode->i_sb, hashval);
	spin_lock(&inode_lock);
	hlist_add_head(&inode->i_hash, head);
	spin_unlock(&inode_lock);
}
EXPORT_SYMBOL(__insert_inode_hash);

// Once unhashed, the inode is no longer kept as unused: its last iput goes straight on to freeing
// it.
void remove_inode_hash(struct inode *inode)
{
	spin_lock(&inode_lock);
	hlist_del_init(&inode->i_hash);
	spin_unlock(&inode_lock);
}
EXPORT_SYMBOL(remove_inode_hash);

// Takes an inode from IST_FREEING to IST_CLEAR. The caller must have set IST_FREEING and removed
// all cached pages first, and may do this only once per inode.
void clear_inode(struct inode *inode)
{
	invalidate_inode_buffers(inode);
	BUG_ON(inode->i_data.nrpages);
	BUG_ON(!(inode->i_state & IST_FREEING));
	BUG_ON(inode->i_state & IST_CLEAR);
	// Writeback that still uses the inode has to end before the filesystem drops its private part.
	inode_sync_wait(inode);
	if (inode->i_sb->s_op->clear_inode)
		inode->i_sb->s_op->clear_inode(inode);
	if (S_ISBLK(inode->i_mode) && inode->i_bdev)
		bdev_inode_detach(inode);
	if (S_ISCHR(inode->i_mode) && inode->i_cdev)
		cdev_unbind_inode(inode);
	// A plain assignment that drops every other bit; iput and generic_delete_inode compare the
	// state with exactly this value.
	inode->i_state = IST_CLEAR;
}
EXPORT_SYMBOL(clear_inode);

// Frees the inodes on a private list (linked by i_list), all IST_FREEING.
static void dispose_list(struct list_head *head)
{
	int nr_disposed = 0;
	while (!list_empty(head)) {
		struct inode *inode = list_first_entry(head, struct inode, i_list);
		list_del(&inode->i_list);
		if (inode->i_data.nrpages)
			truncate_inode_pages(&inode->i_data, 0);
		clear_inode(inode);
		spin_lock(&inode_lock);
		// Unhashed only after clearing: until then a lookup of the same identity finds the dying
		// inode and waits, rather than reading a second copy while the first is still in use.
		hlist_del_init(&inode->i_hash);
		list_del_init(&inode->i_sb_list);
		spin_unlock(&inode_lock);
		// The wake-up is keyed by the address of i_state, so it has to come before the memory is
		// freed.
		wake_up_inode(inode);
		destroy_inode(inode);
		nr_disposed++;
	}
	spin_lock(&inode_lock);
	// Only the total is corrected here; whoever built the private list has already lowered
	// nr_unused.
	inodes_stat.nr_inodes -= nr_disposed;
	spin_unlock(&inode_lock);
}

// inode_lock held; may drop it between entries.
static int invalidate_list(struct list_head *head, struct list_head *dispose) REQUIRES(inode_lock)
{
	struct list_head *next = head->next;
	int busy = 0, count = 0;
	for (;;) {
		struct list_head *tmp = next;
		__cond_resched_lock(&inode_lock);
		// Steps on before the inode is handled. Moving it to the dispose list changes i_list only,
		// so this walk over i_sb_list is not disturbed.
		next = next->next;
		if (tmp == head)
			break;
		struct inode *inode = list_entry(tmp, struct inode, i_sb_list);
		// An inode still being filled is neither freed nor reported as busy.
		if (inode->i_state & IST_NEW)
			continue;
		invalidate_inode_buffers(inode);
		if (!atomic_read(&inode->i_count)) {
			list_move(&inode->i_list, dispose);
			WARN_ON(inode->i_state & IST_NEW);
			inode->i_state |= IST_FREEING;
			count++;
			continue;
		}
		busy = 1;
	}
	// Returns 1 when at least one inode still had references; those remain cached while the others
	// go to the dispose list.
	inodes_stat.nr_unused -= count;
	return busy;
}

int invalidate_inodes(struct superblock *sb)
{
	LIST_HEAD(throw_away);
	// Held until dispose_list is done, so pruning cannot start on the instance's inodes halfway
	// through.
	anon_down_write(&iprune_sem);
	spin_lock(&inode_lock);
	inotify_unmount_inodes(&sb->s_inodes);
	fsnotify_sweep_unmount(sb);
	int busy = invalidate_list(&sb->s_inodes, &throw_away);
	spin_unlock(&inode_lock);
	dispose_list(&throw_away);
	anon_up_write(&iprune_sem);
	return busy;
}
EXPORT_SYMBOL(invalidate_inodes);

// Repeats all the conditions for freeing, for use after the lock was dropped.
static bool can_unuse(struct inode *inode)
{
	return !inode->i_state && !inode_buffer_list_nonempty(inode) && !atomic_read(&inode->i_count) &&
	       !inode->i_data.nrpages;
}

// Frees up to nr unused inodes, oldest first.
static void prune_icache(int nr_to_scan)
{
	LIST_HEAD(freeable);
	int nr_pruned = 0;
	unsigned long reap = 0;

	anon_down_read(&iprune_sem);
	spin_lock(&inode_lock);
	// The limit counts inodes looked at, not freed, so a list full of busy ones still ends the
	// loop.
	for (int nr_scanned = 0; nr_scanned < nr_to_scan; nr_scanned++) {
		if (list_empty(&inode_unused))
			break;
		struct inode *inode = list_last_entry(&inode_unused, struct inode, i_list);
		if (inode->i_state || atomic_read(&inode->i_count)) {
			// Moving it to the front lets the next pass look at a different inode at the tail.
			list_move(&inode->i_list, &inode_unused);
			continue;
		}
		if (inode_buffer_list_nonempty(inode) || inode->i_data.nrpages) {
			// The reference pins the inode while its buffers and pages are dropped without the
			// lock.
			__iget(inode);
			spin_unlock(&inode_lock);
			if (inode_detach_clean_buffers(inode))
				reap += invalidate_mapping_pages(&inode->i_data, 0, ~0u);
			iput(inode);
			spin_lock(&inode_lock);
			// The iput above puts a clean, unused inode back at the front of the list. Anything
			// else there means the state changed meanwhile; only the pointers are compared, since
			// the inode may have been freed.
			if (inode != list_first_entry(&inode_unused, struct inode, i_list))
				continue; // wrong inode or list empty
			if (!can_unuse(inode))
				continue;
		}
		list_move(&inode->i_list, &freeable);
		WARN_ON(inode->i_state & IST_NEW);
		inode->i_state |= IST_FREEING;
		nr_pruned++;
	}
	inodes_stat.nr_unused -= nr_pruned;
	// reap counts the page cache pages dropped on the way, not inodes, and is charged to kswapd or
	// to the reclaiming task.
	__count_vm_events(current_is_kswapd() ? KSWAPD_INODESTEAL : PGINODESTEAL, (long)reap);
	spin_unlock(&inode_lock);
	dispose_list(&freeable);
	anon_up_read(&iprune_sem);
}

// With nr 0 this only reports how much could be freed; -1 says that nothing can be done in this
// context.
int shrink_icache_memory(int nr, gfp_t gfp_mask)
{
	if (nr) {
		// Freeing inodes may enter filesystems.
		if (!(gfp_mask & __GFP_FS))
			return -1;
		prune_icache(nr);
	}
	// Dividing first rounds down to whole hundreds: 1250 unused inodes at pressure 100 report
	// 1200, at pressure 50 they report 600, and fewer than 100 report 0.
	return (inodes_stat.nr_unused / 100) * sysctl_vfs_cache_pressure;
}

// Takes the inode off its list and the instance's and marks it as being
// freed, so that lookups wait for it to go (inode_lock held).
static void unlist_for_freeing(struct inode *inode) REQUIRES(inode_lock)
{
	list_del_init(&inode->i_list);
	list_del_init(&inode->i_sb_list);
	WARN_ON(inode->i_state & IST_NEW);
	inode->i_state |= IST_FREEING;
	inodes_stat.nr_inodes--;
}

// Entered with inode_lock held and returns with it released. The inode stays hashed during
// deletion, so a lookup of its number waits instead of reading it again.
void generic_delete_inode(struct inode *inode)
{
	const struct sb_operations *op = inode->i_sb->s_op;

	unlist_for_freeing(inode);
	spin_unlock(&inode_lock);

	// A filesystem's own delete truncates the cache and clears the inode.
	if (op->delete_inode) {
		op->delete_inode(inode);
	} else {
		truncate_inode_pages(&inode->i_data, 0);
		clear_inode(inode);
	}
	spin_lock(&inode_lock);
	hlist_del_init(&inode->i_hash);
	spin_unlock(&inode_lock);
	wake_up_inode(inode);
	// A delete_inode that came back without calling clear_inode is stopped here, before the memory
	// is given back.
	BUG_ON(inode->i_state != IST_CLEAR);
	destroy_inode(inode);
}
EXPORT_SYMBOL(generic_delete_inode);

// Returns 0 when the inode stays cached and 1 when the caller must clear and free it. inode_lock
// is held on entry and released in both cases.
int generic_detach_inode(struct inode *inode)
{
	struct superblock *sb = inode->i_sb;

	if (!hlist_unhashed(&inode->i_hash)) {
		if (!(inode->i_state & (IST_DIRTY | IST_SYNC)))
			list_move(&inode->i_list, &inode_unused);
		// Counts dirty inodes as well, though they stay on their current list; __iget relies on
		// this when it lowers the counter.
		inodes_stat.nr_unused++;
		if (sb->s_flags & SBF_ACTIVE) {
			spin_unlock(&inode_lock);
			return 0;
		}
		// The instance is shutting down: write it back and let it go.
		WARN_ON(inode->i_state & IST_NEW);
		// The count is zero and the lock is about to be dropped for the write, so this bit is what
		// keeps lookups from taking the inode.
		inode->i_state |= IST_WILL_FREE;
		spin_unlock(&inode_lock);
		write_inode_now(inode, 1);
		spin_lock(&inode_lock);
		WARN_ON(inode->i_state & IST_NEW);
		inode->i_state &= ~IST_WILL_FREE;
		// Takes back the increment above, since the inode leaves instead of staying unused.
		inodes_stat.nr_unused--;
		// Unhashed here, which is why generic_forget_inode can wake waiters without touching the
		// hash.
		hlist_del_init(&inode->i_hash);
	}
	unlist_for_freeing(inode);
	spin_unlock(&inode_lock);
	return 1;
}
EXPORT_SYMBOL(generic_detach_inode);

static void generic_forget_inode(struct inode *inode) RELEASE(inode_lock)
{
	if (!generic_detach_inode(inode))
		return;
	if (inode->i_data.nrpages)
		truncate_inode_pages(&inode->i_data, 0);
	clear_inode(inode);
	wake_up_inode(inode);
	destroy_inode(inode);
}

// Without links nothing can name the file again, so the inode is deleted; otherwise it may stay
// cached for the next lookup.
void generic_drop_inode(struct inode *inode)
{
	if (!inode->i_nlink)
		generic_delete_inode(inode);
	else
		generic_forget_inode(inode);
}
EXPORT_SYMBOL(generic_drop_inode);

// The operation table's drop_inode releases inode_lock; a function pointer
// carries no lock contract, so this one call opts out.
static void drop_inode_locked(struct inode *inode) RELEASE(inode_lock) NO_THREAD_SAFETY_ANALYSIS
{
	void (*drop)(struct inode *) = inode->i_sb->s_op->drop_inode;
	(drop ? drop : generic_drop_inode)(inode);
}

// Accepts null. A put on an already cleared inode is a reference error and stops at the check.
void iput(struct inode *inode)
{
	if (!inode)
		return;
	BUG_ON(inode->i_state == IST_CLEAR);
	// The lock is taken only when the count reaches zero, in one step with the decrement, so no
	// lookup can revive the inode in between. Other puts avoid inode_lock.
	if (_atomic_dec_and_lock(&inode->i_count, &inode_lock))
		drop_inode_locked(inode);
}
EXPORT_SYMBOL(iput);

// Finds a number above max_reserved that no hashed inode of the instance uses. With max_reserved
// 100 and the counter at 0 it tries 101, then 102 if that is taken. Only inodes hashed by their
// number are seen, and the result is not reserved.
u32 iunique(struct superblock *sb, u32 max_reserved)
{
	u32 res;
	spin_lock(&inode_lock);
	do {
		if (iunique_counter <= max_reserved)
			iunique_counter = max_reserved + 1;
		res = iunique_counter++;
	} while (find_inode(sb, inode_bucket(sb, res), match_ino, &res));
	spin_unlock(&inode_lock);
	return res;
}
EXPORT_SYMBOL(iunique);

// Returns 0 when the mapping has no translation of its own.
u64 bmap(struct inode *inode, u32 block)
{
	struct address_space *mapping = inode->i_mapping;
	if (mapping->a_ops->bmap)
		return mapping->a_ops->bmap(mapping, block);
	return 0;
}
EXPORT_SYMBOL(bmap);

int inode_needs_sync(struct inode *inode)
{
	u32 sflags = inode->i_sb->s_flags;
	if ((sflags & MS_SYNCHRONOUS) || (inode->i_flags & INODE_SYNC))
		return 1;
	// The DIRSYNC flags count for directories only; a regular file under such a mount is not
	// synchronous because of them.
	if (S_ISDIR(inode->i_mode) &&
	    ((sflags & (MS_SYNCHRONOUS | MS_DIRSYNC)) || (inode->i_flags & (INODE_SYNC | INODE_DIRSYNC))))
		return 1;
	return 0;
}
EXPORT_SYMBOL(inode_needs_sync);

// Only character and block devices keep rdev. An unknown type is logged and keeps its file
// operations, but i_mode has already been set.
void init_special_inode(struct inode *inode, int mode, u32 rdev)
{
	inode->i_mode = (u16)mode;
	if (S_ISCHR(mode)) {
		inode->i_fop = &def_chr_fops;
		inode->i_rdev = rdev;
	} else if (S_ISBLK(mode)) {
		inode->i_fop = &def_blk_fops;
		inode->i_rdev = rdev;
	} else if (S_ISFIFO(mode)) {
		inode->i_fop = &fifo_open_fops;
	} else if (S_ISSOCK(mode)) {
		inode->i_fop = &bad_sock_fops;
	} else {
		printk("<7>init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", (unsigned)mode,
		       inode->i_sb->s_id, (unsigned long)inode->i_ino);
	}
}
EXPORT_SYMBOL(init_special_inode);
static bool same_time(const struct timespec *a, const struct timespec *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

// With relatime: the access time moves only past the latest change or once
// a day.
static bool relatime_wants_update(struct inode *inode, struct timespec now)
{
	// An equal time counts as changed since the last access. Otherwise a day must have passed:
	// with atime 1000 and older changes, now 87399 gives false and 87400 gives true.
	if (timespec_compare(&inode->i_mtime, &inode->i_atime) >= 0)
		return true;
	if (timespec_compare(&inode->i_ctime, &inode->i_atime) >= 0)
		return true;
	return (s64)now.tv_sec - (s64)inode->i_atime.tv_sec >= 24 * 60 * 60;
}

// The access time the inode would take now, or false when it keeps its own.
static __always_inline bool atime_wanted(struct vfsmount *mnt, struct inode *inode, struct timespec *now)
{
	u32 sflags = inode->i_sb->s_flags;

	if (inode->i_flags & INODE_NOATIME)
		return false;
	if (sflags & (MS_RDONLY | MS_NOATIME))
		return false;
	if ((sflags & MS_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;
	if (mnt->mnt_flags & MNTF_NOATIME)
		return false;
	if ((mnt->mnt_flags & MNTF_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;

	*now = current_fs_time(inode->i_sb);
	// The flag tests above come first, so the clock is read only when an update is possible; now
	// is filled in only from that point on.
	if ((mnt->mnt_flags & MNTF_RELATIME) && !relatime_wants_update(inode, *now))
		return false;
	return !same_time(&inode->i_atime, now);
}

// Answers what touch_atime would decide, without taking write access or changing the inode.
bool atime_update_due(struct vfsmount *mnt, struct inode *inode)
{
	struct timespec now;
	return atime_wanted(mnt, inode, &now);
}

void touch_atime(struct vfsmount *mnt, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	struct timespec now;
	if (!atime_wanted(mnt, inode, &now))
		return;
	// A mount that refuses writes leaves the time as it was, without an error to the reader. A
	// successful call must be paired with mnt_drop_write.
	if (mnt_want_write(mnt))
		return;
	inode->i_atime = now;
	mark_inode_dirty_sync(inode);
	mnt_drop_write(mnt);
}
EXPORT_SYMBOL(touch_atime);

void file_update_time(struct file *file)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	if (inode->i_flags & INODE_NOCMTIME)
		return;

	struct timespec now = current_fs_time(inode->i_sb);
	bool mtime = !same_time(&inode->i_mtime, &now);
	bool ctime = !same_time(&inode->i_ctime, &now);
	bool version = inode->i_sb->s_flags & MS_I_VERSION;
	// With MS_I_VERSION the update goes on even when both times are unchanged, because the version
	// counts every call.
	if (!mtime && !ctime && !version)
		return;
	if (mnt_want_write_file(file))
		return;
	if (version) {
		// i_lock keeps two writers from losing an increment.
		spin_lock(&inode->i_lock);
		inode->i_version++;
		spin_unlock(&inode->i_lock);
	}
	if (mtime)
		inode->i_mtime = now;
	if (ctime)
		inode->i_ctime = now;
	mark_inode_dirty_sync(inode);
	mnt_drop_write(file->f_path.mnt);
}
EXPORT_SYMBOL(file_update_time);
}
