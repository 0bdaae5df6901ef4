// fs/jbd/journal.cpp: the journal record, its on-disk superblock, the log's
// space and block mapping, commit requests and the commit thread
// "kjournald", and the layer's object caches.
#include <orvane/jbd.h>
#include "jbd_internal.h"
#include <orvane/blkdev.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/kthread.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>

struct kmem_cache *revoke_record_cache;
struct kmem_cache *revoke_table_cache;
struct kmem_cache *journal_head_cache;
struct kmem_cache *journal_handle_cache;

// Sleeps uninterruptibly on q until cond holds (tested after queueing, so
// a wake-up between the test and the sleep is not lost).
#define journal_wait_until(q, cond)                                                                    \
	do {                                                                                           \
		DEFINE_WAIT(__wait);                                                                   \
		for (;;) {                                                                             \
			prepare_to_wait((q), &__wait, TASK_UNINTERRUPTIBLE);                           \
			if (cond)                                                                      \
				break;                                                                 \
			schedule();                                                                    \
		}                                                                                      \
		finish_wait((q), &__wait);                                                             \
	} while (0)

// ---------------------------------------------------------------- caches

void journal_caches_exit(void)
{
	struct kmem_cache **caches[] = {&revoke_record_cache, &revoke_table_cache, &journal_head_cache,
					&journal_handle_cache};
	for (struct kmem_cache **c : caches) {
		if (*c)
			kmem_cache_destroy(*c);
		*c = nullptr;
	}
}

int journal_caches_init(void)
{
	BUG_ON(revoke_record_cache || revoke_table_cache || journal_head_cache || journal_handle_cache);
	revoke_record_cache = kmem_cache_create("revoke_record", sizeof(struct revoke_record), 0,
						SLAB_HWCACHE_ALIGN | SLAB_RECLAIM_ACCOUNT, nullptr);
	if (!revoke_record_cache)
		goto fail;
	revoke_table_cache =
		kmem_cache_create("revoke_table", sizeof(struct revoke_table), 0, SLAB_RECLAIM_ACCOUNT, nullptr);
	if (!revoke_table_cache)
		goto fail;
	journal_head_cache =
		kmem_cache_create("journal_head", sizeof(struct journal_head), 0, SLAB_RECLAIM_ACCOUNT, nullptr);
	if (!journal_head_cache) {
		printk("<0>JBD: no memory for journal_head cache\n");
		goto fail;
	}
	journal_handle_cache = kmem_cache_create("journal_handle", sizeof(struct journal_handle), 0,
						 SLAB_RECLAIM_ACCOUNT, nullptr);
	if (!journal_handle_cache) {
		printk("<0>JBD: failed to create handle cache\n");
		goto fail;
	}
	return 0;
fail:
	journal_caches_exit();
	return -ENOMEM;
}
fs_initcall(journal_caches_init);

// ---------------------------------------------------------------- the record

static struct journal *journal_alloc_record(void)
{
	auto *journal = (struct journal *)kzalloc(sizeof(struct journal), GFP_KERNEL);
	if (!journal)
		return nullptr;
	init_waitqueue_head(&journal->j_wait_locked);
	init_waitqueue_head(&journal->j_wait_space);
	init_waitqueue_head(&journal->j_wait_commit_done);
	init_waitqueue_head(&journal->j_wait_commit);
	init_waitqueue_head(&journal->j_wait_updates);
	mutex_init(&journal->j_barrier, "j_barrier");
	mutex_init(&journal->j_checkpoint_mutex, "j_checkpoint_mutex");
	spin_lock_init(&journal->j_revoke_lock);
	spin_lock_init(&journal->j_list_lock);
	spin_lock_init(&journal->j_state_lock);
	journal->j_commit_interval = JBD_DEFAULT_COMMIT_INTERVAL;
	// Failed until a load or a create succeeds.
	journal->j_flags = JBD_FLAG_ABORT;
	if (revoke_init_tables(journal, JBD_REVOKE_BUCKETS)) {
		kfree(journal);
		return nullptr;
	}
	return journal;
}

// The failure path of both constructors: nothing else refers to it yet.
static void journal_free_record(struct journal *journal)
{
	revoke_destroy_tables(journal);
	kfree(journal->j_write_batch);
	kfree(journal);
}

