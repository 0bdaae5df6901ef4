// Dirty pages: counting them per zone, per device and per task, the dirty
// thresholds, throttling the writers that cross them, the moves of a page
// between clean, dirty and under writeback, and the generic walk that
// writes a mapping's dirty pages through its writepage operation.
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/pagemap.h>
#include <orvane/pagevec.h>
#include <orvane/page-flags.h>
#include <orvane/mmzone.h>
#include <orvane/mm.h>
#include <orvane/swap.h>
#include <orvane/rmap.h>
#include <orvane/radix-tree.h>
#include <orvane/proportions.h>
#include <orvane/buffer_head.h>
#include <orvane/sysctl.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/irqflags.h>
#include <orvane/sched.h>
#include <orvane/timer.h>
#include <orvane/jiffies.h>
#include <orvane/bitops.h>
#include <orvane/kernel.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/export.h>

extern "C" {
// A nonzero dirty_background_bytes takes precedence over this percentage. A successful write to
// either setting through sysctl zeroes the other.
int dirty_background_ratio = 10;
u32 dirty_background_bytes;
// Percentage of dirtyable memory at which writers are throttled, used while vm_dirty_bytes is 0.
// dirty_thresholds_compute treats values under 5 as 5.
int vm_dirty_ratio = 20;
u32 vm_dirty_bytes;
// In hundredths of a second: 500 is five seconds.
int dirty_writeback_interval = 500;
int dirty_expire_interval = 3000;
int laptop_mode;
EXPORT_SYMBOL(laptop_mode);
int block_dump;
int vm_highmem_is_dirtyable;

// Pages that may be dirtied between two checks of the thresholds; ratelimit_pages_setup fits it to
// the memory size.
unsigned long dirty_ratelimit_pages = 32;
unsigned long dirty_ratelimit_count;
// Sum of the devices' min_ratio values, changed under bdi_list_lock. bdi_min_ratio_set refuses to
// raise it past 99, so some of the threshold is left to divide by completion share.
int bdi_min_ratio_sum;
// A usable period before boot sets the real one from memory size.
struct proportion_descriptor writeback_completions = {
	.index = 0, .pg = {{.shift = 12, .events = 0}, {}}, .mutex = __MUTEX_INITIALIZER(writeback_completions.mutex)};
struct proportion_descriptor task_dirtying = {
	.index = 0, .pg = {{.shift = 12, .events = 0}, {}}, .mutex = __MUTEX_INITIALIZER(task_dirtying.mutex)};

u32 dirty_writeback_jiffies(void)
{
	// Ten jiffies to a hundredth of a second, so 500 gives 5000. Zero or a negative interval gives
	// 0.
	return dirty_writeback_interval > 0 ? (u32)dirty_writeback_interval * 10 : 0;
}

// --- Memory the thresholds are a share of ---

unsigned long dirtyable_memory(void)
{
	// A negative free count is taken as 0 before the cast, which would otherwise turn it into a
	// huge number.
	u64 x = (u64)max<long>(global_page_state(NR_FREE_PAGES), 0) + reclaimable_pages_global();
	if (!vm_highmem_is_dirtyable) {
		struct zone *high = &contig_page_data.node_zones[ZONE_HIGHMEM];
		u64 h = (u64)max<long>(zone_page_state(high, NR_FREE_PAGES), 0) + zone_reclaimable_count(high);
		// The counters move between the two readings, so the high zone's part may exceed the
		// total; the minimum keeps the subtraction from wrapping.
		x -= min(x, h);
	}
	// The added page keeps the result above zero.
	return (unsigned long)(x + 1);
}

// With 1000 dirtyable pages and ratios of 10 and 20 this gives a background threshold of 100 and a
// dirty threshold of 200. The answer depends on the calling task, since some tasks get a higher
// pair.
void dirty_thresholds_compute(unsigned long *pbackground, unsigned long *pdirty)
{
	u64 m = dirtyable_memory();
	u64 dirty, background;
	if (vm_dirty_bytes)
		dirty = DIV_ROUND_UP((u64)vm_dirty_bytes, PAGE_SIZE);
	else
		dirty = m * (u64)max(vm_dirty_ratio, 5) / 100;
	// Rounded up, so a setting smaller than a page still counts as one page.
	if (dirty_background_bytes)
		background = DIV_ROUND_UP((u64)dirty_background_bytes, PAGE_SIZE);
	else
		background = m * (u64)dirty_background_ratio / 100;
	// Background writeback has to start before writers are throttled, so a background threshold at
	// or above the dirty one is replaced by half of the latter.
	if (background >= dirty)
		background = dirty / 2;
	struct task_struct *tsk = get_current();
	// These tasks get a quarter more room: 100 and 200 become 125 and 250, so they are throttled
	// later than ordinary writers.
	if ((tsk->process_flags & TASK_LESS_THROTTLE) || rt_task(tsk)) {
		background += background / 4;
		dirty += dirty / 4;
	}
	*pbackground = (unsigned long)background;
	*pdirty = (unsigned long)dirty;
}
EXPORT_SYMBOL(dirty_thresholds_compute);

// The device's part of the dirty threshold: its guaranteed minimum plus a portion by recent
// writeback completions. For a threshold of 1000, minimums summing to 20, a completion share of
// 1/4 and a min_ratio of 10, that is 800 / 4 + 100 = 300 pages, then limited by max_ratio.
unsigned long bdi_dirty_share(struct backing_dev_info *bdi, unsigned long dirty)
{
	u64 s = 0;
	if (bdi_cap_writeback_dirty(bdi)) {
		long num, den;
		prop_share_percpu(&writeback_completions, &bdi->completions, &num, &den);
		s = (u64)dirty * (u64)(100 - bdi_min_ratio_sum) / 100;
		s = den > 0 ? s * (u64)num / (u64)den : 0;
	}
	s += (u64)dirty * bdi->min_ratio / 100;
	u64 cap = (u64)dirty * bdi->max_ratio / 100;
	if (s > cap)
		s = cap;
	return (unsigned long)s;
}
EXPORT_SYMBOL(bdi_dirty_share);

// The shift grows with the logarithm of the dirty threshold, so the averaging period follows its
// size. For t = 1000 the highest set bit of 999 is bit 9, and the result is 11.
int dirty_period_shift(void)
{
	u64 t;
	if (vm_dirty_bytes)
		t = vm_dirty_bytes / PAGE_SIZE;
	else
		t = (u64)dirtyable_memory() * (u64)vm_dirty_ratio / 100;
	// With t = 1 the expression below would count the leading zeros of 0, which is undefined, and
	// t = 0 would wrap.
	if (t < 2)
		return 2;
	return 2 + (63 - __builtin_clzll(t - 1));
}

// Both descriptors get the same shift, so device shares and task shares are measured over periods
// of equal length.
void dirty_period_update(void)
{
	int shift = dirty_period_shift();
	prop_period_shift_set(&writeback_completions, shift);
	prop_period_shift_set(&task_dirtying, shift);
}

void ratelimit_pages_setup(void)
{
	// One page in 32, held between 16 and 1024: 3200 usable pages give 100, while 262144 would
	// give 8192 and are cut to 1024.
	unsigned long pages = total_usable_pages / 32;
	dirty_ratelimit_pages = clamp<unsigned long>(pages, 16, 1024);
}

// --- The task's share of dirtying ---

// A task keeps only the count and period of its share; the shift is the
// descriptor's current one.
static void task_share_load(struct task_struct *tsk, struct proportion_local_single *pl)
{
	// The record is a fresh one on the caller's stack, so its lock has to be set up each time.
	spin_lock_init(&pl->lock);
	pl->events = (u32)tsk->transient.dirty_prop_events;
	pl->period = tsk->transient.dirty_prop_period;
	pl->shift = task_dirtying.pg[task_dirtying.index].shift;
}

// Counts one dirtied page for the task: load the share into a stack record, add the event, store
// it back. Interrupts stay off so that nothing on this CPU can update the same fields between load
// and store.
void task_dirtied_count(struct task_struct *tsk)
{
	unsigned long flags;
	local_irq_save(flags);
	struct proportion_local_single pl;
	task_share_load(tsk, &pl);
	prop_event_count_single(&task_dirtying, &pl);
	tsk->transient.dirty_prop_events = pl.events;
	tsk->transient.dirty_prop_period = pl.period;
	local_irq_restore(flags);
}

static void task_dirty_share(struct task_struct *tsk, long *num, long *den)
{
	unsigned long flags;
	local_irq_save(flags);
	struct proportion_local_single pl;
	task_share_load(tsk, &pl);
	prop_share_single(&task_dirtying, &pl, num, den);
	// Reading the share stores the record back as well, so that any ageing prop_share_single
	// applied to the copy is kept.
	tsk->transient.dirty_prop_events = pl.events;
	tsk->transient.dirty_prop_period = pl.period;
	local_irq_restore(flags);
}

void writeback_completion_count(struct backing_dev_info *bdi)
{
	unsigned long flags;
	local_irq_save(flags);
	// max_prop_frac, derived from max_ratio, limits the fraction the device can build up here.
	prop_event_count_percpu_capped(&writeback_completions, &bdi->completions, bdi->max_prop_frac);
	local_irq_restore(flags);
}

// --- Throttling ---

static void balance_dirty_pages(struct address_space *mapping, unsigned long write_chunk)
{
	struct backing_dev_info *bdi = mapping->backing_dev_info;
	unsigned long pages_written = 0;
	long pause = 1;
	bool exceeded = false;
	unsigned long reclaimable = 0, background = 0, dirty = 0;

	for (;;) {
		// Rebuilt on each pass, because bdi_writeback_inodes uses up pages_to_write.
		struct writeback_ctl wbc = {};
		wbc.sync_mode = WRITEBACK_SYNC_NONE;
		wbc.pages_to_write = (s32)write_chunk;
		wbc.flags = WBC_RANGE_CYCLIC;

		reclaimable = (unsigned long)(global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS));
		unsigned long writeback = (unsigned long)global_page_state(NR_WRITEBACK);
		dirty_thresholds_compute(&background, &dirty);
		// Below the midpoint of the two thresholds nobody is held up, whatever the device's own
		// share: with 100 and 200, fewer than 150 pages end the loop.
		if (reclaimable + writeback < (background + dirty) / 2)
			break;

		unsigned long t = bdi_dirty_share(bdi, dirty);
		long num, den;
		// The more of the recent dirtying this task did, the lower its limit, by up to an eighth.
		// A share of 800 pages and a task fraction of 1/2 give a cut of 50 and a limit of 750.
		task_dirty_share(get_current(), &num, &den);
		u64 cut = den > 0 ? (u64)(t / 8) * (u64)num / (u64)den : 0;
		t = max<unsigned long>(t - (unsigned long)min<u64>(cut, t), t / 2);
		u64 bdi_reclaimable = (u64)max<s64>(bdi->stat_reclaimable, 0);
		u64 bdi_writeback = (u64)max<s64>(bdi->stat_writeback, 0);

		// Either the device is over its limit or the system as a whole is over the dirty
		// threshold.
		exceeded = bdi_reclaimable + bdi_writeback >= t || reclaimable + writeback >= dirty;
		if (!exceeded)
			break;

		// Makes balance_dirty_pages_ratelimited_nr check after 8 pages for this device instead of
		// the usual interval.
		bdi->dirty_exceeded = 1;
		// The task writes pages itself only if the dirty ones alone pass the limit. Otherwise the
		// excess is already under writeback and waiting is enough.
		if (bdi_reclaimable > t) {
			bdi_writeback_inodes(&bdi->wb, &wbc);
			// pages_to_write comes back as what was left over: a chunk of 48 with 8 left means 40
			// written. Once a full chunk has been written the task may go, even if the limits are
			// still exceeded.
			pages_written += write_chunk - (unsigned long)max<s32>(wbc.pages_to_write, 0);
			if (pages_written >= write_chunk)
				break;
		}
		io_schedule_timeout_wait(pause);
		// Waits grow 1, 2, 4 and so on up to 64, then stay at 100.
		pause = min<long>(pause * 2, 100);
		exceeded = true;
	}

	if (!exceeded && bdi->dirty_exceeded)
		bdi->dirty_exceeded = 0;

	if (bdi_flush_in_progress(bdi))
		return;
	// In laptop mode background writeback is started only if this task had to write pages itself,
	// so that dirtying alone does not start it. Otherwise passing the background threshold is
	// enough.
	if (laptop_mode) {
		if (pages_written > 0)
			bdi_kick_background_writeback(&bdi->wb);
	} else if (reclaimable > background) {
		bdi_kick_background_writeback(&bdi->wb);
	}
}

