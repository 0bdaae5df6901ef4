// Inode writeback: the per-device lists of dirty inodes (ordered by the
// time they were dirtied), writeback requests queued as work for the
// device's flusher, the flusher's loop, and writing one inode on demand.
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/pagemap.h>
#include <orvane/mmzone.h>
#include <orvane/shrinker.h>
#include <orvane/sysctl.h>
#include <orvane/completion.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/rwsem.h>
#include <orvane/wait.h>
#include <orvane/bitops.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/err.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/export.h>

#define WRITEBACK_CHUNK 1024

extern "C" {
int sysctl_drop_caches;

struct backing_dev_info *inode_backing_dev(struct inode *inode)
{
	struct superblock *sb = inode->i_sb;
	if (sb->s_type && sb->s_type->name && !strcmp(sb->s_type->name, "bdev"))
		return inode->i_mapping->backing_dev_info;
	return sb->s_bdi;
}

// The writeback lists of the inode's device; null for a device record
// that was never set up (it has no lists to join).
static struct bdi_wb *inode_wb(struct inode *inode)
{
	struct backing_dev_info *bdi = inode_backing_dev(inode);
	return bdi && bdi->wb.bdi ? &bdi->wb : nullptr;
}

static long dirty_pages_and_inodes(void)
{
	long pages = global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS);
	return pages + (inodes_stat.nr_inodes - inodes_stat.nr_unused);
}

// An inode counts as dirtied after t when its time is later than t but not
// in the future: a time ahead of now is a wrapped counter, so long past.
static bool inode_dirtied_after(struct inode *inode, u32 t)
{
	return time_after(inode->dirtied_when, t) && !time_after(inode->dirtied_when, jiffies);
}

// --- List moves (inode_lock held) ---

// Back to the head of the dirty list, keeping it ordered by time.
static void redirty_tail(struct inode *inode) REQUIRES(inode_lock)
{
	struct bdi_wb *wb = inode_wb(inode);
	if (!wb) {
		list_move(&inode->i_list, &inode_in_use);
		return;
	}
	if (!list_empty(&wb->dirty_list)) {
		struct inode *head = list_first_entry(&wb->dirty_list, struct inode, i_list);
		if (time_before(inode->dirtied_when, head->dirtied_when))
			inode->dirtied_when = jiffies;
	}
	list_move(&inode->i_list, &wb->dirty_list);
}

static void requeue_io(struct inode *inode) REQUIRES(inode_lock)
{
	struct bdi_wb *wb = inode_wb(inode);
	if (wb)
		list_move(&inode->i_list, &wb->more_io_list);
	else
		list_move(&inode->i_list, &inode_in_use);
}

static void inode_sync_complete(struct inode *inode)
{
	smp_mb();
	wake_up_bit(&inode->i_state, IST_SYNC_BIT);
}

// Moves the expired inodes from the tail of the dirty list to io_list,
// grouped by super block.
static void move_expired_inodes(struct list_head *dirty, struct list_head *io, u32 *older_than)
	REQUIRES(inode_lock)
{
	LIST_HEAD(tmp);
	struct superblock *sb = nullptr;
	bool sort = false;
	while (!list_empty(dirty)) {
		struct inode *inode = list_last_entry(dirty, struct inode, i_list);
		if (older_than && inode_dirtied_after(inode, *older_than))
			break;
		if (sb && sb != inode->i_sb)
			sort = true;
		sb = inode->i_sb;
		list_move(&inode->i_list, &tmp);
	}
	if (!sort) {
		list_splice(&tmp, io);
		return;
	}
	while (!list_empty(&tmp)) {
		sb = list_last_entry(&tmp, struct inode, i_list)->i_sb;
		struct list_head *pos, *prev;
		for (pos = tmp.prev, prev = pos->prev; pos != &tmp; pos = prev, prev = pos->prev) {
			struct inode *inode = list_entry(pos, struct inode, i_list);
			if (inode->i_sb == sb)
				list_move(&inode->i_list, io);
		}
	}
}

static void queue_io(struct bdi_wb *wb, u32 *older_than) REQUIRES(inode_lock)
{
	list_splice_tail_init(&wb->more_io_list, &wb->io_list);
	move_expired_inodes(&wb->dirty_list, &wb->io_list, older_than);
}

