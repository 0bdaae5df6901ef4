#include "ext3_fixture.h"
#include <cstdlib>
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/mbcache.h>
#include <orvane/slab.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>

namespace {

// What the file system's drop does for an inode no one holds: free it.
void fixture_drop_inode(struct inode *inode) NO_THREAD_SAFETY_ANALYSIS
{
	spin_unlock(&inode_lock);
	free(EXT3_I(inode));
}

const struct sb_operations fixture_sb_ops = [] {
	struct sb_operations ops {};
	ops.drop_inode = fixture_drop_inode;
	return ops;
}();

struct cred plain_cred;

} // namespace

bool Ext3Fs::make(const std::string &options, unsigned size_kb, unsigned disk_kb, u32 mount_opt)
{
	if (!mkfs(options, size_kb))
		return false;
	if (disk_kb > size_kb)
		image.resize((size_t)disk_kb * 1024, 0);
	open(mount_opt);
	return sb != nullptr;
}

void Ext3Fs::open(u32 mount_opt)
{
	if (!ext3_xattr_cache)
		ext3_xattr_cache = mb_cache_create("ext3_xattr", nullptr, sizeof(struct mb_cache_entry), 1, 6);
	if (!disk)
		attach();
	bdev = bdget_disk(disk, 0);
	ASSERT_NE(bdev, nullptr);
	ASSERT_EQ(blkdev_get(bdev, FMODE_READ | FMODE_WRITE), 0);
	u32 bs = 1024u << le32_at(1024 + 24);
	blocksize = bs;
	ASSERT_EQ(set_blocksize(bdev, (int)bs), 0);

	sb = static_cast<struct superblock *>(calloc(1, sizeof(struct superblock)));
	sbi = static_cast<struct ext3_super_info *>(calloc(1, sizeof(struct ext3_super_info)));
	mutex_init(&sb->s_lock, "s_lock");
	sb->s_bdev = bdev;
	sb->s_blocksize = bs;
	sb->s_blocksize_bits = (u8)(10 + le32_at(1024 + 24));
	sb->s_fs_info = sbi;
	sb->s_op = &fixture_sb_ops;
	sb->s_xattr = ext3_xattr_handlers;
	strcpy(sb->s_id, "e2vol");

	u32 sb_block = bs == 1024 ? 1 : 0;
	sbi->s_sbh = sb_bread(sb, sb_block);
	ASSERT_NE(sbi->s_sbh, nullptr);
	sbi->s_es = reinterpret_cast<struct ext3_disk_super *>(sbi->s_sbh->b_data + (bs == 1024 ? 0 : 1024));
	struct ext3_disk_super *es = sbi->s_es;
	sbi->s_blocks_per_group = le32_to_cpu(es->s_blocks_per_group);
	sbi->s_inodes_per_group = le32_to_cpu(es->s_inodes_per_group);
	sbi->s_inode_size = le16_to_cpu(es->s_inode_size);
	sbi->s_inodes_per_block = bs / sbi->s_inode_size;
	sbi->s_itb_per_group = sbi->s_inodes_per_group / sbi->s_inodes_per_block;
	sbi->s_desc_per_block = bs / sizeof(struct ext3_disk_group_desc);
	sbi->s_addr_per_block_bits = sb->s_blocksize_bits - 2;
	sbi->s_groups_count = (le32_to_cpu(es->s_blocks_count) - le32_to_cpu(es->s_first_data_block) +
			       sbi->s_blocks_per_group - 1) / sbi->s_blocks_per_group;
	sbi->s_gdb_count = (sbi->s_groups_count + sbi->s_desc_per_block - 1) / sbi->s_desc_per_block;
	sbi->s_group_desc = static_cast<struct buffer_head **>(kmalloc(sbi->s_gdb_count * sizeof(void *), GFP_KERNEL));
	for (u32 i = 0; i < sbi->s_gdb_count; i++) {
		sbi->s_group_desc[i] = sb_bread(sb, sb_block + 1 + i);
		ASSERT_NE(sbi->s_group_desc[i], nullptr);
	}
	sbi->s_mount_opt = mount_opt;
	sbi->s_sb_block = 1;
	sbi->s_first_ino = le32_to_cpu(es->s_first_ino);
	sbi->s_freeblocks_counter = le32_to_cpu(es->s_free_blocks_count);
	sbi->s_freeinodes_counter = le32_to_cpu(es->s_free_inodes_count);
	sbi->s_mount_state = le16_to_cpu(es->s_state);
}

