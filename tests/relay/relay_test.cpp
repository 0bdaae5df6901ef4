// Relay channels over the booted VFS, with their buffer files in debugfs:
// writers follow the switch protocol, readers use read(2), splice into a
// real pipe, a mapping's faults and poll. The frames are mapped twice
// (fake_alias_pages), so what the writer puts in the area is what the
// pages show the readers.
#include "../fs_namei/fixture.h"
#include "../fs_pipe/pipe_boot.h"
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/relay.h>
#include <orvane/debugfs.h>
#include <orvane/kobject.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/fdtable.h>
#include <orvane/pipe.h>
#include <orvane/poll.h>
#include <orvane/splice.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/pagemap.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/stat.h>
#include <asm/host-user.h>
#include "fake_alias_pages.h"
#include "fake_printk.h"

extern "C" int fake_slab_fail_after;

namespace {

// What the owner's callbacks saw.
struct owner_log {
	std::vector<std::string> created;
	std::vector<umode_t> modes;
	int removed = 0;
	int mapped = 0, unmapped = 0;
	int starts = 0;
	void *last_new = nullptr, *last_old = nullptr;
	size_t last_pad = 0;
	bool overwrite = false;  // allow every switch
	bool fail_create = false;
	bool set_shared = false;
};
owner_log owner;

int owner_subbuf_start(struct relay_buffer *buf, void *subbuf, void *prev, size_t pad)
{
	owner.starts++;
	owner.last_new = subbuf;
	owner.last_old = prev;
	owner.last_pad = pad;
	return owner.overwrite || !relay_buf_full(buf);
}

void owner_mapped(struct relay_buffer *, struct file *) { owner.mapped++; }
void owner_unmapped(struct relay_buffer *, struct file *) { owner.unmapped++; }

struct dentry *owner_create(const char *name, struct dentry *parent, umode_t mode, struct relay_buffer *buf,
			    int *shared)
{
	if (owner.fail_create)
		return nullptr;
	owner.created.push_back(name);
	owner.modes.push_back(mode);
	if (owner.set_shared)
		*shared = 1;
	return debugfs_create_file(name, mode, parent, buf, &relay_file_operations);
}

int owner_remove(struct dentry *d)
{
	owner.removed++;
	debugfs_remove(d);
	return 0;
}

relay_callbacks full_callbacks()
{
	return {owner_subbuf_start, owner_mapped, owner_unmapped, owner_create, owner_remove};
}

// The writer's side of the protocol; false when the record was dropped.
bool put(struct relay_buffer *buf, const std::string &rec)
{
	size_t len = rec.size();
	if (buf->offset + len > buf->channel->subbuf_bytes) {
		len = relay_switch_subbuf(buf, len);
		if (!len)
			return false;
	}
	memcpy((char *)buf->cur_subbuf + buf->offset, rec.data(), len);
	buf->offset += len;
	return true;
}

// Record n: len bytes of one letter.
std::string rec(int n, size_t len) { return std::string(len, (char)('a' + n % 26)); }

void run_tick()
{
	jiffies = jiffies + 1;
	preempt_count_add(SOFTIRQ_OFFSET);
	timer_run_softirq(nullptr);
	preempt_count_add(-SOFTIRQ_OFFSET);
}

class Relay : public VfsTree {
protected:
	struct vfsmount *view = nullptr;
	struct dentry *dir = nullptr;
	char *u = nullptr;
	long pages_before = 0;
	relay_callbacks cb = full_callbacks();
	std::vector<struct file *> files;

