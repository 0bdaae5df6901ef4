// The character device over the RAM NOR device: which minors open how,
// reads and writes clipped at the end in pieces, seeking, erase ranges
// (only the request is erased; unaligned, past the end or wrapping
// refused), the info and region records, and the out-of-band and mode
// commands on a device with and without out-of-band access.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <asm/host-user.h>
#include "test_flash.h"
#include <orvane/fs.h>
#include <orvane/blkdev.h>
#include <orvane/abi/mtd.h>
#include <orvane/abi/fcntl.h>
#include <orvane/errno.h>
#include "../../drivers/mtd/mtdchar.h"
#include "fake_sched.h"
#include "boot.h"

namespace {

constexpr uint64_t KB = 1024;

struct MtdChar : ::testing::Test {
	test_flash dev{128 * KB, 64 * KB};
	test_flash ro{64 * KB, 64 * KB, 0, "ro"};
	struct inode inode {};
	struct file file {};
	char *u = nullptr;
	static constexpr unsigned long USER_LEN = 512 * KB;

	void SetUp() override
	{
		mtd_users_boot();
		fake_sched_reset();
		ASSERT_EQ(dev.add(), 0); // mtd0
		ASSERT_EQ(ro.add(), 0);  // mtd1
		u = (char *)host_user_map(USER_LEN);
	}
	void TearDown() override
	{
		host_user_unmap();
		EXPECT_EQ(ro.del(), 0);
		EXPECT_EQ(dev.del(), 0);
	}
	int open(unsigned minor, u32 mode)
	{
		inode = {};
		file = {};
		inode.i_rdev = MKDEV(MTD_CHAR_MAJOR, minor);
		file.f_mode = mode;
		return mtd_fops.open(&inode, &file);
	}
	void close() { EXPECT_EQ(mtd_fops.release(&inode, &file), 0); }
	ssize_t read(size_t n, size_t at = 0) { return mtd_fops.read(&file, io_buf::user(u + at), n, &file.f_pos); }
	ssize_t write(size_t n, size_t at = 0)
	{
		return mtd_fops.write(&file, const_io_buf::user(u + at), n, &file.f_pos);
	}
	long ioctl(unsigned cmd, const void *arg) { return mtd_fops.unlocked_ioctl(&file, cmd, (unsigned long)arg); }
	long ioctl(unsigned cmd, unsigned long arg) { return mtd_fops.unlocked_ioctl(&file, cmd, arg); }
};

TEST_F(MtdChar, open_checks_minor_access_and_device)
{
	struct ocase {
		unsigned minor;
		u32 mode;
		int err;
	};
	const ocase cases[] = {
		{0, FMODE_READ | FMODE_WRITE, 0},
		{1, FMODE_READ, 0},                // read-only node of mtd0
		{1, FMODE_WRITE, -EACCES},         // never writable
		{11, FMODE_WRITE, -EACCES},        // odd minor, before the device is looked at
		{2, FMODE_READ, 0},                // mtd1, read-only device
		{2, FMODE_WRITE, -EACCES},         // without the writeable flag
		{4, FMODE_READ, -ENODEV},          // no mtd2
		{64, FMODE_READ, -ENODEV},         // past the 32 devices
	};
	for (const auto &c : cases) {
		EXPECT_EQ(open(c.minor, c.mode), c.err) << "minor " << c.minor << " mode " << c.mode;
		if (!c.err) {
			EXPECT_NE(file.private_data, nullptr);
			close();
		}
		// A refused open keeps no count; a closed one gives it back.
		EXPECT_EQ(dev.mtd.usecount, 0) << c.minor;
		EXPECT_EQ(ro.mtd.usecount, 0) << c.minor;
	}
}

TEST_F(MtdChar, open_holds_the_device_and_a_writer_syncs_at_close)
{
	ASSERT_EQ(open(0, FMODE_READ), 0);
	EXPECT_EQ(dev.mtd.usecount, 1);
	EXPECT_EQ(dev.del(), -EBUSY);
	close();
	EXPECT_EQ(dev.syncs, 0);
	ASSERT_EQ(open(0, FMODE_READ | FMODE_WRITE), 0);
	close();
	EXPECT_EQ(dev.syncs, 1);
	EXPECT_EQ(dev.mtd.usecount, 0);
}

TEST_F(MtdChar, open_of_an_absent_device_fails)
{
	dev.mtd.type = MTD_ABSENT;
	EXPECT_EQ(open(0, FMODE_READ), -ENODEV);
	EXPECT_EQ(dev.mtd.usecount, 0);
}

TEST_F(MtdChar, read_is_clipped_at_the_end_and_sent_in_pieces)
{
	for (size_t i = 0; i < dev.size; i++)
		dev.data[i] = (uint8_t)(i * 7 + (i >> 12));
	ASSERT_EQ(open(0, FMODE_READ), 0);
	// 200 KB asked of 128 KB: everything, then nothing.
	EXPECT_EQ(read(200 * KB), (ssize_t)(128 * KB));
	EXPECT_EQ(file.f_pos, (loff_t)(128 * KB));
	EXPECT_EQ(memcmp(u, dev.data, 128 * KB), 0);
	EXPECT_EQ(read(10), 0);

	file.f_pos = 128 * KB - 5;
	memset(u, 0, 16);
	EXPECT_EQ(read(16), 5);
	EXPECT_EQ(memcmp(u, dev.data + 128 * KB - 5, 5), 0);
	close();
}

TEST_F(MtdChar, read_of_more_than_one_piece_calls_the_device_per_piece)
{
	test_flash big{512 * KB, 64 * KB, MTD_CAP_NORFLASH, "big"};
	ASSERT_EQ(big.add(), 0); // mtd2
	for (size_t i = 0; i < big.size; i++)
		big.data[i] = (uint8_t)(i ^ (i >> 9));
	ASSERT_EQ(open(4, FMODE_READ), 0);
	EXPECT_EQ(read(300 * KB), (ssize_t)(300 * KB));
	EXPECT_EQ(big.r->nr_reads, 3); // 128 + 128 + 44 KB
	EXPECT_EQ(memcmp(u, big.data, 300 * KB), 0);
	close();
	EXPECT_EQ(big.del(), 0);
}

TEST_F(MtdChar, write_programs_and_stops_at_the_end)
{
	ASSERT_EQ(open(0, FMODE_READ | FMODE_WRITE), 0);
	for (int i = 0; i < 300; i++)
		u[i] = (char)(0xF0 | (i & 0xF));
	file.f_pos = 100;
	EXPECT_EQ(write(300), 300);
	EXPECT_EQ(file.f_pos, 400);
	EXPECT_EQ(dev.data[99], 0xFF);
	EXPECT_EQ(memcmp(dev.data + 100, u, 300), 0);
	EXPECT_EQ(dev.data[400], 0xFF);

	// Crossing the end is cut to it; at the end there is no room.
	file.f_pos = 128 * KB - 10;
	EXPECT_EQ(write(300), 10);
	EXPECT_EQ(write(1), -ENOSPC);
	EXPECT_EQ(write(0), -ENOSPC);
	close();
}

TEST_F(MtdChar, write_errors_and_bad_user_memory)
{
	ASSERT_EQ(open(0, FMODE_READ | FMODE_WRITE), 0);
	dev.r->write_fault.at = 0;
	EXPECT_EQ(write(16), -EIO);
	EXPECT_EQ(file.f_pos, 0);
	dev.heal();
	// A device that programs less goes on from there; one that programs
	// nothing ends the write instead of looping.
	dev.write_limit = 100;
	EXPECT_EQ(write(300), 300);
	EXPECT_EQ(dev.r->nr_writes, 1 + 3);
	EXPECT_EQ(file.f_pos, 300);
	dev.write_limit = 0;
	EXPECT_EQ(write(16), -EIO);
	EXPECT_EQ(file.f_pos, 300);
	dev.write_limit = SIZE_MAX;
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 1);
	EXPECT_EQ(write(16), -EFAULT);
	EXPECT_EQ(read(16), -EFAULT);
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 0);
	close();
}