static int journal_alloc_batch(struct journal *journal, const char *who)
{
	journal->j_batch_size = journal->j_blocksize / 8;
	journal->j_write_batch =
		(struct buffer_head **)kmalloc(sizeof(struct buffer_head *) * (size_t)journal->j_batch_size, GFP_KERNEL);
	if (!journal->j_write_batch) {
		printk("<3>%s: Cant allocate bhs for commit thread\n", who);
		return -ENOMEM;
	}
	return 0;
}

static int journal_get_sb_buffer(struct journal *journal, u64 block, const char *who)
{
	struct buffer_head *bh = __getblk(journal->j_dev, block, (unsigned)journal->j_blocksize);
	if (!bh) {
		printk("<3>%s: Cannot get buffer for journal superblock\n", who);
		return -EIO;
	}
	journal->j_sb_bh = bh;
	journal->j_sb = (struct journal_disk_super *)bh->b_data;
	return 0;
}

struct journal *journal_init_dev(struct bdev *bdev, struct bdev *fs_dev, unsigned start, unsigned len,
				 int blocksize)
{
	struct journal *journal = journal_alloc_record();
	if (!journal)
		return nullptr;
	journal->j_blocksize = blocksize;
	if (journal_alloc_batch(journal, "journal_init_dev"))
		goto fail;
	journal->j_dev = bdev;
	journal->j_fs_dev = fs_dev;
	journal->j_start_block = start;
	journal->j_length = len;
	if (journal_get_sb_buffer(journal, start, "journal_init_dev"))
		goto fail;
	return journal;
fail:
	journal_free_record(journal);
	return nullptr;
}

struct journal *journal_init_inode(struct inode *inode)
{
	struct journal *journal = journal_alloc_record();
	if (!journal)
		return nullptr;
	struct superblock *sb = inode->i_sb;
	u64 blocks = (u64)inode->i_size >> sb->s_blocksize_bits;
	u64 blocknr;
	journal->j_inode = inode;
	journal->j_dev = journal->j_fs_dev = sb->s_bdev;
	journal->j_length = blocks > 0xffffffffu ? 0xffffffffu : (unsigned)blocks;
	journal->j_blocksize = (int)sb->s_blocksize;
	if (journal_alloc_batch(journal, "journal_init_inode"))
		goto fail;
	if (journal_bmap(journal, 0, &blocknr)) {
		printk("<3>%s: Cannnot locate journal superblock\n", "journal_init_inode");
		goto fail;
	}
	if (journal_get_sb_buffer(journal, blocknr, "journal_init_inode"))
		goto fail;
	return journal;
fail:
	journal_free_record(journal);
	return nullptr;
}

int journal_bmap(struct journal *journal, u32 blocknr, u64 *retp)
{
	if (!journal->j_inode) {
		// The log block is the device block: the superblock's place
		// comes from j_start_block alone.
		*retp = blocknr;
		return 0;
	}
	u64 ret = bmap(journal->j_inode, blocknr);
	if (!ret) {
		char b[BDEVNAME_SIZE];
		printk("<1>%s: journal block not found at offset %u on %s\n", "journal_bmap", blocknr,
		       bdevname(journal->j_dev, b));
		journal_abort(journal, -EIO);
		return -EIO;
	}
	*retp = ret;
	return 0;
}

int journal_blocks_per_page(struct inode *inode) { return 1 << (12 - inode->i_sb->s_blocksize_bits); }

// ---------------------------------------------------------------- superblock

static void journal_release_sb(struct journal *journal)
{
	brelse(journal->j_sb_bh);
	journal->j_sb_bh = nullptr;
	journal->j_sb = nullptr;
}