	void SetUp() override
	{
		VfsTree::SetUp();
		static bool booted;
		if (!booted) {
			booted = true;
			pipe_vfs_boot();
			ASSERT_EQ(ksysfs_boot_init(), 0);
			ASSERT_EQ(debugfs_boot_init(), 0);
		}
		static int n;
		dir = debugfs_create_dir(("relay" + std::to_string(++n)).c_str(), nullptr);
		ASSERT_NE(dir, nullptr);
		u = (char *)host_user_map(64 * HOST_USER_PAGE);
		owner = owner_log{};
		fake_printk_clear();
		pages_before = fake_alias_pages_in_use;
	}
	void TearDown() override
	{
		for (struct file *f : files)
			fput(f);
		debugfs_remove_recursive(dir);
		if (view)
			mntput(view);
		host_user_unmap();
		EXPECT_EQ(fake_alias_vmaps, 0) << "an area is still mapped";
		VfsTree::TearDown();
	}
	struct relay_channel *open_chan(size_t bytes, size_t count, const char *name = "cpu")
	{
		struct relay_channel *c = relay_open(name, dir, bytes, count, &cb, nullptr);
		EXPECT_NE(c, nullptr);
		return c;
	}
	struct file *open_file(struct relay_buffer *buf)
	{
		if (!view)
			view = vfs_kern_mount(get_fs_type("debugfs"), 0, "debugfs", nullptr);
		struct file *f = dentry_open(dget(buf->file_dentry), mntget(view), O_RDONLY | O_LARGEFILE, current->cred);
		EXPECT_FALSE(IS_ERR(f));
		files.push_back(f);
		return f;
	}
	void close_file(struct file *f)
	{
		std::erase(files, f);
		fput(f);
	}
	// One read(2) of n bytes at the file's position.
	std::string read_once(struct file *f, size_t n, ssize_t *ret = nullptr)
	{
		ssize_t r = f->f_op->read(f, io_buf::user((void __user *)u), n, &f->f_pos);
		if (ret)
			*ret = r;
		return r > 0 ? std::string(u, (size_t)r) : std::string();
	}
	// Reads in chunks of n until a read gives nothing.
	std::string read_all(struct file *f, size_t n)
	{
		std::string all;
		for (int guard = 0; guard < 10000; guard++) {
			std::string s = read_once(f, n);
			if (s.empty())
				break;
			all += s;
		}
		return all;
	}
};

// ---- opening ----

struct size_case {
	size_t bytes, count;
	const char *why;
};
const size_case refused[] = {
	{0, 4, "zero sub-buffer size"},
	{64, 0, "zero count"},
	{65536, 65537, "product above 32 bits"},
	{0xffffffffu, 2, "product wraps"},
	{2, 0x80000000u, "product wraps the other way"},
	{0xfffff001u, 1, "rounding to pages would wrap 32 bits"},
	{1, 0x40000000u, "padding table too large"},
};

TEST_F(Relay, open_refuses_absurd_sizes_without_allocating)
{
	for (const auto &c : refused) {
		EXPECT_EQ(relay_open("x", dir, c.bytes, c.count, &cb, nullptr), nullptr) << c.why;
		EXPECT_EQ(fake_alias_pages_in_use, pages_before) << c.why;
	}
	EXPECT_TRUE(owner.created.empty());
}

TEST_F(Relay, open_failures_free_everything)
{
	// Every page of a 4-page area, the page array, the padding table, the
	// records and the file in turn.
	for (int k = 0; k < 4; k++) {
		fake_alias_fail_after = k;
		EXPECT_EQ(relay_open("p", dir, 4096, 4, &cb, nullptr), nullptr) << "page " << k;
		fake_alias_fail_after = -1;
		EXPECT_EQ(fake_alias_pages_in_use, pages_before) << "page " << k;
	}
	for (int k = 0; k < 4; k++) {
		fake_slab_fail_after = k;
		struct relay_channel *c = relay_open("s", dir, 4096, 4, &cb, nullptr);
		fake_slab_fail_after = -1;
		EXPECT_EQ(c, nullptr) << "allocation " << k;
		EXPECT_EQ(fake_alias_pages_in_use, pages_before) << "allocation " << k;
	}
	fake_alias_vmap_fail = 1;
	EXPECT_EQ(relay_open("v", dir, 4096, 4, &cb, nullptr), nullptr);
	owner.fail_create = true;
	EXPECT_EQ(relay_open("f", dir, 4096, 4, &cb, nullptr), nullptr);
	EXPECT_EQ(fake_alias_pages_in_use, pages_before);
}

TEST_F(Relay, open_fills_the_channel_and_makes_the_file)
{
	relay_callbacks partial = {};
	partial.create_file = owner_create;
	partial.remove_file = owner_remove;
	struct relay_channel *c = relay_open("cpu", dir, 100, 3, &partial, (void *)0x1234);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->version, 7u);
	EXPECT_EQ(c->area_bytes, 4096u); // 300 bytes in one page
	EXPECT_EQ(c->owner_data, (void *)0x1234);
	EXPECT_NE(partial.on_subbuf_start, nullptr); // completed with the defaults
	EXPECT_NE(partial.on_mapped, nullptr);
	struct relay_buffer *b = c->buffers[0];
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->page_total, 1u);
	EXPECT_EQ(b->cur_subbuf, b->area);
	EXPECT_EQ(b->offset, 0u);
	ASSERT_EQ(owner.created, std::vector<std::string>{"cpu0"});
	EXPECT_EQ(owner.modes[0], 0400u);
	EXPECT_EQ(b->file_dentry->d_inode->i_mode & 0777, 0400u);
	EXPECT_TRUE(timer_pending(&b->wake_timer));
	relay_close(c);
	EXPECT_EQ(owner.removed, 1);
	EXPECT_EQ(fake_alias_pages_in_use, pages_before);

	// The base name keeps 254 characters, the file name too.
	std::string longname(300, 'n');
	c = open_chan(4096, 2, longname.c_str());
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(strlen(c->base_name), 254u);
	EXPECT_EQ(owner.created.back(), std::string(254, 'n'));
	relay_close(c);

	// Without callbacks no file can be made: a name fails the open,
	// no name leaves a channel to write to.
	EXPECT_EQ(relay_open("quiet", dir, 64, 2, nullptr, nullptr), nullptr);
	c = relay_open(nullptr, dir, 64, 2, nullptr, nullptr);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->buffers[0]->file_dentry, nullptr);
	EXPECT_TRUE(put(c->buffers[0], rec(0, 64)));
	EXPECT_TRUE(put(c->buffers[0], rec(1, 64)));
	EXPECT_FALSE(put(c->buffers[0], rec(2, 1))); // both unconsumed: the default refuses
	relay_close(c);
}

