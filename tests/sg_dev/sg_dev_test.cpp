// The SCSI generic devices over the scripted target with sysfs mounted:
// attach and detach through the class interface (indices, the class
// device and its link, a refused index), the exclusive-open rules, the
// control-request table on files opened by hand, and the /proc/scsi/sg
// files with their writes.
#include <gtest/gtest.h>
#include <string>
#include "../sysfs/sysfs_fixture.h"
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/blkdev.h>
#include <orvane/errno.h>
#include <orvane/io_buf.h>
#include <orvane/slab.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_driver.h>
#include <orvane/abi/blkdev.h>
#include <asm/host-user.h>
#include "model_boot.h"
#include "../block/block_env.h"
#include "fake_workqueue.h"
#include "fake_printk.h"
#include "cred_scope.h"
#include "proc_read.h"
#include "scsi_sim.h"
#include "../../drivers/scsi/scsi_priv.h"
#include "../../drivers/scsi/sg_priv.h"

namespace {

// A file of a generic device, opened as the character device would.
struct sg_open_file {
	struct inode inode {};
	struct file file {};
	// The result of sg_open is stored here and must be checked before sfp() is used.
	int err = 0;
	// Valid only after a successful open, which is what fills in private_data.
	struct sg_file *sfp() const { return (struct sg_file *)file.private_data; }
};

// Each test gets a fresh simulated host with three disks but no devices on it: a test makes those
// it needs with add_dev. The driver's own tables last across tests, so each test has to leave the
// indices free.
struct SgDevTest : SysfsTest {
	// Null until SetUp gets there, which lets TearDown run after a SetUp that stopped early.
	struct scsi_sim *sim = nullptr;
	struct scsi_host *shost = nullptr;
	int *user = nullptr; // one page of user memory for the int arguments

	void SetUp() override
	{
		// Driver registration holds for the whole process, so it is done before the first test
		// only. The mid layer comes before init_sg, which registers with it.
		static bool started;
		if (!started) {
			block_boot_once();
			model_test_boot();
			ASSERT_EQ(scsi_mid_init(), 0);
			ASSERT_EQ(init_sg(), 0);
			started = true;
		}
		SysfsTest::SetUp();
		sim = scsi_sim_create(4, 1);
		ASSERT_NE(sim, nullptr);
		// Targets 0 to 2, each with 2048 blocks of 512 bytes, which is 1 MiB.
		for (unsigned id = 0; id < 3; id++)
			ASSERT_NE(scsi_sim_lu_add(sim, 0, id, 0, 512, 2048), nullptr);
		shost = scsi_sim_host_add(sim, nullptr);
		ASSERT_NE(shost, nullptr);
		user = (int *)host_user_map(HOST_USER_PAGE);
	}
	void TearDown() override
	{
		if (sim)
			scsi_sim_destroy(sim);
		// Runs the work that the removal of the host has queued, before the user pages and sysfs
		// are taken down.
		fake_workqueue_run();
		host_user_unmap();
		SysfsTest::TearDown();
	}

	// A device made as the scan makes one, from the sim's disk INQUIRY.
	struct scsi_device *add_dev(unsigned id)
	{
		static const u8 disk[36] = {0, 0, 5, 2, 31, 0, 0, 0, 'O', 'R', 'V', 'A', 'N', 'E', ' ', ' ',
					    'S', 'I', 'M', 'D', 'I', 'S', 'K', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
					    '0', '0', '0', '1'};
		// Held from the allocation of the target until the device is registered, as the calls
		// below expect of a scan.
		mutex_lock(&shost->scan_mutex);
		struct scsi_target *starget = scsi_alloc_target(&shost->bus_device, 0, id);
		struct scsi_device *d = starget ? scsi_alloc_sdev(starget, 0, nullptr) : nullptr;
		if (d) {
			d->inquiry_data = (u8 *)kmalloc(36, GFP_KERNEL);
			memcpy(d->inquiry_data, disk, 36);
			d->inquiry_length = 36;
			// All three strings point into the one INQUIRY buffer and have no terminating null: 8
			// bytes of vendor, 16 of model and 4 of revision, padded with spaces.
			d->vendor = (const char *)d->inquiry_data + 8;
			d->model = (const char *)d->inquiry_data + 16;
			d->rev = (const char *)d->inquiry_data + 32;
			d->type = 0;
			d->scsi_level = 3;
			// Registering the device is also what attaches the generic driver. On failure the
			// locked form of the removal is used, because scan_mutex is already held, and the
			// caller gets null.
			if (scsi_sysfs_sdev_add(d)) {
				scsi_remove_device_locked(d);
				d = nullptr;
			}
		}
		mutex_unlock(&shost->scan_mutex);
		// Gives back the references from scsi_alloc_target whether or not a device was made.
		if (starget) {
			scsi_target_drop_scan_ref(starget);
			put_device(&starget->bus_device);
		}
		return d;
	}
	// The generic record hangs on the class device as its driver data. It is null when the attach
	// was refused, so tests check it before use.
	static struct Sg_device *sg_of(struct scsi_device *d)
	{
		return (struct Sg_device *)dev_get_drvdata(&d->class_device);
	}
	std::string dev_path(struct scsi_device *d, const char *rest)
	{
		return "bus/scsi/devices/" + std::string(sdev_name(d)) + "/" + rest;
	}