int journal_read_super(struct journal *journal)
{
	struct buffer_head *bh = journal->j_sb_bh;
	int err = -EIO;
	if (!bh)
		return -EIO;
	if (!buffer_uptodate(bh)) {
		ll_rw_block(BH_RW_READ, 1, &bh);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh)) {
			printk("<3>JBD: IO error reading journal superblock\n");
			goto out;
		}
	}
	{
		struct journal_disk_super *sb = journal->j_sb;
		err = -EINVAL;
		if (be32_to_cpu(sb->s_header.hdr_magic) != JBD_MAGIC ||
		    be32_to_cpu(sb->s_blocksize) != (u32)journal->j_blocksize) {
			printk("<4>JBD: no valid journal superblock found\n");
			goto out;
		}
		switch (be32_to_cpu(sb->s_header.hdr_type)) {
		case JBD_SUPERBLOCK_V1:
			journal->j_format = 1;
			break;
		case JBD_SUPERBLOCK_V2:
			journal->j_format = 2;
			break;
		default:
			printk("<4>JBD: unrecognised superblock format ID\n");
			goto out;
		}
		u32 length = be32_to_cpu(sb->s_length);
		if (length < journal->j_length) {
			journal->j_length = length;
		} else if (length > journal->j_length) {
			printk("<4>JBD: journal file too short\n");
			goto out;
		}
		u32 first = be32_to_cpu(sb->s_first);
		if (first == 0 || first >= journal->j_length) {
			printk("<4>JBD: Invalid start block of journal: %u\n", first);
			goto out;
		}
	}
	return 0;
out:
	journal_release_sb(journal);
	return err;
}

// The superblock's log state as the journal's (loading and wiping).
static void journal_take_super_fields(struct journal *journal)
{
	const struct journal_disk_super *sb = journal->j_sb;
	journal->j_tail_tid = be32_to_cpu(sb->s_tail_tid);
	journal->j_tail = be32_to_cpu(sb->s_tail);
	journal->j_first = be32_to_cpu(sb->s_first);
	journal->j_last = be32_to_cpu(sb->s_length);
	journal->j_errno = (int)be32_to_cpu(sb->s_errno);
}

void journal_write_super(struct journal *journal, int wait)
{
	struct journal_disk_super *sb = journal->j_sb;
	struct buffer_head *bh = journal->j_sb_bh;
	if (!bh)
		return;
	// Empty on disk and nothing committed since: the disk is right.
	if (sb->s_tail == 0 && journal->j_tail_tid == journal->j_next_tid)
		goto out;
	spin_lock(&journal->j_state_lock);
	sb->s_tail_tid = cpu_to_be32(journal->j_tail_tid);
	sb->s_tail = cpu_to_be32(journal->j_tail);
	sb->s_errno = cpu_to_be32((u32)journal->j_errno);
	spin_unlock(&journal->j_state_lock);
	mark_buffer_dirty(bh);
	if (wait)
		(void)sync_dirty_buffer(bh);
	else
		ll_rw_block(BH_KIND_SWRITE, 1, &bh);
out:
	spin_lock(&journal->j_state_lock);
	if (sb->s_tail)
		journal->j_flags &= ~JBD_FLAG_FLUSHED;
	else
		journal->j_flags |= JBD_FLAG_FLUSHED;
	spin_unlock(&journal->j_state_lock);
}

// ---------------------------------------------------------------- the commit thread

static void commit_timer_fired(unsigned long data) { wake_up_process((struct task_struct *)data); }

// Whether the running transaction is due (caller holds j_state_lock).
static bool running_expired(struct journal *journal)
{
	struct transaction *t = journal->j_running;
	return t && time_after_eq(jiffies, t->t_expiry);
}

static int kjournald(void *arg)
{
	auto *journal = (struct journal *)arg;
	init_timer(&journal->j_commit_timer);
	journal->j_commit_timer.function = commit_timer_fired;
	journal->j_commit_timer.data = (unsigned long)current;
	journal->j_thread = current;
	wake_up(&journal->j_wait_commit_done);
	printk("<6>kjournald starting.  Commit interval %ld seconds\n", (long)(journal->j_commit_interval / 1000));

	spin_lock(&journal->j_state_lock);
	for (;;) {
		if (journal->j_flags & JBD_FLAG_UNMOUNT)
			break;
		if (journal->j_commit_tid != journal->j_commit_request) {
			spin_unlock(&journal->j_state_lock);
			del_timer_sync(&journal->j_commit_timer);
			journal_commit_running(journal);
			spin_lock(&journal->j_state_lock);
			continue;
		}
		wake_up(&journal->j_wait_commit_done);
		DEFINE_WAIT(wait);
		prepare_to_wait(&journal->j_wait_commit, &wait, TASK_INTERRUPTIBLE);
		if (journal->j_commit_tid == journal->j_commit_request && !running_expired(journal) &&
		    !(journal->j_flags & JBD_FLAG_UNMOUNT)) {
			spin_unlock(&journal->j_state_lock);
			schedule();
			spin_lock(&journal->j_state_lock);
		}
		finish_wait(&journal->j_wait_commit, &wait);
		if (running_expired(journal))
			journal->j_commit_request = journal->j_running->t_tid;
	}
	spin_unlock(&journal->j_state_lock);
	del_timer_sync(&journal->j_commit_timer);
	journal->j_thread = nullptr;
	wake_up(&journal->j_wait_commit_done);
	return 0;
}