// ---- writing and reading ----

TEST_F(Relay, reads_skip_padding_in_any_chunk_size)
{
	for (size_t chunk : {1ul, 7ul, 20ul, 64ul, 1000ul}) {
		struct relay_channel *c = open_chan(64, 4);
		struct relay_buffer *b = c->buffers[0];
		struct file *f = open_file(b);
		std::string want;
		// Three 20-byte records a sub-buffer, 4 bytes of padding each.
		for (int i = 0; i < 9; i++) {
			ASSERT_TRUE(put(b, rec(i, 20)));
			want += rec(i, 20);
		}
		EXPECT_EQ(b->produced, 2u);
		EXPECT_EQ(b->pad_sizes[0], 4u);
		EXPECT_EQ(b->file_dentry->d_inode->i_size, 120);
		EXPECT_EQ(read_all(f, chunk), want) << "chunk " << chunk;
		EXPECT_EQ(b->consumed, 2u) << "chunk " << chunk;
		// Nothing more: 0 at once.
		ssize_t r = 1;
		read_once(f, 10, &r);
		EXPECT_EQ(r, 0);
		read_once(f, 0, &r);
		EXPECT_EQ(r, 0);
		relay_close(c);
		close_file(f);
	}
	EXPECT_EQ(fake_alias_pages_in_use, pages_before);
}

TEST_F(Relay, a_read_ending_at_padding_moves_to_the_next_subbuf)
{
	struct relay_channel *c = open_chan(64, 4);
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	put(b, rec(0, 50));
	put(b, rec(1, 50)); // sub-buffer 0 ends with 14 bytes of padding
	EXPECT_EQ(read_once(f, 50), rec(0, 50));
	EXPECT_EQ(f->f_pos, 64);
	EXPECT_EQ(b->consumed, 1u);
	EXPECT_EQ(read_once(f, 30), rec(1, 30));
	EXPECT_EQ(f->f_pos, 94);
	EXPECT_EQ(read_once(f, 100), rec(1, 20));
	relay_close(c);
}

