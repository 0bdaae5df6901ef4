#include "jbd_fixture.h"
#include "fake_mm.h"
#include "fake_printk.h"
#include <orvane/radix-tree.h>
#include <orvane/highmem.h>
#include <orvane/rcupdate.h>
#include <orvane/vmstat.h>
#include <orvane/swap.h>
#include <orvane/mmzone.h>
#include <orvane/pagemap.h>
#include <orvane/slab.h>
#include <cstring>
#include <cstdlib>

JbdTest *jbd_test;

// What the allocators' library would answer: plenty of low memory and no
// zone to reclaim from.
extern "C" unsigned long nr_free_buffer_pages(void) { return 100000; }
extern "C" unsigned gfp_zone(gfp_t) { return 0; }
extern "C" struct zoneref *zonelist_skip_zones(struct zoneref *z, unsigned, void *, struct zone **zone)
{
	*zone = nullptr;
	return z;
}

u32 be32_at(const unsigned char *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

static int image_make_request(struct blkdev_queue *, struct bio *bio)
{
	auto *t = jbd_test;
	t->bios.push_back({bio->bi_sector, bio->bi_rw});
	if (t->refuse_barriers && bio_barrier(bio)) {
		bio_endio(bio, -EOPNOTSUPP);
		return 0;
	}
	if (bio->bi_rw & WRITE)
		for (u64 s = bio->bi_sector; s < bio->bi_sector + (bio->bi_size >> 9); s++)
			if (t->bad_sectors.count(s)) {
				bio_endio(bio, -EIO);
				return 0;
			}
	u64 off = bio->bi_sector * 512;
	for (unsigned i = 0; i < bio->bi_vcnt; i++) {
		struct biovec *bv = &bio->bi_io_vec[i];
		char *k = (char *)kmap(bv->bv_page) + bv->bv_offset;
		if (bio->bi_rw & WRITE)
			memcpy(&t->disk[off], k, bv->bv_len);
		else
			memcpy(k, &t->disk[off], bv->bv_len);
		kunmap(bv->bv_page);
		off += bv->bv_len;
	}
	bio_endio(bio, 0);
	return 0;
}

static const struct address_space_ops dev_aops = {
	.set_page_dirty = __set_page_dirty_buffers,
};

void JbdTest::SetUp()
{
	static bool booted;
	if (!booted) {
		booted = true;
		radix_tree_boot_init();
		buffer_heads_init();
		ASSERT_EQ(bio_boot_init(), 0);
		ASSERT_EQ(journal_caches_init(), 0);
	}
	jbd_test = this;
	host_sched_boot();
	atomic_set(&vm_stat[NR_FREE_PAGES], 1 << 20);
	disk.assign(4 << 20, 0);
	memset(&sb, 0, sizeof(sb));
	sb.s_maxbytes = 0x7fffffffffffLL;
	sb.s_op = &empty_sops;
	init_waitqueue_head(&sb.s_wait_unfrozen);
	bdi = {"test", 32, BDI_CAP_NO_WRITEBACK, 0};
	sb.s_bdi = &bdi;
	inode_init_once(&dev_inode);
	dev_inode.i_sb = &sb;
	dev_inode.i_blkbits = 10;
	dev_inode.i_mode = S_IFBLK | 0600;
	dev_inode.i_mapping = &dev_inode.i_data;
	dev_inode.i_data.host = &dev_inode;
	dev_inode.i_data.a_ops = &dev_aops;
	dev_inode.i_data.backing_dev_info = &bdi;
	mapping_set_gfp_mask(&dev_inode.i_data, GFP_KERNEL);
	dev_inode.i_size = (loff_t)disk.size();

	queue = (struct blkdev_queue *)calloc(1, sizeof(struct blkdev_queue));
	blk_queue_make_request(queue, image_make_request);
	memset(&gd, 0, sizeof(gd));
	gd.queue = queue;
	strcpy(gd.disk_name, "img0");
	memset(&bdev, 0, sizeof(bdev));
	bdev.bd_inode = &dev_inode;
	bdev.bd_disk = &gd;
	bdev.bd_block_size = JBLOCK;
	fake_printk_clear();

	j = (struct journal *)calloc(1, sizeof(struct journal));
	spin_lock_init(&j->j_state_lock);
	spin_lock_init(&j->j_list_lock);
	spin_lock_init(&j->j_revoke_lock);
	mutex_init(&j->j_barrier, "j_barrier");
	mutex_init(&j->j_checkpoint_mutex, "j_checkpoint_mutex");
	init_waitqueue_head(&j->j_wait_locked);
	init_waitqueue_head(&j->j_wait_space);
	init_waitqueue_head(&j->j_wait_commit_done);
	init_waitqueue_head(&j->j_wait_commit);
	init_waitqueue_head(&j->j_wait_updates);
	j->j_dev = j->j_fs_dev = &bdev;
	j->j_blocksize = JBLOCK;
	j->j_length = JLEN;
	j->j_first = 1;
	j->j_last = JLEN;
	j->j_head = j->j_tail = 1;
	j->j_free = JLEN - 1;
	j->j_max_buffers = JLEN / 4;
	j->j_next_tid = 1;
	j->j_tail_tid = 1;
	j->j_format = 2;
	j->j_batch_size = JBLOCK / 8;
	j->j_write_batch = (struct buffer_head **)calloc((size_t)j->j_batch_size, sizeof(struct buffer_head *));
	j->j_sb_bh = __getblk(&bdev, 0, JBLOCK);
	ASSERT_NE(j->j_sb_bh, nullptr);
	set_buffer_uptodate(j->j_sb_bh);
	j->j_sb = (struct journal_disk_super *)j->j_sb_bh->b_data;
	ASSERT_EQ(revoke_init_tables(j, JBD_REVOKE_BUCKETS), 0);
}

void JbdTest::drain_checkpoints()
{
	for (int i = 0; j->j_checkpoint_ring && i < 100; i++)
		(void)log_checkpoint_oldest(j);
	EXPECT_EQ(j->j_checkpoint_ring, nullptr);
}

void JbdTest::in_task(std::function<void()> fn)
{
	bool done = false;
	host_task_create("jbd-test", [&] {
		fn();
		done = true;
	});
	for (;;) {
		ASSERT_TRUE(host_sched_run_until_idle());
		if (done)
			return;
		spin_lock(&j->j_state_lock);
		const bool asked = j->j_running && j->j_running->t_tid == j->j_commit_request &&
				   j->j_commit_tid != j->j_commit_request;
		spin_unlock(&j->j_state_lock);
		ASSERT_TRUE(asked) << "the task sleeps and no commit is asked for";
		journal_commit_running(j);
	}
}

void JbdTest::TearDown()
{
	drain_checkpoints();
	revoke_clear_all(j);
	revoke_switch_table(j);
	revoke_clear_all(j);
	revoke_destroy_tables(j);
	brelse(j->j_sb_bh);
	free(j->j_write_batch);
	free(j);
	invalidate_bh_lrus();
	host_sched_release();
	truncate_inode_pages(&dev_inode.i_data, 0);
	lru_pagevecs_drain_local();
	EXPECT_EQ(dev_inode.i_data.nrpages, 0u);
	free(queue);
	rcu_barrier();
	jbd_test = nullptr;
}

struct transaction *JbdTest::begin()
{
	auto *t = (struct transaction *)kzalloc(sizeof(struct transaction), GFP_KERNEL);
	t->t_journal = j;
	t->t_tid = j->j_next_tid++;
	t->t_state = TRANS_RUNNING;
	spin_lock_init(&t->t_handle_lock);
	j->j_running = t;
	return t;
}

static struct buffer_head *file_new(struct transaction *t, u64 blocknr, unsigned char v, int jlist)
{
	struct buffer_head *bh = __getblk(&jbd_test->bdev, blocknr, JBLOCK);
	memset(bh->b_data, v, JBLOCK);
	set_buffer_uptodate(bh);
	struct journal_head *jh = jbd_attach_head(bh);
	if (jlist == JLIST_METADATA)
		set_buffer_jdirty(bh);
	else
		mark_buffer_dirty(bh);
	jbd_file_buffer_locked(jh, t, jlist);
	jh->b_modified = 1;
	t->t_credits++;
	jbd_put_head(jh);
	brelse(bh);
	return bh;
}

struct buffer_head *JbdTest::add_metadata(struct transaction *t, u64 blocknr, unsigned char v)
{
	return file_new(t, blocknr, v, JLIST_METADATA);
}

struct buffer_head *JbdTest::add_data(struct transaction *t, u64 blocknr, unsigned char v)
{
	return file_new(t, blocknr, v, JLIST_SYNC_DATA);
}

std::vector<LogRecord> JbdTest::read_log(u32 start, tid seq) const
{
	std::vector<LogRecord> out;
	u32 b = start;
	for (unsigned n = 0; n < JLEN; n++) {
		const unsigned char *p = block(b);
		if (be32_at(p) != JBD_MAGIC || be32_at(p + 8) != seq)
			break;
		LogRecord r{be32_at(p + 4), seq, b, {}, 0, 0, {}, false};
		b = log_next(b);
		if (r.type == JBD_DESCRIPTOR_BLOCK) {
			unsigned off = 12;
			for (;;) {
				LogTag tag{be32_at(p + off), be32_at(p + off + 4), b, {}};
				tag.data.assign(block(b), block(b) + JBLOCK);
				b = log_next(b);
				off += 8;
				if (!(tag.flags & JBD_TAG_SAME_UUID))
					off += 16;
				r.tags.push_back(tag);
				if (tag.flags & JBD_TAG_LAST || off + 8 > JBLOCK)
					break;
			}
			r.unused = (int)(JBLOCK - off);
		} else if (r.type == JBD_REVOKE_BLOCK) {
			r.rh_used = be32_at(p + 12);
			for (unsigned off = 16; off < r.rh_used && off < JBLOCK; off += 4)
				r.revoked.push_back(be32_at(p + off));
		} else if (r.type == JBD_COMMIT_BLOCK) {
			r.zero_rest = true;
			for (unsigned i = 12; i < JBLOCK; i++)
				if (p[i])
					r.zero_rest = false;
		}
		out.push_back(r);
		if (r.type == JBD_COMMIT_BLOCK)
			break;
	}
	return out;
}

int JbdTest::writes_to(u64 blocknr) const
{
	int n = 0;
	for (const auto &b : bios)
		if (b.sector == blocknr * (JBLOCK / 512) && (b.rw & WRITE))
			n++;
	return n;
}
