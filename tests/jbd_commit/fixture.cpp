/*
 * Sets up a hand-made journal over an in-memory block device, and gives the tests ways to fill
 * transactions and read back what a commit left. SetUp publishes the fixture in jbd_test because
 * file_new is a plain function and needs its device. Tests take a transaction from begin or
 * next_running, file buffers on it and commit; read_log and writes_to then inspect the disk image
 * and the bios. TearDown checkpoints what is left before it frees the journal.
 */
#include "jbd_fixture.h"
#include "fake_printk.h"
#include <cstring>
#include <cstdlib>

JbdTest *jbd_test;

u32 be32_at(const unsigned char *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

void JbdTest::SetUp()
{
	BufferTest::SetUp();
	static bool booted;
	// The caches are globals that outlive one test, so they are made once per process.
	if (!booted) {
		booted = true;
		ASSERT_EQ(journal_caches_init(), 0);
	}
	jbd_test = this;
	j = (struct journal *)calloc(1, sizeof(struct journal));
	jbd_record_init(j, &bdev, JLEN);
	j->j_max_buffers = JLEN / 4;
	j->j_next_tid = 1;
	j->j_tail_tid = 1;
	j->j_batch_size = JBLOCK / 8;
	j->j_write_batch = (struct buffer_head **)calloc((size_t)j->j_batch_size, sizeof(struct buffer_head *));
	// This reference is held until TearDown, since j_sb points into the buffer's data.
	j->j_sb_bh = __getblk(&bdev, 0, JBLOCK);
	ASSERT_NE(j->j_sb_bh, nullptr);
	set_buffer_uptodate(j->j_sb_bh);
	j->j_sb = (struct journal_disk_super *)j->j_sb_bh->b_data;
}

void JbdTest::drain_checkpoints()
{
	// The bound turns a transaction that never leaves the ring into a failed test instead of a
	// hang.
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
		// Idle with done still false means the task sleeps. That is expected only while it waits
		// for the running transaction's commit, so each round commits that one and lets the task
		// go on.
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
	// Clearing on both sides of the switch empties both tables before they are destroyed.
	revoke_clear_all(j);
	revoke_switch_table(j);
	revoke_clear_all(j);
	revoke_destroy_tables(j);
	brelse(j->j_sb_bh);
	free(j->j_write_batch);
	free(j);
	jbd_test = nullptr;
	BufferTest::TearDown();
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

struct transaction *JbdTest::next_running()
{
	auto *t = (struct transaction *)kzalloc(sizeof(struct transaction), GFP_KERNEL);
	t->t_journal = j;
	t->t_tid = j->j_next_tid++;
	t->t_state = TRANS_RUNNING;
	// file_new adds a credit for each buffer, but one that arrives by refiling brings none, so it
	// is given here.
	t->t_credits = 1;
	spin_lock_init(&t->t_handle_lock);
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
	// The head stays although its users drop to 0, because b_transaction is set. Its own buffer
	// reference keeps bh valid for the caller after the brelse.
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
				// Logged blocks are stepped over here, so their contents are never taken for a
				// record header.
				tag.data.assign(block(b), block(b) + JBLOCK);
				b = log_next(b);
				off += 8;
				// A tag is 8 bytes, plus a 16-byte UUID unless it shares the previous one. One tag
				// with its UUID ends at 12 + 8 + 16 = 36, which leaves 988 bytes unused.
				if (!(tag.flags & JBD_TAG_SAME_UUID))
					off += 16;
				r.tags.push_back(tag);
				if (tag.flags & JBD_TAG_LAST || off + 8 > JBLOCK)
					break;
			}
			r.unused = (int)(JBLOCK - off);
		} else if (r.type == JBD_REVOKE_BLOCK) {
			r.rh_used = be32_at(p + 12);
			// rh_used counts from the start of the block, 16-byte header included: 1024 gives 252
			// entries, 20 gives one.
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
	// Only a bio that starts on the block's first sector counts: block 2048 is sector 4096.
	for (const auto &b : bios)
		if (b.sector == blocknr * (JBLOCK / 512) && (b.rw & WRITE))
			n++;
	return n;
}