static void inode_wait_for_writeback(struct inode *inode) REQUIRES(inode_lock)
{
	while (inode->i_state & IST_SYNC) {
		spin_unlock(&inode_lock);
		out_of_line_wait_on_bit(&inode->i_state, IST_SYNC_BIT, inode_wait, TASK_UNINTERRUPTIBLE);
		spin_lock(&inode_lock);
	}
}

// --- One inode ---

static int writeback_single_inode(struct inode *inode, struct writeback_ctl *wbc) REQUIRES(inode_lock)
{
	struct address_space *mapping = inode->i_mapping;
	bool periodic = wbc->flags & WBC_FOR_PERIODIC;

	if (!atomic_read(&inode->i_count))
		WARN_ON(!(inode->i_state & (IST_WILL_FREE | IST_FREEING)));
	else
		WARN_ON(inode->i_state & IST_WILL_FREE);

	if (inode->i_state & IST_SYNC) {
		// Someone else writes it: a background pass comes back later, an
		// integrity pass waits its turn.
		if (wbc->sync_mode != WRITEBACK_SYNC_ALL) {
			requeue_io(inode);
			return 0;
		}
		inode_wait_for_writeback(inode);
	}

	u32 dirty = inode->i_state & IST_DIRTY;
	inode->i_state |= IST_SYNC;
	inode->i_state &= ~IST_DIRTY;
	spin_unlock(&inode_lock);

	int ret = mapping_writepages_dispatch(mapping, wbc);
	if (wbc->sync_mode == WRITEBACK_SYNC_ALL) {
		int err = filemap_fdatawait(mapping);
		if (!ret)
			ret = err;
	}
	if ((dirty & (IST_DIRTY_SYNC | IST_DIRTY_DATASYNC)) && inode->i_sb->s_op->write_inode &&
	    !is_bad_inode(inode)) {
		int err = inode->i_sb->s_op->write_inode(inode, wbc->sync_mode == WRITEBACK_SYNC_ALL);
		if (!ret)
			ret = err;
	}

	spin_lock(&inode_lock);
	inode->i_state &= ~IST_SYNC;
	if (!(inode->i_state & (IST_FREEING | IST_CLEAR))) {
		if ((inode->i_state & IST_DIRTY_PAGES) && periodic) {
			if (wbc->pages_to_write <= 0)
				requeue_io(inode);
			else
				redirty_tail(inode);
		} else if (inode->i_state & IST_DIRTY) {
			redirty_tail(inode);
		} else if (radix_tree_tagged(&mapping->page_tree, PAGECACHE_TAG_DIRTY)) {
			// Pages dirtied again while we wrote, without a mark.
			inode->i_state |= IST_DIRTY_PAGES;
			if (periodic && wbc->pages_to_write <= 0)
				requeue_io(inode);
			else
				redirty_tail(inode);
		} else if (atomic_read(&inode->i_count)) {
			list_move(&inode->i_list, &inode_in_use);
		} else {
			list_move(&inode->i_list, &inode_unused);
		}
	}
	inode_sync_complete(inode);
	return ret;
}

// --- Marking dirty ---

static void block_dump_note(struct inode *inode)
{
	if (inode->i_ino == 0 && !strcmp(inode->i_sb->s_id, "bdev"))
		return;
	struct dentry *dentry = d_find_alias(inode);
	const char *name = dentry ? (const char *)dentry->d_name.name : "?";
	struct task_struct *tsk = get_current();
	printk(KERN_DEBUG "%s(%d): dirtied inode %lu (%s) on %s\n", tsk->comm, task_pid_nr(tsk),
	       (unsigned long)inode->i_ino, name, inode->i_sb->s_id);
	if (dentry)
		dput(dentry);
}

