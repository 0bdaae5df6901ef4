// fs/jbd/journal_head.cpp: the journal state of a buffer. A head hangs off
// the buffer's private pointer while buffer_has_jh is set; it counts its
// users and holds one buffer reference for as long as it is attached, and
// goes when no user, transaction or checkpoint needs it any more.
#include <orvane/jbd.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/printk.h>
#include <orvane/jiffies.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/bug.h>
#include <orvane/mm.h>
#include "jbd_internal.h"

// The page order that holds size bytes.
static unsigned copy_order(unsigned size)
{
	unsigned order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

char *jbd_copy_alloc(unsigned size) { return (char *)__get_free_pages(GFP_NOFS, copy_order(size)); }

void jbd_copy_free(char *data, unsigned size) { free_pages((unsigned long)data, copy_order(size)); }

struct journal_head *journal_alloc_journal_head(void)
{
	static u32 last_warning;
	static bool warned;
	for (;;) {
		auto *jh = (struct journal_head *)kmem_cache_alloc(journal_head_cache, GFP_NOFS);
		if (jh)
			return jh;
		// Heads are small and go back to the cache quickly: wait for one
		// rather than fail a metadata update halfway.
		if (!warned || time_after(jiffies, last_warning + 5 * HZ)) {
			printk("<5>ENOMEM in %s, retrying.\n", __func__);
			last_warning = jiffies;
			warned = true;
		}
		yield();
	}
}

struct journal_head *jbd_attach_head(struct buffer_head *bh)
{
	struct journal_head *new_jh = nullptr;
	struct journal_head *jh;
	for (;;) {
		// Allocate outside the bit lock: the allocation may sleep.
		if (!buffer_has_jh(bh) && !new_jh) {
			new_jh = journal_alloc_journal_head();
			memset(new_jh, 0, sizeof(*new_jh));
		}
		jbd_lock_bh_journal_head(bh);
		if (buffer_has_jh(bh)) {
			jh = bh2jh(bh);
			break;
		}
		if (new_jh) {
			BUG_ON(atomic_read(&bh->b_count) <= 0 && !(bh->b_page && bh->b_page->mapping));
			jh = new_jh;
			new_jh = nullptr;
			set_buffer_has_jh(bh);
			bh->b_private = jh;
			jh->b_buffer = bh;
			get_bh(bh);
			break;
		}
		// The head went away after the unlocked test.
		jbd_unlock_bh_journal_head(bh);
	}
	jh->b_users++;
	jbd_unlock_bh_journal_head(bh);
	if (new_jh)
		kmem_cache_free(journal_head_cache, new_jh);
	return jh;
}

struct journal_head *jbd_get_head(struct buffer_head *bh)
{
	struct journal_head *jh = nullptr;
	jbd_lock_bh_journal_head(bh);
	if (buffer_has_jh(bh)) {
		jh = bh2jh(bh);
		jh->b_users++;
	}
	jbd_unlock_bh_journal_head(bh);
	return jh;
}

void __journal_remove_journal_head(struct buffer_head *bh)
{
	struct journal_head *jh = bh2jh(bh);
	BUG_ON(jh->b_users < 0);
	get_bh(bh);
	if (jh->b_users || jh->b_transaction || jh->b_next_transaction || jh->b_cp_transaction)
		return;
	BUG_ON(jh->b_list != JLIST_NONE);
	BUG_ON(!buffer_has_jh(bh) || jh2bh(jh) != bh);
	if (jh->b_frozen_data) {
		printk("<4>%s: freeing b_frozen_data\n", __func__);
		jbd_copy_free(jh->b_frozen_data, bh->b_size);
	}
	if (jh->b_committed_data) {
		printk("<4>%s: freeing b_committed_data\n", __func__);
		jbd_copy_free(jh->b_committed_data, bh->b_size);
	}
	bh->b_private = nullptr;
	jh->b_buffer = nullptr;
	clear_buffer_has_jh(bh);
	__brelse(bh);
	kmem_cache_free(journal_head_cache, jh);
}

void jbd_put_head(struct journal_head *jh)
{
	struct buffer_head *bh = jh2bh(jh);
	jbd_lock_bh_journal_head(bh);
	BUG_ON(jh->b_users <= 0);
	if (--jh->b_users == 0 && !jh->b_transaction) {
		__journal_remove_journal_head(bh);
		__brelse(bh);
	}
	jbd_unlock_bh_journal_head(bh);
}

void jbd_detach_head(struct buffer_head *bh)
{
	jbd_lock_bh_journal_head(bh);
	__journal_remove_journal_head(bh);
	jbd_unlock_bh_journal_head(bh);
}
