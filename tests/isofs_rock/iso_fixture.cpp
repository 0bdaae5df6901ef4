/*
 * Builds CD directory records byte by byte in an in-memory image and mounts that image through a
 * minimal filesystem type, so that tests can hand single records to the code under test. The byte
 * helpers nest: su_entry() makes entries, iso_record() wraps them and put() lays the result in the
 * image. The order is SetUp(), blank(), put(), then mount_iso(); record_at() and record_inode()
 * read the same image. The mount record and the mounted superblock are file-level variables shared
 * by the mount callback and the fixture, so one volume is in use at a time.
 */
#include <cstring>
#include "iso_fixture.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/buffer_head.h>
#include <orvane/dcache.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/mount.h>
#include <orvane/slab.h>

namespace {

struct superblock *mounted_sb;
struct isofs_super_info test_sbi;

struct inode *isotest_alloc_inode(struct superblock *)
{
	auto *ei = (struct isofs_inode *)kzalloc(sizeof(struct isofs_inode), GFP_KERNEL);
	if (!ei)
		return nullptr;
	// The memory comes straight from kzalloc(), with no cache constructor to prepare the embedded
	// inode, so that is done here.
	inode_init_once(&ei->vfs_inode);
	return &ei->vfs_inode;
}

void isotest_destroy_inode(struct inode *inode) { kfree(ISOFS_I(inode)); }

const struct sb_operations isotest_sops = {
	.alloc_inode = isotest_alloc_inode,
	.destroy_inode = isotest_destroy_inode,
};

int isotest_fill_super(struct superblock *sb, void *, int)
{
	if (!sb_set_blocksize(sb, 2048))
		return -EINVAL;
	sb->s_op = &isotest_sops;
	sb->s_magic = ISOFS_SUPER_MAGIC;
	sb->s_fs_info = &test_sbi;
	sb->s_flags |= MS_RDONLY;
	struct inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_mode = S_IFDIR | 0555;
	root->i_fop = &empty_fops;
	root->i_op = &empty_iops;
	sb->s_root = d_alloc_root(root);
	// With no dentry to own it, the root inode is still held here and has to be released.
	if (!sb->s_root) {
		iput(root);
		return -ENOMEM;
	}
	mounted_sb = sb;
	return 0;
}

int isotest_get_sb(struct fs_type *type, int flags, const char *dev, void *data, struct vfsmount *mnt)
{
	return get_sb_bdev(type, flags, dev, data, isotest_fill_super, mnt);
}

struct fs_type isotest_fs_type = {
	.name = "isotest",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = isotest_get_sb,
	.kill_sb = kill_block_super,
};

} // namespace

// Little-endian copy first, then big-endian: 0x0401 becomes 01 04 00 00 00 00 04 01.
bytes both32(uint32_t v)
{
	return {(uint8_t)v,         (uint8_t)(v >> 8),  (uint8_t)(v >> 16), (uint8_t)(v >> 24),
		(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8),  (uint8_t)v};
}

bytes operator+(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

bytes str_bytes(const std::string &s) { return bytes(s.begin(), s.end()); }

bytes su_entry(const char *sig, const bytes &body)
{
	// The length byte counts the 4-byte header too, so a body can have at most 251 bytes.
	bytes e = {(uint8_t)sig[0], (uint8_t)sig[1], (uint8_t)(4 + body.size()), 1};
	return e + body;
}

bytes iso_record(const bytes &name, uint8_t flags, uint32_t extent, uint32_t size, const bytes &su)
{
	bytes r(33, 0);
	bytes ext = both32(extent), sz = both32(size);
	std::copy(ext.begin(), ext.end(), r.begin() + 2);
	std::copy(sz.begin(), sz.end(), r.begin() + 10);
	r[18] = 100; // 2000-01-01
	r[19] = 1;
	r[20] = 1;
	r[25] = flags;
	r[28] = 1;
	r[32] = (uint8_t)name.size();
	r = r + name;
	// A 4-byte name ends at 37 and gets a pad byte; a 1-byte name ends at 34 and needs none.
	if (r.size() & 1)
		r.push_back(0);
	r = r + su;
	// Set last, once the padding and the system-use area are in. One byte holds it, so longer
	// areas have to go through a "CE" entry.
	r[0] = (uint8_t)r.size();
	return r;
}

void IsoVolume::SetUp()
{
	Ext2Volume::SetUp();
	if (IsSkipped() || HasFatalFailure())
		return;
	static bool registered;
	if (!registered) {
		registered = true;
		ASSERT_EQ(register_filesystem(&isotest_fs_type), 0);
		ASSERT_EQ(zisofs_init(), 0);
	}
	fs_type = "isotest";
	memset(&test_sbi, 0, sizeof(test_sbi));
	test_sbi.s_rock = ISOFS_ROCK_ALLOWED;
	test_sbi.s_rock_offset = -1;
	test_sbi.s_fmode = test_sbi.s_dmode = (u32)-1;
	sbi = &test_sbi;
	fake_iget_reads = 0;
}

void IsoVolume::TearDown()
{
	sb = nullptr;
	mounted_sb = nullptr;
	Ext2Volume::TearDown();
}

void IsoVolume::blank(unsigned nblocks)
{
	image.assign((size_t)nblocks * BLOCK, 0);
	// Keeps the volume's block count equal to the image, so block nblocks is the first one out of
	// range.
	sbi->s_nzones = nblocks;
}

void IsoVolume::put(unsigned block, unsigned offset, const bytes &data)
{
	ASSERT_LE((size_t)block * BLOCK + offset + data.size(), image.size());
	std::copy(data.begin(), data.end(), image.begin() + (long)block * BLOCK + offset);
}

void IsoVolume::mount_iso()
{
	ASSERT_EQ(mount(nullptr, MS_RDONLY), 0);
	sb = mounted_sb;
	ASSERT_NE(sb, nullptr);
}

struct iso_directory_record *IsoVolume::record_at(bytes &copy, unsigned block, unsigned offset)
{
	size_t at = (size_t)block * BLOCK + offset;
	// The record's first byte is its length. The result points into copy and is valid only while
	// copy is unchanged.
	copy.assign(image.begin() + (long)at, image.begin() + (long)at + image[at]);
	return (struct iso_directory_record *)copy.data();
}

struct inode *IsoVolume::record_inode(unsigned block, unsigned offset, unsigned mode)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	struct isofs_inode *ei = ISOFS_I(inode);
	ei->i_iget5_block = block;
	ei->i_iget5_offset = offset;
	inode->i_mode = (u16)mode;
	inode->i_nlink = 1;
	size_t at = (size_t)block * BLOCK + offset;
	ei->i_first_extent = isonum_733(&image[at + 2]);
	ei->i_section_size = isonum_733(&image[at + 10]);
	inode->i_size = ei->i_section_size;
	return inode;
}