void balance_dirty_pages_ratelimited_nr(struct address_space *mapping, unsigned long nr_pages_dirtied)
{
	struct backing_dev_info *bdi = mapping ? mapping->backing_dev_info : nullptr;
	// A record never set up has no inode lists to write from.
	if (!bdi || !bdi->wb.bdi)
		return;
	unsigned long limit = bdi->dirty_exceeded ? 8 : dirty_ratelimit_pages;
	// One counter for all tasks and devices, so the task that reaches the limit does the check on
	// behalf of the others.
	dirty_ratelimit_count += nr_pages_dirtied;
	if (dirty_ratelimit_count < limit)
		return;
	unsigned long chunk = max(dirty_ratelimit_count, dirty_ratelimit_pages);
	// Reset before balancing, which may sleep, so pages dirtied meanwhile count towards the next
	// check. The chunk is half as large again as what was dirtied: 32 pages ask for 48 to be
	// written.
	dirty_ratelimit_count = 0;
	balance_dirty_pages(mapping, chunk + chunk / 2);
}
EXPORT_SYMBOL(balance_dirty_pages_ratelimited_nr);

void page_dirty_and_balance(struct page *page, int page_mkwrite)
{
	// A write fault passes page_mkwrite so that it is throttled even when the page was dirty
	// already.
	if ((set_page_dirty(page) || page_mkwrite) && page->mapping)
		balance_dirty_pages_ratelimited_nr(page->mapping, 1);
}

