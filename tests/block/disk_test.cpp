// Disks and block devices over the booted VFS and driver model: the major
// registry, device numbers of disks and partitions (extended ones too),
// the partition table and its iterator, name look-ups, the boot listing,
// opening whole disks and partitions, claims, block sizes and the control
// commands.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <asm/host-user.h>
#include "kheaders_prep.h"
#include <orvane/genhd.h>
#include <orvane/blkdev.h>
#include <orvane/buffer_head.h>
#include <orvane/fs.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/sysfs.h>
#include "fake_printk.h"
#include "block_boot.h"

extern "C" unsigned host_warn_count;

namespace {

int model_opens, model_releases, model_ioctl_answer = -ENOTTY;
int model_open(struct bdev *, u32) { return model_opens++, 0; }
int model_release(struct gendisk *, u32) { return model_releases++, 0; }
int model_ioctl(struct bdev *, u32, unsigned int, unsigned long) { return model_ioctl_answer; }
const struct bdev_disk_ops model_ops = {
	.open = model_open,
	.release = model_release,
	.ioctl = model_ioctl,
	.owner = nullptr,
};
int model_submit(struct blkdev_queue *, struct bio *bio)
{
	bio_endio(bio, -EIO);
	return 0;
}

constexpr int MODEL_MAJOR = 240;

struct DiskTest : ::testing::Test {
	struct gendisk *disk = nullptr;
	struct blkdev_queue *q = nullptr;
	char *user = nullptr;
	struct cred admin {};
	const struct cred *saved_cred = nullptr;

