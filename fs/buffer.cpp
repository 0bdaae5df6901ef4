// Buffer heads: the record and its accounting, references, the lock bit,
// attaching buffers to pages, discarding and freeing them, and dirtying.
#include <orvane/buffer_head.h>
#include <orvane/blkdev.h>
#include <orvane/backing-dev.h>
#include <orvane/fs.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/radix-tree.h>
#include <orvane/slab.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/spinlock.h>
#include <orvane/irqflags.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

struct kmem_cache *buffer_head_cache;
unsigned long buffer_head_limit;
int bh_limit_exceeded;
// One processor: plain counters.
static unsigned long bh_count_allocated;
static unsigned long bh_limit_events;

// The full limit computation runs once per 4097 allocation and free events.
static void bh_limit_check(void)
{
	if (bh_limit_events++ < 4096)
		return;
	bh_limit_events = 0;
	bh_limit_exceeded = bh_count_allocated > buffer_head_limit;
}

struct buffer_head *alloc_buffer_head(gfp_t gfp)
{
	// Zeroed every time: a reused object keeps the state its last user left.
	auto *bh = (struct buffer_head *)kmem_cache_zalloc(buffer_head_cache, gfp);
	if (bh) {
		INIT_LIST_HEAD(&bh->b_assoc_link);
		bh_count_allocated++;
		bh_limit_check();
	}
	return bh;
}
EXPORT_SYMBOL(alloc_buffer_head);

void free_buffer_head(struct buffer_head *bh)
{
	BUG_ON(!list_empty(&bh->b_assoc_link));
	kmem_cache_free(buffer_head_cache, bh);
	bh_count_allocated--;
	bh_limit_check();
}
EXPORT_SYMBOL(free_buffer_head);

void init_buffer(struct buffer_head *bh, bh_end_io_t end_io, void *priv)
{
	bh->b_end_io = end_io;
	bh->b_private = priv;
}
EXPORT_SYMBOL(init_buffer);

void set_bh_page(struct buffer_head *bh, struct page *page, unsigned long offset)
{
	bh->b_page = page;
	BUG_ON(offset >= PAGE_SIZE);
	if (PageHighMem(page))
		bh->b_data = (char *)offset;
	else
		bh->b_data = (char *)page_address(page) + offset;
}
EXPORT_SYMBOL(set_bh_page);

void attach_page_buffers(struct page *page, struct buffer_head *head)
{
	get_page(page);
	SetPagePrivate(page);
	set_page_private(page, (unsigned long)head);
}

static void detach_page_buffers(struct page *page)
{
	ClearPagePrivate(page);
	set_page_private(page, 0);
	put_page(page);
}

// --- References and the lock bit ---

void __brelse(struct buffer_head *bh)
{
	if (atomic_read(&bh->b_count)) {
		put_bh(bh);
		return;
	}
	WARN_ON(1);
	printk(KERN_ERR "VFS: brelse: Trying to free free buffer\n");
}
EXPORT_SYMBOL(__brelse);

int buffer_wait_action(void *word)
{
	static_assert(__builtin_offsetof(struct buffer_head, b_state) == 0);
	auto *bh = (struct buffer_head *)word;
	struct bdev *bdev = bh->b_bdev;
	if (bdev && bdev->bd_inode) {
		struct backing_dev_info *bdi = bdev->bd_inode->i_mapping->backing_dev_info;
		if (bdi && bdi->unplug_io_fn)
			bdi->unplug_io_fn(bdi, nullptr);
	}
	io_schedule();
	return 0;
}