TEST_F(Relay, a_faulting_destination_fails_the_read)
{
	struct relay_channel *c = open_chan(64, 4);
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	put(b, rec(0, 30));
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 1);
	ssize_t r = 0;
	read_once(f, 30, &r);
	EXPECT_EQ(r, -EFAULT);
	EXPECT_EQ(b->consumed_bytes, 0u); // nothing taken
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 0);
	EXPECT_EQ(read_once(f, 30), rec(0, 30));
	relay_close(c);
}

TEST_F(Relay, a_record_of_a_whole_subbuf_fits_and_a_larger_one_is_reported)
{
	struct relay_channel *c = open_chan(64, 4);
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	put(b, rec(0, 10));
	EXPECT_TRUE(put(b, rec(1, 64)));
	EXPECT_EQ(b->offset, 64u);
	EXPECT_FALSE(put(b, rec(2, 65)));
	EXPECT_EQ(c->oversize_len, 65u);
	EXPECT_EQ(b->produced, 1u); // the dropped record completed nothing
	relay_flush(c);
	EXPECT_EQ(read_all(f, 200), rec(0, 10) + rec(1, 64));
	relay_close(c);
	EXPECT_NE(strstr(fake_printk_log,
			 "relay: one or more items not logged [item size (65) > sub-buffer size (64)]"),
		  nullptr)
		<< fake_printk_log;
}

TEST_F(Relay, a_refused_switch_suspends_writing_until_allowed)
{
	struct relay_channel *c = open_chan(32, 2);
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	EXPECT_TRUE(put(b, rec(0, 30)));
	EXPECT_TRUE(put(b, rec(1, 30)));
	EXPECT_EQ(relay_buf_full(b), 0);
	EXPECT_FALSE(put(b, rec(2, 30))); // both completed, none consumed
	EXPECT_EQ(relay_buf_full(b), 1);
	EXPECT_EQ(b->offset, 33u);
	EXPECT_EQ(b->produced, 2u);
	int starts = owner.starts;
	EXPECT_FALSE(put(b, rec(3, 5)));
	EXPECT_FALSE(put(b, rec(4, 5)));
	EXPECT_EQ(owner.starts, starts + 2); // asked again each time
	EXPECT_EQ(b->produced, 2u);         // no padding for the refused attempts
	EXPECT_EQ(b->pad_sizes[0], 2u);
	EXPECT_EQ(b->pad_sizes[1], 2u);
	// Suspended: data is there exactly while produced differs from consumed.
	EXPECT_EQ(read_once(f, 30), rec(0, 30));
	EXPECT_TRUE(put(b, rec(5, 30)));
	EXPECT_EQ(b->cur_subbuf, b->area);
	// The sub-buffer being written reads up to the writer.
	EXPECT_EQ(read_all(f, 100), rec(1, 30) + rec(5, 30));
	relay_flush(c);
	EXPECT_EQ(read_all(f, 100), "");
	EXPECT_EQ(b->consumed, 3u);
	relay_close(c);
}

TEST_F(Relay, a_lapped_reader_skips_to_the_oldest_subbuf_left)
{
	owner.overwrite = true;
	struct relay_channel *c = open_chan(16, 4);
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	for (int i = 0; i < 10; i++)
		put(b, rec(i, 16));
	// Ten sub-buffers written over four: 6 to 8 are complete and 9 is
	// being written; the reader goes on from the oldest not overwritten.
	EXPECT_EQ(b->produced, 9u);
	EXPECT_EQ(read_all(f, 16), rec(6, 16) + rec(7, 16) + rec(8, 16) + rec(9, 16));
	EXPECT_EQ(b->consumed, 9u);
	relay_close(c);
}

TEST_F(Relay, consumed_counts_are_checked_and_clamped)
{
	struct relay_channel *c = open_chan(16, 4);
	struct relay_buffer *b = c->buffers[0];
	for (int i = 0; i < 4; i++)
		put(b, rec(i, 16));
	ASSERT_EQ(b->produced, 3u);
	struct consume_case {
		unsigned cpu;
		size_t count;
		size_t consumed;
	};
	const consume_case cases[] = {
		{0, 1, 1},
		{1, 1, 1},  // no such processor
		{0, 5, 1},  // more than the sub-buffers
		{0, 4, 3},  // more than produced: as far as produced
		{0, 0, 3},
		{0, 2, 3},
	};
	for (const auto &k : cases) {
		relay_subbufs_consumed(c, k.cpu, k.count);
		EXPECT_EQ(b->consumed, k.consumed) << "cpu " << k.cpu << " count " << k.count;
	}
	relay_subbufs_consumed(nullptr, 0, 1);
	EXPECT_EQ(relay_buf_full(b), 0);
	relay_close(c);
}