void writeout_throttle(gfp_t gfp_mask)
{
	for (;;) {
		unsigned long background, dirty;
		dirty_thresholds_compute(&background, &dirty);
		// Allows a tenth above the dirty threshold: for 1000 pages, waiting begins past 1100 under
		// writeback or unstable.
		unsigned long limit = dirty + dirty / 10;
		long busy = global_page_state(NR_UNSTABLE_NFS) + global_page_state(NR_WRITEBACK);
		if (busy <= (long)limit)
			return;
		congestion_wait(0, 100);
		// A caller that may not start I/O or enter a filesystem waits once at most, since it could
		// be holding something the writeback needs in order to finish.
		if ((gfp_mask & (__GFP_IO | __GFP_FS)) != (__GFP_IO | __GFP_FS))
			return;
	}
}

// --- Per-device shares ---

int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int ratio)
{
	int ret = 0;
	spin_lock_bh(&bdi_list_lock);
	if (ratio > 100 || ratio < bdi->min_ratio) {
		ret = -EINVAL;
	} else {
		bdi->max_ratio = ratio;
		// Percent rescaled to 128ths for the completion counter: 50 becomes 64 and 100 becomes
		// 128.
		bdi->max_prop_frac = 128 * ratio / 100;
	}
	spin_unlock_bh(&bdi_list_lock);
	return ret;
}
EXPORT_SYMBOL(bdi_set_max_ratio);

