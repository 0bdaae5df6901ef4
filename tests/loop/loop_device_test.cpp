// Loop devices over ramfs files: binding, the worker's reads and writes,
// the status requests, unbinding. The steps run in a driver task over the
// real scheduler (the worker sleeps and wakes for real); the device's disk,
// queue and block-device records are the test's own.
#include "../fs_namei/fixture.h"
#include "host_tasks.h"
#include "fake_mm.h"
#include "fake_pages.h"
#include "fake_module.h"
#include "../kthreads/task_support.h"
#include "../sched/fifo_class.h"
#include <functional>
#include <set>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/loop.h>
#include <orvane/blkdev.h>
#include <orvane/bootmem.h>
#include <orvane/genhd.h>
#include <orvane/capability.h>
#include <orvane/completion.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include <orvane/highmem.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/kthread.h>
#include <orvane/attr.h>
#include <orvane/module.h>
#include <orvane/slab.h>
#include <asm/host-user.h>

extern "C" {
long kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
extern struct list_head kthread_request_list;
// What the page-record fake leaves to its program: the VFS boot sizes
// its caches by this.
unsigned long nr_free_pages(void) { return 8192; }
unsigned long totalhigh_pages; // the high frames have no bounce pool here
unsigned long totalram_pages = 8192; // sizes the swap read-ahead window at boot
// The page fake has no zones: the buffer code's reclaim retry finds none.
unsigned gfp_zone(gfp_t) { return 0; }
// A null zone tells a zonelist walk that nothing is left, so a caller's loop ends at once. The
// cursor goes back unchanged.
struct zoneref *zonelist_skip_zones(struct zoneref *z, unsigned, void *, struct zone **zone)
{
	*zone = nullptr;
	return z;
}
}

namespace {

// What the start-up would make for one device.
struct unit_env {
	struct blkdev_queue q {};
	struct gendisk disk {};
	struct bdev bdev {};
	struct inode bd_inode {};
	struct loop_unit lo {};
	// Wires the records to each other by address, so a unit_env must stay where it was built. The
	// locks and the wait queue are made ready here, before the first request or bio can reach the
	// unit.
	explicit unit_env(int n)
	{
		inode_init_once(&bd_inode);
		// The inode uses its own i_data as its mapping, and i_data names the inode as its host, so
		// code that starts from either one finds the other.
		bd_inode.i_mapping = &bd_inode.i_data;
		bd_inode.i_data.host = &bd_inode;
		bd_inode.i_mode = S_IFBLK | 0600;
		bdev.bd_inode = &bd_inode;
		bdev.bd_part = &disk.part0;
		bdev.bd_block_size = PAGE_SIZE;
		mutex_init(&lo.lo_ctl_mutex, "lo_ctl_mutex");
		init_waitqueue_head(&lo.worker_wait);
		spin_lock_init(&lo.lo_lock);
		lo.unit_number = n;
		lo.unit_queue = &q;
		lo.unit_disk = &disk;
		disk.major = LOOP_MAJOR;
		disk.first_minor = n;
		disk.private_data = &lo;
		disk.queue = &q;
		bdev.bd_dev = MKDEV(LOOP_MAJOR, n);
		bdev.bd_disk = &disk;
		// From here on the unit is on the shared loop_units list, where code that walks all
		// devices will meet it.
		list_add_tail(&lo.list_link, &loop_units);
	}
	// Unlinks before the memory goes away. Without this, loop_units would keep a pointer into a
	// freed record and the next test would walk into it.
	~unit_env() { list_del(&lo.list_link); }
};

// Where one bio's result is left for the task that waits on it. The starting error of 1 is neither
// success nor a negative errno, so it cannot pass for a real result.
struct bio_wait {
	struct completion done;
	int error = 1;
};

// Called through bi_end_io. The error is stored before complete(), because io() may return as soon
// as it wakes, and the bio_wait lives on its stack.
void bio_done(struct bio *bio, int error)
{
	auto *w = (bio_wait *)bio->bi_private;
	w->error = error;
	complete(&w->done);
}

constexpr u32 FM_RW = FM_READ | FM_WRITE;

class LoopDev : public VfsTree {
protected:
	// Start of the simulated user memory. Path names go at offset 0, file data at 4096, and the
	// status records at 128 KiB and 129 KiB.
	char *u = nullptr;
	// Owns the units; TearDown deletes them. Holding pointers keeps a unit at its address when the
	// vector grows.
	std::vector<unit_env *> units;
	// The harness frees task records without what exit frees with them.
	std::set<struct task_struct *> workers;