TEST_F(Relay, flush_completes_the_current_subbuf_and_reset_starts_over)
{
	struct relay_channel *c = open_chan(64, 4);
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	put(b, rec(0, 10));
	relay_flush(c);
	EXPECT_EQ(b->produced, 1u);
	EXPECT_EQ(b->pad_sizes[0], 54u);
	EXPECT_EQ(b->cur_subbuf, (char *)b->area + 64);
	EXPECT_EQ(owner.last_old, b->area);
	EXPECT_EQ(owner.last_pad, 54u);
	put(b, rec(1, 10));
	relay_reset(c);
	EXPECT_EQ(b->produced, 0u);
	EXPECT_EQ(b->consumed, 0u);
	EXPECT_EQ(b->offset, 0u);
	EXPECT_EQ(b->cur_subbuf, b->area);
	EXPECT_EQ(b->pad_sizes[0], 0u);
	EXPECT_EQ(owner.last_new, b->area);
	EXPECT_EQ(owner.last_old, nullptr);
	EXPECT_TRUE(timer_pending(&b->wake_timer));
	EXPECT_EQ(read_all(f, 100), "");
	put(b, rec(2, 10));
	relay_flush(c);
	EXPECT_EQ(read_all(f, 100), rec(2, 10));
	relay_flush(nullptr);
	relay_reset(nullptr);
	relay_close(nullptr);
	relay_close(c);
}

TEST_F(Relay, a_shared_buffer_serves_the_channel_directly)
{
	owner.set_shared = true;
	struct relay_channel *c = open_chan(64, 4, "all");
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->shared, 1);
	struct relay_buffer *b = c->buffers[0];
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->cpu, 0u);
	struct file *f = open_file(b);
	put(b, rec(0, 10));
	relay_flush(c);
	EXPECT_EQ(b->produced, 1u);
	EXPECT_EQ(read_all(f, 64), rec(0, 10));
	relay_reset(c);
	EXPECT_EQ(b->produced, 0u);
	relay_close(c);
	close_file(f);
	EXPECT_EQ(owner.removed, 1);
}

// ---- files attached late ----

TEST_F(Relay, attach_files_gives_a_channel_its_files_once)
{
	struct relay_channel *c = relay_open(nullptr, nullptr, 64, 4, &cb, nullptr);
	ASSERT_NE(c, nullptr);
	struct relay_buffer *b = c->buffers[0];
	EXPECT_TRUE(owner.created.empty());
	put(b, rec(0, 40));
	put(b, rec(1, 40));
	EXPECT_EQ(b->unfiled_bytes, 40u);
	EXPECT_EQ(relay_attach_files(nullptr, "late", dir), -EINVAL);
	EXPECT_EQ(relay_attach_files(c, nullptr, dir), -EINVAL);
	// A failed creation leaves the channel without files, free to retry.
	owner.fail_create = true;
	EXPECT_EQ(relay_attach_files(c, "late", dir), -EINVAL);
	EXPECT_EQ(c->named, 0);
	owner.fail_create = false;
	EXPECT_EQ(relay_attach_files(c, "late", dir), 0);
	EXPECT_EQ(owner.created, std::vector<std::string>{"late0"});
	EXPECT_EQ(b->file_dentry->d_inode->i_size, 40);
	EXPECT_EQ(relay_attach_files(c, "again", dir), -EEXIST);
	EXPECT_STREQ(c->base_name, "late");
	struct file *f = open_file(b);
	relay_flush(c);
	EXPECT_EQ(b->file_dentry->d_inode->i_size, 80);
	EXPECT_EQ(read_all(f, 100), rec(0, 40) + rec(1, 40));
	relay_close(c);
}

// ---- mapping ----