void __mark_inode_dirty(struct inode *inode, int flags)
{
	struct superblock *sb = inode->i_sb;
	u32 want = (u32)flags;
	if ((want & (IST_DIRTY_SYNC | IST_DIRTY_DATASYNC)) && sb->s_op->dirty_inode)
		sb->s_op->dirty_inode(inode);

	smp_mb();
	if ((inode->i_state & want) == want)
		return;
	if (block_dump)
		block_dump_note(inode);

	struct backing_dev_info *wake = nullptr;
	spin_lock(&inode_lock);
	if ((inode->i_state & want) != want) {
		bool was_dirty = inode->i_state & IST_DIRTY;
		inode->i_state |= want;
		// A writer of the inode requeues it when done; an inode outside
		// the hash is not written back, unless it is a block device's.
		if ((inode->i_state & IST_SYNC) || (!S_ISBLK(inode->i_mode) && hlist_unhashed(&inode->i_hash)) ||
		    (inode->i_state & (IST_FREEING | IST_CLEAR)) || was_dirty)
			goto out;

		struct backing_dev_info *bdi = inode_backing_dev(inode);
		// A record never set up has no lists; one that writes back should
		// have been.
		if (!bdi || !bdi->wb.bdi) {
			if (bdi_cap_writeback_dirty(bdi))
				printk(KERN_WARNING "bdi-%s not set up\n", bdi->name);
			goto out;
		}
		if (bdi_cap_writeback_dirty(bdi)) {
			if (!test_bit(BDI_REGISTERED, &bdi->state)) {
				printk(KERN_WARNING "bdi-%s not registered\n", bdi->name);
				WARN_ON(1);
			}
			if (!bdi_dirty_lists_nonempty(&bdi->wb))
				wake = bdi;
		}
		inode->dirtied_when = jiffies;
		list_move(&inode->i_list, &bdi->wb.dirty_list);
	}
out:
	spin_unlock(&inode_lock);
	if (wake)
		bdi_flusher_wakeup_delayed(wake);
}
EXPORT_SYMBOL(__mark_inode_dirty);

// --- Writing a device's I/O list ---

// Pins a super block met on a device-wide pass: a temporary reference and
// s_umount for reading, taken without sleeping.
static bool pin_sb_for_writeback(struct superblock *sb) NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock(&sb_lock);
	if (list_empty(&sb->s_list)) {
		spin_unlock(&sb_lock);
		return false;
	}
	sb->s_count++;
	spin_unlock(&sb_lock);
	if (anon_down_read_trylock(&sb->s_umount)) {
		if (sb->s_root)
			return true;
		anon_up_read(&sb->s_umount);
	}
	put_super(sb);
	return false;
}

// Writes the inodes of sb from the tail of io_list. 1: stop this pass.
static int writeback_sb_inodes(struct superblock *sb, struct bdi_wb *wb, struct writeback_ctl *wbc, bool only_sb)
	REQUIRES(inode_lock)
{
	while (!list_empty(&wb->io_list)) {
		struct inode *inode = list_last_entry(&wb->io_list, struct inode, i_list);
		if (inode->i_sb != sb) {
			if (only_sb) {
				redirty_tail(inode);
				continue;
			}
			return 0;
		}
		if (inode->i_state & (IST_NEW | IST_WILL_FREE)) {
			requeue_io(inode);
			continue;
		}
		// Dirtied after this pass began: left for the next one, so a file
		// written all the time cannot make the pass endless.
		if (inode_dirtied_after(inode, wbc->start_time))
			return 1;
		BUG_ON(inode->i_state & (IST_FREEING | IST_CLEAR));
		__iget(inode);
		s32 skipped = wbc->pages_skipped;
		writeback_single_inode(inode, wbc);
		if (wbc->pages_skipped != skipped)
			redirty_tail(inode);
		spin_unlock(&inode_lock);
		iput(inode);
		_cond_resched();
		spin_lock(&inode_lock);
		if (wbc->pages_to_write <= 0) {
			wbc->flags |= WBC_MORE_IO;
			return 1;
		}
		if (!list_empty(&wb->more_io_list))
			wbc->flags |= WBC_MORE_IO;
	}
	return 1;
}

void bdi_writeback_inodes(struct bdi_wb *wb, struct writeback_ctl *wbc)
{
	wbc->start_time = jiffies;
	spin_lock(&inode_lock);
	if (!(wbc->flags & WBC_FOR_PERIODIC) || list_empty(&wb->io_list))
		queue_io(wb, wbc->older_than);
	while (!list_empty(&wb->io_list)) {
		struct inode *inode = list_last_entry(&wb->io_list, struct inode, i_list);
		struct superblock *sb = inode->i_sb;
		if (!pin_sb_for_writeback(sb)) {
			requeue_io(inode);
			continue;
		}
		int stop = writeback_sb_inodes(sb, wb, wbc, false);
		drop_super(sb);
		if (stop)
			break;
	}
	spin_unlock(&inode_lock);
}