static int journal_start_thread(struct journal *journal)
{
	struct task_struct *t = kthread_create(kjournald, journal, "kjournald");
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	wake_up_process(t);
	journal_wait_until(&journal->j_wait_commit_done, journal->j_thread != nullptr);
	return 0;
}

static void journal_stop_thread(struct journal *journal)
{
	spin_lock(&journal->j_state_lock);
	journal->j_flags |= JBD_FLAG_UNMOUNT;
	while (journal->j_thread) {
		wake_up(&journal->j_wait_commit);
		spin_unlock(&journal->j_state_lock);
		journal_wait_until(&journal->j_wait_commit_done, journal->j_thread == nullptr);
		spin_lock(&journal->j_state_lock);
	}
	spin_unlock(&journal->j_state_lock);
}

// ---------------------------------------------------------------- life cycle

int journal_reset_log(struct journal *journal)
{
	struct journal_disk_super *sb = journal->j_sb;
	u32 first = be32_to_cpu(sb->s_first);
	u32 last = be32_to_cpu(sb->s_length);
	if (first + JBD_MIN_JOURNAL_BLOCKS > last + 1) {
		printk("<3>JBD: Journal too short (blocks %u-%u).\n", first, last);
		journal_release_sb(journal);
		return -EINVAL;
	}
	journal->j_first = first;
	journal->j_last = last;
	journal->j_head = first;
	journal->j_tail = first;
	journal->j_free = last - first;
	journal->j_tail_tid = journal->j_next_tid;
	journal->j_commit_tid = journal->j_next_tid - 1;
	journal->j_commit_request = journal->j_commit_tid;
	journal->j_max_buffers = (int)(journal->j_length / 4);
	journal_write_super(journal, 1);
	return journal_start_thread(journal);
}

int journal_create(struct journal *journal)
{
	if (journal->j_length < JBD_MIN_JOURNAL_BLOCKS) {
		printk("<3>Journal length (%d blocks) too short.\n", (int)journal->j_length);
		journal_release_sb(journal);
		return -EINVAL;
	}
	if (!journal->j_inode) {
		printk("<0>%s: creation of journal on external device!\n", "journal_create");
		return -EINVAL;
	}
	for (u32 i = 0; i < journal->j_length; i++) {
		u64 blocknr;
		int err = journal_bmap(journal, i, &blocknr);
		if (err)
			return err;
		struct buffer_head *bh = __getblk(journal->j_dev, blocknr, (unsigned)journal->j_blocksize);
		if (!bh)
			return -ENOMEM;
		lock_buffer(bh);
		memset(bh->b_data, 0, (size_t)journal->j_blocksize);
		set_buffer_uptodate(bh);
		mark_buffer_dirty(bh);
		unlock_buffer(bh);
		__brelse(bh);
	}
	(void)sync_blockdev(journal->j_dev);

	struct journal_disk_super *sb = journal->j_sb;
	sb->s_header.hdr_magic = cpu_to_be32(JBD_MAGIC);
	sb->s_header.hdr_type = cpu_to_be32(JBD_SUPERBLOCK_V2);
	sb->s_blocksize = cpu_to_be32((u32)journal->j_blocksize);
	sb->s_length = cpu_to_be32(journal->j_length);
	sb->s_first = cpu_to_be32(1);
	// The reset below finds the log empty and writes nothing: without
	// this write the disk would keep the zeroed block 0 and the journal
	// would not load again.
	mark_buffer_dirty(journal->j_sb_bh);
	int err = sync_dirty_buffer(journal->j_sb_bh);
	if (err)
		return err;
	journal->j_next_tid = 1;
	journal->j_flags &= ~JBD_FLAG_ABORT;
	journal->j_format = 2;
	return journal_reset_log(journal);
}