void __lock_buffer(struct buffer_head *bh)
{
	out_of_line_wait_on_bit_lock(&bh->b_state, BH_LOCK_BIT, buffer_wait_action, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(__lock_buffer);

void unlock_buffer(struct buffer_head *bh)
{
	clear_bit(BH_LOCK_BIT, &bh->b_state);
	smp_mb();
	wake_up_bit(&bh->b_state, BH_LOCK_BIT);
}
EXPORT_SYMBOL(unlock_buffer);

void __wait_on_buffer(struct buffer_head *bh)
{
	out_of_line_wait_on_bit(&bh->b_state, BH_LOCK_BIT, buffer_wait_action, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(__wait_on_buffer);

int bh_uptodate_or_lock(struct buffer_head *bh)
{
	if (buffer_uptodate(bh))
		return 1;
	lock_buffer(bh);
	if (!buffer_uptodate(bh))
		return 0;
	unlock_buffer(bh);
	return 1;
}
EXPORT_SYMBOL(bh_uptodate_or_lock);

// --- Freeing a page's buffers ---

// Private lock held (when the page has a mapping). True when the ring was
// detached from the page; the caller frees it after dropping the lock.
static bool page_buffers_detach(struct page *page, struct buffer_head **ring)
{
	struct buffer_head *head = page_buffers(page), *bh = head;
	do {
		if (buffer_write_io_error(bh) && page->mapping)
			__atomic_fetch_or(&page->mapping->flags, AS_EIO, __ATOMIC_SEQ_CST);
		if (atomic_read(&bh->b_count) || (bh->b_state & ((1ul << BH_DIRTY_BIT) | (1ul << BH_LOCK_BIT))))
			return false;
		bh = bh->b_page_next;
	} while (bh != head);
	do {
		struct buffer_head *next = bh->b_page_next;
		if (bh->b_assoc_map)
			buffer_assoc_remove(bh);
		bh = next;
	} while (bh != head);
	*ring = head;
	detach_page_buffers(page);
	return true;
}

int try_to_free_buffers(struct page *page)
{
	BUG_ON(!PageLocked(page));
	if (PageWriteback(page))
		return 0;
	// Release paths ask of any page: one without buffers has none to keep.
	if (!page_has_buffers(page))
		return 1;
	struct address_space *mapping = page->mapping;
	struct buffer_head *ring = nullptr;
	bool freed;
	if (!mapping) {
		freed = page_buffers_detach(page, &ring);
	} else {
		spin_lock(&mapping->private_lock);
		freed = page_buffers_detach(page, &ring);
		if (freed)
			cancel_dirty_page(page, PAGE_SIZE);
		spin_unlock(&mapping->private_lock);
	}
	if (!freed)
		return 0;
	struct buffer_head *bh = ring;
	do {
		struct buffer_head *next = bh->b_page_next;
		free_buffer_head(bh);
		bh = next;
	} while (bh != ring);
	return 1;
}
EXPORT_SYMBOL(try_to_free_buffers);

// --- Invalidation ---

static void buffer_discard(struct buffer_head *bh)
{
	lock_buffer(bh);
	clear_buffer_dirty(bh);
	bh->b_bdev = nullptr;
	clear_buffer_mapped(bh);
	clear_buffer_req(bh);
	clear_buffer_new(bh);
	clear_buffer_delay(bh);
	clear_buffer_unwritten(bh);
	unlock_buffer(bh);
}

void block_invalidatepage(struct page *page, unsigned long offset)
{
	BUG_ON(!PageLocked(page));
	if (!page_has_buffers(page))
		return;
	struct buffer_head *head = page_buffers(page), *bh = head;
	unsigned long curr_off = 0;
	do {
		struct buffer_head *next = bh->b_page_next;
		if (offset <= curr_off)
			buffer_discard(bh);
		curr_off += bh->b_size;
		bh = next;
	} while (bh != head);
	if (!offset)
		try_to_release_page(page, 0);
}
EXPORT_SYMBOL(block_invalidatepage);

// --- Dirtying ---

static struct address_space *buffer_page_mapping(struct page *page)
{
	return (PageAnon(page) || PageSwapCache(page)) ? nullptr : page->mapping;
}

void page_dirty_account_and_tag(struct page *page, struct address_space *mapping, int warn)
{
	u32 flags;
	spin_lock_irqsave(&mapping->tree_lock, flags);
	if (page->mapping) {
		WARN_ON_ONCE(warn && !PageUptodate(page));
		dirtied_page_account(page, mapping);
		radix_tree_tag_set(&mapping->page_tree, page->index, PAGECACHE_TAG_DIRTY);
	}
	spin_unlock_irqrestore(&mapping->tree_lock, flags);
	if (mapping->host)
		__mark_inode_dirty(mapping->host, IST_DIRTY_PAGES);
}

void mark_buffer_dirty(struct buffer_head *bh)
{
	WARN_ON_ONCE(!buffer_uptodate(bh));
	// Already dirty: no atomic operation, but the read must not pass the
	// caller's stores to the data.
	if (buffer_dirty(bh)) {
		smp_mb();
		if (buffer_dirty(bh))
			return;
	}
	if (test_set_buffer_dirty(bh))
		return;
	struct page *page = bh->b_page;
	if (TestSetPageDirty(page))
		return;
	struct address_space *mapping = buffer_page_mapping(page);
	if (mapping)
		page_dirty_account_and_tag(page, mapping, 0);
}
EXPORT_SYMBOL(mark_buffer_dirty);

int __set_page_dirty_buffers(struct page *page)
{
	struct address_space *mapping = buffer_page_mapping(page);
	if (!mapping)
		return !TestSetPageDirty(page);
	spin_lock(&mapping->private_lock);
	if (page_has_buffers(page)) {
		struct buffer_head *head = page_buffers(page), *bh = head;
		do {
			set_buffer_dirty(bh);
			bh = bh->b_page_next;
		} while (bh != head);
	}
	bool newly = !TestSetPageDirty(page);
	spin_unlock(&mapping->private_lock);
	if (newly)
		page_dirty_account_and_tag(page, mapping, 1);
	return newly;
}
EXPORT_SYMBOL(__set_page_dirty_buffers);

}