TEST_F(MtdChar, seek_by_whence)
{
	ASSERT_EQ(open(0, FMODE_READ), 0);
	struct scase {
		loff_t start, offset;
		int whence;
		loff_t result;
	};
	const scase cases[] = {
		{0, 100, SEEK_SET, 100},
		{100, 28, SEEK_CUR, 128},
		{100, -101, SEEK_CUR, -EINVAL},   // before the start
		{0, -1, SEEK_END, (loff_t)(128 * KB - 1)},
		{0, 0, SEEK_END, (loff_t)(128 * KB)},
		{0, 1, SEEK_END, -EINVAL},        // past the end
		{5, 0, 3, -EINVAL},               // no such whence
		{100, INT64_MAX, SEEK_CUR, -EINVAL}, // the sum would wrap
		{0, INT64_MAX, SEEK_END, -EINVAL},
	};
	for (const auto &c : cases) {
		file.f_pos = c.start;
		EXPECT_EQ(mtd_fops.llseek(&file, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
		EXPECT_EQ(file.f_pos, c.result < 0 ? c.start : c.result) << c.offset << " " << c.whence;
	}
	close();
}

TEST_F(MtdChar, erase_changes_exactly_the_requested_blocks)
{
	dev.fill(0x00);
	ASSERT_EQ(open(0, FMODE_READ | FMODE_WRITE), 0);
	struct erase_info_user e = {64 * KB, 64 * KB};
	memcpy(u, &e, sizeof(e));
	EXPECT_EQ(ioctl(MTD_IOC_ERASE, u), 0);
	EXPECT_EQ(dev.r->nr_erased_blocks, 1u);
	for (size_t i = 0; i < dev.size; i++)
		ASSERT_EQ(dev.data[i], i < 64 * KB ? 0x00 : 0xFF) << i;

	struct erase_info_user64 e64 = {0, 64 * KB};
	memcpy(u, &e64, sizeof(e64));
	EXPECT_EQ(ioctl(MTD_IOC_ERASE64, u), 0);
	EXPECT_EQ(dev.data[0], 0xFF);
	close();
}

TEST_F(MtdChar, erase_ranges_that_are_refused_touch_nothing)
{
	dev.fill(0x00);
	ASSERT_EQ(open(0, FMODE_READ | FMODE_WRITE), 0);
	struct ecase {
		uint64_t start, len;
		bool wide;
		long err;
	};
	const ecase cases[] = {
		{512, 64 * KB, false, -EINVAL},          // start not on a block
		{0, 1000, false, -EINVAL},               // length not whole blocks
		{64 * KB, 128 * KB, false, -EINVAL},     // runs past the end
		{128 * KB, 64 * KB, true, -EINVAL},      // starts at the end
		{64 * KB, ~0ull - 64 * KB + 1, true, -EINVAL}, // wraps to 0
		{1ull << 32, 64 * KB, true, -EINVAL},    // beyond 32 bits
	};
	for (const auto &c : cases) {
		if (c.wide) {
			struct erase_info_user64 e = {c.start, c.len};
			memcpy(u, &e, sizeof(e));
			EXPECT_EQ(ioctl(MTD_IOC_ERASE64, u), c.err) << c.start << "+" << c.len;
		} else {
			struct erase_info_user e = {(u32)c.start, (u32)c.len};
			memcpy(u, &e, sizeof(e));
			EXPECT_EQ(ioctl(MTD_IOC_ERASE, u), c.err) << c.start << "+" << c.len;
		}
	}
	EXPECT_EQ(dev.r->nr_erased_blocks, 0u);
	EXPECT_EQ(std::count(dev.data, dev.data + dev.size, 0xFF), 0);
	close();
}

TEST_F(MtdChar, erase_needs_write_access_and_reports_failure)
{
	struct erase_info_user e = {0, 64 * KB};
	memcpy(u, &e, sizeof(e));
	ASSERT_EQ(open(0, FMODE_READ), 0);
	EXPECT_EQ(ioctl(MTD_IOC_ERASE, u), -EPERM);
	close();
	ASSERT_EQ(open(0, FMODE_READ | FMODE_WRITE), 0);
	dev.r->erase_fault.at = 0;
	EXPECT_EQ(ioctl(MTD_IOC_ERASE, u), -EIO); // the driver's own error
	dev.r->erase_fail_async = true;
	EXPECT_EQ(ioctl(MTD_IOC_ERASE, u), -EIO); // reported through the state
	dev.heal();
	// The record is checked before the erase is tried.
	EXPECT_EQ(ioctl(MTD_IOC_ERASE, (const void *)(HOST_USER_BASE + USER_LEN)), -EFAULT);
	EXPECT_EQ(dev.r->nr_erases, 2);
	close();
}

TEST_F(MtdChar, info_and_region_records)
{
	struct mtd_erase_region regions[2] = {{0, 8 * KB, 8, nullptr}, {64 * KB, 64 * KB, 1, nullptr}};
	dev.mtd.numeraseregions = 2;
	dev.mtd.eraseregions = regions;
	ASSERT_EQ(open(0, FMODE_READ), 0);

	EXPECT_EQ(ioctl(MTD_IOC_GET_INFO, u), 0);
	struct mtd_info_user info;
	memcpy(&info, u, sizeof(info));
	EXPECT_EQ(info.type, MTD_NORFLASH);
	EXPECT_EQ(info.flags, MTD_CAP_NORFLASH);
	EXPECT_EQ(info.size, 128 * KB);
	EXPECT_EQ(info.erasesize, 64 * KB);
	EXPECT_EQ(info.writesize, 1u);
	EXPECT_EQ(info.oobsize, 0u);
	EXPECT_EQ(info.ecctype, 0xFFFFFFFFu);
	EXPECT_EQ(info.eccsize, 0u);

	EXPECT_EQ(ioctl(MTD_IOC_GET_REGION_COUNT, u), 0);
	int n;
	memcpy(&n, u, sizeof(n));
	EXPECT_EQ(n, 2);

	struct region_info_user r = {0, 0, 0, 1};
	memcpy(u, &r, sizeof(r));
	EXPECT_EQ(ioctl(MTD_IOC_GET_REGION_INFO, u), 0);
	memcpy(&r, u, sizeof(r));
	EXPECT_EQ(r.offset, 64 * KB);
	EXPECT_EQ(r.erasesize, 64 * KB);
	EXPECT_EQ(r.numblocks, 1u);
	EXPECT_EQ(r.regionindex, 1u);
	// An index past the array reads nothing out of it.
	for (u32 bad : {2u, 0x80000000u}) {
		r = {7, 7, 7, bad};
		memcpy(u, &r, sizeof(r));
		EXPECT_EQ(ioctl(MTD_IOC_GET_REGION_INFO, u), -EINVAL) << bad;
		memcpy(&r, u, sizeof(r));
		EXPECT_EQ(r.offset, 7u);
	}
	// The record must be writable user memory.
	EXPECT_EQ(ioctl(MTD_IOC_GET_INFO, (const void *)(HOST_USER_BASE + USER_LEN - 16)), -EFAULT);
	close();
	dev.mtd.numeraseregions = 0;
	dev.mtd.eraseregions = nullptr;
}

TEST_F(MtdChar, commands_a_nor_device_does_not_have)
{
	ASSERT_EQ(open(0, FMODE_READ | FMODE_WRITE), 0);
	struct mtd_oob_buf b = {0, 16, (u32)(HOST_USER_BASE + 4096)};
	memcpy(u, &b, sizeof(b));
	struct ccase {
		unsigned cmd;
		long err;
	};
	const ccase cases[] = {
		{MTD_IOC_READ_OOB, -EOPNOTSUPP},
		{MTD_IOC_WRITE_OOB, -EOPNOTSUPP},
		{MTD_IOC_READ_OOB64, -EOPNOTSUPP},
		{MTD_IOC_WRITE_OOB64, -EOPNOTSUPP},
		{MTD_IOC_LOCK, -EOPNOTSUPP},
		{MTD_IOC_UNLOCK, -EOPNOTSUPP},
		{MTD_IOC_GET_OOB_SEL, -EOPNOTSUPP},
		{MTD_IOC_ECC_GET_LAYOUT, -EOPNOTSUPP},
		{MTD_IOC_GET_BAD_BLOCK, -EOPNOTSUPP},
		{MTD_IOC_SET_BAD_BLOCK, -EOPNOTSUPP},
		{0x40044D09u, -ENOTTY},
		{0x80084D0Du, -ENOTTY}, // number 13
		{0x40044D10u, -ENOTTY},
		{0x40205401u, -ENOTTY}, // another type
	};
	for (const auto &c : cases)
		EXPECT_EQ(ioctl(c.cmd, u), c.err) << std::hex << c.cmd;
	EXPECT_EQ(ioctl(MTD_IOC_ECC_GET_STATS, u), 0);

	// Raw mode needs out-of-band access: refused, the position kept.
	file.f_pos = 77;
	EXPECT_EQ(ioctl(MTD_IOC_FILE_MODE, 3ul), -EOPNOTSUPP);
	EXPECT_EQ(file.f_pos, 77);
	struct mcase {
		unsigned long mode;
		long err;
	};
	for (const mcase &c : {mcase{1, -EOPNOTSUPP}, mcase{2, -EOPNOTSUPP}, mcase{4, -EINVAL}, mcase{0, 0}}) {
		file.f_pos = 77;
		EXPECT_EQ(ioctl(MTD_IOC_FILE_MODE, c.mode), c.err) << c.mode;
		EXPECT_EQ(file.f_pos, 0) << c.mode;
	}
	close();
}

// A device with out-of-band areas of 16 bytes per 512: what the commands
// hand it and where the length done goes.
struct oob_seen {
	u64 addr;
	struct mtd_oob_request ops;
	uint8_t bytes[64];
} seen;

int oob_read(struct mtd_device *, u64 from, struct mtd_oob_request *ops)
{
	seen.addr = from;
	seen.ops = *ops;
	if (ops->oobbuf)
		for (size_t i = 0; i < ops->ooblen; i++)
			ops->oobbuf[i] = (u8)(0xA0 + i);
	if (ops->datbuf)
		memset(ops->datbuf, 0x5A, ops->len);
	ops->oobretlen = ops->ooblen;
	ops->retlen = ops->len;
	return 0;
}

int oob_write(struct mtd_device *, u64 to, struct mtd_oob_request *ops)
{
	seen.addr = to;
	seen.ops = *ops;
	if (ops->oobbuf)
		memcpy(seen.bytes, ops->oobbuf, ops->ooblen < 64 ? ops->ooblen : 64);
	ops->oobretlen = ops->ooblen;
	ops->retlen = ops->len;
	return 0;
}

TEST_F(MtdChar, out_of_band_requests_and_their_results)
{
	dev.mtd.oobsize = 16;
	dev.mtd.read_oob = oob_read;
	dev.mtd.write_oob = oob_write;
	char *data = u + 8192;
	unsigned long data_user = (unsigned long)data;
	ASSERT_EQ(open(0, FMODE_READ | FMODE_WRITE), 0);

	// Read at 0x204: offset 4 in the area at 0x200; the length done lands
	// in the record's first word.
	struct mtd_oob_buf b = {0x204, 12, (u32)data_user};
	memcpy(u, &b, sizeof(b));
	EXPECT_EQ(ioctl(MTD_IOC_READ_OOB, u), 0);
	EXPECT_EQ(seen.addr, 0x200u);
	EXPECT_EQ(seen.ops.ooboffs, 4u);
	EXPECT_EQ(seen.ops.mode, (u32)MTD_OOB_PLACE);
	EXPECT_EQ(seen.ops.datbuf, nullptr);
	memcpy(&b, u, sizeof(b));
	EXPECT_EQ(b.start, 12u);
	EXPECT_EQ(b.length, 12u);
	EXPECT_EQ((uint8_t)data[0], 0xA0);
	EXPECT_EQ((uint8_t)data[11], 0xAB);

	// The 64-bit read reports in its length field.
	struct mtd_oob_buf64 b64 = {0x400, 0, 8, data_user};
	memcpy(u, &b64, sizeof(b64));
	memset(data, 0, 16);
	EXPECT_EQ(ioctl(MTD_IOC_READ_OOB64, u), 0);
	memcpy(&b64, u, sizeof(b64));
	EXPECT_EQ(b64.start, 0x400u);
	EXPECT_EQ(b64.length, 8u);

	// Write: the bytes reach the device; the length done goes to length.
	for (int i = 0; i < 8; i++)
		data[i] = (char)(0x10 + i);
	b = {0x208, 8, (u32)data_user};
	memcpy(u, &b, sizeof(b));
	EXPECT_EQ(ioctl(MTD_IOC_WRITE_OOB, u), 0);
	EXPECT_EQ(seen.addr, 0x200u);
	EXPECT_EQ(seen.ops.ooboffs, 8u);
	EXPECT_EQ(memcmp(seen.bytes, data, 8), 0);

	struct ocase {
		u32 start, length, ptr;
		long err;
	};
	const ocase bad[] = {
		{0x20C, 8, (u32)data_user, -EINVAL},        // runs past the area it starts in
		{0, 4097, (u32)data_user, -EINVAL},         // longer than a request may be
		{0, 16, (u32)(HOST_USER_BASE + USER_LEN), -EFAULT}, // not user memory
	};
	for (const auto &c : bad) {
		b = {c.start, c.length, c.ptr};
		memcpy(u, &b, sizeof(b));
		EXPECT_EQ(ioctl(MTD_IOC_WRITE_OOB, u), c.err) << c.start << " " << c.length;
		memcpy(u, &b, sizeof(b));
		EXPECT_EQ(ioctl(MTD_IOC_READ_OOB, u), c.err) << c.start << " " << c.length;
	}

	// Raw mode reads and writes through the out-of-band calls.
	EXPECT_EQ(ioctl(MTD_IOC_FILE_MODE, 3ul), 0);
	EXPECT_EQ(read(100), 100);
	EXPECT_EQ(seen.ops.mode, (u32)MTD_OOB_RAW);
	EXPECT_EQ(seen.ops.len, 100u);
	EXPECT_EQ((uint8_t)u[99], 0x5A);
	EXPECT_EQ(dev.r->nr_reads, 0);
	close();

	// A read-only open may read the areas but not write them.
	ASSERT_EQ(open(1, FMODE_READ), 0);
	b = {0, 8, (u32)data_user};
	memcpy(u, &b, sizeof(b));
	EXPECT_EQ(ioctl(MTD_IOC_WRITE_OOB, u), -EPERM);
	memcpy(u, &b, sizeof(b));
	EXPECT_EQ(ioctl(MTD_IOC_READ_OOB, u), 0);
	close();
}

TEST_F(MtdChar, major_90_is_registered_once)
{
	ASSERT_EQ(init_mtdchar(), 0);
	EXPECT_LT(init_mtdchar(), 0); // taken
	cleanup_mtdchar();
	EXPECT_EQ(init_mtdchar(), 0);
	cleanup_mtdchar();
}

} // namespace