int bdi_min_ratio_set(struct backing_dev_info *bdi, unsigned int ratio)
{
	int ret = 0;
	spin_lock_bh(&bdi_list_lock);
	if (ratio > bdi->max_ratio) {
		ret = -EINVAL;
	} else {
		// Signed, so that lowering the minimum gives room back to the sum. With a sum of 90,
		// raising a device from 10 to 15 makes 95 and passes, while raising it to 25 would make
		// 105 and is refused with nothing changed.
		int diff = (int)ratio - (int)bdi->min_ratio;
		if (bdi_min_ratio_sum + diff <= 99) {
			bdi_min_ratio_sum += diff;
			bdi->min_ratio = ratio;
		} else {
			ret = -EINVAL;
		}
	}
	spin_unlock_bh(&bdi_list_lock);
	return ret;
}

// --- Laptop mode ---

void laptop_mode_arm_timer(struct backing_dev_info *bdi)
{
	// laptop_mode holds jiffies, converted by its sysctl handler, so it is added directly.
	mod_timer(&bdi->laptop_mode_wb_timer, jiffies + (u32)laptop_mode);
}

void laptop_mode_cancel_timers(void)
{
	struct backing_dev_info *bdi;
	spin_lock_bh(&bdi_list_lock);
	list_for_each_entry(bdi, &bdi_device_list, bdi_list)
		del_timer(&bdi->laptop_mode_wb_timer);
	spin_unlock_bh(&bdi_list_lock);
}

void laptop_mode_timer_expired(unsigned long data)
{
	auto *bdi = (struct backing_dev_info *)data;
	// The request is sized by the dirty and unstable pages of the whole system, not only by those
	// of this device.
	if (bdi_dirty_lists_nonempty(&bdi->wb))
		bdi_kick_writeback_pages(&bdi->wb,
					 global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS));
}

// --- Page state ---

void dirtied_page_account(struct page *page, struct address_space *mapping)
{
	// clear_page_dirty_for_io makes the same test before it subtracts; the two must agree or the
	// dirty counts drift.
	if (!bdi_cap_account_dirty(mapping->backing_dev_info))
		return;
	zone_page_state_add(1, page_zone(page), NR_FILE_DIRTY);
	mapping->backing_dev_info->stat_reclaimable++;
	task_dirtied_count(get_current());
}
EXPORT_SYMBOL(dirtied_page_account);

static struct address_space *page_file_mapping(struct page *page)
{
	// The mapping field of an anonymous page does not point to a file's address_space, so callers
	// get null and skip the page tree and the device counters.
	return (PageAnon(page) || PageSwapCache(page)) ? nullptr : page->mapping;
}