	// The page fake comes first, since the VFS and block set-up after it allocate from it. The
	// scheduler starts after the VFS because its threads copy the boot task's set.
	void SetUp() override
	{
		fake_pages_setup();
		// The memory layout the block layer reads: the fake's high
		// frames follow its low ones.
		max_low_pfn = FAKE_LOW_PAGES;
		max_pfn = FAKE_LOW_PAGES + FAKE_HIGH_PAGES;
		VfsTree::SetUp();
		// fs_bio_set outlives a single test, so the boot step runs just for the first one in the
		// process.
		if (!fs_bio_set) {
			ASSERT_EQ(bio_boot_init(), 0);
		}
		kts::boot_with_kthreadd(); // the threads run on copies of the boot task's set
		// A failed ASSERT in a helper returns from that helper alone, so SetUp has to look for the
		// failure itself before going on.
		if (HasFatalFailure())
			return;
		u = (char *)host_user_map(256 * 1024);
	}
	void TearDown() override
	{
		// The units leave loop_units first, while everything they refer to still exists.
		for (unit_env *e : units)
			delete e;
		// Reads the task records, so it has to run before the scheduler and its tasks are
		// released.
		for (struct task_struct *t : workers)
			kfree(t->transient.splice_pipe);
		host_user_unmap();
		kts::release();
		host_sched_release();
		// The pointer would otherwise outlast the scheduler that its task belonged to.
		kthread_creator_task = nullptr;
		VfsTree::TearDown();
	}
	struct loop_unit *unit(int n)
	{
		units.push_back(new unit_env(n));
		return &units.back()->lo;
	}
	// Steps from the embedded lo back to its unit_env, which is valid just for units made by
	// unit().
	unit_env *env(struct loop_unit *lo) { return container_of(lo, unit_env, lo); }
	struct bdev *bdev(struct loop_unit *lo) { return &env(lo)->bdev; }

	// The letters step by 7 modulo 26, and the page number shifts them once more per 4096 bytes.
	// Offset 0 gives 'a', 512 gives 'w' and 4096 gives 'v', so data read from a wrong sector or
	// page shows up. The salt tells files apart: with salt 5, offset 0 gives 'f'.
	static char pattern(size_t i, int salt = 0) { return (char)('a' + (i * 7 + i / 4096 + salt) % 26); }
	// A file of size bytes of the pattern, opened with flags.
	int file(const char *name, size_t size, int flags = O_RDWR, int salt = 0)
	{
		strcpy(u, name);
		// There is no O_TRUNC. Calling again with the same name and size writes the pattern back
		// over whatever a test left there, but a longer old file would keep its tail.
		long fd = sys_open(u, O_RDWR | O_CREAT, 0644);
		EXPECT_GE(fd, 0);
		// Fills in pieces of at most 64 KiB. The buffer then ends at 4096 + 65536 = 69632, well
		// below the status records at 128 KiB.
		for (size_t done = 0; done < size;) {
			size_t n = size - done < 65536 ? size - done : 65536;
			for (size_t i = 0; i < n; i++)
				u[4096 + i] = pattern(done + i, salt);
			EXPECT_EQ(sys_write((unsigned)fd, u + 4096, n), (long)n);
			done += n;
		}
		// Filling needs a writable descriptor, but the test may want a read-only one, so the file
		// is opened again with the caller's flags.
		sys_close((unsigned)fd);
		fd = sys_open(u, flags, 0);
		EXPECT_GE(fd, 0);
		return (int)fd;
	}
	// Reads the file directly, around the loop device, and leaves the descriptor's position alone.
	// It shares the buffer at u + 4096 with file(). End of file and an error both give an empty
	// string, which then fails the caller's comparison.
	std::string file_bytes(int fd, size_t off, size_t n)
	{
		long r = sys_pread64((unsigned)fd, u + 4096, n, 0, 0, (u32)off);
		return r > 0 ? std::string(u + 4096, (size_t)r) : std::string();
	}
	// Rebuilds from the formula what file() wrote at off, so no copy of the file has to be kept.
	static std::string expected(size_t off, size_t n, int salt = 0)
	{
		std::string s;
		for (size_t i = off; i < off + n; i++)
			s += pattern(i, salt);
		return s;
	}

	// Runs body in a task sharing the test body's files, root and
	// credentials, to its end.
	void drive(std::function<void()> body)
	{
		bool done = false;
		struct task_struct *t = host_task_create(
			"driver",
			[&] {
				// An ASSERT that fails inside body returns from body alone. done is still set, so
				// the drive ends normally and the test goes on after it.
				body();
				done = true;
			},
			&test_fifo_class);
		// These are plain pointer copies with no reference taken. Sharing the table makes a
		// descriptor opened in the test body valid in the driver, and the other way round.
		t->files = get_current()->files;
		t->fs = get_current()->fs;
		t->cred = t->real_cred = get_current()->cred;
		// Each pass runs all tasks until they sleep, then a tick moves time on for those waiting
		// on a timer. The limit of 1000 passes turns a hang into a test failure.
		for (int i = 0; i < 1000 && !done; i++) {
			ASSERT_TRUE(host_sched_run_until_idle());
			if (!done)
				host_timer_tick();
		}
		ASSERT_TRUE(done) << "the driver task never finished";
	}