// --- Work ---

// One writeback run of a work item: the pages written.
static long writeback_run(struct bdi_wb *wb, struct writeback_work *work)
{
	struct writeback_ctl wbc = {};
	u32 oldest = 0;
	long wrote = 0;
	wbc.sync_mode = work->sync_mode;
	if (work->for_periodic) {
		wbc.flags |= WBC_FOR_PERIODIC;
		oldest = jiffies - (u32)dirty_expire_interval * 10;
		wbc.older_than = &oldest;
	}
	if (work->for_background)
		wbc.flags |= WBC_FOR_BACKGROUND;
	if (work->range_cyclic) {
		wbc.flags |= WBC_RANGE_CYCLIC;
	} else {
		wbc.range_start = 0;
		wbc.range_end = OFFSET_MAX;
	}

	for (;;) {
		if (work->pages <= 0)
			break;
		if (work->for_background) {
			unsigned long background, dirty;
			dirty_thresholds_compute(&background, &dirty);
			long reclaimable = global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS);
			if (reclaimable < (long)background)
				break;
		}
		wbc.flags &= ~WBC_MORE_IO;
		wbc.pages_to_write = WRITEBACK_CHUNK;
		wbc.pages_skipped = 0;

		if (work->sb) {
			WARN_ON(!anon_rwsem_is_locked(&work->sb->s_umount));
			wbc.start_time = jiffies;
			spin_lock(&inode_lock);
			if (!work->for_periodic || list_empty(&wb->io_list))
				queue_io(wb, wbc.older_than);
			writeback_sb_inodes(work->sb, wb, &wbc, true);
			spin_unlock(&inode_lock);
		} else {
			bdi_writeback_inodes(wb, &wbc);
		}

		long written = WRITEBACK_CHUNK - wbc.pages_to_write;
		work->pages -= (s32)written;
		wrote += written;

		if (wbc.pages_to_write <= 0)
			continue;
		if (!(wbc.flags & WBC_MORE_IO))
			break;
		if (written)
			continue;
		// Nothing went out but inodes wait under writeback: sleep on the
		// oldest of them rather than spin.
		spin_lock(&inode_lock);
		if (!list_empty(&wb->more_io_list)) {
			struct inode *inode = list_last_entry(&wb->more_io_list, struct inode, i_list);
			inode_wait_for_writeback(inode);
		}
		spin_unlock(&inode_lock);
	}
	return wrote;
}

long bdi_process_work_items(struct bdi_wb *wb, int force_wait)
{
	struct backing_dev_info *bdi = wb->bdi;
	long wrote = 0;
	set_bit(BDI_WRITEBACK_RUNNING, &bdi->state);
	for (;;) {
		struct writeback_work *work = nullptr;
		spin_lock_bh(&bdi->wb_lock);
		if (!list_empty(&bdi->work_list)) {
			work = list_first_entry(&bdi->work_list, struct writeback_work, list);
			list_del_init(&work->list);
		}
		spin_unlock_bh(&bdi->wb_lock);
		if (!work)
			break;
		if (force_wait)
			work->sync_mode = WRITEBACK_SYNC_ALL;
		wrote += writeback_run(wb, work);
		// The requester's frame holds an item with a completion: read it
		// before it can go away.
		struct completion *done = work->done;
		if (done)
			complete(done);
		else
			kfree(work);
	}

	u32 interval = dirty_writeback_jiffies();
	if (interval && !time_before(jiffies, wb->last_old_flush + interval)) {
		wb->last_old_flush = jiffies;
		long pages = dirty_pages_and_inodes();
		if (pages) {
			struct writeback_work work = {};
			work.pages = (s32)min<long>(pages, 0x7fffffff);
			work.sync_mode = WRITEBACK_SYNC_NONE;
			work.for_periodic = 1;
			work.range_cyclic = 1;
			wrote += writeback_run(wb, &work);
		}
	}
	clear_bit(BDI_WRITEBACK_RUNNING, &bdi->state);
	return wrote;
}