void Ext3Fs::close()
{
	if (!sb)
		return;
	for (struct inode *i : inodes)
		iput(i);
	inodes.clear();
	// What the unmount's superblock write records.
	sbi->s_es->s_free_blocks_count = cpu_to_le32((u32)sbi->s_freeblocks_counter);
	sbi->s_es->s_free_inodes_count = cpu_to_le32((u32)sbi->s_freeinodes_counter);
	mark_buffer_dirty(sbi->s_sbh);
	for (u32 i = 0; i < sbi->s_gdb_count; i++)
		brelse(sbi->s_group_desc[i]);
	kfree(sbi->s_group_desc);
	brelse(sbi->s_sbh);
	ext3_xattr_forget_device(sb);
	sync_blockdev(bdev);
	invalidate_bdev(bdev);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	bdev = nullptr;
	free(sbi);
	free(sb);
	sb = nullptr;
	sbi = nullptr;
}

void Ext3Fs::TearDown()
{
	close();
	Ext2Volume::TearDown();
}

struct inode *Ext3Fs::inode(u32 ino)
{
	struct inode *i = ext3_load_inode(sb, ino);
	if (IS_ERR(i))
		return nullptr;
	inodes.push_back(i);
	return i;
}

u32 Ext3Fs::ino_of(const std::string &path)
{
	std::string out = debugfs("stat " + path);
	size_t at = out.find("Inode: ");
	return at == std::string::npos ? 0 : (u32)strtoul(out.c_str() + at + 7, nullptr, 10);
}

void Ext3Fs::set_caps(bool admin_caps)
{
	if (admin_caps) {
		current->cred = current->real_cred = &admin;
		return;
	}
	atomic_set(&plain_cred.usage, 1);
	plain_cred.cap_effective = {};
	plain_cred.fsuid = plain_cred.uid = 1000;
	current->cred = current->real_cred = &plain_cred;
}

static struct dentry *dentry_of(struct inode *inode)
{
	static struct dentry d;
	d.d_inode = inode;
	return &d;
}

int Ext3Fs::set(struct inode *inode, const std::string &name, const std::string &value, int flags)
{
	return generic_setxattr(dentry_of(inode), name.c_str(), value.data(), value.size(), flags);
}

int Ext3Fs::remove(struct inode *inode, const std::string &name)
{
	return generic_removexattr(dentry_of(inode), name.c_str());
}

int Ext3Fs::get(struct inode *inode, const std::string &name, std::string *value, size_t size)
{
	std::vector<char> buf(size ? size : 1);
	ssize_t r = generic_getxattr(dentry_of(inode), name.c_str(), size ? buf.data() : nullptr, size);
	if (r >= 0 && value && size)
		value->assign(buf.data(), (size_t)r);
	return (int)r;
}

int Ext3Fs::list(struct inode *inode, std::string *names, size_t size)
{
	std::vector<char> buf(size ? size : 1);
	ssize_t r = ext3_list_attributes(dentry_of(inode), size ? buf.data() : nullptr, size);
	if (r >= 0 && names && size)
		names->assign(buf.data(), (size_t)r);
	return (int)r;
}

size_t Ext3Fs::record_offset(u32 ino)
{
	u32 group = (ino - 1) / sbi->s_inodes_per_group;
	u32 index = (ino - 1) % sbi->s_inodes_per_group;
	auto *gd = reinterpret_cast<struct ext3_disk_group_desc *>(sbi->s_group_desc[group / sbi->s_desc_per_block]->b_data) +
		   group % sbi->s_desc_per_block;
	return (size_t)le32_to_cpu(gd->bg_inode_table) * sb->s_blocksize + (size_t)index * sbi->s_inode_size;
}