	// One bio of the given segments (bytes each) at sector; data written
	// from or read into out. The bio's error.
	int io(struct loop_unit *lo, u32 rw, sector_t sector, std::vector<u32> segs, std::string *data)
	{
		// The extra space behind the bio holds bi_inline_vecs, one entry per segment. calloc
		// leaves the fields not set below at zero.
		auto *bio = (struct bio *)calloc(1, sizeof(struct bio) + segs.size() * sizeof(struct biovec));
		std::vector<struct page *> pages;
		bio->bi_io_vec = bio->bi_inline_vecs;
		size_t at = 0;
		for (size_t i = 0; i < segs.size(); i++) {
			struct page *p = alloc_page(GFP_KERNEL);
			pages.push_back(p);
			char *k = (char *)page_address(p);
			memset(k, 0x7e, PAGE_SIZE); // what an earlier user left in it
			// Bit 0 of rw is the direction, so WRITE and WRITE_BARRIER both fill the pages from
			// data here.
			if (rw & 1)
				memcpy(k + 64, data->data() + at, segs[i]);
			bio->bi_io_vec[i] = {p, segs[i], 64};
			at += segs[i];
		}
		bio->bi_vcnt = (u16)segs.size();
		// The size is the sum of the segments in bytes, while bi_sector counts 512-byte units.
		bio->bi_size = (u32)at;
		bio->bi_sector = sector;
		bio->bi_rw = rw;
		bio->bi_bdev = bdev(lo);
		bio->bi_flags = 1u << BIO_UPTODATE;
		atomic_set(&bio->bi_cnt, 1);
		bio_wait w;
		init_completion(&w.done);
		// The callback and its argument must be in place before the submit, since an unbound
		// device may fail the bio before loop_submit() returns.
		bio->bi_end_io = bio_done;
		bio->bi_private = &w;
		loop_submit(lo->unit_queue, bio);
		// Sleeps until the bio is finished. The worker needs the processor for that, so io() has
		// to run in a scheduled task, inside drive().
		wait_for_completion(&w.done);
		// Copies the pages out whatever the error was. After a failed read the string may hold
		// just the 0x7e filler, so look at the return value first.
		if (!(rw & 1) && data) {
			data->clear();
			for (size_t i = 0; i < segs.size(); i++)
				data->append((char *)page_address(pages[i]) + 64, segs[i]);
		}
		for (struct page *p : pages)
			__free_page(p);
		free(bio);
		return w.error;
	}
	int read(struct loop_unit *lo, sector_t sector, std::vector<u32> segs, std::string *out)
	{
		return io(lo, READ, sector, segs, out);
	}
	// Sends s as a single segment. io() takes a string it could modify, hence the copy. Passing
	// WRITE_BARRIER as rw makes it a barrier write.
	int write(struct loop_unit *lo, sector_t sector, const std::string &s, u32 rw = WRITE)
	{
		std::string copy = s;
		return io(lo, rw, sector, {(u32)s.size()}, &copy);
	}
	// Calls the driver's ioctl entry directly, with mode standing for how the device was opened.
	// The worker is noted after each request because unbinding clears lo->worker, and TearDown
	// would then have no way to find it. The set drops repeats.
	long ctl(struct loop_unit *lo, unsigned cmd, unsigned long arg, u32 mode = FM_RW)
	{
		long r = loop_ioctl(bdev(lo), mode, cmd, arg);
		if (lo->worker)
			workers.insert(lo->worker);
		return r;
	}
	// The status records live in the simulated user memory.
	struct loop_status64 *st64() { return (struct loop_status64 *)(u + 128 * 1024); }
	// Sits 1 KiB after the 64-bit record, so the two forms do not overwrite each other.
	struct loop_status_old *st_old() { return (struct loop_status_old *)(u + 129 * 1024); }
	long set_status64(struct loop_unit *lo, const struct loop_status64 &s)
	{
		*st64() = s;
		return ctl(lo, LOOPREQ_SET_STATUS64, (unsigned long)st64());
	}
	// The record shares its place with set_status64(), so it is filled with 0xcc first. A field
	// the request does not write then shows as 0xcc and not as a leftover of the last set. On
	// failure the returned record means nothing; check err.
	struct loop_status64 get_status64(struct loop_unit *lo, long *err)
	{
		memset(st64(), 0xcc, sizeof(struct loop_status64));
		*err = ctl(lo, LOOPREQ_GET_STATUS64, (unsigned long)st64());
		return *st64();
	}
};

TEST_F(LoopDev, reads_and_writes_reach_the_file_past_the_offset)
{
	struct loop_unit *lo = unit(0);
	int fd = file("img", 64 * 1024);
	drive([&] {
		ASSERT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)fd), 0);
		EXPECT_EQ(lo->unit_state, LOOP_BOUND);
		// 65536 / 512 = 128 sectors. With the 4096-byte offset set further down, 8 of them drop
		// out and 120 remain.
		EXPECT_EQ(get_capacity(&env(lo)->disk), 128u);
		EXPECT_EQ(env(lo)->bd_inode.i_size, 64 * 1024);
		EXPECT_EQ(env(lo)->q.make_request_fn, loop_submit);