TEST_F(Relay, a_mapping_of_the_area_faults_its_pages_in)
{
	struct relay_channel *c = open_chan(4096, 3);
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	put(b, rec(0, 4000));
	put(b, rec(1, 4000));
	struct vm_area_struct vma = {};
	vma.vm_start = 0x20000000;
	vma.vm_end = vma.vm_start + 2 * 4096;
	vma.vm_file = f;
	EXPECT_EQ(f->f_op->mmap(f, &vma), -EINVAL); // not the area's length
	vma.vm_end = vma.vm_start + 4 * 4096;
	EXPECT_EQ(f->f_op->mmap(f, &vma), -EINVAL);
	vma.vm_end = vma.vm_start + 3 * 4096;
	ASSERT_EQ(f->f_op->mmap(f, &vma), 0);
	EXPECT_EQ(owner.mapped, 1);
	EXPECT_TRUE(vma.vm_flags & AREA_DONTEXPAND);
	for (u32 pg = 0; pg < 2; pg++) {
		struct fault_request req = {};
		req.pgoff = pg;
		ASSERT_EQ(vma.vm_ops->fault(&vma, &req), 0u);
		EXPECT_EQ(std::string((char *)page_address(req.page), 4000), rec(pg, 4000)) << pg;
		put_page(req.page);
	}
	// Offsets past the area, as a mapping at page offset 2 reaches them.
	for (u32 pg : {3u, 4u, 100u}) {
		struct fault_request req = {};
		req.pgoff = pg;
		EXPECT_EQ(vma.vm_ops->fault(&vma, &req), FAULT_SIGBUS) << pg;
	}
	vma.vm_ops->close(&vma);
	EXPECT_EQ(owner.unmapped, 1);
	// The owner hears of what user space took.
	relay_subbufs_consumed(c, 0, 1);
	EXPECT_EQ(b->consumed, 1u);

	struct file nobuf = {};
	EXPECT_EQ(relay_file_operations.mmap(&nobuf, &vma), -EBADF);
	relay_close(c);
}

// ---- poll and the wake-up timer ----

int woken;
int count_wake(struct wait_queue_entry *, unsigned int, int, void *)
{
	woken++;
	return 1;
}

struct wait_queue_entry poll_entry;
void queue_on(struct file *, struct waitqueue_head *q, struct poll_hook *)
{
	poll_entry = {};
	poll_entry.wake_fn = count_wake;
	add_wait_queue(q, &poll_entry);
}

TEST_F(Relay, poll_reports_data_and_the_tick_wakes_readers)
{
	struct relay_channel *c = open_chan(64, 4);
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	struct poll_hook hook = {queue_on, ~0u};
	woken = 0;
	EXPECT_EQ(f->f_op->poll(f, &hook), 0u);
	put(b, rec(0, 40));
	EXPECT_EQ(woken, 0); // writers wake nobody
	put(b, rec(1, 40));
	run_tick();
	EXPECT_EQ(woken, 1);
	run_tick();
	EXPECT_EQ(woken, 2); // re-armed
	remove_wait_queue(&b->readers, &poll_entry);
	EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN | POLLRDNORM);
	// The file keeps its buffer past the close, which it sees as an error.
	relay_close(c);
	EXPECT_EQ(owner.removed, 0);
	EXPECT_EQ(f->f_op->poll(f, nullptr), POLLERR);
	EXPECT_FALSE(timer_pending(&b->wake_timer));
	EXPECT_EQ(read_once(f, 100), rec(0, 40) + rec(1, 40));
	close_file(f);
	EXPECT_EQ(owner.removed, 1);
	EXPECT_EQ(fake_alias_pages_in_use, pages_before);
}

// ---- splice ----

class RelaySplice : public Relay {
protected:
	int fds[2] = {-1, -1};
	struct pipe *pipe = nullptr;
	void SetUp() override
	{
		Relay::SetUp();
		ASSERT_EQ(pipe_create_pair(fds, 0), 0);
		pipe = current->files->table->slots[fds[0]]->f_path.dentry->d_inode->i_pipe;
	}
	void TearDown() override
	{
		if (fds[0] >= 0)
			close_fd(fds[0]);
		if (fds[1] >= 0)
			close_fd(fds[1]);
		Relay::TearDown();
	}
	// Empties the pipe through its read end (releasing each piece).
	std::string drain()
	{
		struct file *rf = current->files->table->slots[fds[0]];
		std::string all;
		while (pipe->filled) {
			loff_t pos = 0;
			ssize_t r = vfs_read(rf, (char __user *)u, 64 * HOST_USER_PAGE, &pos);
			if (r <= 0)
				break;
			all.append(u, (size_t)r);
		}
		return all;
	}
	ssize_t splice(struct file *f, size_t len, unsigned flags = SPLICE_F_NONBLOCK)
	{
		return f->f_op->splice_read(f, &f->f_pos, pipe, len, flags);
	}
};