int journal_load(struct journal *journal)
{
	int err = journal_read_super(journal);
	if (err)
		return err;
	journal_take_super_fields(journal);
	const struct journal_disk_super *sb = journal->j_sb;
	if (journal->j_format >= 2 && ((be32_to_cpu(sb->s_ro_compat) & ~JBD_KNOWN_ROCOMPAT_FEATURES) ||
				       (be32_to_cpu(sb->s_incompat) & ~JBD_KNOWN_INCOMPAT_FEATURES))) {
		printk("<4>JBD: Unrecognised features on journal\n");
		return -EINVAL;
	}
	if (journal_replay_log(journal) || journal_reset_log(journal)) {
		printk("<4>JBD: recovery failed\n");
		return -EIO;
	}
	spin_lock(&journal->j_state_lock);
	journal->j_flags &= ~JBD_FLAG_ABORT;
	journal->j_flags |= JBD_FLAG_LOADED;
	spin_unlock(&journal->j_state_lock);
	return 0;
}

int journal_update_format(struct journal *journal)
{
	int err = journal_read_super(journal);
	if (err)
		return err;
	struct journal_disk_super *sb = journal->j_sb;
	switch (be32_to_cpu(sb->s_header.hdr_type)) {
	case JBD_SUPERBLOCK_V2:
		return 0;
	case JBD_SUPERBLOCK_V1:
		break;
	default:
		return -EINVAL;
	}
	printk("<4>JBD: Converting superblock from version 1 to 2.\n");
	memset((char *)sb + __builtin_offsetof(struct journal_disk_super, s_compat), 0,
	       (size_t)journal->j_blocksize - __builtin_offsetof(struct journal_disk_super, s_compat));
	sb->s_header.hdr_type = cpu_to_be32(JBD_SUPERBLOCK_V2);
	sb->s_users = cpu_to_be32(1);
	journal->j_format = 2;
	mark_buffer_dirty(journal->j_sb_bh);
	(void)sync_dirty_buffer(journal->j_sb_bh);
	return 0;
}

int journal_wipe(struct journal *journal, int write)
{
	if (WARN_ON(journal->j_flags & JBD_FLAG_LOADED))
		return -EBUSY;
	int err = journal_read_super(journal);
	if (err)
		return err;
	journal_take_super_fields(journal);
	if (!journal->j_tail)
		return 0;
	printk("<4>JBD: %s recovery information on journal\n", write ? "Clearing" : "Ignoring");
	err = journal_discard_log(journal);
	if (write)
		journal_write_super(journal, 1);
	return err;
}

// Asks for the commit of the running transaction, or takes the committing
// one; the tid to wait for, false when neither exists.
static bool journal_commit_target(struct journal *journal, tid *target, bool running_too)
{
	bool found = false;
	spin_lock(&journal->j_state_lock);
	if (running_too && journal->j_running) {
		*target = journal->j_running->t_tid;
		log_start_commit_locked(journal, *target);
		found = true;
	} else if (journal->j_committing) {
		*target = journal->j_committing->t_tid;
		found = true;
	}
	spin_unlock(&journal->j_state_lock);
	return found;
}

// Checkpoint passes until the ring is empty or one fails.
static int journal_checkpoint_all(struct journal *journal, bool stop_on_error)
{
	int err = 0;
	spin_lock(&journal->j_list_lock);
	while (journal->j_checkpoint_ring && !(stop_on_error && err)) {
		spin_unlock(&journal->j_list_lock);
		mutex_lock(&journal->j_checkpoint_mutex);
		err = log_checkpoint_oldest(journal);
		mutex_unlock(&journal->j_checkpoint_mutex);
		spin_lock(&journal->j_list_lock);
	}
	spin_unlock(&journal->j_list_lock);
	return err;
}