		struct loop_status64 s = {};
		s.data_offset = 4096;
		strcpy((char *)s.file_name, "img");
		ASSERT_EQ(set_status64(lo, s), 0);
		EXPECT_EQ(get_capacity(&env(lo)->disk), 120u);

		std::string got;
		// Three segments of different sizes make up one 4096-byte request, and device sector 0 is
		// file byte 4096.
		ASSERT_EQ(read(lo, 0, {2048, 512, 1536}, &got), 0);
		EXPECT_EQ(got, expected(4096, 4096));
		// 1000 & ~511 is 512, so this is a one-sector read. Sector 9 lies at file byte 4096 + 4608
		// = 8704.
		ASSERT_EQ(read(lo, 9, {1000 & ~511u}, &got), 0);
		EXPECT_EQ(got, expected(4096 + 9 * 512, 512));

		std::string z(1024, 'Z');
		// Sector 2 is file byte 5120. The 16 bytes on either side of the 1024 written are compared
		// as well, to catch a write that spills over.
		ASSERT_EQ(write(lo, 2, z), 0);
		EXPECT_EQ(file_bytes(fd, 4096 + 1024, 1024), z);
		EXPECT_EQ(file_bytes(fd, 4096 + 1024 - 16, 16), expected(4096 + 1024 - 16, 16));
		EXPECT_EQ(file_bytes(fd, 4096 + 2048, 16), expected(4096 + 2048, 16));
		ASSERT_EQ(read(lo, 2, {1024}, &got), 0);
		EXPECT_EQ(got, z);

		EXPECT_EQ(ctl(lo, LOOPREQ_CLR_FD, 0), 0);
		EXPECT_EQ(lo->unit_state, LOOP_UNBOUND);
		EXPECT_EQ(get_capacity(&env(lo)->disk), 0u);
		EXPECT_EQ(env(lo)->bd_inode.i_size, 0);
		EXPECT_EQ(lo->worker, nullptr);
		// An unbound device fails its bios.
		EXPECT_EQ(read(lo, 0, {512}, &got), -EIO);
	});
	sys_close((unsigned)fd);
}

TEST_F(LoopDev, a_file_that_shrinks_reads_as_zeros_past_its_end)
{
	struct loop_unit *lo = unit(0);
	int fd = file("img", 16 * 1024);
	drive([&] {
		ASSERT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)fd), 0);
		// Shortens the file behind the bound device, which keeps its 32 sectors. The file now ends
		// at byte 4196.
		ASSERT_EQ(sys_ftruncate((unsigned)fd, 4096 + 100), 0);
		std::string got;
		// Starts at byte 3072, so 4196 - 3072 = 1124 bytes come from the file and the other 5020
		// of the 6144 must be zeros, not the 0x7e filler.
		ASSERT_EQ(read(lo, 6, {2048, 4096}, &got), 0);
		EXPECT_EQ(got.substr(0, 1024 + 100), expected(3072, 1024 + 100));
		EXPECT_EQ(got.substr(1124), std::string(6144 - 1124, '\0'));
		// Sector 24 is byte 12288, wholly past the end of the file but still inside the device's
		// old capacity, so the read succeeds.
		ASSERT_EQ(read(lo, 24, {4096}, &got), 0);
		EXPECT_EQ(got, std::string(4096, '\0'));
		// The size follows the file only when asked, and only a writer or
		// the administrator may ask.
		EXPECT_EQ(get_capacity(&env(lo)->disk), 32u);
		{
			TestCred user(1000, 1000);
			EXPECT_EQ(ctl(lo, LOOPREQ_SET_CAPACITY, 0, FM_READ), -EPERM);
		}
		EXPECT_EQ(ctl(lo, LOOPREQ_SET_CAPACITY, 0), 0);
		// 4196 / 512 rounds down to 8 sectors; the last 100 bytes are no longer reachable through
		// the device.
		EXPECT_EQ(get_capacity(&env(lo)->disk), 8u);
		EXPECT_EQ(env(lo)->bd_inode.i_size, 8 * 512);
		EXPECT_EQ(ctl(lo, LOOPREQ_CLR_FD, 0), 0);
		EXPECT_EQ(ctl(lo, LOOPREQ_SET_CAPACITY, 0), -ENXIO);
	});
	sys_close((unsigned)fd);
}

