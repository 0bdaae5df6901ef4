// The generic driver tests' fixture (sg_env.h).
#include "sg_env.h"
#include <orvane/slab.h>
#include <orvane/interrupt.h>
#include <orvane/workqueue.h>

void SgTest::SetUp()
{
	static bool started;
	if (!started) {
		block_boot_once();
		model_test_boot();
		ASSERT_EQ(scsi_mid_init(), 0);
		started = true;
	}
	fake_printk_clear();
	fake_sched_reset();
	fake_time_signal_pending = 0;
	scsi_logging_level = 0;
	allow_dio = 0;
	def_reserved_size = -1;
	big_buff = SG_DEF_RESERVED_SIZE;
	scatter_elem_sz = scatter_elem_sz_prev = SG_SCATTER_SZ;
	host_user_map(U_LEN);

	sim = scsi_sim_create(1, 1);
	ASSERT_NE(sim, nullptr);
	lu = scsi_sim_lu_add(sim, 0, 0, 0, 512, 2048);
	ASSERT_NE(lu, nullptr);
	// 512 * 7 is a multiple of 256, so a sector begins with its own number modulo 256: in sector 3
	// byte 0 is 3 and byte 1 is 10. Data from a neighbouring sector is therefore noticed.
	for (unsigned i = 0; i < 2048 * 512; i++)
		lu->store[i] = (u8)(i * 7 + i / 512);
	shost = scsi_sim_host_add(sim, nullptr);
	ASSERT_NE(shost, nullptr);
	// Made as the scan makes a device, from the sim's INQUIRY data: the
	// scan's own buffers are not pages of the page fake.
	mutex_lock(&shost->scan_mutex);
	struct scsi_target *starget = scsi_alloc_target(&shost->bus_device, 0, 0);
	ASSERT_NE(starget, nullptr);
	sdev = scsi_alloc_sdev(starget, 0, nullptr);
	ASSERT_NE(sdev, nullptr);
	sdev->inquiry_data = (u8 *)kmalloc(36, GFP_KERNEL);
	memcpy(sdev->inquiry_data, lu->inquiry, 36);
	sdev->inquiry_length = 36;
	// These three point into inquiry_data at its fixed-width fields, which have no terminating
	// zero, so the buffer must live as long as they are used.
	sdev->vendor = (const char *)sdev->inquiry_data + 8;
	sdev->model = (const char *)sdev->inquiry_data + 16;
	sdev->rev = (const char *)sdev->inquiry_data + 32;
	sdev->type = lu->inquiry[0] & 0x1f;
	sdev->scsi_level = 6;
	ASSERT_EQ(scsi_sysfs_sdev_add(sdev), 0);
	mutex_unlock(&shost->scan_mutex);
	scsi_target_drop_scan_ref(starget);
	put_device(&starget->bus_device);
	ASSERT_EQ(scsi_device_get(sdev), 0);

	sdp = (struct Sg_device *)kzalloc(sizeof(*sdp), GFP_KERNEL);
	sdp->device = sdev;
	init_waitqueue_head(&sdp->o_excl_wait);
	INIT_LIST_HEAD(&sdp->sfds);
	kref_init(&sdp->d_ref);
	// A request has to respect both segment limits, so the smaller one sizes the table.
	u16 hw = queue_max_hw_segments(sdev->queue), phys = queue_max_phys_segments(sdev->queue);
	sdp->sg_tablesize = hw < phys ? hw : phys;
	drain();
}

void SgTest::TearDown()
{
	fake_schedule_hook = nullptr;
	fake_time_signal_pending = 0;
	// Commands a test left pending are finished first, so that their requests do not keep file
	// records alive past the sfds check below.
	sim->deferred = false;
	scsi_sim_complete(sim, 0);
	drain();
	for (auto *f : files)
		if (f->sfp)
			close_sg(f);
	drain();
	for (auto *f : files)
		delete f;
	files.clear();
	EXPECT_TRUE(list_empty(&sdp->sfds)) << "a file record outlived its requests";
	EXPECT_EQ(atomic_read(&sdp->d_ref.refcount), 1);
	sg_device_put(sdp);
	scsi_device_put(sdev);
	scsi_sim_destroy(sim);
	drain();
	host_user_unmap();
}

