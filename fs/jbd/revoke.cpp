// fs/jbd/revoke.cpp: revoke records. A block freed after an earlier
// transaction logged it is revoked, so that replay never copies the old
// logged version over what the block holds later. Records collect in one
// of two hash tables; every commit switches tables and writes the old
// one's records to the log. Recovery uses the current table as its set of
// revoked blocks.
#include <orvane/jbd.h>
#include <orvane/bio.h>
#include <orvane/slab.h>
#include <orvane/byteorder.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "jbd_internal.h"

extern "C" {

// b shifted left by n, or right by -n: small tables still spread.
static inline u32 shift_signed(u32 b, int n) { return n >= 0 ? b << n : b >> -n; }

static unsigned revoke_bucket(const struct revoke_table *table, u32 block)
{
	const int shift = table->rt_shift;
	u32 h = shift_signed(block, shift - 6) ^ (block >> 13);
	if (shift >= 12)
		h ^= block << (shift - 12);
	return h & (u32)(table->rt_size - 1);
}

static struct revoke_record *alloc_record(void)
{
	for (;;) {
		auto *rec = (struct revoke_record *)kmem_cache_alloc(revoke_record_cache, GFP_NOFS);
		if (rec)
			return rec;
		yield();
	}
}

static void insert_record(struct journal *journal, u32 block, tid seq)
{
	struct revoke_record *rec = alloc_record();
	rec->rr_tid = seq;
	rec->rr_block = block;
	spin_guard g(&journal->j_revoke_lock);
	struct revoke_table *table = journal->j_revoke;
	list_add(&rec->rr_link, &table->rt_buckets[revoke_bucket(table, block)]);
}

// The first record of block in the current table, or null.
static struct revoke_record *find_record(struct journal *journal, u32 block)
{
	spin_guard g(&journal->j_revoke_lock);
	struct revoke_table *table = journal->j_revoke;
	struct list_head *bucket = &table->rt_buckets[revoke_bucket(table, block)];
	struct revoke_record *rec;
	list_for_each_entry(rec, bucket, rr_link)
		if (rec->rr_block == block)
			return rec;
	return nullptr;
}

int journal_revoke(struct journal_handle *handle, u32 blocknr, struct buffer_head *bh_in)
{
	if (!handle->h_transaction) {
		// Detached by a failed restart: no transaction to record it in.
		brelse(bh_in);
		return -EIO;
	}
	struct journal *journal = handle->h_transaction->t_journal;
	// A format-1 log cannot say that it holds revoke blocks: recovery of
	// such a log would replay what we revoked.
	if (!journal_set_features(journal, 0, 0, JBD_FEATURE_INCOMPAT_REVOKE)) {
		brelse(bh_in);
		return -EINVAL;
	}

	struct buffer_head *bh = bh_in;
	if (!bh)
		bh = __find_get_block(journal->j_fs_dev, blocknr, (unsigned)journal->j_blocksize);
	if (bh) {
		if (buffer_revoked(bh)) {
			printk(KERN_ERR "EXT3-fs unexpected failure: %s;\n", "!buffer_revoked(bh)");
			printk(KERN_ERR "inconsistent data on disk\n");
			brelse(bh); // the given buffer too, as on success
			return -EIO;
		}
		set_buffer_revoked(bh);
		set_buffer_revoke_valid(bh);
		if (bh_in)
			journal_forget(handle, bh_in);
		else
			brelse(bh);
	}
	insert_record(journal, blocknr, handle->h_transaction->t_tid);
	return 0;
}
EXPORT_SYMBOL(journal_revoke);

int revoke_cancel(struct journal_handle *handle, struct journal_head *jh)
{
	struct journal *journal = handle->h_transaction->t_journal;
	struct buffer_head *bh = jh2bh(jh);

	// A valid bit that was already set makes the revoked bit the truth;
	// otherwise nobody knows, and the table must be searched.
	bool need_cancel;
	if (test_set_buffer_revoke_valid(bh)) {
		need_cancel = test_clear_buffer_revoked(bh);
	} else {
		need_cancel = true;
		clear_buffer_revoked(bh);
	}
	if (!need_cancel)
		return 0;

	int did_revoke = 0;
	struct revoke_record *rec = find_record(journal, (u32)bh->b_blocknr);
	if (rec) {
		{
			spin_guard g(&journal->j_revoke_lock);
			list_del(&rec->rr_link);
		}
		kmem_cache_free(revoke_record_cache, rec);
		did_revoke = 1;
	}

	// Another cached buffer of the same block must not keep a stale bit.
	struct buffer_head *bh2 = __find_get_block(bh->b_bdev, bh->b_blocknr, bh->b_size);
	if (bh2) {
		if (bh2 != bh)
			clear_buffer_revoked(bh2);
		__brelse(bh2);
	}
	return did_revoke;
}

void revoke_switch_table(struct journal *journal)
{
	spin_guard g(&journal->j_revoke_lock);
	struct revoke_table *next =
		journal->j_revoke == journal->j_revoke_tables[0] ? journal->j_revoke_tables[1] : journal->j_revoke_tables[0];
	journal->j_revoke = next;
	for (int i = 0; i < next->rt_size; i++)
		INIT_LIST_HEAD(&next->rt_buckets[i]);
}

// --- Revoke blocks at commit ---

struct revoke_block {
	struct journal_head *jh; // the open block, or null
	int offset;              // bytes in use
};

static void flush_revoke_block(struct journal *journal, struct revoke_block *rb, int write_kind)
{
	struct buffer_head *bh = jh2bh(rb->jh);
	rb->jh = nullptr;
	// Left filed on the control list unwritten: the commit's wait for the
	// control blocks releases it like a written one.
	if (is_journal_aborted(journal))
		return;
	auto *header = (struct journal_revoke_header *)bh->b_data;
	header->rh_used = cpu_to_be32((u32)rb->offset);
	set_buffer_log_write(bh);
	set_buffer_dirty(bh);
	ll_rw_block(write_kind == WRITE ? BH_KIND_SWRITE : BH_KIND_SWRITE_SYNC, 1, &bh);
}

static void write_one_record(struct journal *journal, struct transaction *transaction, struct revoke_block *rb,
			     const struct revoke_record *rec, int write_kind)
{
	if (rb->jh && rb->offset == journal->j_blocksize)
		flush_revoke_block(journal, rb, write_kind);
	if (!rb->jh) {
		struct journal_head *jh = journal_new_log_buffer(journal);
		if (!jh) {
			// Committing without the record would let a later replay
			// overwrite the block's new contents.
			journal_abort(journal, -EIO);
			return;
		}
		auto *header = (struct journal_block_header *)jh2bh(jh)->b_data;
		header->hdr_magic = cpu_to_be32(JBD_MAGIC);
		header->hdr_type = cpu_to_be32(JBD_REVOKE_BLOCK);
		header->hdr_sequence = cpu_to_be32(transaction->t_tid);
		jbd_file_buffer_locked(jh, transaction, JLIST_LOG_CTL);
		rb->jh = jh;
		rb->offset = (int)sizeof(struct journal_revoke_header);
	}
	auto *slot = (be32 *)(jh2bh(rb->jh)->b_data + rb->offset);
	*slot = cpu_to_be32(rec->rr_block);
	rb->offset += 4;
}

void revoke_write_records(struct journal *journal, struct transaction *transaction, int write_kind)
{
	// The table handles no longer reach: the one that is not current.
	struct revoke_table *table = journal->j_revoke == journal->j_revoke_tables[0] ? journal->j_revoke_tables[1]
										       : journal->j_revoke_tables[0];
	struct revoke_block rb = {nullptr, 0};
	for (int i = 0; i < table->rt_size; i++) {
		struct list_head *bucket = &table->rt_buckets[i];
		while (!list_empty(bucket)) {
			auto *rec = list_first_entry(bucket, struct revoke_record, rr_link);
			if (!is_journal_aborted(journal))
				write_one_record(journal, transaction, &rb, rec, write_kind);
			list_del(&rec->rr_link);
			kmem_cache_free(revoke_record_cache, rec);
		}
	}
	if (rb.jh)
		flush_revoke_block(journal, &rb, write_kind);
}

// --- Recovery ---

int revoke_set(struct journal *journal, u32 blocknr, tid sequence)
{
	struct revoke_record *rec = find_record(journal, blocknr);
	if (rec) {
		// The newest revoking transaction bounds the replay.
		if (tid_gt(sequence, rec->rr_tid))
			rec->rr_tid = sequence;
		return 0;
	}
	insert_record(journal, blocknr, sequence);
	return 0;
}

int revoke_test(struct journal *journal, u32 blocknr, tid sequence)
{
	struct revoke_record *rec = find_record(journal, blocknr);
	if (!rec)
		return 0;
	return tid_gt(sequence, rec->rr_tid) ? 0 : 1;
}

void revoke_clear_all(struct journal *journal)
{
	struct revoke_table *table = journal->j_revoke;
	for (int i = 0; i < table->rt_size; i++) {
		struct list_head *bucket = &table->rt_buckets[i];
		while (!list_empty(bucket)) {
			auto *rec = list_first_entry(bucket, struct revoke_record, rr_link);
			list_del(&rec->rr_link);
			kmem_cache_free(revoke_record_cache, rec);
		}
	}
}

// --- Tables ---

static struct revoke_table *table_create(int size)
{
	auto *table = (struct revoke_table *)kmem_cache_alloc(revoke_table_cache, GFP_KERNEL);
	if (!table)
		return nullptr;
	table->rt_size = size;
	table->rt_shift = __builtin_ctz((unsigned)size);
	table->rt_buckets = (struct list_head *)kmalloc(sizeof(struct list_head) * (size_t)size, GFP_KERNEL);
	if (!table->rt_buckets) {
		kmem_cache_free(revoke_table_cache, table);
		return nullptr;
	}
	for (int i = 0; i < size; i++)
		INIT_LIST_HEAD(&table->rt_buckets[i]);
	return table;
}

static void table_destroy(struct revoke_table *table)
{
	for (int i = 0; i < table->rt_size; i++)
		BUG_ON(!list_empty(&table->rt_buckets[i]));
	kfree(table->rt_buckets);
	kmem_cache_free(revoke_table_cache, table);
}

int revoke_init_tables(struct journal *journal, int size)
{
	BUG_ON(journal->j_revoke_tables[0] || journal->j_revoke_tables[1]);
	if (size <= 0 || (size & (size - 1)))
		return -EINVAL;
	journal->j_revoke_tables[0] = table_create(size);
	if (!journal->j_revoke_tables[0])
		return -ENOMEM;
	journal->j_revoke_tables[1] = table_create(size);
	if (!journal->j_revoke_tables[1]) {
		table_destroy(journal->j_revoke_tables[0]);
		journal->j_revoke_tables[0] = nullptr;
		return -ENOMEM;
	}
	journal->j_revoke = journal->j_revoke_tables[1];
	return 0;
}

void revoke_destroy_tables(struct journal *journal)
{
	journal->j_revoke = nullptr;
	for (auto &table : journal->j_revoke_tables) {
		if (table)
			table_destroy(table);
		table = nullptr;
	}
}

}