// Which of the file's open mode and the device's open mode make a
// read-only device.
struct ro_case {
	int file_flags;
	// The mode passed with the bind request. A writable file bound through a read-only open still
	// gives a read-only device.
	u32 dev_mode;
	bool read_only;
};
const ro_case ro_cases[] = {
	{O_RDWR, FM_RW, false},
	{O_RDONLY, FM_RW, true},
	{O_RDWR, FM_READ, true},
};

TEST_F(LoopDev, read_only_files_and_opens_give_read_only_devices)
{
	struct loop_unit *lo = unit(0);
	// The same unit is bound and unbound in each round, so unbinding must also leave it fit for
	// the next bind, with no read-only mark carried over.
	for (const auto &c : ro_cases) {
		// Rewrites the pattern, which removes the 'W' sector that the writable case put in the
		// file.
		int fd = file("img", 8192, c.file_flags);
		drive([&] {
			ASSERT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)fd, c.dev_mode), 0);
			EXPECT_EQ((lo->status_flags & LOOPF_READ_ONLY) != 0, c.read_only) << c.file_flags;
			// The flag is kept twice, in the unit's status and in the disk's partition record, and
			// the two must agree.
			EXPECT_EQ(env(lo)->disk.part0.policy != 0, c.read_only);
			long err;
			struct loop_status64 s = get_status64(lo, &err);
			ASSERT_EQ(err, 0);
			EXPECT_EQ((s.status_flags & LOOPF_READ_ONLY) != 0, c.read_only);
			// A refused write must fail and also leave the file's first sector as it was, which
			// the next check shows.
			EXPECT_EQ(write(lo, 0, std::string(512, 'W')), c.read_only ? -EIO : 0);
			EXPECT_EQ(file_bytes(fd, 0, 512), c.read_only ? expected(0, 512) : std::string(512, 'W'));
			std::string got;
			EXPECT_EQ(read(lo, 1, {512}, &got), 0);
			EXPECT_EQ(got, expected(512, 512));
			EXPECT_EQ(ctl(lo, LOOPREQ_CLR_FD, 0), 0);
		});
		sys_close((unsigned)fd);
	}
}

TEST_F(LoopDev, binding_refuses_bad_descriptors_files_and_a_bound_device)
{
	struct loop_unit *lo = unit(0);
	int fd = file("img", 8192);
	mkdir("dir");
	strcpy(u, "dir");
	int dfd = (int)sys_open(u, O_RDONLY, 0);
	ASSERT_GE(dfd, 0);
	drive([&] {
		long err;
		EXPECT_EQ(ctl(lo, LOOPREQ_SET_FD, 999), -EBADF);
		// The descriptor is valid, but a directory cannot back a device, so the error differs from
		// the -EBADF of an unopened number.
		EXPECT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)dfd), -EINVAL);
		EXPECT_EQ(ctl(lo, LOOPREQ_CLR_FD, 0), -ENXIO);
		get_status64(lo, &err);
		EXPECT_EQ(err, -ENXIO);
		EXPECT_EQ(lo->unit_state, LOOP_UNBOUND);
		// Binding works after the refusals, so they left nothing half set on the unit.
		ASSERT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)fd), 0);
		EXPECT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)fd), -EBUSY);
		EXPECT_EQ(ctl(lo, 0x4C7F, 0), -EINVAL);
		// A null argument is turned down as -EINVAL, while a non-null address that cannot be read,
		// such as 16 below, gives -EFAULT.
		EXPECT_EQ(ctl(lo, LOOPREQ_GET_STATUS64, 0), -EINVAL);
		EXPECT_EQ(ctl(lo, LOOPREQ_GET_STATUS, 0), -EINVAL);
		EXPECT_EQ(ctl(lo, LOOPREQ_SET_STATUS64, 16), -EFAULT);
		EXPECT_EQ(ctl(lo, LOOPREQ_CLR_FD, 0), 0);
	});
	sys_close((unsigned)dfd);
	sys_close((unsigned)fd);
}

