// The page cache core: pages of a mapping in its radix tree by index,
// found without locks (a speculative reference and a second look at the
// slot), inserted and removed under the tree lock with the page locked;
// the sleeping page lock and the waits on page bits over hashed per-zone
// queues; read-through of single pages; writeback of a range and the
// mapping's sticky error flags.
#include <orvane/pagemap.h>
#include <orvane/pagevec.h>
#include <orvane/swap.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/gfp.h>
#include <orvane/radix-tree.h>
#include <orvane/rcupdate.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/backing-dev.h>
#include <orvane/writeback.h>
#include <orvane/buffer_head.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>

// The slot value a tree being changed leaves for lockless readers.
#define RADIX_TREE_RETRY ((void *)~0ul)
// The allocation bits that matter to reclaim when a page is inserted.
#define GFP_RECLAIM_MASK 0x11ef0u

extern "C" {

// --- Wait queues ---

// Zones whose wait table is not set up share this one.
#define PAGE_WAIT_FALLBACK_BITS 8
static struct waitqueue_head page_wait_fallback[1u << PAGE_WAIT_FALLBACK_BITS];
static bool page_wait_fallback_ready;

// Different pages can hash to the same queue, so a wake-up on it has to be matched against the
// page and bit that the waiter named.
struct waitqueue_head *page_waitqueue(struct page *page)
{
	struct zone *zone = page_zone(page);
	struct waitqueue_head *table = (struct waitqueue_head *)zone->wait_table;
	unsigned bits = zone->wait_table_bits;
	if (!table) {
		if (!page_wait_fallback_ready) {
			for (auto &h : page_wait_fallback)
				init_waitqueue_head(&h);
			page_wait_fallback_ready = true;
		}
		table = page_wait_fallback;
		bits = PAGE_WAIT_FALLBACK_BITS;
	}
	// The top bits of the product pick the queue, as they are the best mixed: 8 bits mean hash >>
	// 24, so 0 to 255. With no bits the shift would be by 32, which is undefined, so queue 0 is
	// taken.
	u32 hash = (u32)(unsigned long)page * 0x9e370001u;
	return &table[bits ? hash >> (32 - bits) : 0];
}
EXPORT_SYMBOL(page_waitqueue);

// Fills a wait record on the caller's stack. The key names the flags word and the bit, which
// wake_bit_function compares, so waiters for other pages on the queue sleep on.
static void page_wait_record(struct bit_wait_record *r, struct page *page, int bit)
{
	r->key.word = &page->flags;
	r->key.bit = bit;
	r->wait.entry_flags = 0;
	r->wait.task = get_current();
	r->wait.wake_fn = wake_bit_function;
	INIT_LIST_HEAD(&r->wait.link);
}

// Most pages have nobody waiting: the queue is looked at here, and the
// wake-up called only for a queue with waiters (of this page or another
// hashed to it).
static void wake_up_page(struct page *page, int bit)
{
	// The caller has just cleared the bit. Without a full barrier the look at the queue could come
	// before that store: a sleeper would still see the bit set while we see no waiter, and its
	// wake-up would be lost.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	struct waitqueue_head *wq = page_waitqueue(page);
	if (waitqueue_active(wq))
		__wake_up_bit(wq, &page->flags, bit);
}

// True only for SIGKILL in the thread's own pending set; signal n is bit n - 1, so 9 tests bit 8.
static bool fatal_signal_pending_current(void)
{
	struct task_struct *t = current;
	return signal_pending(t) && (t->private_pending.signal[0] & (1u << (SIGKILL - 1)));
}

// The wait actions get the flags word, the first word of the record.
static struct page *page_of_word(void *word) { return (struct page *)word; }

// Runs before each sleep. sync_page lets the mapping push out queued I/O, which the task might
// otherwise wait for in vain. The waiter doesn't own the page lock, so the mapping may already be
// null. Returning 0 keeps the wait going.
int page_sync_wait_action(void *word)
{
	struct page *page = page_of_word(word);
	BUG_ON(PageSlab(page));
	struct address_space *mapping = page_mapping(page);
	if (mapping && mapping->a_ops && mapping->a_ops->sync_page)
		mapping->a_ops->sync_page(page);
	io_schedule();
	return 0;
}

int page_sync_wait_action_killable(void *word)
{
	page_sync_wait_action(word);
	// A nonzero result ends the wait, and __lock_page_killable passes it on.
	return fatal_signal_pending_current() ? -EINTR : 0;
}

int page_wait_io_action(void *)
{
	io_schedule();
	return 0;
}

// Sleeps until this task has set PG_locked itself. The wait can't be interrupted, so there is no
// result to check.
void __lock_page(struct page *page)
{
	struct bit_wait_record r;
	page_wait_record(&r, page, PG_locked);
	__wait_on_bit_lock(page_waitqueue(page), &r, page_sync_wait_action, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(__lock_page);

// Returns 0 with the page locked, or a negative error without the lock; the caller must not unlock
// the page then.
int __lock_page_killable(struct page *page)
{
	struct bit_wait_record r;
	page_wait_record(&r, page, PG_locked);
	return __wait_on_bit_lock(page_waitqueue(page), &r, page_sync_wait_action_killable, TASK_KILLABLE);
}
EXPORT_SYMBOL(__lock_page_killable);

// Like __lock_page, but it sleeps without calling sync_page, so the page's mapping is never
// followed.
void lock_page_no_sync_wait(struct page *page)
{
	struct bit_wait_record r;
	page_wait_record(&r, page, PG_locked);
	__wait_on_bit_lock(page_waitqueue(page), &r, page_wait_io_action, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(lock_page_no_sync_wait);

void unlock_page(struct page *page)
{
	BUG_ON(!PageLocked(page));
	// The bit must be clear before the wake-up, or a woken waiter would find the page still locked
	// and go back to sleep.
	ClearPageLocked(page);
	wake_up_page(page, PG_locked);
}
EXPORT_SYMBOL(unlock_page);

// Waits for the bit to be clear but doesn't claim it, so it may be set again by the time this
// returns. The caller needs a reference that keeps the page alive.
void wait_on_page_bit(struct page *page, int bit)
{
	if (!page_flag_test(page, (unsigned)bit))
		return;
	struct bit_wait_record r;
	page_wait_record(&r, page, bit);
	__wait_on_bit(page_waitqueue(page), &r, page_sync_wait_action, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(wait_on_page_bit);

void end_page_writeback(struct page *page)
{
	// A page that reclaim was waiting for is moved to where reclaim finds it soon. The flag is
	// cleared in the same step, so this happens once per request.
	if (TestClearPageReclaim(page))
		page_rotate_reclaimable(page);
	if (!test_clear_page_writeback(page))
		BUG();
	wake_up_page(page, PG_writeback);
}
EXPORT_SYMBOL(end_page_writeback);

// The queue may be shared, so the entry can also be woken on behalf of other pages; its owner has
// to check the page again.
void add_page_wait_queue(struct page *page, struct wait_queue_entry *wait)
{
	add_wait_queue(page_waitqueue(page), wait);
}
EXPORT_SYMBOL(add_page_wait_queue);

// --- Look-up ---

static inline bool slot_unstable(void *item)
{
	// Neither value is a page: one is the retry mark, the other a tagged pointer to a tree node.
	// Callers must look the slot up again and never dereference it.
	return item == RADIX_TREE_RETRY || ((unsigned long)item & RADIX_TREE_INDIRECT_PTR);
}

// The reference a lockless reader takes: the page cannot be free while a
// slot still names it, because the slot holds a reference of its own.
static inline void page_cache_get_speculative(struct page *page)
{
	BUG_ON(PageTail(page));
	BUG_ON(atomic_read(&page->_count) == 0);
	atomic_inc(&page->_count);
}

// Returns the page with a reference but unlocked, or null. It can be truncated at any moment after
// that, so callers who care lock it and check page->mapping, as find_lock_page does.
struct page *find_get_page(struct address_space *mapping, u32 index)
{
	struct page *page;
	rcu_read_lock();
	for (;;) {
		// Each retry starts from the root, because the slot itself may have gone stale with the
		// tree.
		void **slot = radix_tree_lookup_slot(&mapping->page_tree, index);
		if (!slot) {
			page = nullptr;
			break;
		}
		page = (struct page *)radix_tree_deref_slot(slot);
		if (!page)
			break;
		if (slot_unstable(page))
			continue;
		page_cache_get_speculative(page);
		// The page may have left the slot between the first read and the reference. Only an
		// unchanged slot proves that the reference is to the page cached at this index.
		if (page == radix_tree_deref_slot(slot))
			break;
		put_page(page);
	}
	rcu_read_unlock();
	return page;
}
EXPORT_SYMBOL(find_get_page);

struct page *find_lock_page(struct address_space *mapping, u32 index)
{
	for (;;) {
		struct page *page = find_get_page(mapping, index);
		if (!page)
			return nullptr;
		lock_page(page);
		// Removal needs the page lock, so once this holds the page stays in the mapping until it
		// is unlocked.
		if (page->mapping == mapping) {
			BUG_ON(page->index != index);
			return page;
		}
		// Truncated while we waited for the lock.
		unlock_page(page);
		put_page(page);
	}
}
EXPORT_SYMBOL(find_lock_page);

// The slots of a gang look-up turned into referenced pages. contig stops
// at the first page out of sequence or off the mapping.
static unsigned gang_pages(void ***slots, unsigned n, struct page **pages, bool contig, u32 start, bool *restart)
{
	unsigned ret = 0;
	// Index expected next; it matters only to a contiguous look-up. Started at 5 with 5, 6 and 8
	// cached, that returns 5 and 6.
	u32 next = start;
	*restart = false;
	for (unsigned i = 0; i < n; i++) {
		struct page *page;
	again:
		page = (struct page *)radix_tree_deref_slot(slots[i]);
		if (!page) {
			if (contig)
				break;
			continue;
		}
		if (slot_unstable(page)) {
			// The tree changed under us: release and start over.
			for (unsigned j = 0; j < ret; j++)
				put_page(pages[j]);
			*restart = true;
			// The caller repeats the tree look-up from the same index and overwrites the entries
			// just released.
			return 0;
		}
		page_cache_get_speculative(page);
		if (page != radix_tree_deref_slot(slots[i])) {
			put_page(page);
			goto again;
		}
		if (contig && (!page->mapping || page->index != next)) {
			put_page(page);
			break;
		}
		next++;
		pages[ret++] = page;
	}
	return ret;
}

// Bounds the slot array on the stack and the work done in one RCU section: a request for 40 pages
// runs as 16, 16 and 8.
#define GANG_BATCH 16u

// Fills pages in ascending index order and returns how many were found, each with a reference the
// caller must drop. A negative tag means any page.
static unsigned gang_lookup(struct address_space *mapping, u32 start, unsigned nr, struct page **pages, bool contig,
			    int tag)
{
	unsigned total = 0;
	u32 index = start;
	while (total < nr) {
		void **slots[GANG_BATCH];
		unsigned want = nr - total < GANG_BATCH ? nr - total : GANG_BATCH;
		unsigned n, got;
		bool restart;
		rcu_read_lock();
		do {
			if (tag >= 0)
				n = radix_tree_gang_lookup_tag_slot(&mapping->page_tree, slots, index, want, (unsigned)tag);
			else
				n = radix_tree_gang_lookup_slot(&mapping->page_tree, slots, index, want);
			got = gang_pages(slots, n, pages + total, contig, index, &restart);
		} while (restart);
		rcu_read_unlock();
		total += got;
		// Fewer slots than asked for means the tree has no more. A contiguous look-up also ends
		// when a page was turned down.
		if (!got || n < want || (contig && got < n))
			break;
		// The page is referenced, so its index can be read outside the RCU section. After the
		// highest index the sum would wrap to 0 and start over, hence the check.
		u32 last = pages[total - 1]->index;
		if (last == 0xffffffffu)
			break;
		index = last + 1;
	}
	return total;
}

unsigned page_cache_gang_lookup(struct address_space *mapping, u32 start, unsigned nr, struct page **pages)
{
	return gang_lookup(mapping, start, nr, pages, false, -1);
}
EXPORT_SYMBOL(page_cache_gang_lookup);

unsigned find_get_pages_contig(struct address_space *mapping, u32 start, unsigned nr, struct page **pages)
{
	return gang_lookup(mapping, start, nr, pages, true, -1);
}
EXPORT_SYMBOL(find_get_pages_contig);

unsigned find_get_pages_tag(struct address_space *mapping, u32 *index, int tag, unsigned nr, struct page **pages)
{
	unsigned ret = gang_lookup(mapping, *index, nr, pages, false, tag);
	// Moves the cursor past the last page found, so the next call continues there; with nothing
	// found it stays. After index 0xffffffff it wraps to 0, which callers that loop must notice.
	if (ret)
		*index = pages[ret - 1]->index + 1;
	return ret;
}
EXPORT_SYMBOL(find_get_pages_tag);

static struct page *page_cache_alloc(gfp_t gfp) { return alloc_page(gfp); }

// Returns the page locked and referenced, whether found or new; a new one has not been filled.
// Null means that the allocation or the insertion failed.
struct page *find_or_create_page(struct address_space *mapping, u32 index, gfp_t gfp)
{
	for (;;) {
		struct page *page = find_lock_page(mapping, index);
		if (page)
			return page;
		page = page_cache_alloc(gfp);
		if (!page)
			return nullptr;
		int err = add_to_page_cache_lru(page, mapping, index, gfp & GFP_RECLAIM_MASK);
		if (!err)
			return page;
		put_page(page);
		// -EEXIST means another task inserted a page here first: go round and find that one.
		if (err != -EEXIST)
			return nullptr;
	}
}
EXPORT_SYMBOL(find_or_create_page);

// Whether index lies wholly past the end of the file, where a page is
// seldom cached: a write there inserts a new one first and looks only when
// the insertion finds one in its place.
static bool index_past_eof(struct address_space *mapping, u32 index)
{
	struct inode *host = mapping->host;
	// With 4096-byte pages, size 4096 gives last index 0, so index 1 is past the end. Size 0 gives
	// -1, so even index 0 is.
	return host && (loff_t)index > ((host->i_size - 1) >> PAGE_SHIFT);
}

struct page *grab_cache_page_write_begin(struct address_space *mapping, u32 index, unsigned int flags)
{
	// AOP_FLAG_NOFS takes GFP_MAY_FS out of both allocations below, so that reclaim doesn't call
	// back into a filesystem that may hold its own locks.
	gfp_t notmask = (flags & AOP_FLAG_NOFS) ? GFP_MAY_FS : 0;
	bool look = !index_past_eof(mapping, index);
	for (;;) {
		struct page *page;
		if (look) {
			page = find_lock_page(mapping, index);
			if (page)
				return page;
		}
		// Only the first look may be skipped. After -EEXIST the page has to be looked up, or the
		// loop would keep allocating pages that can't be inserted.
		look = true;
		page = page_cache_alloc(mapping_gfp_mask(mapping) & ~notmask);
		if (!page)
			return nullptr;
		int err = add_to_page_cache_lru(page, mapping, index, GFP_KERNEL & ~notmask);
		if (!err)
			return page;
		put_page(page);
		if (err != -EEXIST)
			return nullptr;
	}
}
EXPORT_SYMBOL(grab_cache_page_write_begin);

// Returns a locked, referenced page, or null rather than wait for a page lock. Null can also mean
// a failed allocation or a lost race, and allocating may itself sleep.
struct page *grab_cache_page_nowait(struct address_space *mapping, u32 index)
{
	struct page *page = find_get_page(mapping, index);
	if (page) {
		if (trylock_page(page))
			return page;
		put_page(page);
		return nullptr;
	}
	page = page_cache_alloc(mapping_gfp_mask(mapping) & ~GFP_MAY_FS);
	if (page && add_to_page_cache_lru(page, mapping, index, GFP_MAY_SLEEP | GFP_MAY_IO)) {
		put_page(page);
		page = nullptr;
	}
	return page;
}
EXPORT_SYMBOL(grab_cache_page_nowait);

// --- Insertion and removal ---

int add_to_page_cache_locked(struct page *page, struct address_space *mapping, u32 index, gfp_t gfp)
{
	BUG_ON(!PageLocked(page));
	// Tree nodes are set aside now, while sleeping is still possible; the insertion runs under a
	// spinlock with interrupts off.
	int err = radix_tree_preload(gfp & ~GFP_ZONE_HIGHMEM);
	if (err)
		return err;
	// The cache's own reference. Mapping and index are set before the insertion, because lockless
	// readers can find the page as soon as it is in the tree.
	get_page(page);
	page->mapping = mapping;
	page->index = index;
	spin_lock_irq(&mapping->tree_lock);
	err = radix_tree_insert(&mapping->page_tree, index, page);
	if (err) {
		// Undo what was set above; the caller keeps its own reference and the page lock.
		page->mapping = nullptr;
		spin_unlock_irq(&mapping->tree_lock);
		put_page(page);
		return err;
	}
	mapping->nrpages++;
	zone_page_state_add(1, page_zone(page), NR_FILE_PAGES);
	if (PageSwapBacked(page))
		zone_page_state_add(1, page_zone(page), NR_SHMEM);
	spin_unlock_irq(&mapping->tree_lock);
	return 0;
}
EXPORT_SYMBOL(add_to_page_cache_locked);

int add_to_page_cache_lru(struct page *page, struct address_space *mapping, u32 index, gfp_t gfp)
{
	// Set before the insertion, which reads the flag to count shared memory; it also picks the LRU
	// list below.
	if (bdi_cap_swap_backed(mapping->backing_dev_info))
		SetPageSwapBacked(page);
	// Nobody else can see the page yet.
	__SetPageLocked(page);
	int err = add_to_page_cache_locked(page, mapping, index, gfp);
	if (err) {
		__ClearPageLocked(page);
		return err;
	}
	// On success the page stays locked, so others who find it wait until the caller has filled and
	// unlocked it.
	lru_cache_add_to(page, PageSwapBacked(page) ? LRU_INACTIVE_ANON : LRU_INACTIVE_FILE);
	return 0;
}
EXPORT_SYMBOL(add_to_page_cache_lru);

// The caller holds the tree lock and the page lock. The cache's reference is not dropped here: it
// passes to the caller, who must put it.
void page_cache_delete_locked(struct page *page)
{
	struct address_space *mapping = page->mapping;
	BUG_ON(page_mapcount(page) > 0);
	radix_tree_delete(&mapping->page_tree, page->index);
	// A null mapping tells those waiting for the page lock that the page was removed.
	page->mapping = nullptr;
	mapping->nrpages--;
	zone_page_state_add(-1, page_zone(page), NR_FILE_PAGES);
	if (PageSwapBacked(page))
		zone_page_state_add(-1, page_zone(page), NR_SHMEM);
	// Dirtied again after truncation cancelled it: take it out of the
	// dirty count, or the count would never come down.
	if (PageDirty(page) && bdi_cap_account_dirty(mapping->backing_dev_info)) {
		zone_page_state_add(-1, page_zone(page), NR_FILE_DIRTY);
		mapping->backing_dev_info->stat_reclaimable--;
	}
}
EXPORT_SYMBOL(page_cache_delete_locked);

void page_cache_delete(struct page *page)
{
	// Kept in a local because the removal clears page->mapping, and the lock still has to be
	// released through it.
	struct address_space *mapping = page->mapping;
	BUG_ON(!PageLocked(page));
	spin_lock_irq(&mapping->tree_lock);
	page_cache_delete_locked(page);
	spin_unlock_irq(&mapping->tree_lock);
}
EXPORT_SYMBOL(page_cache_delete);

// Returns nonzero when the page's private data is gone. A page under writeback is refused, as its
// buffers are still in use.
int try_to_release_page(struct page *page, gfp_t gfp)
{
	BUG_ON(!PageLocked(page));
	if (PageWriteback(page))
		return 0;
	// In an anonymous page this field doesn't point to a file's address_space, so it must not be
	// followed.
	struct address_space *mapping = PageAnon(page) ? nullptr : page->mapping;
	if (mapping && mapping->a_ops && mapping->a_ops->releasepage)
		return mapping->a_ops->releasepage(page, gfp);
	return try_to_free_buffers(page);
}
EXPORT_SYMBOL(try_to_release_page);

// --- Read-through ---

static int readpage_filler(void *data, struct page *page)
{
	return page->mapping->a_ops->readpage((struct file *)data, page);
}

// Returns a referenced page, possibly still being read, or an error pointer. The filler gets the
// page locked and must see to its unlocking when the read ends, which
// read_cache_page_wait_uptodate relies on.
struct page *read_cache_page_fill(struct address_space *mapping, u32 index, page_filler_t filler, void *data,
				  gfp_t gfp)
{
	for (;;) {
		struct page *page = find_get_page(mapping, index);
		if (!page) {
			page = page_cache_alloc(gfp | GFP_COLD);
			if (!page)
				return (struct page *)ERR_PTR(-ENOMEM);
			int err = add_to_page_cache_lru(page, mapping, index, GFP_KERNEL);
			if (err) {
				put_page(page);
				if (err == -EEXIST)
					continue;
				return (struct page *)ERR_PTR(err);
			}
			err = filler(data, page);
			if (err < 0) {
				// Only our reference goes. The page stays cached without being up to date, so a
				// later call tries to fill it again.
				put_page(page);
				return (struct page *)ERR_PTR(err);
			}
			mark_page_accessed(page);
			return page;
		}
		if (PageUptodate(page)) {
			mark_page_accessed(page);
			return page;
		}
		lock_page(page);
		if (!page->mapping) {
			unlock_page(page);
			put_page(page);
			continue;
		}
		// Another task may have filled the page while we waited for the lock. No filler runs then,
		// so we unlock it ourselves.
		if (PageUptodate(page)) {
			unlock_page(page);
		} else {
			int err = filler(data, page);
			if (err < 0) {
				put_page(page);
				return (struct page *)ERR_PTR(err);
			}
		}
		mark_page_accessed(page);
		return page;
	}
}
EXPORT_SYMBOL(read_cache_page_fill);

struct page *read_cache_page_async(struct address_space *mapping, u32 index, page_filler_t filler, void *data)
{
	return read_cache_page_fill(mapping, index, filler, data, mapping_gfp_mask(mapping));
}
EXPORT_SYMBOL(read_cache_page_async);

struct page *read_cache_page_wait_uptodate(struct page *page)
{
	// Error pointers pass straight through, so the result of a fill can be handed over unchecked.
	if (IS_ERR(page))
		return page;
	wait_on_page_locked(page);
	// The read is over once the page is unlocked; if it is still not up to date, the read failed.
	// The caller's reference is dropped, so only the error pointer is left.
	if (!PageUptodate(page)) {
		put_page(page);
		return (struct page *)ERR_PTR(-EIO);
	}
	return page;
}
EXPORT_SYMBOL(read_cache_page_wait_uptodate);

struct page *read_cache_page(struct address_space *mapping, u32 index, page_filler_t filler, void *data)
{
	return read_cache_page_wait_uptodate(read_cache_page_async(mapping, index, filler, data));
}
EXPORT_SYMBOL(read_cache_page);

struct page *read_cache_page_gfp(struct address_space *mapping, u32 index, gfp_t gfp)
{
	// Reads through the mapping's own readpage, which gets a null file and must cope with that.
	return read_cache_page_wait_uptodate(read_cache_page_fill(mapping, index, readpage_filler, nullptr, gfp));
}
EXPORT_SYMBOL(read_cache_page_gfp);

// --- Writeback of a range ---

#define LLONG_MAX_POS 0x7fffffffffffffffLL

// start and end are byte offsets. WB_SYNC_ALL is for data that must reach the disk, WB_SYNC_NONE
// for a best effort. Nothing here waits for the I/O to finish.
int filemap_start_writeback_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode)
{
	struct writeback_ctl wbc = {};
	wbc.sync_mode = (u32)sync_mode;
	wbc.pages_to_write = 0x7fffffff;
	wbc.range_start = start;
	wbc.range_end = end;
	// Mappings whose device takes no writeback, such as those in memory only, succeed with nothing
	// written.
	if (!bdi_cap_writeback_dirty(mapping->backing_dev_info))
		return 0;
	return mapping_writepages_dispatch(mapping, &wbc);
}
EXPORT_SYMBOL(filemap_start_writeback_range);

int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end)
{
	return filemap_start_writeback_range(mapping, start, end, WB_SYNC_ALL);
}
EXPORT_SYMBOL(filemap_fdatawrite_range);

int filemap_fdatawrite(struct address_space *mapping)
{
	return filemap_start_writeback_range(mapping, 0, LLONG_MAX_POS, WB_SYNC_ALL);
}
EXPORT_SYMBOL(filemap_fdatawrite);

int filemap_flush(struct address_space *mapping)
{
	return filemap_start_writeback_range(mapping, 0, LLONG_MAX_POS, WB_SYNC_NONE);
}
EXPORT_SYMBOL(filemap_flush);

// Both page indexes are inclusive. An empty range returns early and leaves the mapping's error
// flags for a later caller.
int filemap_wait_writeback_range(struct address_space *mapping, u32 first, u32 last)
{
	if (last < first)
		return 0;
	int ret = 0;
	u32 index = first;
	struct pagevec pvec;
	pagevec_init(&pvec, 0);
	while (index <= last) {
		// The difference is compared before 1 is added: for 0 to 0xffffffff the count would wrap
		// to 0. With 2 indexes left after this one, want is 3.
		unsigned want = last - index < PAGEVEC_SIZE - 1 ? last - index + 1 : PAGEVEC_SIZE;
		unsigned nr = pagevec_lookup_tag(&pvec, mapping, &index, PAGECACHE_TAG_WRITEBACK, want);
		if (!nr)
			break;
		for (unsigned i = 0; i < nr; i++) {
			struct page *page = pvec.pages[i];
			// The look-up knows no upper limit, so it can return pages past last; they are only
			// released. The cursor is then past last too, and the loop ends.
			if (page->index > last)
				continue;
			wait_on_page_writeback(page);
			if (PageError(page))
				ret = -EIO;
		}
		pagevec_release(&pvec);
		cond_resched();
		if (!index) // wrapped past the last index
			break;
	}
	// Each flag is read and cleared in one atomic step, so a recorded error is reported to one
	// waiter only. The flags belong to the whole mapping, so the error may come from outside this
	// range. If both are set, both are cleared and -EIO is returned.
	bool enospc = __atomic_fetch_and(&mapping->flags, ~AS_ENOSPC, __ATOMIC_SEQ_CST) & AS_ENOSPC;
	bool eio = __atomic_fetch_and(&mapping->flags, ~AS_EIO, __ATOMIC_SEQ_CST) & AS_EIO;
	if (eio)
		return -EIO;
	if (enospc)
		return -ENOSPC;
	return ret;
}
EXPORT_SYMBOL(filemap_wait_writeback_range);

int filemap_fdatawait_range(struct address_space *mapping, loff_t start, loff_t end)
{
	// The end byte is inclusive: with 4096-byte pages, 5000 to 9000 waits for pages 1 and 2.
	return filemap_wait_writeback_range(mapping, (u32)(start >> PAGE_SHIFT), (u32)(end >> PAGE_SHIFT));
}
EXPORT_SYMBOL(filemap_fdatawait_range);

int filemap_fdatawait(struct address_space *mapping)
{
	loff_t size = mapping->host ? mapping->host->i_size : 0;
	if (size == 0)
		return 0;
	// The last byte decides the last page: with 4096-byte pages, size 8192 ends at index 1, not 2.
	return filemap_wait_writeback_range(mapping, 0, (u32)((size - 1) >> PAGE_SHIFT));
}
EXPORT_SYMBOL(filemap_fdatawait);

int filemap_write_and_wait(struct address_space *mapping)
{
	if (!mapping->nrpages)
		return 0;
	int err = filemap_fdatawrite(mapping);
	// After -EIO there is no wait. Other errors, such as -ENOSPC, may come after some pages were
	// already sent, so those are waited for, and the first error is the one returned.
	if (err == -EIO)
		return err;
	int err2 = filemap_fdatawait(mapping);
	return err ? err : err2;
}
EXPORT_SYMBOL(filemap_write_and_wait);

int filemap_write_and_wait_range(struct address_space *mapping, loff_t start, loff_t end)
{
	if (!mapping->nrpages)
		return 0;
	int err = filemap_fdatawrite_range(mapping, start, end);
	if (err == -EIO)
		return err;
	// The wait also collects errors recorded while the pages were written, which the start of the
	// writeback can't report yet.
	int err2 = filemap_fdatawait_range(mapping, start, end);
	return err ? err : err2;
}
EXPORT_SYMBOL(filemap_write_and_wait_range);

}
