// Direct I/O over ext2 volumes of the host's mke2fs: reads and writes move
// between pinned user pages and the disk without the page cache, holes
// read as zeroes without I/O and stop writes, reads end at the end of
// file, finer-than-block requests take the device's unit and a new block's
// bytes around the data are zeroed, and a failing device fails the call.
#include <asm/host-user.h>
#include "../ext2/ext2_fixture.h"
#include "kheaders_prep.h"
#include <orvane/aio.h>
#include <orvane/buffer_head.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/memory.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/uio.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <cstring>

namespace {

struct io_seen {
	u64 sector;
	u32 bytes;
	bool write;
};

class DirectIo : public Ext2Volume {
protected:
	char *user = nullptr;
	std::vector<io_seen> ios;
	// Bios touching [fail_from, fail_to) sectors end with -EIO.
	u64 fail_from = 0, fail_to = 0;

	void SetUp() override
	{
		Ext2Volume::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		user = (char *)host_user_map(64 * HOST_USER_PAGE);
	}
	void TearDown() override
	{
		if (user) {
			host_user_unmap();
			user = nullptr;
		}
		Ext2Volume::TearDown();
	}
	int transfer(struct bio *bio) override
	{
		ios.push_back({bio->bi_sector, bio->bi_size, (bio->bi_rw & WRITE) != 0});
		if (bio->bi_sector < fail_to && bio_end_sector(bio) > fail_from) {
			bio_endio(bio, -EIO);
			return 0;
		}
		return image_bio_transfer(image, bio);
	}
	u64 bytes_moved(bool write) const
	{
		u64 n = 0;
		for (auto &io : ios)
			n += io.write == write ? io.bytes : 0;
		return n;
	}
	// A fresh mount, so that nothing of the files is in the page cache.
	void remount()
	{
		ASSERT_EQ(umount(), 0);
		ASSERT_EQ(mount(), 0) << log();
		ios.clear();
	}
	struct file *open_direct(const char *path, int flags)
	{
		struct file *f = filp_open(path, flags | O_DIRECT, 0644);
		EXPECT_FALSE(IS_ERR(f)) << PTR_ERR(f);
		ios.clear(); // the look-up's reads of the inode
		return IS_ERR(f) ? nullptr : f;
	}
	ssize_t dread(struct file *f, char *to, size_t n, loff_t pos)
	{
		return vfs_read(f, (char __user *)to, n, &pos);
	}
	ssize_t dwrite(struct file *f, const char *from, size_t n, loff_t pos)
	{
		return vfs_write(f, (const char __user *)from, n, &pos);
	}
	// The engine itself, as the file system's operation calls it.
	ssize_t engine(struct file *f, int rw, char *buf, size_t n, loff_t pos)
	{
		struct kiocb kiocb;
		init_sync_kiocb(&kiocb, f);
		kiocb.ki_pos = pos;
		struct iovec iov = {(void __user *)buf, n};
		return f->f_mapping->a_ops->direct_IO(rw, &kiocb, &iov, pos, 1);
	}
	static struct page *page_of(const void *uaddr)
	{
		struct page *pg;
		if (get_user_pages_fast((unsigned long)uaddr, 1, 0, &pg) != 1)
			return nullptr;
		put_page(pg);
		return pg;
	}
	// The file's first data block on disk, from debugfs.
	u64 first_block(const char *name)
	{
		std::string out = debugfs(std::string("bmap ") + name + " 0");
		return std::stoull(out);
	}
};

TEST_F(DirectIo, ReadsLandInUserPagesWithoutTheCache)
{
	ASSERT_TRUE(mkfs("-b 1024", 4096));
	ASSERT_EQ(mount(), 0) << log();
	std::string data = pattern(20000, 1);
	ASSERT_EQ(write_file("/mnt/f", data), 0);
	// Written through the cache and not yet flushed: the read flushes the
	// range first, then goes to the disk.
	struct file *f = open_direct("/mnt/f", O_RDONLY);
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(dread(f, user + 4096, 16384, 0), 16384);
	EXPECT_EQ(memcmp(user + 4096, data.data(), 16384), 0);
	filp_close(f, nullptr);

	remount();
	f = open_direct("/mnt/f", O_RDONLY);
	ASSERT_NE(f, nullptr);
	memset(user, 0, 64 * HOST_USER_PAGE);
	ASSERT_EQ(dread(f, user + 8192, 12288, 4096), 12288);
	EXPECT_EQ(memcmp(user + 8192, data.data() + 4096, 12288), 0);
	EXPECT_EQ(f->f_mapping->nrpages, 0u);
	EXPECT_EQ(bytes_moved(false), 12288u + 1024); // the data and one indirect block
	// The device wrote into the user's pages: they are dirty now.
	for (int p = 2; p < 5; p++)
		EXPECT_TRUE(PageDirty(page_of(user + p * 4096))) << p;
	// Neighbouring blocks travel together: 12 KB in no more than a bio
	// for each side of the indirect block.
	unsigned data_bios = 0;
	for (auto &io : ios)
		data_bios += io.bytes >= 2048;
	EXPECT_LE(data_bios, 2u);
	filp_close(f, nullptr);
}

TEST_F(DirectIo, HolesReadAsZeroesAndReadsStopAtTheEndOfFile)
{
	ASSERT_TRUE(mkfs("-b 1024", 4096));
	ASSERT_EQ(mount(), 0) << log();
	std::string head = pattern(4096, 2), tail = pattern(2000, 3);
	ASSERT_EQ(write_file("/mnt/h", head), 0);
	ASSERT_EQ(write_file("/mnt/h", tail, 10240, false), 0);
	remount();

	struct file *f = open_direct("/mnt/h", O_RDONLY);
	ASSERT_NE(f, nullptr);
	memset(user, 0xee, 16384);
	// Size 12240: the read of 16 KB returns what the file has.
	ASSERT_EQ(dread(f, user, 16384, 0), 12240);
	EXPECT_EQ(memcmp(user, head.data(), 4096), 0);
	EXPECT_EQ(std::string(user + 4096, 6144), std::string(6144, '\0'));
	EXPECT_EQ(memcmp(user + 10240, tail.data(), 2000), 0);
	// The last unit is read whole; nothing past it is touched.
	EXPECT_EQ((unsigned char)user[12288], 0xee);
	// Only the data went to the disk: four blocks, then two.
	EXPECT_EQ(bytes_moved(false), 4096u + 2048);

	// Wholly past the end: nothing.
	ios.clear();
	EXPECT_EQ(dread(f, user, 4096, 16384), 0);
	EXPECT_EQ(bytes_moved(false), 0u);
	filp_close(f, nullptr);
}

TEST_F(DirectIo, FinerRequestsTakeTheDeviceUnitOrAreRefused)
{
	ASSERT_TRUE(mkfs("-b 4096", 8192));
	ASSERT_EQ(mount(), 0) << log();
	std::string data = pattern(16384, 4);
	ASSERT_EQ(write_file("/mnt/u", data), 0);
	remount();
	struct file *f = open_direct("/mnt/u", O_RDONLY);
	ASSERT_NE(f, nullptr);

	// 512-byte aligned on 512-byte sectors: accepted, exactly those bytes.
	memset(user, 0xee, 8192);
	ASSERT_EQ(dread(f, user + 512, 1536, 4608), 1536);
	EXPECT_EQ(memcmp(user + 512, data.data() + 4608, 1536), 0);
	EXPECT_EQ((unsigned char)user[511], 0xee);
	EXPECT_EQ((unsigned char)user[2048], 0xee);
	EXPECT_EQ(bytes_moved(false), 1536u);

	struct {
		size_t user_off, len;
		loff_t pos;
	} bad[] = {{0, 4096, 256}, {256, 4096, 0}, {0, 700, 0}};
	for (auto &b : bad)
		EXPECT_EQ(dread(f, user + b.user_off, b.len, b.pos), -EINVAL) << b.user_off << " " << b.len << " " << b.pos;
	filp_close(f, nullptr);
}

TEST_F(DirectIo, WritesGoToTheDiskAndStopAtAHole)
{
	ASSERT_TRUE(mkfs("-b 1024", 4096));
	ASSERT_EQ(mount(), 0) << log();
	ASSERT_EQ(write_file("/mnt/w", pattern(4096, 5)), 0);
	ASSERT_EQ(write_file("/mnt/w", pattern(4096, 6), 12288, false), 0);
	remount();

	struct file *f = open_direct("/mnt/w", O_RDWR);
	ASSERT_NE(f, nullptr);
	std::string fresh = pattern(16384, 7);
	memcpy(user, fresh.data(), fresh.size());
	// The engine stops at the hole: the first 4 KB are written.
	EXPECT_EQ(engine(f, WRITE, user, 16384, 0), 4096);
	EXPECT_EQ(bytes_moved(true), 4096u);
	EXPECT_EQ(f->f_mapping->nrpages, 0u);
	u64 blk = 0;
	filp_close(f, nullptr);
	ASSERT_EQ(umount(), 0);
	blk = first_block("/w");
	EXPECT_EQ(memcmp(&image[blk * 1024], fresh.data(), 4096), 0);
	ASSERT_EQ(mount(), 0);

	// Through the file: the rest goes through the cache.
	f = open_direct("/mnt/w", O_RDWR);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(dwrite(f, user, 16384, 0), 16384);
	filp_close(f, nullptr);
	EXPECT_EQ(read_file("/mnt/w"), fresh);

	// A write that extends the file allocates: 8 KB past the end.
	f = open_direct("/mnt/w", O_RDWR);
	ASSERT_NE(f, nullptr);
	ios.clear();
	EXPECT_EQ(dwrite(f, user, 8192, 16384), 8192);
	EXPECT_GE(bytes_moved(true), 8192u);
	filp_close(f, nullptr);
	EXPECT_EQ(read_file("/mnt/w"), fresh + fresh.substr(0, 8192));
	ASSERT_EQ(umount(), 0);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

TEST_F(DirectIo, APartialNewBlockGetsZeroesAroundTheData)
{
	ASSERT_TRUE(mkfs("-b 4096", 8192));
	ASSERT_EQ(mount(), 0) << log();
	// Leave garbage in free blocks: a file written and removed.
	ASSERT_EQ(write_file("/mnt/junk", std::string(64 * 1024, '\x5c')), 0);
	ASSERT_EQ(umount(), 0);
	ASSERT_EQ(mount(), 0);
	ASSERT_EQ(kernel_unlink("/mnt/junk"), 0);
	ASSERT_EQ(write_file("/mnt/z", ""), 0);
	remount();

	struct file *f = open_direct("/mnt/z", O_RDWR);
	ASSERT_NE(f, nullptr);
	memset(user, 0xab, 512);
	EXPECT_EQ(dwrite(f, user, 512, 1024), 512);
	EXPECT_EQ(f->f_mapping->host->i_size, 1536);
	filp_close(f, nullptr);
	ASSERT_EQ(umount(), 0);
	u64 blk = first_block("/z");
	const uint8_t *b = &image[blk * 4096];
	EXPECT_EQ(std::string((const char *)b, 1024), std::string(1024, '\0'));
	EXPECT_EQ(std::string((const char *)b + 1024, 512), std::string(512, '\xab'));
	EXPECT_EQ(std::string((const char *)b + 1536, 4096 - 1536), std::string(4096 - 1536, '\0'));
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

TEST_F(DirectIo, AFailingDeviceFailsTheCall)
{
	ASSERT_TRUE(mkfs("-b 1024", 4096));
	ASSERT_EQ(mount(), 0) << log();
	ASSERT_EQ(write_file("/mnt/e", pattern(8192, 8)), 0);
	ASSERT_EQ(umount(), 0);
	u64 blk = first_block("/e");
	ASSERT_EQ(mount(), 0);
	ios.clear();
	// The file's third block fails.
	fail_from = (blk + 2) * 2;
	fail_to = fail_from + 2;
	struct file *f = open_direct("/mnt/e", O_RDWR);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(dread(f, user, 8192, 0), -EIO);
	EXPECT_EQ(engine(f, WRITE, user, 8192, 0), -EIO);
	// Outside the bad range all is well.
	EXPECT_EQ(dread(f, user, 2048, 0), 2048);
	filp_close(f, nullptr);
}

TEST_F(DirectIo, TheBlockDeviceFileReadsAndWritesDirectly)
{
	ASSERT_TRUE(mkfs("-b 1024", 2048));
	// Not mounted: the disk's own node, without locking (the caller's).
	attach();
	struct file *f = open_direct(names.node, O_RDWR);
	ASSERT_NE(f, nullptr);
	std::string data = pattern(8192, 9);
	memcpy(user, data.data(), data.size());
	ios.clear();
	EXPECT_EQ(dwrite(f, user, 8192, 1 << 20), 8192);
	EXPECT_EQ(memcmp(&image[1 << 20], data.data(), 8192), 0);
	memset(user, 0, 8192);
	EXPECT_EQ(dread(f, user + 512, 4096, (1 << 20) + 512), 4096);
	EXPECT_EQ(memcmp(user + 512, data.data() + 512, 4096), 0);
	EXPECT_EQ(bytes_moved(true), 8192u);
	EXPECT_EQ(bytes_moved(false), 4096u);
	EXPECT_EQ(f->f_mapping->nrpages, 0u);
	// Past the end of the disk: a read returns nothing.
	EXPECT_EQ(dread(f, user, 4096, 2048 * 1024), 0);
	filp_close(f, nullptr);
	detach();
}

} // namespace