int journal_flush(struct journal *journal)
{
	tid target;
	if (journal_commit_target(journal, &target, true))
		(void)log_wait_commit(journal, target);
	(void)journal_checkpoint_all(journal, true);
	if (is_journal_aborted(journal))
		return -EIO;
	(void)log_advance_tail(journal);

	// Written with a tail of 0: the log is empty on disk.
	spin_lock(&journal->j_state_lock);
	unsigned old_tail = journal->j_tail;
	journal->j_tail = 0;
	spin_unlock(&journal->j_state_lock);
	journal_write_super(journal, 1);
	spin_lock(&journal->j_state_lock);
	journal->j_tail = old_tail;
	WARN_ON(journal->j_running || journal->j_committing || journal->j_checkpoint_ring ||
		journal->j_head != journal->j_tail || journal->j_tail_tid != journal->j_next_tid);
	spin_unlock(&journal->j_state_lock);
	return 0;
}

int journal_destroy(struct journal *journal)
{
	int err = 0;
	journal_stop_thread(journal);
	if (journal->j_running)
		journal_commit_running(journal);
	(void)journal_checkpoint_all(journal, false);
	WARN_ON(journal->j_running || journal->j_committing || journal->j_checkpoint_ring);

	if (journal->j_sb_bh) {
		if (!is_journal_aborted(journal)) {
			spin_lock(&journal->j_state_lock);
			journal->j_tail = 0;
			journal->j_tail_tid = ++journal->j_next_tid;
			spin_unlock(&journal->j_state_lock);
			journal_write_super(journal, 1);
		} else {
			err = -EIO;
		}
		journal_release_sb(journal);
	}
	if (journal->j_inode)
		iput(journal->j_inode);
	journal_free_record(journal);
	return err;
}

// ---------------------------------------------------------------- errors

static void journal_abort_hard(struct journal *journal)
{
	if (journal->j_flags & JBD_FLAG_ABORT)
		return;
	char b[BDEVNAME_SIZE];
	printk("<3>Aborting journal on device %s.\n",
	       bdevname(journal->j_inode ? journal->j_fs_dev : journal->j_dev, b));
	spin_lock(&journal->j_state_lock);
	journal->j_flags |= JBD_FLAG_ABORT;
	if (journal->j_running)
		log_start_commit_locked(journal, journal->j_running->t_tid);
	spin_unlock(&journal->j_state_lock);
}

void journal_abort(struct journal *journal, int error)
{
	if (journal->j_flags & JBD_FLAG_ABORT)
		return;
	if (!journal->j_errno)
		journal->j_errno = error;
	journal_abort_hard(journal);
	if (error)
		journal_write_super(journal, 1);
}

int journal_errno(struct journal *journal)
{
	spin_lock(&journal->j_state_lock);
	int err = (journal->j_flags & JBD_FLAG_ABORT) ? -EROFS : journal->j_errno;
	spin_unlock(&journal->j_state_lock);
	return err;
}

int journal_clear_err(struct journal *journal)
{
	int err = 0;
	spin_lock(&journal->j_state_lock);
	if (journal->j_flags & JBD_FLAG_ABORT)
		err = -EROFS;
	else
		journal->j_errno = 0;
	spin_unlock(&journal->j_state_lock);
	return err;
}

void journal_ack_err(struct journal *journal)
{
	spin_lock(&journal->j_state_lock);
	if (journal->j_errno)
		journal->j_flags |= JBD_FLAG_ACK_ERR;
	spin_unlock(&journal->j_state_lock);
}

// ---------------------------------------------------------------- features

int journal_check_used_features(struct journal *journal, unsigned long compat, unsigned long ro,
				unsigned long incompat)
{
	if (!compat && !ro && !incompat)
		return 1;
	if (journal->j_format != 2)
		return 0;
	const struct journal_disk_super *sb = journal->j_sb;
	return (be32_to_cpu(sb->s_compat) & compat) == compat && (be32_to_cpu(sb->s_ro_compat) & ro) == ro &&
	       (be32_to_cpu(sb->s_incompat) & incompat) == incompat;
}