sg_open_file *SgTest::open_sg(u32 flags)
{
	EXPECT_EQ(scsi_device_get(sdev), 0);
	auto *f = new sg_open_file;
	f->sfp = sg_add_sfp(sdp, 0);
	EXPECT_NE(f->sfp, nullptr);
	f->filp.private_data = f->sfp;
	f->filp.f_flags = flags;
	// O_ACCMODE masks off O_NONBLOCK, so O_RDONLY | O_NONBLOCK still opens without FM_WRITE.
	f->filp.f_mode = FM_READ | ((flags & O_ACCMODE) != O_RDONLY ? FM_WRITE : 0);
	files.push_back(f);
	return f;
}

void SgTest::close_sg(sg_open_file *f)
{
	// closed is set before the put, since the put may free the record. Clearing both pointers
	// afterwards makes TearDown skip this file.
	f->sfp->closed = 1;
	sg_file_put(f->sfp);
	f->sfp = nullptr;
	f->filp.private_data = nullptr;
}

void SgTest::drain()
{
	// Completions can queue work and work can raise completions, so the two alternate until a pass
	// runs no work. The limit of 20 keeps work that requeues itself from hanging the test.
	for (int i = 0; i < 20; i++) {
		blk_completion_softirq(nullptr);
		if (!fake_workqueue_run())
			break;
	}
	blk_completion_softirq(nullptr);
}

ssize_t SgTest::write(sg_open_file *f, unsigned long uaddr, size_t n)
{
	loff_t pos = 0;
	ssize_t r = sg_write(&f->filp, const_io_buf::user((const void __user *)uaddr), n, &pos);
	drain();
	return r;
}

ssize_t SgTest::read(sg_open_file *f, unsigned long uaddr, size_t n)
{
	loff_t pos = 0;
	return sg_read(&f->filp, io_buf::user((void __user *)uaddr), n, &pos);
}

// Header and command sit at fixed addresses, so a second call overwrites the first: pass one
// header to write before building the next.
struct sg_v3_header *SgTest::v3(const std::vector<u8> &cdb, int dir, u32 len, unsigned long data, int pack_id)
{
	auto *h = (struct sg_v3_header *)uptr(U_HDR);
	memset(h, 0, sizeof(*h));
	h->interface_tag = SG_INTERFACE_TAG;
	h->data_direction = dir;
	h->cdb_len = (u8)cdb.size();
	h->dxfer_len = len;
	h->data_ptr = data ? u32addr(data) : 0;
	memcpy(uptr(U_CDB), cdb.data(), cdb.size());
	h->cdb_ptr = u32addr(U_CDB);
	h->timeout = 5000;
	h->pack_id = pack_id;
	return h;
}

// Returns the length to pass to write. It counts the data bytes, but filling them in is left to
// the caller.
size_t SgTest::old(unsigned long addr, int reply_len, int pack_id, const std::vector<u8> &cdb, size_t data)
{
	auto *h = (struct sg_old_header *)uptr(addr);
	memset(h, 0, sizeof(*h));
	h->reply_len = reply_len;
	h->pack_id = pack_id;
	if (!cdb.empty())
		memcpy(uptr(addr) + sizeof(*h), cdb.data(), cdb.size());
	return sizeof(*h) + cdb.size() + data;
}

unsigned SgTest::listed(struct sg_file *sfp)
{
	unsigned n = 0;
	for (struct sg_req *r = sfp->head; r; r = r->next)
		n++;
	return n;
}

// READ(10) holds the block address big-endian in bytes 2 to 5 and the block count in bytes 7 and
// 8: read10(0x1234, 2) gives 28 00 00 00 12 34 00 00 02 00.
std::vector<u8> read10(u32 lba, u16 blocks)
{
	return {0x28, 0, (u8)(lba >> 24), (u8)(lba >> 16), (u8)(lba >> 8), (u8)lba, 0, (u8)(blocks >> 8), (u8)blocks, 0};
}

std::vector<u8> write10(u32 lba, u16 blocks)
{
	return {0x2a, 0, (u8)(lba >> 24), (u8)(lba >> 16), (u8)(lba >> 8), (u8)lba, 0, (u8)(blocks >> 8), (u8)blocks, 0};
}