int set_page_dirty_no_writeback(struct page *page)
{
	// Returns 0 even for a newly dirty page, so page_dirty_and_balance does not throttle on its
	// account unless page_mkwrite is set.
	if (!PageDirty(page))
		SetPageDirty(page);
	return 0;
}
EXPORT_SYMBOL(set_page_dirty_no_writeback);

// Dirties in place for mappings nobody writes back: 1 when newly dirty.
int __set_page_dirty_no_writeback(struct page *page)
{
	return !TestSetPageDirty(page);
}
EXPORT_SYMBOL(__set_page_dirty_no_writeback);

int __set_page_dirty_nobuffers(struct page *page)
{
	// The atomic test and set lets one of several racing callers go on, so the page is counted
	// once.
	if (TestSetPageDirty(page))
		return 0;
	struct address_space *mapping = page_file_mapping(page);
	if (!mapping)
		return 1;
	spin_lock_irq(&mapping->tree_lock);
	// Read again under tree_lock, because the page may have been removed from its mapping since
	// the first look. In that case it keeps the dirty flag but is neither counted nor tagged.
	struct address_space *now = page_file_mapping(page);
	if (now) {
		BUG_ON(now != mapping);
		WARN_ON_ONCE(!PagePrivate(page) && !PageUptodate(page));
		dirtied_page_account(page, mapping);
		// write_cache_pages finds its pages by this tag; a dirty page without it would be passed
		// over.
		radix_tree_tag_set(&mapping->page_tree, page->index, PAGECACHE_TAG_DIRTY);
	}
	spin_unlock_irq(&mapping->tree_lock);
	if (mapping->host)
		__mark_inode_dirty(mapping->host, IST_DIRTY_PAGES);
	return 1;
}
EXPORT_SYMBOL(__set_page_dirty_nobuffers);

// For a writepage operation that cannot write the page now: the dirty flag was cleared before the
// call, so flag, tag and counts have to be restored.
int redirty_page_for_writepage(struct writeback_ctl *wbc, struct page *page)
{
	wbc->pages_skipped++;
	return __set_page_dirty_nobuffers(page);
}
EXPORT_SYMBOL(redirty_page_for_writepage);

int set_page_dirty(struct page *page)
{
	BUG_ON(PageSlab(page));
	struct address_space *mapping = page_file_mapping(page);
	if (mapping) {
		int (*spd)(struct page *) = mapping->a_ops ? mapping->a_ops->set_page_dirty : nullptr;
		return spd ? spd(page) : __set_page_dirty_buffers(page);
	}
	if (!PageDirty(page))
		return !TestSetPageDirty(page);
	return 0;
}
EXPORT_SYMBOL(set_page_dirty);

int set_page_dirty_lock(struct page *page)
{
	// The page lock keeps the page from being taken off its mapping while it is dirtied. It may
	// sleep.
	lock_page(page);
	int r = set_page_dirty(page);
	unlock_page(page);
	return r;
}
EXPORT_SYMBOL(set_page_dirty_lock);

int clear_page_dirty_for_io(struct page *page)
{
	BUG_ON(!PageLocked(page));
	ClearPageReclaim(page);
	struct address_space *mapping = page_file_mapping(page);
	if (mapping && bdi_cap_account_dirty(mapping->backing_dev_info)) {
		// Dirty user mappings are cleaned first, so a later store faults
		// and dirties the page again instead of being lost.
		if (page_mkclean(page))
			set_page_dirty(page);
		// The dirty tag in the page tree stays set here; test_set_page_writeback removes it once
		// writeback starts. Only the caller that really cleared the flag takes the page off the
		// counts.
		if (TestClearPageDirty(page)) {
			unsigned long flags;
			local_irq_save(flags);
			zone_page_state_add(-1, page_zone(page), NR_FILE_DIRTY);
			mapping->backing_dev_info->stat_reclaimable--;
			local_irq_restore(flags);
			return 1;
		}
		return 0;
	}
	return TestClearPageDirty(page);
}
EXPORT_SYMBOL(clear_page_dirty_for_io);