int bdi_flusher_thread(void *data)
{
	auto *wb = (struct bdi_wb *)data;
	struct backing_dev_info *bdi = wb->bdi;
	struct task_struct *self = get_current();
	self->process_flags |= TASK_FLUSHER | TASK_SWAP_WRITE;
	wb->last_active = jiffies;
	set_user_nice(self, 0);

	while (!kthread_should_stop()) {
		del_timer(&wb->wakeup_timer);
		if (bdi_process_work_items(wb, 0))
			wb->last_active = jiffies;
		set_current_state(TASK_INTERRUPTIBLE);
		if (!list_empty(&bdi->work_list) || kthread_should_stop()) {
			set_current_state(TASK_RUNNING);
			continue;
		}
		u32 interval = dirty_writeback_jiffies();
		if (bdi_dirty_lists_nonempty(wb) && interval)
			schedule_timeout((long)interval);
		else
			schedule();
	}
	// Work queued while we were told to stop is finished, and waited for.
	if (!list_empty(&bdi->work_list))
		bdi_process_work_items(wb, 1);
	return 0;
}

// --- Queueing requests ---

static bool bdi_has_flusher_path(struct backing_dev_info *bdi)
{
	return bdi_cap_writeback_dirty(bdi) && test_bit(BDI_REGISTERED, &bdi->state);
}

static void bdi_queue_work(struct backing_dev_info *bdi, struct writeback_work *work)
{
	spin_lock_bh(&bdi->wb_lock);
	list_add_tail(&work->list, &bdi->work_list);
	struct task_struct *task = bdi->wb.task ? bdi->wb.task : default_backing_dev_info.wb.task;
	if (task && !IS_ERR(task))
		wake_up_process(task);
	spin_unlock_bh(&bdi->wb_lock);
}

void bdi_alloc_queue_work(struct backing_dev_info *bdi, long pages, bool range_cyclic, bool for_background)
{
	// A device no flusher serves would only pile the items up.
	if (!bdi_has_flusher_path(bdi))
		return;
	auto *work = (struct writeback_work *)kzalloc(sizeof(struct writeback_work), GFP_ATOMIC);
	if (!work) {
		spin_lock_bh(&bdi->wb_lock);
		if (bdi->wb.task && !IS_ERR(bdi->wb.task))
			wake_up_process(bdi->wb.task);
		spin_unlock_bh(&bdi->wb_lock);
		return;
	}
	work->sync_mode = WRITEBACK_SYNC_NONE;
	work->pages = (s32)min<long>(pages, 0x7fffffff);
	work->range_cyclic = range_cyclic;
	work->for_background = for_background;
	bdi_queue_work(bdi, work);
}

// Queues the item and sleeps until the flusher finished it. A device that
// no flusher serves (never registered) gets the work done right here.
static void bdi_queue_work_wait(struct backing_dev_info *bdi, struct writeback_work *work)
{
	if (!bdi_cap_writeback_dirty(bdi) || !bdi->wb.bdi)
		return;
	if (!test_bit(BDI_REGISTERED, &bdi->state)) {
		writeback_run(&bdi->wb, work);
		return;
	}
	struct completion done;
	init_completion(&done);
	work->done = &done;
	bdi_queue_work(bdi, work);
	wait_for_completion(&done);
}

void writeback_inodes_sb(struct superblock *sb)
{
	WARN_ON(!anon_rwsem_is_locked(&sb->s_umount));
	struct writeback_work work = {};
	work.pages = (s32)min<long>(dirty_pages_and_inodes(), 0x7fffffff);
	work.sb = sb;
	work.sync_mode = WRITEBACK_SYNC_NONE;
	bdi_queue_work_wait(sb->s_bdi, &work);
}
EXPORT_SYMBOL(writeback_inodes_sb);

int writeback_inodes_sb_if_idle(struct superblock *sb)
{
	if (bdi_flush_in_progress(sb->s_bdi))
		return 0;
	anon_down_read(&sb->s_umount);
	writeback_inodes_sb(sb);
	anon_up_read(&sb->s_umount);
	return 1;
}
EXPORT_SYMBOL(writeback_inodes_sb_if_idle);

