#include "dir_fixture.h"
#include <cstdlib>
#include <cstring>
#include <orvane/fs.h>
#include <orvane/readahead.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>

void DirVolume::TearDown()
{
	if (set_up && bdev)
		close_volume();
	for (auto *f : files) {
		if (f->private_data)
			ext3_release_directory(f->f_path.dentry->d_inode, f);
		free(f);
	}
	for (auto *d : dentries)
		free(d);
	for (auto *ei : inodes)
		free(ei);
	files.clear();
	dentries.clear();
	inodes.clear();
	free(sb);
	sb = nullptr;
	Ext2Volume::TearDown();
}

bool DirVolume::make(const std::string &options, unsigned size_kb, const std::string &src_cmd, bool index)
{
	std::string src = dir + "/src";
	std::string out;
	if (run("mkdir -p '" + src + "' && cd '" + src + "' && " + src_cmd, &out) != 0) {
		ADD_FAILURE() << out;
		return false;
	}
	if (!mkfs(options, size_kb, src))
		return false;
	if (index) {
		// The host's checker builds the hash index of every large directory.
		save_image();
		run("e2fsck -fyD '" + image_path + "'");
		load_image();
	}
	return true;
}

void DirVolume::open_volume()
{
	attach();
	bdev = open_by_devnum(MKDEV(241, 0), FMODE_READ | FMODE_WRITE);
	ASSERT_FALSE(IS_ERR(bdev));
	memcpy(&es, &image[1024], sizeof(es));
	bsize = 1024u << le32_to_cpu(es.s_log_block_size);
	ASSERT_EQ(set_blocksize(bdev, (int)bsize), 0);
	free(sb);
	sb = (struct superblock *)calloc(1, sizeof(struct superblock));
	sb->s_bdev = bdev;
	sb->s_blocksize = bsize;
	sb->s_blocksize_bits = (u8)(10 + le32_to_cpu(es.s_log_block_size));
	sb->s_fs_info = &sbi;
	sbi.s_es = &es;
	for (int i = 0; i < 4; i++)
		sbi.s_hash_seed[i] = le32_to_cpu(es.s_hash_seed[i]);
	sbi.s_def_hash_version = es.s_def_hash_version;
	sbi.s_hash_unsigned = (le32_to_cpu(es.s_flags) & EXT3_FLAGS_UNSIGNED_HASH) ? 3 : 0;
}

void DirVolume::close_volume()
{
	sync_blockdev(bdev);
	for (auto *ei : inodes) {
		size_t off = inode_offset((u32)ei->vfs_inode.i_ino);
		put_le32(off + 4, (uint32_t)ei->vfs_inode.i_size);
		put_le32(off + 28, (uint32_t)ei->vfs_inode.i_blocks);
		put_le32(off + 32, ei->flags);
		memcpy(&image[off + 40], ei->block_map, sizeof(ei->block_map));
	}
	// Counts the allocation double kept in the record.
	put_le32(1024 + 12, le32_to_cpu(es.s_free_blocks_count));
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	bdev = nullptr;
	detach();
}

u32 DirVolume::ino_of(const std::string &path)
{
	std::string out = debugfs("stat " + path);
	size_t p = out.find("Inode: ");
	return p == std::string::npos ? 0 : (u32)strtoul(out.c_str() + p + 7, nullptr, 10);
}

size_t DirVolume::inode_offset(u32 ino) const
{
	u32 ipg = le32_at(1024 + 40), isz = le16_at(1024 + 88);
	u32 first = le32_at(1024 + 20), bs = 1024u << le32_at(1024 + 24);
	u32 g = (ino - 1) / ipg, idx = (ino - 1) % ipg;
	size_t desc = (size_t)(first + 1) * bs + g * 32;
	return (size_t)le32_at(desc + 8) * bs + (size_t)idx * isz;
}

std::vector<u32> DirVolume::blocks_of(const std::string &path)
{
	std::vector<u32> v;
	std::string out = debugfs("blocks " + path);
	const char *p = out.c_str();
	char *end;
	for (;;) {
		unsigned long b = strtoul(p, &end, 10);
		if (end == p)
			break;
		v.push_back((u32)b);
		p = end;
	}
	return v;
}

struct ext3_inode *DirVolume::load(u32 ino)
{
	auto *ei = (struct ext3_inode *)calloc(1, sizeof(struct ext3_inode));
	size_t off = inode_offset(ino);
	struct inode *inode = &ei->vfs_inode;
	inode->i_sb = sb;
	inode->i_ino = ino;
	inode->i_mode = le16_at(off);
	inode->i_size = le32_at(off + 4);
	inode->i_blocks = le32_at(off + 28);
	inode->i_version = 1;
	ei->flags = le32_at(off + 32);
	ei->disk_size = inode->i_size;
	memcpy(ei->block_map, &image[off + 40], sizeof(ei->block_map));
	inodes.push_back(ei);
	return ei;
}

struct dentry *DirVolume::dentry_for(struct ext3_inode *ei, struct dentry *parent, const std::string &name)
{
	auto *d = (struct dentry *)calloc(1, sizeof(struct dentry) + name.size() + 1);
	char *n = (char *)(d + 1);
	memcpy(n, name.c_str(), name.size() + 1);
	d->d_inode = ei ? &ei->vfs_inode : nullptr;
	d->d_parent = parent ? parent : d;
	d->d_name.name = (const unsigned char *)n;
	d->d_name.len = (u32)name.size();
	dentries.push_back(d);
	return d;
}

struct file *DirVolume::open_dir(struct ext3_inode *ei)
{
	auto *f = (struct file *)calloc(1, sizeof(struct file));
	f->f_path.dentry = dentry_for(ei);
	f->f_mode = FM_READ;
	file_ra_state_init(&f->f_ra, bdev->bd_inode->i_mapping);
	files.push_back(f);
	return f;
}

namespace {
struct collect {
	std::vector<Entry> *out;
	unsigned left;
};
int collect_fill(void *state, const char *name, int len, loff_t pos, u64 ino, unsigned int type)
{
	auto *c = (collect *)state;
	if (!c->left)
		return -EINVAL;
	c->left--;
	c->out->push_back({std::string(name, (size_t)len), pos, ino, type});
	return 0;
}
} // namespace

std::vector<Entry> DirVolume::read_all(struct file *f, unsigned per_call, int *err)
{
	std::vector<Entry> v;
	int r = 0;
	// Bounded: a readdir that never reaches the end fails the test instead of hanging it.
	for (int calls = 0; calls < 10000; calls++) {
		size_t before = v.size();
		loff_t pos = f->f_pos;
		collect c{&v, per_call};
		r = ext3_readdir(f, &c, collect_fill);
		// A call may deliver nothing and still move on (past a damaged block).
		if (r < 0 || (v.size() == before && f->f_pos == pos))
			break;
	}
	if (err)
		*err = r;
	return v;
}

std::map<std::string, u64> DirVolume::names_of(const std::vector<Entry> &v)
{
	std::map<std::string, u64> m;
	for (auto &e : v) {
		EXPECT_EQ(m.count(e.name), 0u) << "delivered twice: " << e.name;
		m[e.name] = e.ino;
	}
	return m;
}
