/*
 * Builds a volume image with the host's tools, mounts it through a small file system type and
 * gives tests handles, inodes, dentries and files to drive the directory code with. The usual
 * order is make, any patching of the image, open_volume, the calls under test, then close_volume,
 * after which the image can be read and checked again. What load, dentry_for and open_dir hand out
 * is recorded in the fixture's lists and released by close_volume, so tests must not free it.
 * Changes go through in_handle, which runs them in one journal handle and commits on the calling
 * thread.
 */
#include "dir_fixture.h"
#include <cstdlib>
#include <cstring>
#include <orvane/fs.h>
#include <orvane/readahead.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/mount.h>
#include <orvane/namei.h>
#include "../../fs/jbd/jbd_internal.h"

namespace {

struct sb_operations dir_test_ops;

// The per-mount record as ext3_mount_super leaves it, and the volume's own
// journal loaded as journal_load leaves it, less the commit thread.
int dir_test_fill_super(struct superblock *sb, void *, int)
{
	auto *sbi = (struct ext3_super_info *)kzalloc(sizeof(struct ext3_super_info), GFP_KERNEL);
	sbi->s_blockgroup_lock = (struct blockgroup_lock *)kzalloc(sizeof(struct blockgroup_lock), GFP_KERNEL);
	sb->s_fs_info = sbi;
	sbi->s_sb_block = 1;
	if (!sb_set_blocksize(sb, 1024))
		return -EINVAL;
	struct buffer_head *bh = sb_bread(sb, 1);
	auto *es = (struct ext3_disk_super *)bh->b_data;
	u32 blocksize = ext3_block_size_from_log(le32_to_cpu(es->s_log_block_size));
	u32 logical_sb_block = 1;
	// The superblock always lies at byte 1024. With 1 KiB blocks that is block 1; with larger
	// blocks it lies inside block 0, so the first buffer is dropped, the block size switched and
	// the superblock read again at offset 1024 of block 0.
	if (blocksize != 1024) {
		brelse(bh);
		sb_set_blocksize(sb, (int)blocksize);
		logical_sb_block = 0;
		bh = sb_bread(sb, 0);
		es = (struct ext3_disk_super *)(bh->b_data + 1024);
	}
	// es points into the buffer's data, so the reference on bh is kept in s_sbh and not released
	// here.
	sbi->s_es = es;
	sbi->s_sbh = bh;
	sb->s_magic = le16_to_cpu(es->s_magic);
	ext3_mount_defaults(sbi, es);
	sb->s_maxbytes = ext3_file_size_limit((int)sb->s_blocksize_bits);
	bool old = le32_to_cpu(es->s_rev_level) == EXT3_GOOD_OLD_REV;
	sbi->s_inode_size = old ? EXT3_GOOD_OLD_INODE_SIZE : le16_to_cpu(es->s_inode_size);
	sbi->s_first_ino = old ? EXT3_GOOD_OLD_FIRST_INO : le32_to_cpu(es->s_first_ino);
	sbi->s_frag_size = blocksize;
	sbi->s_frags_per_block = 1;
	sbi->s_blocks_per_group = le32_to_cpu(es->s_blocks_per_group);
	sbi->s_frags_per_group = le32_to_cpu(es->s_frags_per_group);
	sbi->s_inodes_per_group = le32_to_cpu(es->s_inodes_per_group);
	sbi->s_inodes_per_block = blocksize / sbi->s_inode_size;
	sbi->s_itb_per_group = sbi->s_inodes_per_group / sbi->s_inodes_per_block;
	sbi->s_desc_per_block = ext3_descs_per_block(blocksize);
	sbi->s_mount_state = le16_to_cpu(es->s_state);
	sbi->s_addr_per_block_bits = (u32)__builtin_ctz(ext3_addr_per_block(blocksize));
	sbi->s_desc_per_block_bits = (u32)__builtin_ctz(sbi->s_desc_per_block);
	for (int i = 0; i < 4; i++)
		sbi->s_hash_seed[i] = le32_to_cpu(es->s_hash_seed[i]);
	sbi->s_def_hash_version = es->s_def_hash_version;
	// 3 is the distance between a hash version and its unsigned variant: HashEdges compares 1 with
	// 4 and 2 with 5. The offset is 0 when the volume asks for signed hashing.
	sbi->s_hash_unsigned = (le32_to_cpu(es->s_flags) & EXT3_FLAGS_SIGNED_HASH) ? 0 : 3;
	sbi->s_groups_count = ext3_groups_count(le32_to_cpu(es->s_blocks_count), le32_to_cpu(es->s_first_data_block),
						sbi->s_blocks_per_group);
	// Rounds up, so a partly filled descriptor block counts too: with 32 descriptors to a block,
	// 32 groups need one block and 33 need (33 + 31) / 32 = 2.
	u32 db_count = (sbi->s_groups_count + sbi->s_desc_per_block - 1) / sbi->s_desc_per_block;
	sbi->s_group_desc = (struct buffer_head **)kcalloc(db_count, sizeof(struct buffer_head *), GFP_KERNEL);
	bgl_lock_init(sbi->s_blockgroup_lock);
	for (u32 i = 0; i < db_count; i++) {
		sbi->s_group_desc[i] = sb_bread(sb, ext3_descriptor_block(sb, logical_sb_block, i));
		sbi->s_gdb_count = i + 1;
	}
	spin_lock_init(&sbi->s_next_gen_lock);
	// These totals are summed over the group descriptors, so they can only be taken once the loop
	// above has read them.
	sbi->s_freeblocks_counter = ext3_total_free_blocks(sb);
	sbi->s_freeinodes_counter = ext3_total_free_inodes(sb);
	sbi->s_dirs_counter = ext3_total_dirs(sb);
	spin_lock_init(&sbi->s_rsv_window_lock);
	sbi->s_rsv_window_root.rb_node = nullptr;
	ext3_rsv_window_add(sb, &sbi->s_rsv_window_head);
	sb->s_op = &dir_test_ops;
	INIT_LIST_HEAD(&sbi->s_orphan);
	mutex_init(&sbi->s_orphan_lock, "&sbi->s_orphan_lock");

	struct journal *j = ext3_open_inode_journal(sb, le32_to_cpu(es->s_journal_inum));
	if (!j)
		return -EINVAL;
	if (journal_read_super(j)) {
		journal_destroy(j);
		return -EIO;
	}
	struct journal_disk_super *js = j->j_sb;
	j->j_next_tid = be32_to_cpu(js->s_tail_tid) + 1;
	// The log is taken as empty: head and tail both stand at its first block and no replay is run.
	// With s_first 1 and s_length 1024, 1023 blocks are free.
	j->j_first = j->j_head = j->j_tail = be32_to_cpu(js->s_first);
	j->j_last = be32_to_cpu(js->s_length);
	j->j_free = j->j_last - j->j_first;
	j->j_tail_tid = j->j_next_tid;
	// Request and last commit start equal, so no commit is pending until commit() asks for one.
	j->j_commit_tid = j->j_commit_request = j->j_next_tid - 1;
	j->j_max_buffers = (int)(j->j_length / 4);
	j->j_flags = (j->j_flags & ~JBD_FLAG_ABORT) | JBD_FLAG_LOADED;
	// No commit thread to wake: the test commits after each change.
	init_timer(&j->j_commit_timer);
	j->j_commit_timer.function = [](unsigned long) {};
	sbi->s_journal = j;
	bool revoke = journal_check_available_features(j, 0, 0, JBD_FEATURE_INCOMPAT_REVOKE);
	// If the volume's defaults name no data mode, writeback is chosen when the journal can take
	// revoke records, and full data journaling otherwise. A volume that names a mode other than
	// data journaling is refused without revoke support.
	if (!ext3_data_mode(sb))
		ext3_set_opt(sbi, revoke ? EXT3_MOUNT_WRITEBACK_DATA : EXT3_MOUNT_JOURNAL_DATA);
	else if (ext3_data_mode(sb) != EXT3_MOUNT_JOURNAL_DATA && !revoke)
		return -EINVAL;

	struct inode *root = ext3_load_inode(sb, EXT3_ROOT_INO);
	if (IS_ERR(root))
		return (int)PTR_ERR(root);
	sb->s_root = d_alloc_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

int dir_test_get_sb(struct fs_type *t, int flags, const char *dev, void *data, struct vfsmount *m)
{
	return get_sb_bdev(t, flags, dev, data, dir_test_fill_super, m);
}

struct fs_type dir_test_fs_type = {
	.name = "ext3dirtest",
	.fs_flags = FST_REQUIRES_DEV,
	.get_sb = dir_test_get_sb,
	.kill_sb = kill_block_super,
};

} // namespace

DirVolume::DirVolume() { fs_type = "ext3dirtest"; }

void DirVolume::TearDown()
{
	// close_volume nulls sb, so a test that has closed its volume itself is not unmounted a second
	// time here.
	if (set_up && sb)
		close_volume();
	Ext2Volume::TearDown();
}

bool DirVolume::make(const std::string &options, unsigned size_kb, const std::string &src_cmd, bool index)
{
	// The file system type and its operations table are global to the process, so they are set up
	// by the first test that gets here and reused by later ones.
	static bool registered;
	if (!registered) {
		registered = true;
		if (!journal_handle_cache) {
			EXPECT_EQ(journal_caches_init(), 0);
		}
		// The driver's own inode life cycle; no write-back or sync of its
		// own, which would wait for the commit thread.
		dir_test_ops.alloc_inode = ext3_super_ops.alloc_inode;
		dir_test_ops.destroy_inode = ext3_super_ops.destroy_inode;
		dir_test_ops.clear_inode = ext3_super_ops.clear_inode;
		dir_test_ops.put_super = ext3_super_ops.put_super;
		EXPECT_EQ(register_filesystem(&dir_test_fs_type), 0);
	}
	std::string src = dir + "/src";
	std::string out;
	if (run("mkdir -p '" + src + "' && cd '" + src + "' && " + src_cmd, &out) != 0) {
		ADD_FAILURE() << out;
		return false;
	}
	if (!mkfs("-j " + options, size_kb, src))
		return false;
	if (index) {
		// The host's checker builds the hash index of every large directory.
		save_image();
		// The exit status is not tested, because e2fsck returns non-zero when it has changed the
		// volume, which is what is wanted here.
		run("e2fsck -fyD '" + image_path + "'");
		load_image();
	}
	return true;
}

void DirVolume::open_volume()
{
	ASSERT_EQ(mount(), 0) << log();
	struct path p;
	ASSERT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	sb = p.dentry->d_sb;
	// The path was needed only to reach the superblock. Its reference is given back at once, since
	// holding it would keep the mount busy at umount.
	path_put(&p);
	sbi = EXT3_SB(sb);
	es = sbi->s_es;
	bdev = sb->s_bdev;
	bsize = (u32)sb->s_blocksize;
}

void DirVolume::commit()
{
	struct journal *j = sbi->s_journal;
	if (!j || !j->j_running)
		return;
	j->j_commit_request = j->j_running->t_tid;
	journal_commit_running(j);
}

int DirVolume::in_handle(const std::function<int(struct journal_handle *)> &change, int credits)
{
	struct journal_handle *h = ext3_journal_start_sb(sb, credits);
	if (IS_ERR(h))
		return (int)PTR_ERR(h);
	int r = change(h);
	// The handle is stopped before the commit, because a jbd commit waits for the transaction's
	// open handles to end. An error from change takes precedence over one from the stop.
	int s = ext3_journal_stop(h);
	commit();
	return r ? r : s;
}

int DirVolume::dx_add(struct dentry *d, struct inode *inode)
{
	return in_handle([&](struct journal_handle *h) { return ext3_dx_add_entry(h, d, inode); });
}

void DirVolume::close_volume()
{
	// Release runs from the outside in: a file reaches its inode through its dentry, so files go
	// before dentries and dentries before inodes. private_data is set only once a read has left
	// state to free.
	for (auto *f : files) {
		if (f->private_data)
			ext3_release_directory(f->f_path.dentry->d_inode, f);
		free(f);
	}
	for (auto *d : dentries)
		free(d);
	files.clear();
	dentries.clear();
	commit();
	for (auto *i : inodes)
		iput(i);
	inodes.clear();
	// The timer is embedded in the journal, so it is stopped before umount takes the volume apart.
	if (sbi->s_journal)
		del_timer_sync(&sbi->s_journal->j_commit_timer);
	// EXPECT, not ASSERT, so that the pointers below are cleared even when the unmount fails.
	EXPECT_EQ(umount(), 0);
	sb = nullptr;
	sbi = nullptr;
	es = nullptr;
	bdev = nullptr;
	detach();
}

u32 DirVolume::ino_of(const std::string &path)
{
	std::string out = debugfs("stat " + path);
	size_t p = out.find("Inode: ");
	// The label is 7 characters long. 0 stands for a path that was not found, as inode numbers
	// start at 1.
	return p == std::string::npos ? 0 : (u32)strtoul(out.c_str() + p + 7, nullptr, 10);
}

size_t DirVolume::inode_offset(u32 ino) const
{
	u32 ipg = le32_at(1024 + 40), isz = le16_at(1024 + 88);
	u32 first = le32_at(1024 + 20), bs = 1024u << le32_at(1024 + 24);
	// Inode numbers count from 1, hence the subtraction: with 64 inodes per group, inode 65 is
	// index 0 of group 1. The descriptor table starts in the block after the superblock's, at byte
	// 2048 for 1 KiB blocks, with 32 bytes per group and the inode table's block number at offset
	// 8.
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
		// strtoul leaves end at p when it finds no number, which happens at the end of the list or
		// at text that is not a number.
		if (end == p)
			break;
		v.push_back((u32)b);
		p = end;
	}
	return v;
}

struct ext3_inode *DirVolume::load(u32 ino)
{
	struct inode *inode = ext3_load_inode(sb, ino);
	EXPECT_FALSE(IS_ERR(inode)) << ino;
	if (IS_ERR(inode))
		return nullptr;
	inodes.push_back(inode);
	return EXT3_I(inode);
}

struct dentry *DirVolume::dentry_for(struct ext3_inode *ei, struct dentry *parent, const std::string &name)
{
	// The name is stored behind the dentry in the same allocation, so one free releases both and
	// the caller's string may go away.
	auto *d = (struct dentry *)calloc(1, sizeof(struct dentry) + name.size() + 1);
	char *n = (char *)(d + 1);
	memcpy(n, name.c_str(), name.size() + 1);
	// Without an inode the dentry stands for a name still to be added; without a parent it is its
	// own parent, like a root.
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
	// A non-zero return stops readdir and leaves this name undelivered. With a limit of 7 the
	// eighth name is refused and has to come first in the next call.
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
		// The allowance is renewed for each call, so 403 names at 7 a call take at least 58 calls.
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