int test_set_page_writeback(struct page *page)
{
	struct address_space *mapping = page_file_mapping(page);
	int ret;
	if (mapping) {
		struct backing_dev_info *bdi = mapping->backing_dev_info;
		unsigned long flags;
		// Flag, tree tag and device count change together under tree_lock, so a tagged lookup does
		// not see them half done.
		spin_lock_irqsave(&mapping->tree_lock, flags);
		ret = TestSetPageWriteback(page);
		if (!ret) {
			radix_tree_tag_set(&mapping->page_tree, page->index, PAGECACHE_TAG_WRITEBACK);
			if (bdi_cap_account_writeback(bdi))
				bdi->stat_writeback++;
		}
		// A page dirtied again since clear_page_dirty_for_io keeps its tag, so a later walk will
		// write the newer data.
		if (!PageDirty(page))
			radix_tree_tag_clear(&mapping->page_tree, page->index, PAGECACHE_TAG_DIRTY);
		spin_unlock_irqrestore(&mapping->tree_lock, flags);
	} else {
		ret = TestSetPageWriteback(page);
	}
	// Counted only when the flag went from clear to set; test_clear_page_writeback mirrors this.
	if (!ret)
		zone_page_state_add(1, page_zone(page), NR_WRITEBACK);
	return ret;
}
EXPORT_SYMBOL(test_set_page_writeback);

int test_clear_page_writeback(struct page *page)
{
	struct address_space *mapping = page_file_mapping(page);
	int ret;
	if (mapping) {
		struct backing_dev_info *bdi = mapping->backing_dev_info;
		unsigned long flags;
		spin_lock_irqsave(&mapping->tree_lock, flags);
		ret = TestClearPageWriteback(page);
		if (ret) {
			radix_tree_tag_clear(&mapping->page_tree, page->index, PAGECACHE_TAG_WRITEBACK);
			if (bdi_cap_account_writeback(bdi)) {
				bdi->stat_writeback--;
				// Completions earn a device its part in bdi_dirty_share, so a device that finishes
				// more writes is allowed more dirty pages.
				prop_event_count_percpu_capped(&writeback_completions, &bdi->completions,
							       bdi->max_prop_frac);
			}
		}
		spin_unlock_irqrestore(&mapping->tree_lock, flags);
	} else {
		ret = TestClearPageWriteback(page);
	}
	if (ret)
		zone_page_state_add(-1, page_zone(page), NR_WRITEBACK);
	return ret;
}
EXPORT_SYMBOL(test_clear_page_writeback);

int mapping_tagged(struct address_space *mapping, int tag)
{
	unsigned long flags;
	spin_lock_irqsave(&mapping->tree_lock, flags);
	int ret = radix_tree_tagged(&mapping->page_tree, (unsigned)tag);
	spin_unlock_irqrestore(&mapping->tree_lock, flags);
	return ret;
}
EXPORT_SYMBOL(mapping_tagged);

// --- Writing a mapping's dirty pages ---