// Waits for every page of sb already under writeback.
static void wait_sb_inodes(struct superblock *sb)
{
	WARN_ON(!anon_rwsem_is_locked(&sb->s_umount));
	struct inode *inode, *old = nullptr;
	spin_lock(&inode_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		if (inode->i_state & (IST_NEW | IST_WILL_FREE | IST_FREEING | IST_CLEAR))
			continue;
		if (!inode->i_mapping->nrpages)
			continue;
		// Our reference keeps our place in the list while unlocked.
		__iget(inode);
		spin_unlock(&inode_lock);
		iput(old);
		old = inode;
		filemap_fdatawait(inode->i_mapping);
		_cond_resched();
		spin_lock(&inode_lock);
	}
	spin_unlock(&inode_lock);
	iput(old);
}

void sync_inodes_sb(struct superblock *sb)
{
	WARN_ON(!anon_rwsem_is_locked(&sb->s_umount));
	struct writeback_work work = {};
	work.pages = 0x7fffffff;
	work.sb = sb;
	work.sync_mode = WRITEBACK_SYNC_ALL;
	bdi_queue_work_wait(sb->s_bdi, &work);
	wait_sb_inodes(sb);
}
EXPORT_SYMBOL(sync_inodes_sb);

void bdi_kick_writeback_pages(struct bdi_wb *wb, long pages)
{
	bdi_alloc_queue_work(wb->bdi, pages, true, false);
}

void bdi_kick_background_writeback(struct bdi_wb *wb)
{
	bdi_alloc_queue_work(wb->bdi, 0x7fffffff, true, true);
}

int bdi_flush_in_progress(struct backing_dev_info *bdi)
{
	return test_bit(BDI_WRITEBACK_RUNNING, &bdi->state);
}

// --- Single inodes on demand ---

int write_inode_now(struct inode *inode, int sync)
{
	struct writeback_ctl wbc = {};
	wbc.sync_mode = sync ? WRITEBACK_SYNC_ALL : WRITEBACK_SYNC_NONE;
	wbc.pages_to_write = bdi_cap_writeback_dirty(inode->i_mapping->backing_dev_info) ? 0x7fffffff : 0;
	wbc.range_start = 0;
	wbc.range_end = OFFSET_MAX;
	spin_lock(&inode_lock);
	int ret = writeback_single_inode(inode, &wbc);
	spin_unlock(&inode_lock);
	if (sync)
		inode_sync_wait(inode);
	return ret;
}
EXPORT_SYMBOL(write_inode_now);

int sync_inode(struct inode *inode, struct writeback_ctl *wbc)
{
	spin_lock(&inode_lock);
	int ret = writeback_single_inode(inode, wbc);
	spin_unlock(&inode_lock);
	return ret;
}
EXPORT_SYMBOL(sync_inode);

void inode_sync_wait(struct inode *inode)
{
	out_of_line_wait_on_bit(&inode->i_state, IST_SYNC_BIT, inode_wait, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(inode_sync_wait);

// --- drop_caches ---

static void drop_pagecache_sb(struct superblock *sb)
{
	struct inode *inode, *old = nullptr;
	spin_lock(&inode_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		if (inode->i_state & (IST_NEW | IST_WILL_FREE | IST_FREEING | IST_CLEAR))
			continue;
		if (!inode->i_mapping->nrpages)
			continue;
		__iget(inode);
		spin_unlock(&inode_lock);
		iput(old);
		old = inode;
		invalidate_mapping_pages(inode->i_mapping, 0, ~0u);
		_cond_resched();
		spin_lock(&inode_lock);
	}
	spin_unlock(&inode_lock);
	iput(old);
}

static int drop_pagecache_mounted(struct superblock *sb, void *)
{
	anon_down_read(&sb->s_umount);
	if (sb->s_root)
		drop_pagecache_sb(sb);
	anon_up_read(&sb->s_umount);
	return 0;
}

static void drop_pagecache(void) { iterate_supers(nullptr, drop_pagecache_mounted, nullptr); }

static void drop_slab(void)
{
	unsigned long freed;
	do {
		freed = shrink_slab(1000, GFP_KERNEL, 1000);
	} while (freed > 10);
}

int drop_caches_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	proc_dointvec_minmax(entry, write, buffer, lenp, ppos);
	if (write) {
		if (sysctl_drop_caches & 1)
			drop_pagecache();
		if (sysctl_drop_caches & 2)
			drop_slab();
	}
	return 0;
}
}