TEST_F(RelaySplice, whole_subbufs_go_to_the_pipe_without_padding)
{
	struct relay_channel *c = open_chan(6000, 4); // sub-buffers across pages
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	put(b, rec(0, 5000));
	put(b, rec(1, 3000)); // 1000 bytes of padding in sub-buffer 0
	EXPECT_EQ(splice(f, 100000), 5000);
	EXPECT_EQ(f->f_pos, 6000); // past the padding
	EXPECT_EQ(b->consumed, 0u); // not until the pipe lets go
	EXPECT_EQ(drain(), rec(0, 5000));
	EXPECT_EQ(b->consumed, 1u);
	EXPECT_EQ(splice(f, 100000), -EAGAIN); // produced == consumed
	EXPECT_EQ(splice(f, 100000, 0), 0);
	relay_flush(c);
	EXPECT_EQ(splice(f, 1000), 1000); // a part of one
	EXPECT_EQ(splice(f, 100000), 2000);
	EXPECT_EQ(f->f_pos, 12000);
	EXPECT_EQ(drain(), rec(1, 3000));
	EXPECT_EQ(b->consumed, 2u);
	relay_close(c);
}

TEST_F(RelaySplice, spliced_pieces_keep_the_buffer_past_every_close)
{
	struct relay_channel *c = open_chan(64, 2);
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	put(b, rec(0, 64));
	put(b, rec(1, 10));
	EXPECT_EQ(splice(f, 64), 64);
	relay_close(c);
	close_file(f);
	EXPECT_EQ(owner.removed, 0); // the pipe still holds the buffer
	EXPECT_EQ(drain(), rec(0, 64));
	EXPECT_EQ(owner.removed, 1);
	EXPECT_EQ(fake_alias_pages_in_use, pages_before);
}

TEST_F(RelaySplice, positions_stay_inside_the_subbufs)
{
	// 3 x 100 bytes in a 4096-byte area: a position running past 300
	// wraps to sub-buffer 0, never into the page's tail.
	owner.overwrite = true;
	struct relay_channel *c = open_chan(100, 3);
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	std::string want, got;
	for (int i = 0; i < 12; i++) {
		put(b, rec(i, 100));
		if (i >= 1) {
			ASSERT_EQ(splice(f, 1000), 100) << i;
			got += drain();
			want += rec(i - 1, 100);
		}
	}
	EXPECT_EQ(got, want);
	EXPECT_EQ(f->f_pos, 1100);
	relay_close(c);
}

TEST_F(RelaySplice, nothing_past_the_writer_and_padding_that_came_later_is_stepped_over)
{
	struct relay_channel *c = open_chan(100, 4);
	struct relay_buffer *b = c->buffers[0];
	struct file *f = open_file(b);
	put(b, rec(0, 100));
	put(b, rec(1, 60)); // sub-buffer 1 is being written, 60 bytes so far
	EXPECT_EQ(splice(f, 1000), 100);
	// The pipe has not let go: produced != consumed, the position is in
	// sub-buffer 1, and only its 60 written bytes may go.
	EXPECT_EQ(splice(f, 1000), 60);
	EXPECT_EQ(f->f_pos, 160);
	EXPECT_EQ(splice(f, 1000), -EAGAIN);
	put(b, rec(2, 50)); // sub-buffer 1 ends with 40 bytes of padding
	EXPECT_EQ(splice(f, 1000), 50);
	EXPECT_EQ(f->f_pos, 250);
	EXPECT_EQ(drain(), rec(0, 100) + rec(1, 60) + rec(2, 50));
	EXPECT_EQ(b->consumed, 2u);
	relay_close(c);
}

} // namespace