TEST_F(LoopDev, status_limits_offsets_and_the_key)
{
	struct loop_unit *lo = unit(3);
	int fd = file("img", 1 << 20);
	drive([&] {
		ASSERT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)fd), 0);
		struct loop_status64 s = {};
		s.data_offset = 4096;
		s.size_limit = 8192;
		ASSERT_EQ(set_status64(lo, s), 0);
		// The limit wins over what the file has left after the offset: 8192 / 512 = 16 sectors.
		EXPECT_EQ(get_capacity(&env(lo)->disk), 16u);

		// One refusal at a time: a key length over the limit, XOR without a key, a transfer number
		// past the end of the table, and an offset that is negative when taken as signed.
		s.key_length = 33;
		EXPECT_EQ(set_status64(lo, s), -EINVAL);
		s.key_length = 0;
		s.transfer_type = LOOP_XFER_XOR;
		EXPECT_EQ(set_status64(lo, s), -EINVAL);
		s.transfer_type = 20;
		EXPECT_EQ(set_status64(lo, s), -EINVAL);
		s.data_offset = (u64)-4096;
		s.transfer_type = 0;
		EXPECT_EQ(set_status64(lo, s), -EINVAL);
		// A refused request leaves the data readable as it was.
		std::string got;
		// The offset is still 4096 and the copy still plain, so none of the refused requests took
		// effect in part.
		ASSERT_EQ(read(lo, 0, {512}, &got), 0);
		EXPECT_EQ(got, expected(4096, 512));

		s.data_offset = 4096;
		s.transfer_type = LOOP_XFER_XOR;
		s.key_length = 2;
		memcpy(s.key_bytes, "\x01\x02", 2);
		{
			TestCred admin(0, 0, {CAP_SYS_ADMIN});
			ASSERT_EQ(set_status64(lo, s), 0);
			long err;
			struct loop_status64 r = get_status64(lo, &err);
			ASSERT_EQ(err, 0);
			EXPECT_EQ(r.transfer_type, (u32)LOOP_XFER_XOR);
			EXPECT_EQ(r.key_length, 2u);
			EXPECT_EQ(memcmp(r.key_bytes, "\x01\x02", 2), 0);
			EXPECT_EQ(r.unit_number, 3u);
			EXPECT_EQ(r.data_offset, 4096u);
			EXPECT_EQ(r.size_limit, 8192u);
			EXPECT_EQ(r.init_words[0], 0u);
		}
		ASSERT_EQ(read(lo, 0, {512}, &got), 0);
		std::string plain = expected(4096, 512);
		// With the two-byte key 01 02, even bytes are XORed with 1 and odd ones with 2. The file
		// holds plain pattern bytes, so reading through the key scrambles them.
		for (size_t i = 0; i < plain.size(); i++)
			plain[i] = (char)(plain[i] ^ (i % 2 ? 2 : 1));
		EXPECT_EQ(got, plain);
		// Writes go through the key too, and read back as written.
		std::string w(512, 'w');
		ASSERT_EQ(write(lo, 1, w), 0);
		// 'w' is 0x77: 0x77 ^ 1 = 0x76 is 'v' and 0x77 ^ 2 = 0x75 is 'u'. The file thus holds the
		// scrambled form.
		EXPECT_EQ(file_bytes(fd, 4096 + 512, 2), std::string("v", 1) + "u");
		ASSERT_EQ(read(lo, 1, {512}, &got), 0);
		EXPECT_EQ(got, w);
		{
			// Another user neither sees the key nor may change it.
			TestCred other(1000, 1000);
			long err;
			struct loop_status64 r = get_status64(lo, &err);
			ASSERT_EQ(err, 0);
			EXPECT_EQ(r.key_length, 0u);
			EXPECT_EQ(r.key_bytes[0], 0);
			EXPECT_EQ(r.key_bytes[1], 0);
			EXPECT_EQ(set_status64(lo, s), -EPERM);
		}
		{
			// This caller has CAP_SYS_ADMIN but not the uid 0 that set the key, and still gets a
			// zero key length.
			TestCred admin2(5, 5, {CAP_SYS_ADMIN});
			long err;
			struct loop_status64 r = get_status64(lo, &err);
			EXPECT_EQ(r.key_length, 0u);
			EXPECT_EQ(r.key_bytes[0], 0);
		}

		// The old record cannot carry a 2^32 offset; the 64-bit one can.
		TestCred admin(0, 0, {CAP_SYS_ADMIN});
		// Clearing the record also drops the XOR transfer and its key, not just the offset and
		// limit.
		s = {};
		s.data_offset = 1ull << 32;
		ASSERT_EQ(set_status64(lo, s), 0);
		// The offset lies past the 1 MiB file. That is accepted and leaves an empty device, unlike
		// the negative offset above.
		EXPECT_EQ(get_capacity(&env(lo)->disk), 0u);
		EXPECT_EQ(ctl(lo, LOOPREQ_GET_STATUS, (unsigned long)st_old()), -EOVERFLOW);
		long err;
		struct loop_status64 r = get_status64(lo, &err);
		EXPECT_EQ(err, 0);
		EXPECT_EQ(r.data_offset, 1ull << 32);

		// The old record sets and reads back through the same fields.
		struct loop_status_old old = {};
		old.data_offset = 512;
		old.status_flags = LOOPF_AUTOCLEAR | LOOPF_READ_ONLY;
		strcpy(old.file_name_old, "old-name");
		*st_old() = old;
		ASSERT_EQ(ctl(lo, LOOPREQ_SET_STATUS, (unsigned long)st_old()), 0);
		// Wipes the record just sent, so the values checked next must come from the driver.
		memset(st_old(), 0xcc, sizeof(old));
		ASSERT_EQ(ctl(lo, LOOPREQ_GET_STATUS, (unsigned long)st_old()), 0);
		EXPECT_EQ(st_old()->data_offset, 512);
		EXPECT_EQ(st_old()->unit_number, 3);
		EXPECT_STREQ(st_old()->file_name_old, "old-name");
		// Only the auto-clear bit follows the request.
		EXPECT_EQ(st_old()->status_flags & (LOOPF_AUTOCLEAR | LOOPF_READ_ONLY), LOOPF_AUTOCLEAR);
		EXPECT_EQ(st_old()->reserved[0], 0);
		// 1048576 - 512 leaves 1048064 bytes, which is 2047 sectors.
		EXPECT_EQ(get_capacity(&env(lo)->disk), ((1u << 20) - 512) / 512);
		EXPECT_EQ(ctl(lo, LOOPREQ_CLR_FD, 0), 0);
		EXPECT_EQ(lo->key_length, 0);
		EXPECT_EQ(lo->key_bytes[0], 0);
	});
	sys_close((unsigned)fd);
}