int write_cache_pages(struct address_space *mapping, struct writeback_ctl *wbc, writepage_t writepage, void *data)
{
	int ret = 0;
	bool done = false;
	// Counted down in a local copy; wbc gets the remainder at the end unless its flags forbid the
	// update.
	s32 budget = wbc->pages_to_write;
	bool cyclic = wbc->flags & WBC_RANGE_CYCLIC;
	bool range_whole = false, cycled;
	u32 index, end, writeback_index = 0, done_index;
	struct pagevec pvec;

	pagevec_init(&pvec, 0);
	// A cyclic walk resumes where the last one stopped and wraps once. Starting at 0 already
	// covers everything, so no second pass is needed.
	if (cyclic) {
		writeback_index = mapping->writeback_index;
		index = writeback_index;
		cycled = index == 0;
		end = ~0u;
	} else {
		index = (u32)(wbc->range_start >> PAGE_SHIFT);
		// Page indexes are 32 bits wide here, so a range end of OFFSET_MAX is clamped to the last
		// index.
		end = (u32)min<s64>(wbc->range_end >> PAGE_SHIFT, 0xffffffffLL);
		range_whole = wbc->range_start == 0 && wbc->range_end == OFFSET_MAX;
		cycled = true;
	}
retry:
	done_index = index;
	while (!done && index <= end) {
		// The 1 is added after the minimum: for index 0 and end 0xffffffff, end - index + 1 would
		// wrap to 0 and ask for no pages.
		unsigned want = min<u32>(end - index, PAGEVEC_SIZE - 1) + 1;
		u32 from = index;
		unsigned nr = pagevec_lookup_tag(&pvec, mapping, &index, PAGECACHE_TAG_DIRTY, want);
		if (!nr)
			break;
		for (unsigned i = 0; i < nr; i++) {
			struct page *page = pvec.pages[i];
			// The lookup is bounded by a count, not by end, so it can return pages beyond the
			// range.
			if (page->index > end) {
				done = true;
				break;
			}
			// Moved on before the page is written, so after a failure the next cyclic walk starts
			// behind the bad page instead of meeting it first again.
			done_index = page->index + 1;
			lock_page(page);
			// The lookup took no page lock, so by now the page may have been removed from the
			// mapping or written by someone else.
			if (page->mapping != mapping || !PageDirty(page)) {
				unlock_page(page);
				continue;
			}
			if (PageWriteback(page)) {
				// A walk that only reduces dirty memory skips the page. A data integrity walk must
				// wait, since the write in flight may not include the latest changes.
				if (wbc->sync_mode == WRITEBACK_SYNC_NONE) {
					unlock_page(page);
					continue;
				}
				wait_on_page_writeback(page);
			}
			BUG_ON(PageWriteback(page));
			if (!clear_page_dirty_for_io(page)) {
				unlock_page(page);
				continue;
			}
			ret = writepage(page, wbc, data);
			// With this answer writepage leaves the page locked, and it is not an error. In the
			// other cases unlocking is writepage's job.
			if (ret == WRITEPAGE_ACTIVATE) {
				unlock_page(page);
				ret = 0;
			} else if (ret) {
				done = true;
				break;
			}
			if (budget > 0) {
				budget--;
				// Only a WRITEBACK_SYNC_NONE walk stops when the budget is spent; an integrity
				// walk goes on to the end of its range. A budget that starts at 0 or below sets no
				// limit here.
				if (budget == 0 && wbc->sync_mode == WRITEBACK_SYNC_NONE) {
					done = true;
					break;
				}
			}
		}
		// Also reached after a break, so the references on pages not yet looked at are dropped
		// too.
		pagevec_release(&pvec);
		_cond_resched();
		// The last index of the space: the lookup wrapped round to 0.
		if (index < from)
			break;
	}
	// Second pass of a cyclic walk: one that began at 100 now covers 0 to 99. A start of 0 set
	// cycled above, so the subtraction cannot wrap.
	if (!cycled && !done) {
		cycled = true;
		index = 0;
		end = writeback_index - 1;
		goto retry;
	}
	if (!(wbc->flags & WBC_NO_NRWRITE_INDEX_UPDATE)) {
		if (cyclic || (range_whole && budget > 0))
			mapping->writeback_index = done_index;
		wbc->pages_to_write = budget;
	}
	return ret;
}
EXPORT_SYMBOL(write_cache_pages);

int mapping_writepage_call(struct page *page, struct writeback_ctl *wbc, void *data)
{
	auto *mapping = (struct address_space *)data;
	int ret = mapping->a_ops->writepage(page, wbc);
	// Only failures are kept for fsync; the activate answer is not one.
	if (ret < 0)
		mapping->flags |= ret == -ENOSPC ? AS_ENOSPC : AS_EIO;
	return ret;
}

int generic_writepages(struct address_space *mapping, struct writeback_ctl *wbc)
{
	if (!mapping->a_ops || !mapping->a_ops->writepage)
		return 0;
	return write_cache_pages(mapping, wbc, mapping_writepage_call, mapping);
}
EXPORT_SYMBOL(generic_writepages);

int mapping_writepages_dispatch(struct address_space *mapping, struct writeback_ctl *wbc)
{
	// No budget means no work at this level, unlike in write_cache_pages, where it would mean no
	// limit.
	if (wbc->pages_to_write <= 0)
		return 0;
	if (mapping->a_ops && mapping->a_ops->writepages)
		return mapping->a_ops->writepages(mapping, wbc);
	return generic_writepages(mapping, wbc);
}
EXPORT_SYMBOL(mapping_writepages_dispatch);

int write_one_page(struct page *page, int wait)
{
	struct address_space *mapping = page->mapping;
	int ret = 0;
	// The caller passes the page locked and gets it back unlocked, by writepage or by the branch
	// for a clean page.
	BUG_ON(!PageLocked(page));
	if (wait)
		wait_on_page_writeback(page);
	if (clear_page_dirty_for_io(page)) {
		struct writeback_ctl wbc = {};
		wbc.sync_mode = WRITEBACK_SYNC_ALL;
		wbc.pages_to_write = 1;
		// writepage unlocks the page, after which it could be freed; this reference keeps it valid
		// for the wait and the error test.
		page_cache_get(page);
		ret = mapping->a_ops->writepage(page, &wbc);
		if (ret == 0 && wait) {
			wait_on_page_writeback(page);
			if (PageError(page))
				ret = -EIO;
		}
		page_cache_release(page);
	} else {
		unlock_page(page);
	}
	return ret;
}
EXPORT_SYMBOL(write_one_page);

// --- Settings ---

