// The tape control tests' shared start (ctl_fixture.h).
#include "ctl_fixture.h"
#include <asm/host-user.h>
#include <orvane/errno.h>
#include <orvane/blkdev.h>
#include <orvane/gfp.h>
#include <orvane/io_buf.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_device.h>
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_workqueue.h"
#include "../scsi_scan/scan_fixture.h"
#include "../scsi_scan/scan_threads.h"

namespace {

constexpr size_t USER_BYTES = 1u << 20;
constexpr size_t ARG_BYTES = 64u << 10;

} // namespace

void st_fill(u8 *buf, size_t n, unsigned seed)
{
	for (size_t i = 0; i < n; i++)
		buf[i] = (u8)(i * 13 + seed * 71 + (i >> 9));
}

void StCtlTest::SetUp()
{
	static bool started;
	scsi_scan_env::up();
	if (!started) {
		ASSERT_EQ(init_st(), 0);
		started = true;
	}
	fake_printk_clear();
	// A sleeper waits for the block completion softirq and queued work.
	fake_schedule_hook = [] {
		blk_completion_softirq(nullptr);
		if (!fake_workqueue_run())
			scan_threads_run_one();
	};
	user = (u8 *)host_user_map(USER_BYTES);
	ASSERT_NE(user, nullptr);
	sim = scsi_sim_create(1, 1);
	ASSERT_NE(sim, nullptr);
	lu = scsi_sim_lu_add_kind(sim, 0, 0, 0, &scsi_sim_tape_kind);
	ASSERT_NE(lu, nullptr);
	tape = scsi_sim_tape_of(lu);
	memset(&ino, 0, sizeof(ino));
	memset(&dent, 0, sizeof(dent));
	memset(&filp, 0, sizeof(filp));
}

void StCtlTest::attach()
{
	shost = scsi_sim_host_add(sim, nullptr);
	ASSERT_NE(shost, nullptr);
	scsi_scan_host(shost);
	stp = st_tape_get(0);
	ASSERT_NE(stp, nullptr);
	// The references of the table and the open are enough.
	st_tape_put(stp);
	// User pages are not pinned on the host: the buffer carries the data.
	stp->direct_io = 0;
	// The host's page addresses lie above any DMA limit and its low-memory
	// bound is unset, so every transfer would bounce (and reads ending in a
	// check condition come back empty); the board's low memory never does.
	stp->device->queue->bounce_gfp = GFP_NOIO;
	stp->device->queue->limits.bounce_pfn = ~0ul;
}

void StCtlTest::TearDown()
{
	if (is_open)
		close_node();
	if (sim)
		scsi_sim_destroy(sim);
	fake_workqueue_run();
	fake_schedule_hook = nullptr;
	host_user_unmap();
}

int StCtlTest::open_node(u32 minor, u32 flags)
{
	ino.i_rdev = MKDEV(SCSI_TAPE_MAJOR, minor);
	ino.i_mode = S_IFCHR | 0600;
	dent.d_inode = &ino;
	filp.f_path.dentry = &dent;
	filp.f_flags = flags;
	u32 acc = flags & O_ACCMODE;
	filp.f_mode = (acc != O_WRONLY ? FM_READ : 0) | (acc != O_RDONLY ? FM_WRITE : 0);
	int err = st_open(&ino, &filp);
	is_open = err == 0;
	return err;
}

int StCtlTest::close_node()
{
	int err = st_flush(&filp, nullptr);
	int rel = st_release(&ino, &filp);
	is_open = false;
	return err ? err : rel;
}

long StCtlTest::ioctl(unsigned cmd, const void *arg, size_t len)
{
	if (arg)
		memcpy(user, arg, len);
	long r = st_ioctl(&filp, cmd, (unsigned long)user);
	if (arg)
		memcpy((void *)arg, user, len);
	return r;
}

int StCtlTest::op(int mt_op, int count)
{
	struct mtop m;
	memset(&m, 0, sizeof(m));
	m.op = (s16)mt_op;
	m.count = count;
	return (int)ioctl(MTREQ_OP, &m, sizeof(m));
}

int StCtlTest::get(struct mtget *g)
{
	memset(g, 0x5a, sizeof(*g));
	return (int)ioctl(MTREQ_GET, g, sizeof(*g));
}

long StCtlTest::pos()
{
	struct mtpos p = {.block = 0xdeadbeef};
	long r = ioctl(MTREQ_POS, &p, sizeof(p));
	return r < 0 ? r : (long)p.block;
}

long StCtlTest::write_bytes(const void *data, size_t n)
{
	if (n > USER_BYTES - ARG_BYTES)
		return -E2BIG;
	memcpy(user + ARG_BYTES, data, n);
	loff_t off = 0;
	return st_write(&filp, const_io_buf::user(user + ARG_BYTES), n, &off);
}

long StCtlTest::read_bytes(void *data, size_t n)
{
	if (n > USER_BYTES - ARG_BYTES)
		return -E2BIG;
	memset(user + ARG_BYTES, 0, n);
	loff_t off = 0;
	long r = st_read(&filp, io_buf::user(user + ARG_BYTES), n, &off);
	if (r > 0)
		memcpy(data, user + ARG_BYTES, (size_t)r);
	return r;
}