// A module's transfer set: its hooks counted, its init refusable.
int set_inits, set_releases, set_init_result;
// Counts the call and then returns set_init_result, so a refused init is counted too.
int count_init(struct loop_unit *, const struct loop_status64 *) { return set_inits++, set_init_result; }
int count_release(struct loop_unit *) { return set_releases++, 0; }

TEST_F(LoopDev, module_transfer_sets_are_pinned_while_in_use)
{
	struct module mod = {};
	fake_module_refs_reset();
	struct loop_transfer_ops ops = {};
	ops.number = 9;
	ops.transfer = loop_copy_plain;
	ops.init = count_init;
	ops.release = count_release;
	ops.owner = &mod;
	ASSERT_EQ(loop_register_transfer(&ops), 0);
	// These counters are globals, so they are reset for a repeated run in the same process.
	set_inits = set_releases = set_init_result = 0;
	struct loop_unit *lo = unit(0);
	int fd = file("img", 8192);
	drive([&] {
		ASSERT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)fd), 0);
		struct loop_status64 s = {};
		s.transfer_type = 9;
		ASSERT_EQ(set_status64(lo, s), 0);
		EXPECT_EQ(set_inits, 1);
		EXPECT_EQ(fake_module_refcount(&mod), 1);
		long err;
		EXPECT_EQ(get_status64(lo, &err).transfer_type, 9u);
		// Another set releases this one and drops its pin.
		s.transfer_type = 0;
		ASSERT_EQ(set_status64(lo, s), 0);
		EXPECT_EQ(set_releases, 1);
		EXPECT_EQ(fake_module_refcount(&mod), 0);
		EXPECT_EQ(get_status64(lo, &err).transfer_type, 0u);

		// The module is pinned before init runs, so a failing init must give the pin back. release
		// is not called for it: set_releases stays at 1.
		set_init_result = -EIO;
		s.transfer_type = 9;
		EXPECT_EQ(set_status64(lo, s), -EIO);
		EXPECT_EQ(fake_module_refcount(&mod), 0);
		set_init_result = 0;
		// A module on its way out cannot be pinned, so the request fails before init. set_inits
		// stays at 2: one success and one refusal.
		fake_module_set_going(&mod, true);
		EXPECT_EQ(set_status64(lo, s), -EINVAL);
		EXPECT_EQ(set_inits, 2);
		fake_module_set_going(&mod, false);

		ASSERT_EQ(set_status64(lo, s), 0);
		// Unbinding lets go of the transfer set as a change of set does, with one release call and
		// one dropped pin.
		EXPECT_EQ(ctl(lo, LOOPREQ_CLR_FD, 0), 0);
		EXPECT_EQ(set_releases, 2);
		EXPECT_EQ(fake_module_refcount(&mod), 0);
	});
	// ops and mod are on this function's stack, so the set must leave the table before the test
	// returns.
	EXPECT_EQ(loop_unregister_transfer(9), 0);
	sys_close((unsigned)fd);
}