int journal_check_available_features(struct journal *journal, unsigned long compat, unsigned long ro,
				     unsigned long incompat)
{
	if (!compat && !ro && !incompat)
		return 1;
	if (journal->j_format != 2)
		return 0;
	return (compat & ~(unsigned long)JBD_KNOWN_COMPAT_FEATURES) == 0 &&
	       (ro & ~(unsigned long)JBD_KNOWN_ROCOMPAT_FEATURES) == 0 &&
	       (incompat & ~(unsigned long)JBD_KNOWN_INCOMPAT_FEATURES) == 0;
}

int journal_set_features(struct journal *journal, unsigned long compat, unsigned long ro, unsigned long incompat)
{
	if (journal_check_used_features(journal, compat, ro, incompat))
		return 1;
	if (!journal_check_available_features(journal, compat, ro, incompat))
		return 0;
	struct journal_disk_super *sb = journal->j_sb;
	sb->s_compat |= cpu_to_be32((u32)compat);
	sb->s_ro_compat |= cpu_to_be32((u32)ro);
	sb->s_incompat |= cpu_to_be32((u32)incompat);
	return 1;
}

// ---------------------------------------------------------------- commit requests

int log_start_commit_locked(struct journal *journal, tid target)
{
	struct transaction *running = journal->j_running;
	if (running && running->t_tid == target) {
		journal->j_commit_request = target;
		wake_up(&journal->j_wait_commit);
		return 1;
	}
	if (tid_gt(target, journal->j_commit_request)) {
		static bool warned;
		if (!warned) {
			warned = true;
			printk("jbd: bad log_start_commit: %u %u %u %u\n", journal->j_commit_request,
			       journal->j_commit_tid, target, running ? running->t_tid : 0);
			WARN_ON(true);
		}
	}
	return 0;
}

int log_start_commit(struct journal *journal, tid target)
{
	spin_lock(&journal->j_state_lock);
	int ret = log_start_commit_locked(journal, target);
	spin_unlock(&journal->j_state_lock);
	return ret;
}

int journal_start_commit(struct journal *journal, tid *ptid)
{
	tid target;
	if (!journal_commit_target(journal, &target, true))
		return 0;
	if (ptid)
		*ptid = target;
	return 1;
}

int log_wait_commit(struct journal *journal, tid target)
{
	spin_lock(&journal->j_state_lock);
	while (tid_gt(target, journal->j_commit_tid)) {
		wake_up(&journal->j_wait_commit);
		spin_unlock(&journal->j_state_lock);
		journal_wait_until(&journal->j_wait_commit_done, !tid_gt(target, journal->j_commit_tid));
		spin_lock(&journal->j_state_lock);
	}
	spin_unlock(&journal->j_state_lock);
	if (is_journal_aborted(journal)) {
		printk("<0>journal commit I/O error\n");
		return -EIO;
	}
	return 0;
}

int journal_force_commit_nested(struct journal *journal)
{
	tid target;
	// Inside a handle the running transaction cannot commit until that
	// handle stops: only a committing one can be waited for.
	if (!journal_commit_target(journal, &target, journal_current_handle() == nullptr))
		return 0;
	(void)log_wait_commit(journal, target);
	return 1;
}

// ---------------------------------------------------------------- log space

int journal_take_log_block(struct journal *journal, u64 *retp)
{
	spin_lock(&journal->j_state_lock);
	if (WARN_ON(journal->j_free <= 1)) {
		spin_unlock(&journal->j_state_lock);
		return -ENOSPC;
	}
	u32 blocknr = journal->j_head++;
	journal->j_free--;
	if (journal->j_head == journal->j_last)
		journal->j_head = journal->j_first;
	spin_unlock(&journal->j_state_lock);
	return journal_bmap(journal, blocknr, retp);
}

struct journal_head *journal_new_log_buffer(struct journal *journal)
{
	u64 blocknr;
	if (journal_take_log_block(journal, &blocknr))
		return nullptr;
	struct buffer_head *bh = __getblk(journal->j_dev, blocknr, (unsigned)journal->j_blocksize);
	if (!bh)
		return nullptr;
	lock_buffer(bh);
	memset(bh->b_data, 0, (size_t)journal->j_blocksize);
	set_buffer_uptodate(bh);
	unlock_buffer(bh);
	return jbd_attach_head(bh);
}