static int zero_value = 0;
static int one_value = 1;
static int hundred_value = 100;
static u32 one_ulong = 1;
// At two pages the fallback of half the dirty threshold still leaves one page for the background
// threshold.
static u32 dirty_bytes_min = 2 * PAGE_SIZE;

static int dirty_background_ratio_handler(struct sysctl_table *entry, int write, io_buf buffer,
					  size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(entry, write, buffer, lenp, ppos);
	// Only a successful write switches over to the ratio; reading or a rejected value leaves both
	// settings alone.
	if (ret == 0 && write)
		dirty_background_bytes = 0;
	return ret;
}

static int dirty_background_bytes_handler(struct sysctl_table *entry, int write, io_buf buffer,
					  size_t *lenp, loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(entry, write, buffer, lenp, ppos);
	if (ret == 0 && write)
		dirty_background_ratio = 0;
	return ret;
}

static int dirty_ratio_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			       loff_t *ppos)
{
	int old = vm_dirty_ratio;
	int ret = proc_dointvec_minmax(entry, write, buffer, lenp, ppos);
	if (ret == 0 && write && vm_dirty_ratio != old) {
		dirty_period_update();
		vm_dirty_bytes = 0;
	}
	return ret;
}

static int dirty_bytes_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			       loff_t *ppos)
{
	u32 old = vm_dirty_bytes;
	int ret = proc_doulongvec_minmax(entry, write, buffer, lenp, ppos);
	// The period is worked out from the new byte limit, which takes precedence over the ratio; the
	// ratio is then zeroed to show it is not in use.
	if (ret == 0 && write && vm_dirty_bytes != old) {
		dirty_period_update();
		vm_dirty_ratio = 0;
	}
	return ret;
}

static int dirty_writeback_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
				   loff_t *ppos)
{
	int ret = proc_dointvec(entry, write, buffer, lenp, ppos);
	if (ret == 0 && write)
		sync_supers_timer_arm();
	return ret;
}

// extra1 and extra2 point to the lowest and highest value accepted by the range-checking handlers;
// an entry without extra2 has no upper bound. The empty entry ends the table.
static struct sysctl_table writeback_vm_table[] = {
	{.name = "dirty_background_ratio", .data = &dirty_background_ratio, .maxlen = sizeof(int), .mode = 0644,
	 .handler = dirty_background_ratio_handler, .extra1 = &zero_value, .extra2 = &hundred_value},
	{.name = "dirty_background_bytes", .data = &dirty_background_bytes, .maxlen = sizeof(u32), .mode = 0644,
	 .handler = dirty_background_bytes_handler, .extra1 = &one_ulong},
	{.name = "dirty_ratio", .data = &vm_dirty_ratio, .maxlen = sizeof(int), .mode = 0644,
	 .handler = dirty_ratio_handler, .extra1 = &zero_value, .extra2 = &hundred_value},
	{.name = "dirty_bytes", .data = &vm_dirty_bytes, .maxlen = sizeof(u32), .mode = 0644,
	 .handler = dirty_bytes_handler, .extra1 = &dirty_bytes_min},
	{.name = "dirty_writeback_centisecs", .data = &dirty_writeback_interval, .maxlen = sizeof(int),
	 .mode = 0644, .handler = dirty_writeback_handler},
	{.name = "dirty_expire_centisecs", .data = &dirty_expire_interval, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{.name = "laptop_mode", .data = &laptop_mode, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_jiffies},
	{.name = "block_dump", .data = &block_dump, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_minmax, .extra1 = &zero_value},
	{.name = "highmem_is_dirtyable", .data = &vm_highmem_is_dirtyable, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_minmax, .extra1 = &zero_value, .extra2 = &one_value},
	{.name = "drop_caches", .data = &sysctl_drop_caches, .maxlen = sizeof(int), .mode = 0644,
	 .handler = drop_caches_handler},
	{},
};
static const struct sysctl_path_entry writeback_vm_path[] = {{"vm", 2}, {nullptr, 0}};

static int writeback_sysctl_init(void)
{
	return register_sysctl_paths(writeback_vm_path, writeback_vm_table) ? 0 : -ENOMEM;
}
late_initcall(writeback_sysctl_init);

void writeback_accounting_init(void)
{
	ratelimit_pages_setup();
	// Needs the zone counters, as the shift depends on dirtyable memory. It replaces the
	// provisional shift of 12 in both descriptors.
	int shift = dirty_period_shift();
	prop_descriptor_setup(&writeback_completions, shift);
	prop_descriptor_setup(&task_dirtying, shift);
}
}