	// Builds only what sg_open looks at: device number, flags and mode. The mode follows the
	// access bits, so O_RDONLY gives FM_READ alone and O_RDWR adds FM_WRITE. The result goes into
	// f.err.
	void open_sg(sg_open_file &f, int minor, unsigned flags)
	{
		f.inode.i_rdev = MKDEV(SG_MAJOR, minor);
		f.file.f_flags = flags;
		f.file.f_mode = FM_READ | ((flags & O_ACCMODE) == O_RDWR ? FM_WRITE : 0);
		f.err = sg_open(&f.inode, &f.file);
	}
	// A fresh page of user memory at `user` (reading /proc takes the last).
	int *arg()
	{
		// Pointers from an earlier call must not be used after this one, so callers take the page
		// right before the request that needs it.
		user = (int *)host_user_map(HOST_USER_PAGE);
		return user;
	}
	// The request's result; *user holds the int argument in and out.
	int ioctl(sg_open_file &f, unsigned req, int in)
	{
		*arg() = in;
		// The driver gets the address of the page. Afterwards *user shows what it stored, or still
		// the input if it stored nothing.
		return sg_ioctl(&f.inode, &f.file, req, (unsigned long)user);
	}

	// Walks the proc tree by name, first to the sg directory and then to the file. A missing entry
	// gives a text instead of a crash, so that a failed comparison shows the cause.
	static std::string proc_file(const char *name)
	{
		struct proc_dir_entry *dir = nullptr, *e = nullptr;
		for (e = proc_scsi->first_child; e && strcmp(e->name, "sg"); e = e->next)
			;
		dir = e;
		if (!dir)
			return "<no dir>";
		for (e = dir->first_child; e && strcmp(e->name, name); e = e->next)
			;
		if (!e)
			return "<no file>";
		return proc_read_whole(e->file_ops, e, 64);
	}
	// One write of text to /proc/scsi/sg/name: its result.
	static ssize_t proc_write(const char *name, const std::string &text)
	{
		struct proc_dir_entry *e = nullptr;
		for (e = proc_scsi->first_child; e && strcmp(e->name, "sg"); e = e->next)
			;
		for (e = e ? e->first_child : nullptr; e && strcmp(e->name, name); e = e->next)
			;
		// -1000 stands for a missing file or one without a write method; it differs from the
		// results the tests expect of a handler.
		if (!e || !e->file_ops->write)
			return -1000;
		// Maps a new page of user memory, so `user` has to be renewed through arg() afterwards.
		// The text must fit in one page.
		char *ubuf = (char *)host_user_map(HOST_USER_PAGE);
		memcpy(ubuf, text.data(), text.size());
		struct file file = {};
		loff_t pos = 0;
		ssize_t r = e->file_ops->write(&file, const_io_buf::user(ubuf), text.size(), &pos);
		return r;
	}
};

TEST_F(SgDevTest, attach_takes_the_lowest_free_index_and_detach_gives_it_back)
{
	struct scsi_device *d0 = add_dev(0), *d1 = add_dev(1);
	ASSERT_NE(d0, nullptr);
	ASSERT_NE(d1, nullptr);
	ASSERT_NE(sg_of(d0), nullptr);
	ASSERT_NE(sg_of(d1), nullptr);
	// The indices follow the order of attaching, starting at 0.
	EXPECT_EQ(sg_of(d0)->index, 0u);
	EXPECT_EQ(sg_of(d1)->index, 1u);
	EXPECT_STREQ(sg_of(d1)->disk->disk_name, "sg1");
	EXPECT_EQ(sg_of(d1)->disk->major, SG_MAJOR);
	// Major and minor number; the minor is the index.
	EXPECT_EQ(read("class/scsi_generic/sg1/dev"), "21:1\n");
	EXPECT_EQ(read(dev_path(d1, "generic/dev")), "21:1\n");
	std::string attached = "scsi " + std::string(sdev_name(d1)) + ": Attached scsi generic sg1 type 0\n";
	EXPECT_NE(strstr(fake_printk_log, attached.c_str()), nullptr) << fake_printk_log;

	scsi_remove_device(d0);
	// Removal leaves part of its work on the queue, so it is run before looking for what has gone.
	fake_workqueue_run();
	EXPECT_FALSE(exists(mnt, "class/scsi_generic/sg0"));
	struct scsi_device *d2 = add_dev(2);
	ASSERT_NE(d2, nullptr);
	// Target 2 becomes sg0: the index depends on which numbers are free, not on the target id.
	EXPECT_EQ(sg_of(d2)->index, 0u) << "the freed index is taken again";
}

TEST_F(SgDevTest, attach_beyond_the_last_minor_is_refused_and_leaves_nothing)
{
	// Every index a device may have is taken already.
	static int dummy;
	// Fills the map with a dummy for each index from 0 to 32767 instead of attaching that many
	// devices.
	for (int want = 0; want < SG_MAX_MINORS; want++) {
		int id;
		// Gets memory ready before the lock is taken: GFP_KERNEL may sleep, which is not allowed
		// under the spinning lock with interrupts off.
		ASSERT_TRUE(idr_pre_get(&sg_index_map, GFP_KERNEL));
		u32 flags;
		write_lock_irqsave(&sg_dev_table_lock, flags);
		int err = idr_get_new(&sg_index_map, &dummy, &id);
		write_unlock_irqrestore(&sg_dev_table_lock, flags);
		ASSERT_EQ(err, 0);
		// Numbers come lowest first, so the loop leaves no gap below the limit.
		ASSERT_EQ(id, want);
	}
	// Empties the log, so that the messages found below belong to this attach.
	fake_printk_clear();
	struct scsi_device *d = add_dev(0);
	// Only the generic side refuses; the SCSI device itself is made and keeps working without a
	// record.
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(sg_of(d), nullptr);
	std::string refused =
		"scsi " + std::string(sdev_name(d)) + ": Unable to attach sg device type=0, minor number exceeds 32767\n";
	EXPECT_NE(strstr(fake_printk_log, refused.c_str()), nullptr) << fake_printk_log;
	EXPECT_NE(strstr(fake_printk_log, "sg_alloc failed\n"), nullptr);
	// The map could hand out 32768, one past the last minor, so the refusal has to give that
	// number back.
	EXPECT_EQ(idr_find(&sg_index_map, SG_MAX_MINORS), nullptr);
	EXPECT_FALSE(exists(mnt, dev_path(d, "generic").c_str()));
	EXPECT_FALSE(exists(mnt, "class/scsi_generic/sg32768"));
	// The map outlives the test. Dummies left in it would keep later devices from getting index 0.
	for (int id = 0; id < SG_MAX_MINORS; id++)
		idr_remove(&sg_index_map, id);
	// Its removal finds no record to detach.
	scsi_remove_device(d);
}

TEST_F(SgDevTest, opens_follow_the_exclusive_rules)
{
	struct scsi_device *d = add_dev(0);
	ASSERT_NE(d, nullptr);
	struct Sg_device *sdp = sg_of(d);
	ASSERT_NE(sdp, nullptr);
	int minor = (int)sdp->index;

	sg_open_file none;
	// No device has minor 4000, so there is nothing to open.
	open_sg(none, 4000, O_RDWR);
	EXPECT_EQ(none.err, -ENXIO);
	sg_open_file ro_excl;
	open_sg(ro_excl, minor, O_RDONLY | O_EXCL);
	// An exclusive open needs write access; read-only is refused before the other rules matter.
	EXPECT_EQ(ro_excl.err, -EPERM);

	sg_open_file a, b, c, x;
	// Planted so that the first open has something to reset.
	sdp->debug_level = 5;
	open_sg(a, minor, O_RDWR);
	ASSERT_EQ(a.err, 0);
	EXPECT_EQ(sdp->debug_level, 0) << "reset by the first open";
	EXPECT_EQ(a.file.f_mode & FM_LSEEK, 0u) << "not seekable";
	// A file is open: an exclusive open would wait.
	open_sg(x, minor, O_RDWR | O_EXCL | O_NONBLOCK);
	EXPECT_EQ(x.err, -EBUSY);
	// The failed attempt must not leave the mark behind, or it would lock out every later open.
	EXPECT_EQ(sdp->excl, 0);
	EXPECT_EQ(sg_release(&a.inode, &a.file), 0);

	open_sg(b, minor, O_RDWR | O_EXCL | O_NONBLOCK);
	ASSERT_EQ(b.err, 0);
	EXPECT_EQ(sdp->excl, 1);
	open_sg(c, minor, O_RDWR | O_NONBLOCK);
	// While the exclusive file is open, ordinary opens are turned away as well.
	EXPECT_EQ(c.err, -EBUSY);
	EXPECT_EQ(proc_file("debug").find("excl=1\n") != std::string::npos, true) << proc_file("debug");
	EXPECT_EQ(sg_release(&b.inode, &b.file), 0);
	// The release itself clears the mark; the queued work has not run yet.
	EXPECT_EQ(sdp->excl, 0);
	open_sg(c, minor, O_RDWR | O_NONBLOCK);
	EXPECT_EQ(c.err, 0);
	EXPECT_EQ(sg_release(&c.inode, &c.file), 0);
	fake_workqueue_run();
	// A file without its record is refused.
	EXPECT_EQ(sg_release(&c.inode, &c.file), -ENXIO);
	// The release took the record away from the file, so this call finds none either.
	EXPECT_EQ(sg_fasync(3, &c.file, 1), -ENXIO);
}

TEST_F(SgDevTest, control_requests_set_and_report_the_files_settings)
{
	struct scsi_device *d = add_dev(0);
	ASSERT_NE(d, nullptr);
	struct Sg_device *sdp = sg_of(d);
	sg_open_file f;
	open_sg(f, (int)sdp->index, O_RDWR);
	ASSERT_EQ(f.err, 0);
	struct sg_file *sfp = f.sfp();
	// The limit is kept in sectors of 512 bytes; the requests speak in bytes.
	int qmax = (int)(queue_max_sectors(d->queue) * 512);

	// The rows run in order and build on each other: a GET row reports what the SET rows above it
	// left. Inputs such as -5 show that the driver really overwrote the argument, while
	// GET_TIMEOUT answers through the return value and leaves it alone.
	struct {
		unsigned req;
		int in;
		int result;
		int out; // *user after the call
	} cases[] = {
		{SGREQ_SET_TIMEOUT, 3000, 0, 3000},
		{SGREQ_GET_TIMEOUT, 0, 3000, 0},
		{SGREQ_SET_TIMEOUT, -1, -EIO, -1},
		{SGREQ_GET_TIMEOUT, 0, 3000, 0},
		{SGREQ_SET_TIMEOUT, 214748364, 0, 214748364},
		{SGREQ_GET_TIMEOUT, 0, 214748364, 0},
		{SGREQ_SET_TIMEOUT, 3000, 0, 3000},
		{SGREQ_SET_COMMAND_Q, 9, 0, 9},
		{SGREQ_GET_COMMAND_Q, -5, 0, 1},
		{SGREQ_SET_FORCE_PACK_ID, 2, 0, 2},
		{SGREQ_SET_KEEP_ORPHAN, 0x102, 0, 0x102},
		{SGREQ_GET_KEEP_ORPHAN, -5, 0, 2},
		{SGREQ_SET_FORCE_LOW_DMA, 1, 0, 1},
		{SGREQ_GET_LOW_DMA, -5, 0, 1},
		{SGREQ_SET_FORCE_LOW_DMA, 0, 0, 0},
		{SGREQ_GET_LOW_DMA, -5, 0, 0},
		{SGREQ_GET_VERSION_NUM, 0, 0, 30534},
		{SGREQ_GET_ACCESS_COUNT, 0, 0, 1},
		{SGREQ_EMULATED_HOST, -5, 0, 0},
		{SGREQ_GET_SG_TABLESIZE, 0, 0, sdp->sg_tablesize},
		{BLKSECTGET, 0, 0, qmax},
		{SGREQ_GET_RESERVED_SIZE, 0, 0, (int)sfp->reserve.bufflen < qmax ? (int)sfp->reserve.bufflen : qmax},
		{SGREQ_SET_RESERVED_SIZE, -1, -EINVAL, -1},
		{0xc0481273u, 0, -ENOTTY, 0},
		{BLKTRACESTOP, 0, -ENOTTY, 0},
		{SGREQ_GET_PACK_ID, 0, 0, -1},
		{SGREQ_GET_NUM_WAITING, 9, 0, 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(ioctl(f, c.req, c.in), c.result) << std::hex << c.req << std::dec << " in " << c.in;
		// Checked for failing rows too: a refused request must leave the argument as it was.
		EXPECT_EQ(*user, c.out) << std::hex << c.req << std::dec << " in " << c.in;
	}
	// The last accepted time-out was 3000 user ticks; at ten milliseconds each that is 30000.
	EXPECT_EQ(sfp->timeout, 30000);
	// 2 was set, but the field keeps only yes or no.
	EXPECT_EQ(sfp->f_packid, 1);

	// The low byte, and negative lengths giving 0.
	ioctl(f, SGREQ_SET_DEBUG, 0x1ff);
	EXPECT_EQ(sdp->debug_level, 0xff);
	ioctl(f, SGREQ_NEXT_CMD_LEN, 300);
	// Only the low byte is kept: 300 - 256 = 44.
	EXPECT_EQ(sfp->next_cdb_len, 44);
	ioctl(f, SGREQ_NEXT_CMD_LEN, -3);
	EXPECT_EQ(sfp->next_cdb_len, 0);
	// The largest time-outs are capped where the ticks still fit.
	EXPECT_EQ(ioctl(f, SGREQ_SET_TIMEOUT, 2147483647), 0);
	// 214748364 times ten is 2147483640, the largest multiple of ten that still fits in a signed
	// 32-bit number.
	EXPECT_EQ(sfp->user_timeout, 214748364);
	EXPECT_EQ(sfp->timeout, 2147483640);

	// An argument the caller cannot reach.
	EXPECT_EQ(sg_ioctl(&f.inode, &f.file, SGREQ_GET_VERSION_NUM, 0x100), -EFAULT);
	// Address 0x100 is not part of the mapped user memory, so neither direction can copy.
	EXPECT_EQ(sg_ioctl(&f.inode, &f.file, SGREQ_SET_TIMEOUT, 0x100), -EFAULT);
	// Only 16 bytes are left before the end of the page, so the record runs over it.
	EXPECT_EQ(sg_ioctl(&f.inode, &f.file, SGREQ_GET_SCSI_ID, HOST_USER_BASE + HOST_USER_PAGE - 16), -EFAULT);
	// Likewise for the table: 300 bytes are left and it needs 320.
	EXPECT_EQ(sg_ioctl(&f.inode, &f.file, SGREQ_GET_REQUEST_TABLE, HOST_USER_BASE + HOST_USER_PAGE - 300),
		  -EFAULT);

	// The identification record.
	auto *id = (struct sg_scsi_id_record *)arg();
	// The pattern shows that the reserved words are written as 0 and not just left alone.
	memset(id, 0x5a, sizeof(*id));
	EXPECT_EQ(sg_ioctl(&f.inode, &f.file, SGREQ_GET_SCSI_ID, (unsigned long)user), 0);
	EXPECT_EQ(id->host_no, (int)shost->host_number);
	EXPECT_EQ(id->target_id, 0);
	EXPECT_EQ(id->cmd_per_lun, shost->cmd_per_lun);
	EXPECT_EQ(id->queue_depth, (s16)d->queue_depth);
	EXPECT_EQ(id->unused[0], 0);
	EXPECT_EQ(id->unused[1], 0);

	// A read-only file: only the table's requests.
	sg_open_file ro;
	open_sg(ro, (int)sdp->index, O_RDONLY);
	ASSERT_EQ(ro.err, 0);
	// Without write access a request outside the permitted set fails with -EPERM, while asking for
	// the version still works.
	EXPECT_EQ(ioctl(ro, SCSI_REQ_DOOR_LOCK, 0), -EPERM);
	EXPECT_EQ(ioctl(ro, SGREQ_GET_VERSION_NUM, 0), 0);
	EXPECT_EQ(sg_release(&ro.inode, &ro.file), 0);
	EXPECT_EQ(sg_release(&f.inode, &f.file), 0);
	fake_workqueue_run();
}

TEST_F(SgDevTest, reserved_size_changes_only_when_unused_and_unmapped)
{
	struct scsi_device *d = add_dev(0);
	ASSERT_NE(d, nullptr);
	sg_open_file f;
	open_sg(f, (int)sg_of(d)->index, O_RDWR);
	ASSERT_EQ(f.err, 0);
	struct sg_file *sfp = f.sfp();
	int qmax = (int)(queue_max_sectors(d->queue) * 512);

	// Asking for too much is no error: the size is cut to the queue's limit and the call succeeds.
	EXPECT_EQ(ioctl(f, SGREQ_SET_RESERVED_SIZE, qmax * 4), 0);
	EXPECT_EQ(sfp->reserve.bufflen, (unsigned)qmax) << "capped at the queue's largest request";
	EXPECT_EQ(ioctl(f, SGREQ_SET_RESERVED_SIZE, 8192), 0);
	EXPECT_EQ(sfp->reserve.bufflen, 8192u);

	// Lent to a listed request.
	struct sg_req *srp = &sfp->req_slots[0];
	// A request made by hand in the file's first slot: parent marks it as used, res_used says that
	// the reserve is lent, and head puts it on the list.
	srp->parent = sfp;
	srp->res_used = 1;
	sfp->head = srp;
	EXPECT_EQ(ioctl(f, SGREQ_SET_RESERVED_SIZE, 16384), -EBUSY);
	// The same size as now returns before the busy check, so it works even while the reserve is
	// lent.
	EXPECT_EQ(ioctl(f, SGREQ_SET_RESERVED_SIZE, 8192), 0) << "no change asked";
	// Undone before the close, which would otherwise wait for a command that was never sent.
	sfp->head = nullptr;
	srp->parent = nullptr;
	srp->res_used = 0;

	// Mapped once, never again resized, even with nothing queued.
	sfp->mapped = 1;
	// The list is empty again, so the mapping alone causes the refusal: resizing would swap the
	// pages from under it.
	EXPECT_EQ(ioctl(f, SGREQ_SET_RESERVED_SIZE, 16384), -EBUSY);
	EXPECT_EQ(sfp->reserve.bufflen, 8192u);
	sfp->mapped = 0;
	EXPECT_EQ(sg_release(&f.inode, &f.file), 0);
	fake_workqueue_run();
}

TEST_F(SgDevTest, reset_checks_the_kind_before_the_privileges)
{
	struct scsi_device *d = add_dev(0);
	ASSERT_NE(d, nullptr);
	sg_open_file f;
	open_sg(f, (int)sg_of(d)->index, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.err, 0);
	{
		// The lack of privilege ends with this block; the later resets run with it again.
		cred_scope none(false);
		// An unknown kind gives -EINVAL even to a caller who could not reset at all, which shows
		// the order of the checks.
		EXPECT_EQ(ioctl(f, SGREQ_SCSI_RESET, 5), -EINVAL);
		EXPECT_EQ(ioctl(f, SGREQ_SCSI_RESET, -1), -EINVAL);
		// Kind 0 resets nothing and so needs no privilege.
		EXPECT_EQ(ioctl(f, SGREQ_SCSI_RESET, 0), 0);
		EXPECT_EQ(ioctl(f, SGREQ_SCSI_RESET, 1), -EACCES);
		EXPECT_EQ(proc_write("allow_dio", "1"), -EACCES);
		EXPECT_EQ(proc_write("def_reserved_size", "4096"), -EACCES);
	}
	// A host in recovery turns a non-blocking file away.
	shost->state = SHS_RECOVERY;
	// The file was opened with O_NONBLOCK, so it gets -EBUSY and does not wait for the recovery to
	// end.
	EXPECT_EQ(ioctl(f, SGREQ_SCSI_RESET, 1), -EBUSY);
	shost->state = SHS_RUNNING;
	// A running task management function blocks the request just like recovery does, even for kind
	// 0.
	shost->task_mgmt_active = 1;
	EXPECT_EQ(ioctl(f, SGREQ_SCSI_RESET, 0), -EBUSY);
	shost->task_mgmt_active = 0;
	EXPECT_EQ(sg_release(&f.inode, &f.file), 0);
	fake_workqueue_run();
}

// Requests listed by hand: done 1 waiting for read, 0 in flight, an SG_IO
// one done, a taken one.
void list_requests(struct sg_file *sfp)
{
	// Uses the slots inside the file record, so nothing has to be allocated or freed.
	struct sg_req *r = sfp->req_slots;
	struct {
		u8 done, io_owned, res_used;
		s32 pack_id;
		u8 status_code;
		u16 host_code;
		u32 duration, flags, info;
		unsigned bufflen;
		u16 k_use_sg;
		u8 opcode;
	} rq[] = {
		{SG_RQ_INFLIGHT, 0, 1, 5, 0, 0, 0, SG_FLAG_MMAP_IO, 0, 4096, 1, 0x28},
		{SG_RQ_DONE, 1, 0, 6, 0, 7, 12, 0, SG_INFO_DIRECT_IO, 8192, 0, 0x2a},
		{SG_RQ_DONE, 0, 1, 7, 1, 0, 3, 0, 0, 512, 1, 0x12},
		{SG_RQ_TAKEN, 0, 0, 8, 0, 0, 4, 0, 0, 0, 0, 0x00},
	};
	for (unsigned i = 0; i < 4; i++) {
		r[i].parent = sfp;
		// Links the slots in table order; the last one ends the list.
		r[i].next = i < 3 ? &r[i + 1] : nullptr;
		r[i].done = rq[i].done;
		r[i].io_owned = rq[i].io_owned;
		r[i].res_used = rq[i].res_used;
		r[i].header.interface_tag = SG_INTERFACE_TAG;
		r[i].header.pack_id = rq[i].pack_id;
		// A different value per slot, so that the request table can be checked row by row.
		r[i].header.user_ptr = 0x1000 + i;
		r[i].header.status_code = rq[i].status_code;
		r[i].header.host_code = rq[i].host_code;
		r[i].header.duration = rq[i].duration;
		r[i].header.flags = rq[i].flags;
		r[i].header.info = rq[i].info;
		r[i].header.timeout = 20000;
		r[i].data.bufflen = rq[i].bufflen;
		r[i].data.k_use_sg = rq[i].k_use_sg;
		r[i].data.opcode = rq[i].opcode;
	}
	// The one in flight was queued "now".
	r[0].header.duration = sg_ms_now();
	// Set last, when all four entries are complete and linked.
	sfp->head = r;
}

// Must run before the file is released: one of the entries claims to be in flight and would never
// end. Clearing parent gives the slots back; the other fields may keep their old values.
void unlist_requests(struct sg_file *sfp)
{
	for (auto &r : sfp->req_slots) {
		r.parent = nullptr;
		r.next = nullptr;
	}
	sfp->head = nullptr;
}

TEST_F(SgDevTest, waiting_requests_and_the_request_table)
{
	struct scsi_device *d = add_dev(0);
	ASSERT_NE(d, nullptr);
	sg_open_file f;
	open_sg(f, (int)sg_of(d)->index, O_RDWR);
	ASSERT_EQ(f.err, 0);
	list_requests(f.sfp());

	// SG_IO's own reply is never waiting for read.
	EXPECT_EQ(ioctl(f, SGREQ_GET_PACK_ID, 0), 0);
	// Request 5 is in flight, 6 belongs to SG_IO and 8 is already taken, so 7 is the only one that
	// read could return.
	EXPECT_EQ(*user, 7);
	EXPECT_EQ(ioctl(f, SGREQ_GET_NUM_WAITING, 0), 0);
	EXPECT_EQ(*user, 1);

	auto *t = (struct sg_req_table_entry *)arg();
	// 320 bytes cover the whole table. The pattern makes sure that unused entries are really
	// cleared.
	memset(t, 0x5a, 320);
	ASSERT_EQ(sg_ioctl(&f.inode, &f.file, SGREQ_GET_REQUEST_TABLE, (unsigned long)user), 0);
	// The summary is 1 when any status is set: request 6 has only a host code and request 7 only a
	// device status.
	struct {
		u8 state, io_owned, summary;
		s32 pack_id;
		u32 duration;
	} want[] = {
		{1, 0, 0, 5, 0}, {2, 1, 1, 6, 12}, {2, 0, 1, 7, 3}, {3, 0, 0, 8, 4},
	};
	for (unsigned i = 0; i < 4; i++) {
		EXPECT_EQ(t[i].state, want[i].state) << i;
		EXPECT_EQ(t[i].io_owned, want[i].io_owned) << i;
		EXPECT_EQ(t[i].status_summary, want[i].summary) << i;
		EXPECT_EQ(t[i].pack_id, want[i].pack_id) << i;
		EXPECT_EQ(t[i].user_ptr, 0x1000u + i) << i;
		EXPECT_EQ(t[i].unused, 0u) << i;
	}
	// For a request in flight the duration is the time since it was queued, so the check allows
	// two milliseconds for the test itself.
	EXPECT_LE(t[0].duration, 2u) << "since queueing";
	for (unsigned i = 1; i < 4; i++)
		EXPECT_EQ(t[i].duration, want[i].duration) << i;
	// The table always has SG_MAX_QUEUE entries; those without a request are all zero.
	for (unsigned i = 4; i < SG_MAX_QUEUE; i++) {
		struct sg_req_table_entry zero = {};
		EXPECT_EQ(memcmp(&t[i], &zero, sizeof(zero)), 0) << i;
	}

	std::string debug = proc_file("debug");
	// The elapsed time varies, so the line is checked in two pieces around it. Request 5 also
	// borrows the reserve, but the mapped mark wins over rb.
	EXPECT_NE(debug.find("     mmap>> act: id=5 blen=4096 t_o/elap=20000/"), std::string::npos) << debug;
	EXPECT_NE(debug.find("ms sgat=1 op=0x28\n     dio>> rcv: id=6 blen=8192 dur=12ms sgat=0 op=0x2a\n"
			     "     rb>> rcv: id=7 blen=512 dur=3ms sgat=1 op=0x12\n"
			     "     fin: id=8 blen=0 dur=4ms sgat=0 op=0x00\n"),
		  std::string::npos)
		<< debug;
	// Taken off before the release, which must not meet requests made by hand.
	unlist_requests(f.sfp());
	EXPECT_EQ(sg_release(&f.inode, &f.file), 0);
	fake_workqueue_run();
}

TEST_F(SgDevTest, proc_files_list_devices_files_and_detached_ones)
{
	struct scsi_device *d0 = add_dev(0), *d1 = add_dev(1);
	ASSERT_NE(d0, nullptr);
	ASSERT_NE(d1, nullptr);
	std::string h = std::to_string(shost->host_number);
	EXPECT_EQ(proc_file("version"), "30534\t3.5.34 [20061027]\n");
	EXPECT_EQ(proc_file("device_hdr"), "host\tchan\tid\tlun\ttype\topens\tqdepth\tbusy\tonline\n");
	std::string qd0 = std::to_string(d0->queue_depth), qd1 = std::to_string(d1->queue_depth);
	// One line per device in index order. The opens column is already 1 here, before any file has
	// been opened.
	EXPECT_EQ(proc_file("devices"),
		  h + "\t0\t0\t0\t0\t1\t" + qd0 + "\t0\t1\n" + h + "\t0\t1\t0\t0\t1\t" + qd1 + "\t0\t1\n");
	EXPECT_EQ(proc_file("device_strs"), "ORVANE  \tSIMDISK         \t0001\nORVANE  \tSIMDISK         \t0001\n");

	// An offline device shows online 0.
	d1->state = SDS_OFFLINE;
	EXPECT_NE(proc_file("devices").find("\t0\t1\t0\t0\t1\t" + qd1 + "\t0\t0\n"), std::string::npos);
	d1->state = SDS_RUNNING;

	sg_open_file f;
	open_sg(f, (int)sg_of(d1)->index, O_RDWR);
	ASSERT_EQ(f.err, 0);
	std::string debug = proc_file("debug");
	// Only sg1 is expected although two devices are attached: sg0 has no open file and is left
	// out. The sizes are taken from the running driver, since they depend on its settings.
	std::string want = "max_active_device=2(origin 1)\n def_reserved_size=" + std::to_string(big_buff) +
			   "\n >>> device=sg1 scsi" + h + " chan=0 id=1 lun=0   em=0 sg_tablesize=" +
			   std::to_string(sg_of(d1)->sg_tablesize) + " excl=0\n   FD(1): timeout=60000ms bufflen=" +
			   std::to_string(f.sfp()->reserve.bufflen) + " (res)sgat=" +
			   std::to_string(f.sfp()->reserve.k_use_sg) +
			   " low_dma=0\n   cmd_q=0 f_packid=0 k_orphan=0 closed=0\n     No requests active\n";
	EXPECT_EQ(debug, want);

	// Detached under the open file: the index stays until it closes.
	struct Sg_device *sdp = sg_of(d1);
	// The open file keeps the record alive, so detaching only marks it. Listings show it without
	// its device data until the last close.
	scsi_remove_device(d1);
	EXPECT_EQ(sdp->detached, 1);
	// The first line belongs to sg0, which is still attached; what follows it is the row of the
	// detached device.
	EXPECT_EQ(proc_file("devices").substr(proc_file("devices").find('\n') + 1),
		  "-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n");
	EXPECT_NE(proc_file("device_strs").find("\n<no active device>\n"), std::string::npos);
	EXPECT_NE(proc_file("debug").find(" >>> device=sg1 detached pending close  sg_tablesize="), std::string::npos);
	EXPECT_FALSE(exists(mnt, "class/scsi_generic/sg1"));
	EXPECT_EQ(ioctl(f, SG_IO, 0), -ENODEV);
	EXPECT_EQ(ioctl(f, SGREQ_GET_SCSI_ID, 0), -ENODEV);
	EXPECT_EQ(ioctl(f, SGREQ_EMULATED_HOST, 0), -ENODEV);
	EXPECT_EQ(ioctl(f, SCSI_REQ_GET_IDLUN, 0), -ENODEV);
	EXPECT_EQ(ioctl(f, SGREQ_SCSI_RESET, 0), -ENODEV);
	EXPECT_EQ(ioctl(f, SCSI_REQ_SEND_COMMAND, 0), -ENODEV);
	EXPECT_EQ(ioctl(f, SGREQ_SET_FORCE_LOW_DMA, 0), -ENODEV);
	// Turning low DMA on needs nothing from the device, so it still works; turning it off failed
	// above because the device is gone.
	EXPECT_EQ(ioctl(f, SGREQ_SET_FORCE_LOW_DMA, 1), 0);
	sg_open_file again;
	open_sg(again, (int)sdp->index, O_RDWR);
	// The index still leads to the record, so the answer is -ENODEV. After the close below, the
	// same minor gives -ENXIO.
	EXPECT_EQ(again.err, -ENODEV);
	EXPECT_EQ(sg_release(&f.inode, &f.file), 0);
	// The final release of the record happens in queued work, so it must run before the index
	// counts as free.
	fake_workqueue_run();
	// The last file gone, the index is free and the walk is shorter.
	open_sg(again, 1, O_RDWR);
	EXPECT_EQ(again.err, -ENXIO);
	EXPECT_EQ(proc_file("devices"), h + "\t0\t0\t0\t0\t1\t" + qd0 + "\t0\t1\n");
}

TEST_F(SgDevTest, proc_writes_need_privilege_and_a_fitting_number)
{
	cred_scope admin(true);
	// The whole text counts as written, newline included, but the switch stores only 0 or 1.
	EXPECT_EQ(proc_write("allow_dio", "5\n"), 2);
	EXPECT_EQ(proc_file("allow_dio"), "1\n");
	EXPECT_EQ(proc_write("allow_dio", "0"), 1);
	EXPECT_EQ(allow_dio, 0);
	// Too large a value is refused as a whole and not cut down.
	EXPECT_EQ(proc_write("def_reserved_size", "2000000"), -ERANGE);
	EXPECT_EQ(proc_write("def_reserved_size", "65536\n"), 6);
	EXPECT_EQ(proc_file("def_reserved_size"), "65536\n");
	// Only ten bytes count.
	EXPECT_EQ(proc_write("def_reserved_size", "00000040961"), 11);
	// The first ten characters, 0000004096, give 4096. The eleventh is not parsed, yet the write
	// reports all 11 as taken; the leading zeros do not make the number octal.
	EXPECT_EQ(big_buff, 4096);

	// The next open puts the module's value back.
	struct scsi_device *d = add_dev(0);
	ASSERT_NE(d, nullptr);
	sg_open_file f;
	open_sg(f, (int)sg_of(d)->index, O_RDWR);
	ASSERT_EQ(f.err, 0);
	// Opening a file copies def_reserved_size over the value written through proc, so that value
	// lasts only until the next open.
	EXPECT_EQ(proc_file("def_reserved_size"), std::to_string(def_reserved_size) + "\n");
	EXPECT_EQ(sg_release(&f.inode, &f.file), 0);
	fake_workqueue_run();
	EXPECT_EQ(proc_write("version", "1"), -1000) << "read-only files take no write";
}

} // namespace