	void SetUp() override
	{
		block_boot();
		static bool registered;
		if (!registered) {
			registered = true;
			ASSERT_EQ(register_blkdev(MODEL_MAJOR, "model"), 0);
		}
		admin.cap_effective = CAP_FULL_SET;
		saved_cred = current->cred;
		current->cred = &admin;
		user = (char *)host_user_map(HOST_USER_PAGE);
		model_opens = model_releases = 0;
		model_ioctl_answer = -ENOTTY;
		fake_printk_clear();
	}
	void TearDown() override
	{
		if (disk) {
			del_gendisk(disk);
			put_disk(disk);
			blk_cleanup_queue(q);
		}
		host_user_unmap();
		current->cred = saved_cred;
	}
	// A model disk and its queue, added.
	static void model_disk(struct gendisk **dp, struct blkdev_queue **qp, const char *name, int minors, u64 sectors,
			       int flags = 0, int first_minor = 0)
	{
		struct blkdev_queue *nq = *qp = blk_alloc_queue(GFP_KERNEL);
		ASSERT_NE(nq, nullptr);
		blk_queue_make_request(nq, model_submit);
		struct gendisk *d = *dp = alloc_disk(minors);
		ASSERT_NE(d, nullptr);
		d->major = MODEL_MAJOR;
		d->first_minor = first_minor;
		d->fops = &model_ops;
		d->queue = nq;
		d->flags |= flags;
		strcpy(d->disk_name, name);
		set_capacity(d, sectors);
		add_disk(d);
	}
	void make_disk(const char *name, int minors, u64 sectors, int flags = 0, int first_minor = 0)
	{
		model_disk(&disk, &q, name, minors, sectors, flags, first_minor);
	}
	struct bdev *open(int partno, u32 mode = FMODE_READ, int *err = nullptr)
	{
		struct bdev *b = bdget(MKDEV(MODEL_MAJOR, (u32)(disk->first_minor + partno)));
		int e = blkdev_get(b, mode);
		if (err)
			*err = e;
		return e ? nullptr : b;
	}
	unsigned long uarg(unsigned long off) { return HOST_USER_BASE + off; }
	struct disk_part *add(int n, u64 start, u64 size)
	{
		struct disk_part *p = partition_add(disk, n, start, size, 0);
		EXPECT_FALSE(IS_ERR(p)) << PTR_ERR(p);
		return p;
	}
	std::string log() { return std::string(fake_printk_log, fake_printk_len); }
};

TEST_F(DiskTest, MajorRegistry)
{
	EXPECT_EQ(register_blkdev(MODEL_MAJOR, "again"), -EBUSY);
	EXPECT_NE(log().find("register_blkdev: cannot get major 240 for again"), std::string::npos);

	// 300 shares bucket 45 and takes it from the automatic choice.
	ASSERT_EQ(register_blkdev(300, "big"), 0);
	int got[254] = {};
	int n = 0;
	for (;;) {
		int m = register_blkdev(0, "auto");
		if (m < 0) {
			EXPECT_EQ(m, -EBUSY);
			break;
		}
		EXPECT_NE(m, 45);
		EXPECT_NE(m, 0);
		got[n++] = m;
	}
	EXPECT_EQ(got[0], 254);
	EXPECT_NE(log().find("register_blkdev: failed to get major for auto"), std::string::npos);
	// Wrong names change nothing.
	unsigned warns = host_warn_count;
	unregister_blkdev(300, "other");
	EXPECT_GT(host_warn_count, warns);
	EXPECT_EQ(register_blkdev(300, "big"), -EBUSY);
	unregister_blkdev(300, "big");
	for (int i = 0; i < n; i++)
		unregister_blkdev((unsigned)got[i], "auto");
	EXPECT_EQ(register_blkdev(0, "auto"), 254);
	unregister_blkdev(254, "auto");
}

TEST_F(DiskTest, PartitionNumbersNamesAndLookups)
{
	make_disk("mdx", 4, 10000, GENHD_FL_EXT_DEVT);
	add(1, 100, 100);
	add(3, 300, 100);
	struct disk_part *ext = add(5, 500, 100); // past the minors: an extended number
	EXPECT_EQ(MAJOR(part_devt(ext)), (u32)BLOCK_EXT_MAJOR);
	EXPECT_EQ(dev_name(part_to_dev(ext)), std::string("mdx5"));

	EXPECT_EQ(blk_lookup_devt("mdx", 2), MKDEV(MODEL_MAJOR, 2)); // within the minors: absent is fine
	EXPECT_EQ(blk_lookup_devt("mdx", 5), part_devt(ext));
	EXPECT_EQ(blk_lookup_devt("mdx", 6), 0u);
	EXPECT_EQ(blk_lookup_devt("nosuch", 0), 0u);

	int partno = -1;
	struct gendisk *d = disk_from_devt(part_devt(ext), &partno);
	EXPECT_EQ(d, disk);
	EXPECT_EQ(partno, 5);
	put_disk(d);
	d = disk_from_devt(MKDEV(MODEL_MAJOR, 3), &partno);
	EXPECT_EQ(d, disk);
	EXPECT_EQ(partno, 3);
	put_disk(d);

	EXPECT_EQ(disk_map_sector_rcu(disk, 350), disk_get_part(disk, 3));
	disk_put_part(disk_get_part(disk, 3));
	EXPECT_EQ(disk_map_sector_rcu(disk, 400), &disk->part0);
	EXPECT_EQ(disk_map_sector_rcu(disk, 599), ext);

	EXPECT_EQ(PTR_ERR(partition_add(disk, 1, 1000, 10, 0)), -EBUSY);

	char buf[BDEVNAME_SIZE];
	EXPECT_STREQ(__bdevname(MKDEV(8, 17), buf), "unknown-block(8,17)");
}

TEST_F(DiskTest, DigitNamesTakeTheLetterP)
{
	make_disk("mmcblk0", 8, 1000);
	add(1, 10, 10);
	char buf[BDEVNAME_SIZE];
	EXPECT_STREQ(disk_part_name(disk, 1, buf), "mmcblk0p1");
	EXPECT_EQ(dev_name(part_to_dev(disk_get_part(disk, 1))), std::string("mmcblk0p1"));
	disk_put_part(disk_get_part(disk, 1));
	// Only as many slots as minors without extended numbers.
	EXPECT_EQ(disk_part_table_grow(disk, 8), -EINVAL);
	EXPECT_EQ(PTR_ERR(partition_add(disk, 8, 100, 10, 0)), -EINVAL);
}

TEST_F(DiskTest, IteratorFlags)
{
	make_disk("mdi", 8, 1000);
	add(2, 10, 10);
	add(4, 20, 10);
	add(3, 30, 10)->nr_sects = 0; // an empty slot record
	struct Case {
		unsigned int flags;
		std::string want;
	} cases[] = {
		{0, "2 4"},
		{DISK_PITER_INCL_EMPTY, "2 3 4"},
		{DISK_PITER_INCL_PART0, "0 2 4"},
		{DISK_PITER_REVERSE, "4 2"},
		{DISK_PITER_REVERSE | DISK_PITER_INCL_PART0 | DISK_PITER_INCL_EMPTY, "4 3 2 0"},
	};
	for (const Case &c : cases) {
		struct disk_part_iter it;
		struct disk_part *p;
		std::string got;
		disk_part_iter_init(&it, disk, c.flags);
		while ((p = disk_part_iter_next(&it)))
			got += (got.empty() ? "" : " ") + std::to_string(p->partno);
		disk_part_iter_exit(&it);
		EXPECT_EQ(got, c.want) << "flags " << c.flags;
	}
	set_capacity(disk, 0);
	struct disk_part_iter it;
	disk_part_iter_init(&it, disk, DISK_PITER_INCL_EMPTY_PART0);
	EXPECT_EQ(disk_part_iter_next(&it), &disk->part0);
	disk_part_iter_exit(&it);
	set_capacity(disk, 1000);
}

TEST_F(DiskTest, ReadOnlyMarks)
{
	make_disk("mdr", 4, 1000);
	add(1, 10, 10);
	set_disk_ro(disk, 1);
	EXPECT_EQ(disk->part0.policy, 1);
	struct disk_part *p = disk_get_part(disk, 1);
	EXPECT_EQ(p->policy, 1);
	// The same value again still reaches every partition.
	p->policy = 0;
	set_disk_ro(disk, 1);
	EXPECT_EQ(p->policy, 1);
	disk_put_part(p);
}

TEST_F(DiskTest, BootListing)
{
	make_disk("mdl", 4, 2000);
	add(1, 10, 100);
	fake_printk_clear();
	print_all_partitions();
	char want[128];
	snprintf(want, sizeof(want), "%-9s %10llu %s (driver?)\n", "f000", 1000ull, "mdl");
	EXPECT_NE(log().find(want), std::string::npos) << log();
	snprintf(want, sizeof(want), "  %-9s %10llu %s\n", "f001", 50ull, "mdl1");
	EXPECT_NE(log().find(want), std::string::npos) << log();
}

// The queue directory owes its files until the first look, numbered
// right after it in the table's order. A count of the files handed in
// that did not match the table would lose files or numbers here.
TEST_F(DiskTest, QueueDirectoryOwesItsFilesInTableOrder)
{
	make_disk("mdq", 1, 100);
	struct sysfs_node *dir = q->kobj.sd;
	ASSERT_NE(dir, nullptr);
	size_t n = 0;
	while (blk_queue_ktype.default_attrs[n])
		n++;
	EXPECT_EQ(dir->s_pend_nd, n);
	u32 ino = dir->s_ino;
	for (size_t i = 0; i < n; i++) {
		const char *name = blk_queue_ktype.default_attrs[i]->name;
		struct sysfs_node *f = sysfs_get_dirent(dir, nullptr, name);
		ASSERT_NE(f, nullptr) << name;
		EXPECT_EQ(f->s_ino, ++ino) << name;
		sysfs_put(f);
	}
}

TEST_F(DiskTest, OpeningPartitionsCountsTheWholeDisk)
{
	make_disk("mdo", 4, 1000);
	add(1, 100, 200);
	add(2, 300, 200);
	int opens = model_opens, releases = model_releases;
	int err;
	struct bdev *p1 = open(1, FMODE_READ, &err);
	ASSERT_NE(p1, nullptr) << err;
	struct bdev *whole = p1->bd_contains;
	EXPECT_NE(whole, p1);
	EXPECT_EQ(whole->bd_part_count, 1u);
	EXPECT_EQ(p1->bd_inode->i_size, 200 * 512);

	// A deleted partition cannot be opened and leaves the count alone.
	partition_delete(disk, 2);
	EXPECT_EQ(open(2, FMODE_READ, &err), nullptr);
	EXPECT_EQ(err, -ENXIO);
	EXPECT_EQ(whole->bd_openers, 1);

	// A rescan while a partition is open is refused.
	EXPECT_EQ(partitions_rescan(disk, whole), -EBUSY);
	EXPECT_NE(disk_get_part(disk, 1), nullptr);
	disk_put_part(disk_get_part(disk, 1));

	blkdev_put(p1, FMODE_READ);
	// Every driver open, the failed one's too, has its release.
	EXPECT_GT(model_opens, opens);
	EXPECT_EQ(model_opens - opens, model_releases - releases);
}

TEST_F(DiskTest, Claims)
{
	make_disk("mdc", 4, 1000);
	add(1, 100, 200);
	add(2, 300, 200);
	struct bdev *w = open(0), *p1 = open(1), *p2 = open(2);
	ASSERT_TRUE(w && p1 && p2);
	int a, b;
	EXPECT_EQ(bd_claim(p1, &a), 0);
	EXPECT_EQ(bd_claim(p1, &a), 0);  // the holder again
	EXPECT_EQ(bd_claim(p1, &b), -EBUSY);
	EXPECT_EQ(bd_claim(p2, &b), 0);  // another partition, another holder
	EXPECT_EQ(bd_claim(w, &b), -EBUSY);
	bd_release(p1);
	bd_release(p1);
	bd_release(p2);
	EXPECT_EQ(w->bd_holder, nullptr);
	EXPECT_EQ(bd_claim(w, &a), 0);   // the whole disk for real
	EXPECT_EQ(bd_claim(p1, &b), -EBUSY);
	bd_release(w);
	blkdev_put(p2, FMODE_READ);
	blkdev_put(p1, FMODE_READ);
	blkdev_put(w, FMODE_READ);
}

// A disk's "holders" and "slaves" come right after its own entries and
// take the claim links; the two share one record, which stays while
// either is held, here "holders" past its disk's removal.
TEST_F(DiskTest, ClaimLinksGoThroughHoldersAndSlaves)
{
	make_disk("mdc", 1, 1000);
	struct blkdev_queue *q2 = nullptr;
	struct gendisk *claimer = nullptr;
	model_disk(&claimer, &q2, "mdh", 1, 100, 0, 8);
	ASSERT_NE(claimer, nullptr);

	auto child = [](struct kobject *dir, const char *name) {
		struct sysfs_node *sd = dir && dir->sd ? sysfs_get_dirent(dir->sd, nullptr, name) : nullptr;
		if (sd)
			sysfs_put(sd);
		return sd;
	};
	for (struct gendisk *g : {disk, claimer}) {
		struct kobject *dev = &disk_to_dev(g)->kobj;
		ASSERT_NE(g->part0.holder_dir, nullptr);
		ASSERT_NE(g->slave_dir, nullptr);
		EXPECT_STREQ(kobject_name(g->part0.holder_dir), "holders");
		EXPECT_STREQ(kobject_name(g->slave_dir), "slaves");
		EXPECT_EQ(child(dev, "holders"), g->part0.holder_dir->sd);
		EXPECT_EQ(child(dev, "slaves"), g->slave_dir->sd);
		EXPECT_EQ(g->slave_dir->sd->s_ino, g->part0.holder_dir->sd->s_ino + 1);
	}

	struct bdev *w = open(0);
	ASSERT_NE(w, nullptr);
	int holder;
	ASSERT_EQ(bd_claim_by_disk(w, &holder, claimer), 0);
	EXPECT_NE(child(claimer->slave_dir, "mdc"), nullptr);
	EXPECT_NE(child(disk->part0.holder_dir, "mdh"), nullptr);
	bd_release_from_disk(w, claimer);
	EXPECT_EQ(child(claimer->slave_dir, "mdc"), nullptr);
	EXPECT_EQ(child(disk->part0.holder_dir, "mdh"), nullptr);
	blkdev_put(w, FMODE_READ);

	struct kobject *held = kobject_get(claimer->part0.holder_dir);
	del_gendisk(claimer);
	put_disk(claimer);
	// "slaves" is gone with the disk; the record is not.
	EXPECT_STREQ(kobject_name(held), "holders");
	kobject_put(held);
	blk_cleanup_queue(q2);
}

TEST_F(DiskTest, SoftBlockSizes)
{
	make_disk("mds", 1, 64);
	struct bdev *b = open(0);
	ASSERT_NE(b, nullptr);
	struct Case {
		s64 size;
		u32 want;
	} sizes[] = {{3072, 1024}, {1536, 512}, {8192, 4096}, {0, 4096}};
	for (const Case &c : sizes) {
		bd_set_size(b, c.size);
		EXPECT_EQ(b->bd_block_size, c.want) << c.size;
		EXPECT_EQ(1u << b->bd_inode->i_blkbits, c.want);
	}
	EXPECT_EQ(set_blocksize(b, 3000), -EINVAL);
	EXPECT_EQ(set_blocksize(b, 8192), -EINVAL);
	EXPECT_EQ(set_blocksize(b, 2048), 0);
	EXPECT_EQ(b->bd_block_size, 2048u);
	q->limits.logical_block_size = 2048;
	EXPECT_EQ(set_blocksize(b, 1024), -EINVAL);
	q->limits.logical_block_size = 512;

	// Mapping blocks: past the end is a hole to read, an error to create.
	bd_set_size(b, 8192);
	struct buffer_head bh {};
	EXPECT_EQ(bdev_map_block(b->bd_inode, 2, &bh, 1), -EIO);
	EXPECT_EQ(bdev_map_block(b->bd_inode, 2, &bh, 0), 0);
	EXPECT_FALSE(bh.b_state & BH_MAPPED);
	EXPECT_EQ(bdev_map_block(b->bd_inode, 1, &bh, 1), 0);
	EXPECT_TRUE(bh.b_state & BH_MAPPED);
	blkdev_put(b, FMODE_READ);
}

TEST_F(DiskTest, SizeAndGeometryCommands)
{
	make_disk("mdq", 4, 1000);
	struct bdev *b = open(0);
	ASSERT_NE(b, nullptr);
	ASSERT_EQ(blkdev_ioctl(b, FMODE_READ, 0x40041272, uarg(0)), 0); // bytes
	u64 bytes;
	memcpy(&bytes, user, 8);
	EXPECT_EQ(bytes, 1000u * 512);
	ASSERT_EQ(blkdev_ioctl(b, FMODE_READ, 0x20001260, uarg(0)), 0); // sectors
	u32 sectors;
	memcpy(&sectors, user, 4);
	EXPECT_EQ(sectors, 1000u);
	ASSERT_EQ(blkdev_ioctl(b, FMODE_READ, 0x20001268, uarg(0)), 0); // logical block size
	int ssz;
	memcpy(&ssz, user, 4);
	EXPECT_EQ(ssz, 512);
	EXPECT_EQ(blkdev_ioctl(b, FMODE_READ, 0x40041272, 0x1000), -EFAULT); // not user memory

	// Read-ahead: 256 sectors are 32 pages, read back as 256.
	EXPECT_EQ(blkdev_ioctl(b, FMODE_READ, 0x20001262, 256), 0);
	EXPECT_EQ(q->backing_dev_info.ra_pages, 32u);
	ASSERT_EQ(blkdev_ioctl(b, FMODE_READ, 0x20001263, uarg(0)), 0);
	memcpy(&sectors, user, 4);
	EXPECT_EQ(sectors, 256u);

	// Two terabytes do not fit the 32-bit sector count.
	b->bd_inode->i_size = (s64)1 << 41;
	EXPECT_EQ(blkdev_ioctl(b, FMODE_READ, 0x20001260, uarg(0)), -EFBIG);
	EXPECT_EQ(blkdev_ioctl(b, FMODE_READ, 0x40041272, uarg(0)), 0);
	b->bd_inode->i_size = 1000 * 512;

	// Discards: whole sectors, a descriptor open for writing.
	u64 range[2] = {0, 1};
	memcpy(user, range, sizeof(range));
	EXPECT_EQ(blkdev_ioctl(b, FMODE_READ | FMODE_WRITE, 0x20001277, uarg(0)), -EINVAL);
	EXPECT_EQ(blkdev_ioctl(b, FMODE_READ, 0x20001277, uarg(0)), -EBADF);

	// Unknown commands are the driver's.
	model_ioctl_answer = -ENOIOCTLCMD;
	EXPECT_EQ(blkdev_ioctl(b, FMODE_READ, 0x1234, 0), -ENOIOCTLCMD);
	blkdev_put(b, FMODE_READ);
}

TEST_F(DiskTest, PartitionCommands)
{
	make_disk("mdp", 8, 1000);
	struct bdev *b = open(0);
	ASSERT_NE(b, nullptr);
	auto blkpg = [&](int op, int pno, s64 start, s64 len) {
		s32 arg[4] = {op, 0, 152, (s32)uarg(64)};
		memcpy(user, arg, sizeof(arg));
		char rec[152] = {};
		memcpy(rec, &start, 8);
		memcpy(rec + 8, &len, 8);
		memcpy(rec + 16, &pno, 4);
		memcpy(user + 64, rec, sizeof(rec));
		return blkdev_ioctl(b, FMODE_READ, 0x20001269, uarg(0));
	};
	EXPECT_EQ(blkpg(1, 1, 100 * 512, 100 * 512), 0);
	EXPECT_EQ(blkpg(1, 2, 199 * 512, 10 * 512), -EBUSY); // one sector of overlap
	EXPECT_EQ(blkpg(1, 2, 200 * 512, 10 * 512), 0);      // ends where the next begins
	EXPECT_EQ(blkpg(1, 3, 990 * 512, 20 * 512), -EINVAL); // past the end of the disk
	EXPECT_EQ(blkpg(2, 0, 0, 0), -EINVAL);
	EXPECT_EQ(blkpg(2, 5, 0, 0), -ENXIO);

	int err;
	struct bdev *p2 = open(2, FMODE_READ, &err);
	ASSERT_NE(p2, nullptr) << err;
	EXPECT_EQ(blkpg(2, 2, 0, 0), -EBUSY); // open
	EXPECT_EQ(blkdev_ioctl(b, FMODE_READ, 0x2000125f, 0), -EBUSY); // re-read with a partition open
	blkdev_put(p2, FMODE_READ);
	EXPECT_EQ(blkpg(2, 2, 0, 0), 0);
	EXPECT_EQ(disk_get_part(disk, 2), nullptr);

	// Without the administrator capability.
	struct cred plain {};
	current->cred = &plain;
	EXPECT_EQ(blkpg(1, 4, 500 * 512, 10 * 512), -EACCES);
	EXPECT_EQ(blkdev_ioctl(b, FMODE_READ, 0x20001261, 0), -EACCES);
	current->cred = &admin;
	blkdev_put(b, FMODE_READ);
}

} // namespace