TEST_F(LoopDev, unbinding_waits_for_the_last_opener_or_follows_auto_clear)
{
	struct loop_unit *lo = unit(0);
	int fd = file("img", 8192);
	drive([&] {
		// Two openers: an explicit unbind is refused while both are there, and the first release
		// leaves the device bound.
		ASSERT_EQ(loop_open(bdev(lo), FM_RW), 0);
		ASSERT_EQ(loop_open(bdev(lo), FM_RW), 0);
		ASSERT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)fd), 0);
		EXPECT_EQ(ctl(lo, LOOPREQ_CLR_FD, 0), -EBUSY);
		EXPECT_EQ(lo->unit_state, LOOP_BOUND);
		ASSERT_EQ(loop_release(&env(lo)->disk, FM_RW), 0);
		EXPECT_EQ(lo->unit_state, LOOP_BOUND);

		struct loop_status64 s = {};
		s.status_flags = LOOPF_AUTOCLEAR;
		ASSERT_EQ(set_status64(lo, s), 0);
		std::string z(512, 'q');
		ASSERT_EQ(write(lo, 3, z), 0);
		// The last release unbinds by itself because auto-clear is set, and the write before it
		// must have reached the file.
		ASSERT_EQ(loop_release(&env(lo)->disk, FM_RW), 0);
		EXPECT_EQ(lo->unit_state, LOOP_UNBOUND);
		EXPECT_EQ(lo->backing_file, nullptr);
		EXPECT_EQ(file_bytes(fd, 3 * 512, 512), z);
	});
	// The device let go of the file: ours is the only reference left.
	struct file *f = fget((u32)fd);
	// One count belongs to the descriptor table and one to the fget() above. A third would be a
	// reference the device failed to drop.
	EXPECT_EQ(atomic_read(&f->f_count), 2);
	fput(f);
	sys_close((unsigned)fd);
}

TEST_F(LoopDev, barrier_writes_sync_the_file_or_fail_without_fsync)
{
	struct loop_unit *lo = unit(0);
	int fd = file("img", 8192);
	struct file *f = fget((u32)fd);
	// A private copy of the operations table, so that removing fsync affects just this open file
	// and not the rest of ramfs.
	struct file_operations no_sync = *f->f_op;
	const struct file_operations *saved = f->f_op;
	drive([&] {
		ASSERT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)fd), 0);
		EXPECT_EQ(env(lo)->q.ordered, (u32)QUEUE_ORDERED_DRAIN);
		EXPECT_EQ(write(lo, 1, std::string(512, 'b'), WRITE_BARRIER), 0);
		EXPECT_EQ(file_bytes(fd, 512, 512), std::string(512, 'b'));
		no_sync.fsync = nullptr;
		// The device was bound through the same struct file, so the worker sees the swapped table
		// at its next bio.
		f->f_op = &no_sync;
		// Without fsync the barrier must fail before any data moves: the sector keeps its pattern.
		// The same write without the barrier then succeeds.
		EXPECT_EQ(write(lo, 2, std::string(512, 'c'), WRITE_BARRIER), -EOPNOTSUPP);
		EXPECT_EQ(file_bytes(fd, 1024, 512), expected(1024, 512));
		EXPECT_EQ(write(lo, 2, std::string(512, 'c')), 0);
		// no_sync ends with this function while the file lives on until its last reference goes,
		// so the real table must be back first.
		f->f_op = saved;
		EXPECT_EQ(ctl(lo, LOOPREQ_CLR_FD, 0), 0);
	});
	fput(f);
	sys_close((unsigned)fd);
}

TEST_F(LoopDev, changing_the_file_needs_a_read_only_device_and_the_same_size)
{
	struct loop_unit *lo = unit(0);
	int fd = file("a", 8192, O_RDONLY);
	// Same size in sectors, other bytes: reads show which file is behind.
	int same = file("b", 8192 + 100, O_RDONLY, 5);
	int other = file("c", 4096, O_RDONLY);
	int rw = file("d", 8192);
	drive([&] {
		EXPECT_EQ(ctl(lo, LOOPREQ_CHANGE_FD, (unsigned)same), -ENXIO);
		// This binding is writable, so the change is refused although the sizes match.
		ASSERT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)rw), 0);
		EXPECT_EQ(ctl(lo, LOOPREQ_CHANGE_FD, (unsigned)same), -EINVAL);
		ASSERT_EQ(ctl(lo, LOOPREQ_CLR_FD, 0), 0);

		ASSERT_EQ(ctl(lo, LOOPREQ_SET_FD, (unsigned)fd), 0);
		// 4096 bytes make 8 sectors against the bound 16. The read after the refusals must still
		// show the first file.
		EXPECT_EQ(ctl(lo, LOOPREQ_CHANGE_FD, (unsigned)other), -EINVAL);
		EXPECT_EQ(ctl(lo, LOOPREQ_CHANGE_FD, 999), -EBADF);
		std::string got;
		ASSERT_EQ(read(lo, 0, {512}, &got), 0);
		EXPECT_EQ(got, expected(0, 512));
		ASSERT_EQ(ctl(lo, LOOPREQ_CHANGE_FD, (unsigned)same), 0);
		EXPECT_EQ(lo->unit_state, LOOP_BOUND);
		ASSERT_EQ(read(lo, 0, {512}, &got), 0);
		EXPECT_EQ(got, expected(0, 512, 5));
		EXPECT_EQ(ctl(lo, LOOPREQ_CLR_FD, 0), 0);
	});
	for (int d : {fd, same, other, rw})
		sys_close((unsigned)d);
}

} // namespace
