// fs/ext2/inode.cpp: inode records in and out of the inode table, the
// 15-slot block map (lookup and allocation of missing branches),
// truncation and deletion, the page operations, setattr and the ioctls.
#include "ext2.h"
#include <orvane/attr.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/file.h>
#include <orvane/mount.h>
#include <orvane/mpage.h>
#include <orvane/namei.h>
#include <orvane/pagemap.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/symlink.h>
#include <orvane/time.h>
#include <orvane/uaccess.h>
#include <orvane/aio.h>
#include <orvane/writeback.h>
#include <orvane/libfs.h>
#include <orvane/splice.h>
#include <orvane/ioctl.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/migrate.h>

// The uid and gid that stand for ids a 16-bit field cannot hold.
#define EXT2_OVERFLOW_ID 65534u

extern "C" {

// Moves inodes between memory and the inode table, and maps file blocks to disk blocks through
// direct slots and up to three levels of pointer tables. Page, direct and extent requests all
// reach the block map through ext2_map_block. Lookups walk it without truncate_mutex, whereas
// allocation and truncation hold that mutex; i_meta_lock lets a lookup notice that a pointer it
// followed has been cut. Missing tables are built complete before one pointer links them in, and
// truncation cuts a pointer before freeing what lay under it. Deletion writes the deletion time,
// frees the blocks, then gives up the inode number.
void ext2_inode_cache_ctor(void *obj)
{
	struct ext2_inode *ei = (struct ext2_inode *)obj;
	rwlock_init(&ei->i_meta_lock);
	mutex_init(&ei->truncate_mutex, "&ei->truncate_mutex");
	inode_init_once(&ei->vfs_inode);
}

// Flags are held twice, as disk bits in ext2_inode and as VFS bits in the inode. Call this after
// changing the disk bits, or the VFS goes on acting on the old ones.
void ext2_set_vfs_flags(struct inode *inode)
{
	inode->i_flags = ext3_vfs_flags_from_disk(EXT2_I(inode)->i_flags, inode->i_flags);
}

// The other direction: run before the disk bits are stored or shown to the user, so changes made
// on the VFS side are picked up.
void ext2_get_vfs_flags(struct ext2_inode *ei)
{
	ei->i_flags = ext3_disk_flags_from_vfs(ei->vfs_inode.i_flags, ei->i_flags);
}

bool ext2_inode_needs_sync(struct inode *inode)
{
	return (inode->i_sb->s_flags & MS_SYNCHRONOUS) || (inode->i_flags & INODE_SYNC);
}

// Directories can be made synchronous on their own, by mount option or by flag, without file data
// becoming so.
bool ext2_dir_needs_sync(struct inode *dir)
{
	return ext2_inode_needs_sync(dir) || (dir->i_sb->s_flags & MS_DIRSYNC) || (dir->i_flags & INODE_DIRSYNC);
}

const struct address_space_ops *ext2_aops_for(struct superblock *sb)
{
	return test_opt(sb, EXT2_MOUNT_NOBH) ? &ext2_nobh_page_ops : &ext2_page_ops;
}

// --- Device numbers in the block map ---

static u32 old_decode(u32 v) { return MKDEV(ext3_dev_old_major(v), ext3_dev_old_minor(v)); }
static u32 new_decode(u32 v) { return MKDEV(ext3_dev_major(v), ext3_dev_minor(v)); }
// Picks the form used on disk: numbers that fit the old encoding go in slot 0, others in slot 1
// with slot 0 left zero.
static bool old_valid(u32 dev) { return ext3_dev_old_fits(MAJOR(dev), MINOR(dev)); }
static u32 old_encode(u32 dev) { return ext3_dev_old_encode(MAJOR(dev), MINOR(dev)); }
static u32 new_encode(u32 dev) { return ext3_dev_encode(MAJOR(dev), MINOR(dev)); }

// --- Records ---

struct ext3_disk_inode *ext2_get_inode(struct superblock *sb, u32 ino, struct buffer_head **p)
{
	// On success the result points into the buffer handed back through p, so the caller must keep
	// that buffer until done with the record and then release it. On error p stays nullptr and the
	// result is an ERR_PTR value.
	struct ext2_super_info *sbi = EXT2_SB(sb);
	*p = nullptr;
	// The root inode is let through although its number lies in the reserved range below
	// s_first_ino.
	if ((ino != EXT3_ROOT_INO && ino < sbi->s_first_ino) || ino > sbi->s_inodes_count) {
		ext2_fs_error(sb, "ext2_get_inode", "bad inode number: %lu", (unsigned long)ino);
		return (struct ext3_disk_inode *)ERR_PTR(-EINVAL);
	}
	u32 block_group = (ino - 1) / sbi->s_inodes_per_group;
	struct ext3_disk_group_desc *gdp = ext2_get_group_desc(sb, block_group, nullptr);
	if (!gdp)
		return (struct ext3_disk_inode *)ERR_PTR(-EIO);
	// With 8192 inodes per group, 128-byte records and 1024-byte blocks, inode 8202 is index 9 of
	// group 1: byte 1152 of the table, so table block 1 and, after the mask below, byte 128 in it.
	u32 offset = ((ino - 1) % sbi->s_inodes_per_group) * sbi->s_inode_size;
	u32 block = le32_to_cpu(gdp->bg_inode_table) + (offset >> sb->s_blocksize_bits);
	// The table was checked at mount; a block past the volume is refused.
	if (block >= sbi->s_blocks_count)
		return (struct ext3_disk_inode *)ERR_PTR(-EIO);
	struct buffer_head *bh = sb_bread(sb, block);
	if (!bh)
		return (struct ext3_disk_inode *)ERR_PTR(-EIO);
	*p = bh;
	offset &= (sb->s_blocksize - 1);
	return (struct ext3_disk_inode *)(bh->b_data + offset);
}

// Returns the cached inode if there is one, and otherwise fills a new one from disk. A new inode
// comes back from iget_locked locked, so each path must end in unlock_new_inode or iget_failed, or
// others looking for that number would wait for good.
struct inode *ext2_read_inode(struct superblock *sb, u32 ino)
{
	struct ext2_inode *ei;
	struct buffer_head *bh;
	struct ext3_disk_inode *raw_inode;
	struct inode *inode;
	long ret = -EIO;
	u32 uid, gid;

	inode = iget_locked(sb, ino);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	if (!(inode->i_state & IST_NEW))
		return inode;
	ei = EXT2_I(inode);
	ei->i_block_alloc_info = nullptr;

	raw_inode = ext2_get_inode(inode->i_sb, ino, &bh);
	if (IS_ERR(raw_inode)) {
		ret = PTR_ERR(raw_inode);
		goto bad_inode;
	}
	inode->i_mode = le16_to_cpu(raw_inode->i_mode);
	uid = le16_to_cpu(raw_inode->i_uid);
	gid = le16_to_cpu(raw_inode->i_gid);
	if (!test_opt(inode->i_sb, EXT2_MOUNT_NO_UID32)) {
		uid |= (u32)le16_to_cpu(raw_inode->i_uid_high) << 16;
		gid |= (u32)le16_to_cpu(raw_inode->i_gid_high) << 16;
	}
	inode->i_uid = uid;
	inode->i_gid = gid;
	inode->i_nlink = le16_to_cpu(raw_inode->i_links_count);
	inode->i_size = le32_to_cpu(raw_inode->i_size);
	// The cast to s32 keeps times before 1970 negative: 0xffffffff reads as -1, not as a date in
	// 2106.
	inode->i_atime.tv_sec = (s32)le32_to_cpu(raw_inode->i_atime);
	inode->i_ctime.tv_sec = (s32)le32_to_cpu(raw_inode->i_ctime);
	inode->i_mtime.tv_sec = (s32)le32_to_cpu(raw_inode->i_mtime);
	inode->i_atime.tv_nsec = inode->i_mtime.tv_nsec = inode->i_ctime.tv_nsec = 0;
	ei->i_dtime = le32_to_cpu(raw_inode->i_dtime);
	// No links together with a zero mode or a deletion time marks a deleted record, so a stale
	// reference gets -ESTALE. No links alone isn't enough to refuse it.
	if (inode->i_nlink == 0 && (inode->i_mode == 0 || ei->i_dtime)) {
		brelse(bh);
		ret = -ESTALE;
		goto bad_inode;
	}
	inode->i_blocks = le32_to_cpu(raw_inode->i_blocks);
	ei->i_flags = le32_to_cpu(raw_inode->i_flags);
	ei->i_faddr = le32_to_cpu(raw_inode->i_faddr);
	ei->i_frag_no = raw_inode->i_frag;
	ei->i_frag_size = raw_inode->i_fsize;
	ei->i_file_acl = le32_to_cpu(raw_inode->i_file_acl);
	ei->i_dir_acl = 0;
	// For regular files this field holds the upper 32 bits of the size: low word 16 and high word
	// 1 give 4 GiB + 16. Other types keep it as i_dir_acl.
	if (S_ISREG(inode->i_mode))
		inode->i_size |= (loff_t)le32_to_cpu(raw_inode->i_dir_acl) << 32;
	else
		ei->i_dir_acl = le32_to_cpu(raw_inode->i_dir_acl);
	// A live inode carries no deletion time; left set, it would make ext2_write_inode_raw drop the
	// upper halves of the uid and gid.
	ei->i_dtime = 0;
	inode->i_generation = le32_to_cpu(raw_inode->i_generation);
	ei->i_state = 0;
	ei->i_block_group = (ino - 1) / EXT2_SB(inode->i_sb)->s_inodes_per_group;
	ei->i_dir_start_lookup = 0;
	// Slots stay in disk byte order in memory, so block map code must convert each one before
	// using it as a number.
	for (int n = 0; n < EXT3_N_BLOCKS; n++)
		ei->i_data[n] = raw_inode->i_block[n];

	if (S_ISREG(inode->i_mode)) {
		inode->i_op = &ext2_file_iops;
		inode->i_fop = &ext2_file_fops;
		inode->i_mapping->a_ops = ext2_aops_for(inode->i_sb);
	} else if (S_ISDIR(inode->i_mode)) {
		inode->i_op = &ext2_dir_iops;
		inode->i_fop = &ext2_dir_fops;
		inode->i_mapping->a_ops = ext2_aops_for(inode->i_sb);
	} else if (S_ISLNK(inode->i_mode)) {
		u64 ea_blocks = ei->i_file_acl ? (inode->i_sb->s_blocksize >> 9) : 0;
		// A symlink that owns no blocks beyond its attribute block keeps its target inside i_data.
		// Both sides count 512-byte units, so with 1024-byte blocks an attribute block accounts
		// for 2.
		if (inode->i_blocks == ea_blocks) {
			inode->i_op = &ext2_fast_symlink_iops;
			// i_data has 60 bytes, so the terminator goes at byte 59 at the latest. A size of 20
			// puts it at 20, a damaged size of 100 at 59.
			loff_t n = inode->i_size < 59 ? inode->i_size : 59;
			if (n < 0)
				n = 0;
			((char *)ei->i_data)[n] = 0;
		} else {
			inode->i_op = &ext2_symlink_iops;
			inode->i_mapping->a_ops = ext2_aops_for(inode->i_sb);
		}
	} else {
		inode->i_op = &ext2_special_iops;
		if (raw_inode->i_block[0])
			init_special_inode(inode, inode->i_mode, old_decode(le32_to_cpu(raw_inode->i_block[0])));
		else
			init_special_inode(inode, inode->i_mode, new_decode(le32_to_cpu(raw_inode->i_block[1])));
	}
	brelse(bh);
	// Has to come before unlock_new_inode, so that nobody sees the inode without its flags.
	ext2_set_vfs_flags(inode);
	unlock_new_inode(inode);
	return inode;

bad_inode:
	iget_failed(inode);
	return (struct inode *)ERR_PTR(ret);
}

// Copies the in-memory inode into its table record and marks the buffer dirty. Only with do_sync
// does it wait for the disk and report a write error.
int ext2_write_inode_raw(struct inode *inode, int do_sync)
{
	struct ext2_inode *ei = EXT2_I(inode);
	struct superblock *sb = inode->i_sb;
	u32 ino = inode->i_ino;
	u32 uid = inode->i_uid;
	u32 gid = inode->i_gid;
	struct buffer_head *bh;
	struct ext3_disk_inode *raw_inode = ext2_get_inode(sb, ino, &bh);
	int err = 0;

	if (IS_ERR(raw_inode))
		return -EIO;
	// A record written for the first time is cleared in full, including any bytes past the fields
	// set below.
	if (ei->i_state & EXT2_STATE_NEW)
		memset(raw_inode, 0, EXT2_SB(sb)->s_inode_size);

	ext2_get_vfs_flags(ei);
	raw_inode->i_mode = cpu_to_le16(inode->i_mode);
	if (!test_opt(sb, EXT2_MOUNT_NO_UID32)) {
		raw_inode->i_uid = cpu_to_le16((u16)uid);
		raw_inode->i_gid = cpu_to_le16((u16)gid);
		// Once a deletion time is set, the upper id halves are stored as zero.
		if (!ei->i_dtime) {
			raw_inode->i_uid_high = cpu_to_le16((u16)(uid >> 16));
			raw_inode->i_gid_high = cpu_to_le16((u16)(gid >> 16));
		} else {
			raw_inode->i_uid_high = 0;
			raw_inode->i_gid_high = 0;
		}
	} else {
		// Without 32-bit ids, a larger id is stored as the overflow id; plain truncation would
		// turn 65536 into 0, which is root.
		raw_inode->i_uid = cpu_to_le16((u16)(uid > 65535 ? EXT2_OVERFLOW_ID : uid));
		raw_inode->i_gid = cpu_to_le16((u16)(gid > 65535 ? EXT2_OVERFLOW_ID : gid));
		raw_inode->i_uid_high = 0;
		raw_inode->i_gid_high = 0;
	}
	raw_inode->i_links_count = cpu_to_le16((u16)inode->i_nlink);
	raw_inode->i_size = cpu_to_le32((u32)inode->i_size);
	raw_inode->i_atime = cpu_to_le32((u32)inode->i_atime.tv_sec);
	raw_inode->i_ctime = cpu_to_le32((u32)inode->i_ctime.tv_sec);
	raw_inode->i_mtime = cpu_to_le32((u32)inode->i_mtime.tv_sec);
	raw_inode->i_blocks = cpu_to_le32((u32)inode->i_blocks);
	raw_inode->i_dtime = cpu_to_le32(ei->i_dtime);
	raw_inode->i_flags = cpu_to_le32(ei->i_flags);
	raw_inode->i_faddr = cpu_to_le32(ei->i_faddr);
	raw_inode->i_frag = ei->i_frag_no;
	raw_inode->i_fsize = ei->i_frag_size;
	raw_inode->i_file_acl = cpu_to_le32(ei->i_file_acl);
	if (!S_ISREG(inode->i_mode))
		raw_inode->i_dir_acl = cpu_to_le32(ei->i_dir_acl);
	else {
		raw_inode->i_dir_acl = cpu_to_le32((u32)((u64)inode->i_size >> 32));
		// Sizes above 2 GiB - 1 need the large-file feature in the superblock. It is set the first
		// time such a file is written; later writes find it there and skip the update.
		if (inode->i_size > 0x7fffffffLL) {
			if (!ext2_has_ro_compat(sb, EXT3_FEATURE_RO_COMPAT_LARGE_FILE) ||
			    le32_to_cpu(EXT2_SB(sb)->s_es->s_rev_level) == 0) {
				struct ext2_super_info *sbi = EXT2_SB(sb);
				spin_lock(&sbi->s_lock);
				ext2_update_dynamic_rev(sb);
				sbi->s_es->s_feature_ro_compat = cpu_to_le32(
					le32_to_cpu(sbi->s_es->s_feature_ro_compat) | EXT3_FEATURE_RO_COMPAT_LARGE_FILE);
				spin_unlock(&sbi->s_lock);
				// Called after s_lock is dropped, since writing the superblock may sleep.
				ext2_write_super_if_rw(sb);
			}
		}
	}
	raw_inode->i_generation = cpu_to_le32(inode->i_generation);
	if (S_ISCHR(inode->i_mode) || S_ISBLK(inode->i_mode)) {
		if (old_valid(inode->i_rdev)) {
			raw_inode->i_block[0] = cpu_to_le32(old_encode(inode->i_rdev));
			raw_inode->i_block[1] = 0;
		} else {
			raw_inode->i_block[0] = 0;
			raw_inode->i_block[1] = cpu_to_le32(new_encode(inode->i_rdev));
			raw_inode->i_block[2] = 0;
		}
	} else
		for (int n = 0; n < EXT3_N_BLOCKS; n++)
			raw_inode->i_block[n] = ei->i_data[n];
	mark_buffer_dirty(bh);
	if (do_sync) {
		sync_dirty_buffer(bh);
		// A buffer that was submitted but isn't up to date afterwards means the write failed.
		if (buffer_req(bh) && !buffer_uptodate(bh)) {
			printk("IO error syncing ext2 inode [%s:%08lx]\n", sb->s_id, (unsigned long)ino);
			err = -EIO;
		}
	}
	ei->i_state &= ~EXT2_STATE_NEW;
	brelse(bh);
	return err;
}

int ext2_write_inode_wbc(struct inode *inode, int wait) { return ext2_write_inode_raw(inode, wait); }

// The VFS entry point; wait becomes do_sync.
int ext2_sync_inode_now(struct inode *inode)
{
	struct writeback_ctl wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	// Zero pages keeps this to the inode itself; file data isn't pushed out.
	wbc.pages_to_write = 0;
	return sync_inode(inode, &wbc);
}

// --- The block map ---

struct ext2_chain {
	// Where the pointer is stored: in i_data for the first link, inside bh's data for later ones.
	__le32 *p;
	// The value seen when the link was read, still little-endian. verify_chain compares it with *p
	// to detect a change.
	__le32 key;
	// Holds a reference for as long as the link is in use. It is nullptr in the first link, which
	// is why release loops stop at chain.
	struct buffer_head *bh;
};

static void add_chain(struct ext2_chain *p, struct buffer_head *bh, __le32 *v)
{
	p->key = *(p->p = v);
	p->bh = bh;
}

// True if every pointer from from to to still has the value recorded when it was read.
static bool verify_chain(struct ext2_chain *from, struct ext2_chain *to)
{
	while (from <= to && from->key == *from->p)
		from++;
	return from > to;
}

// Turns a file block number into the slot to follow at each level and returns the number of
// levels, or 0 if the block is out of range. With 256 pointers per block, block 300 loses 12
// direct and 256 single-indirect blocks, leaving 32, so the path is EXT3_DIND_BLOCK, 0, 32.
static int ext2_block_to_path(struct inode *inode, long i_block, int offsets[4], int *boundary)
{
	int ptrs = (int)ext2_addr_per_block(inode->i_sb);
	int ptrs_bits = (int)EXT2_SB(inode->i_sb)->s_addr_per_block_bits;
	const long direct_blocks = EXT3_NDIR_BLOCKS, indirect_blocks = ptrs, double_blocks = (1L << (ptrs_bits * 2));
	int n = 0;
	int final = 0;

	if (i_block < 0) {
		ext2_fs_warning(inode->i_sb, "ext2_block_to_path", "block < 0");
	} else if (i_block < direct_blocks) {
		offsets[n++] = (int)i_block;
		final = (int)direct_blocks;
	} else if ((i_block -= direct_blocks) < indirect_blocks) {
		// Each test has already subtracted the blocks covered by the levels before it, so i_block
		// is now relative to this level and the order of the tests can't change.
		offsets[n++] = EXT3_IND_BLOCK;
		offsets[n++] = (int)i_block;
		final = ptrs;
	} else if ((i_block -= indirect_blocks) < double_blocks) {
		offsets[n++] = EXT3_DIND_BLOCK;
		offsets[n++] = (int)(i_block >> ptrs_bits);
		offsets[n++] = (int)(i_block & (ptrs - 1));
		final = ptrs;
	} else if (((i_block -= double_blocks) >> (ptrs_bits * 2)) < ptrs) {
		offsets[n++] = EXT3_TIND_BLOCK;
		offsets[n++] = (int)(i_block >> (ptrs_bits * 2));
		offsets[n++] = (int)((i_block >> ptrs_bits) & (ptrs - 1));
		offsets[n++] = (int)(i_block & (ptrs - 1));
		final = ptrs;
	} else {
		ext2_fs_warning(inode->i_sb, "ext2_block_to_path", "block > big");
	}
	if (boundary)
		*boundary = final - 1 - (int)(i_block & (ptrs - 1));
	return n;
}

// A block number read from disk that lies outside the volume.
static bool ext2_bad_block_no(struct superblock *sb, u32 nr)
{
	struct ext2_super_info *sbi = EXT2_SB(sb);
	return nr < sbi->s_first_data_block || nr >= sbi->s_blocks_count;
}

static struct ext2_chain *ext2_get_branch_chain(struct inode *inode, int depth, int *offsets,
						struct ext2_chain chain[4], int *err)
{
	// Returns nullptr when every level is present. Otherwise it returns the last link reached, and
	// err tells why: 0 for an empty slot, -EIO for a bad number or failed read, -EAGAIN if the
	// path changed meanwhile. In each case the buffers in the chain are left for the caller to
	// release.
	struct superblock *sb = inode->i_sb;
	struct ext2_chain *p = chain;
	struct buffer_head *bh;

	*err = 0;
	add_chain(chain, nullptr, EXT2_I(inode)->i_data + *offsets);
	if (!p->key)
		goto no_block;
	while (--depth) {
		u32 nr = le32_to_cpu(p->key);
		if (ext2_bad_block_no(sb, nr)) {
			ext2_fs_error(sb, "ext2_get_branch_chain", "block %lu out of range in inode %lu", (unsigned long)nr,
				      (unsigned long)inode->i_ino);
			goto failure;
		}
		bh = sb_bread(sb, nr);
		if (!bh)
			goto failure;
		// While the block was being read, truncation may have cut the path above it. Checking all
		// links and adding the next under one read lock keeps a freed table from being followed,
		// since ext2_find_shared cuts under the write lock.
		read_lock(&EXT2_I(inode)->i_meta_lock);
		if (!verify_chain(chain, p)) {
			read_unlock(&EXT2_I(inode)->i_meta_lock);
			// Only the buffer not yet in the chain is dropped here.
			brelse(bh);
			*err = -EAGAIN;
			goto no_block;
		}
		add_chain(++p, bh, (__le32 *)bh->b_data + *++offsets);
		read_unlock(&EXT2_I(inode)->i_meta_lock);
		if (!p->key)
			goto no_block;
	}
	return nullptr;
failure:
	*err = -EIO;
no_block:
	return p;
}

// Suggests a disk block when the access isn't sequential: the nearest earlier block in the same
// table, else the table's own block, else a spot in the inode's group.
static u32 ext2_find_near(struct inode *inode, struct ext2_chain *ind)
{
	struct ext2_inode *ei = EXT2_I(inode);
	__le32 *start = ind->bh ? (__le32 *)ind->bh->b_data : ei->i_data;
	__le32 *p;
	for (p = ind->p - 1; p >= start; p--)
		if (*p)
			return le32_to_cpu(*p);
	if (ind->bh)
		return (u32)ind->bh->b_blocknr;
	u32 bg_start = ext2_group_first_block_no(inode->i_sb, ei->i_block_group);
	// Spreads tasks over sixteen parts of the group so their files interleave less. With 8192
	// blocks per group, pid 35 gives 3 * 512 = 1536 blocks past the group start.
	u32 colour = (u32)((u32)task_pid_nr(current) % 16) * (EXT2_SB(inode->i_sb)->s_blocks_per_group / 16);
	return bg_start + colour;
}

static u32 ext2_find_goal(struct inode *inode, long block, struct ext2_chain *partial)
{
	struct ext2_alloc_info *block_i = EXT2_I(inode)->i_block_alloc_info;
	// Sequential writing carries on where it left off: if block 9 went to 5000, block 10 aims for
	// 5001. A zero physical block means there is nothing to continue from.
	if (block_i && (u32)block == block_i->last_alloc_logical_block + 1 && block_i->last_alloc_physical_block != 0)
		return block_i->last_alloc_physical_block + 1;
	return ext2_find_near(inode, partial);
}

static int ext2_blks_to_allocate(struct ext2_chain *branch, int k, u32 blks, int blocks_to_boundary)
{
	u32 count = 0;
	// With tables missing, the last table will be new and therefore empty, so only the request and
	// the table's end limit the run: 8 blocks wanted with 3 slots after this one gives 4.
	if (k > 0) {
		if (blks < (u32)blocks_to_boundary + 1)
			count += blks;
		else
			count += (u32)blocks_to_boundary + 1;
		return (int)count;
	}
	count++;
	// With no table missing, the slots already exist, so the run stops at the first one in use.
	while (count < blks && count <= (u32)blocks_to_boundary && le32_to_cpu(*(branch[0].p + count)) == 0)
		count++;
	return (int)count;
}

static int ext2_alloc_blocks(struct inode *inode, u32 goal, int indirect_blks, int blks, u32 new_blocks[4],
			     int *err)
{
	int target, i;
	u32 count = 0;
	int index = 0;
	u32 current_block = 0;
	int ret = 0;

	// Tables and data are asked for together so they can lie side by side, but the allocator may
	// grant less than requested. Tables are served first, and the loop ends with the first grant
	// that leaves something for data.
	target = blks + indirect_blks;
	while (1) {
		count = (u32)target;
		current_block = ext2_new_blocks(inode, goal, &count, err);
		if (*err)
			goto failed_out;
		target -= (int)count;
		while (index < indirect_blks && count) {
			new_blocks[index++] = current_block++;
			count--;
		}
		if (count > 0)
			break;
	}
	// For 2 tables and 4 data blocks, a grant of 2 goes wholly to tables; if the next grant is 3
	// blocks at 700, the result is new_blocks[2] = 700 and a return of 3. The caller must cope
	// with fewer data blocks than it wanted.
	new_blocks[index] = current_block;
	ret = (int)count;
	*err = 0;
	return ret;
failed_out:
	// Only table blocks can be held at this point, because the loop ends as soon as a data block
	// is granted.
	for (i = 0; i < index; i++)
		ext2_free_blocks(inode, new_blocks[i], 1);
	return ret;
}

static int ext2_alloc_branch(struct inode *inode, int indirect_blks, int *blks, u32 goal, int *offsets,
			     struct ext2_chain *branch)
{
	// Builds the missing tables off to the side. Nothing is reachable from the inode until
	// ext2_splice_branch stores branch[0].key, so a failure here needs no change to the live map.
	// On return blks holds the data blocks really obtained.
	int blocksize = (int)inode->i_sb->s_blocksize;
	int i, n = 0;
	int err = 0;
	struct buffer_head *bh;
	int num;
	u32 new_blocks[4] = {0, 0, 0, 0};
	u32 current_block;

	num = ext2_alloc_blocks(inode, goal, indirect_blks, *blks, new_blocks, &err);
	if (err)
		return err;
	branch[0].key = cpu_to_le32(new_blocks[0]);
	for (n = 1; n <= indirect_blks; n++) {
		bh = sb_getblk(inode->i_sb, new_blocks[n - 1]);
		if (!bh) {
			// Undo the buffers taken so far and every block allocated.
			for (i = 1; i < n; i++)
				bforget(branch[i].bh);
			for (i = 0; i < indirect_blks; i++)
				ext2_free_blocks(inode, new_blocks[i], 1);
			ext2_free_blocks(inode, new_blocks[indirect_blks], (u32)num);
			return -ENOMEM;
		}
		branch[n].bh = bh;
		lock_buffer(bh);
		// The block's old content is meaningless, so it is zeroed rather than read. This is done
		// under the buffer lock and before it is marked up to date, so no reader can take stale
		// bytes for pointers.
		memset(bh->b_data, 0, (size_t)blocksize);
		branch[n].p = (__le32 *)bh->b_data + offsets[n];
		branch[n].key = cpu_to_le32(new_blocks[n]);
		*branch[n].p = branch[n].key;
		// The last table gets the whole data run: with one table at 500 and three data blocks from
		// 501, its slots receive 501, 502 and 503.
		if (n == indirect_blks) {
			current_block = new_blocks[n];
			for (i = 1; i < num; i++)
				*(branch[n].p + i) = cpu_to_le32(++current_block);
		}
		set_buffer_uptodate(bh);
		unlock_buffer(bh);
		mark_buffer_dirty_inode(bh, inode);
		// Synchronous directories get their new tables on disk before the pointer to them is
		// stored.
		if (S_ISDIR(inode->i_mode) && ext2_dir_needs_sync(inode))
			sync_dirty_buffer(bh);
	}
	*blks = num;
	return err;
}

// Links a finished branch into the live map; the caller holds truncate_mutex. The single store to
// *where->p makes the new tables visible.
static void ext2_splice_branch(struct inode *inode, long block, struct ext2_chain *where, int num, int blks)
{
	struct ext2_alloc_info *block_i = EXT2_I(inode)->i_block_alloc_info;
	u32 current_block;

	*where->p = where->key;
	// With no new table, the run lies directly in existing slots, and only the first was filled
	// above. For key 800 and 3 blocks, the next two get 801 and 802. With new tables,
	// ext2_alloc_branch has already done this.
	if (num == 0 && blks > 1) {
		current_block = le32_to_cpu(where->key) + 1;
		for (int i = 1; i < blks; i++)
			*(where->p + i) = cpu_to_le32(current_block++);
	}
	// Remembers the end of the run for ext2_find_goal: 3 blocks from file block 10 at disk block
	// 800 are recorded as 12 and 802.
	if (block_i) {
		block_i->last_alloc_logical_block = (u32)(block + blks - 1);
		block_i->last_alloc_physical_block = le32_to_cpu(where[num].key) + (u32)blks - 1;
	}
	// A null buffer means the slot is in the inode itself, which mark_inode_dirty below takes care
	// of.
	if (where->bh)
		mark_buffer_dirty_inode(where->bh, inode);
	inode->i_ctime = current_fs_time(inode->i_sb);
	mark_inode_dirty(inode);
}

static int ext2_get_blocks(struct inode *inode, long iblock, u32 maxblocks, struct buffer_head *bh_result,
			   int create)
{
	// Returns the number of contiguous blocks mapped, 0 for a hole when create is off, or a
	// negative error. The first walk runs without truncate_mutex, so blocks that already exist are
	// mapped without contending for it.
	int err = -EIO;
	int offsets[4];
	struct ext2_chain chain[4];
	struct ext2_chain *partial;
	u32 goal;
	int indirect_blks;
	int blocks_to_boundary = 0;
	int depth;
	struct ext2_inode *ei = EXT2_I(inode);
	int count = 0;
	u32 first_block = 0;

	depth = ext2_block_to_path(inode, iblock, offsets, &blocks_to_boundary);
	if (depth == 0)
		return err;

	partial = ext2_get_branch_chain(inode, depth, offsets, chain, &err);
	if (!partial) {
		first_block = le32_to_cpu(chain[depth - 1].key);
		if (ext2_bad_block_no(inode->i_sb, first_block))
			goto bad_block;
		clear_buffer_new(bh_result);
		count++;
		// Extends the mapping while the next slots name the next disk blocks, but not past the end
		// of this table, as only that one is loaded. The chain is checked again each time because
		// truncation may be running.
		while (count < (int)maxblocks && count <= blocks_to_boundary) {
			u32 blk;
			if (!verify_chain(chain, chain + depth - 1)) {
				err = -EAGAIN;
				count = 0;
				break;
			}
			blk = le32_to_cpu(*(chain[depth - 1].p + count));
			if (blk == first_block + (u32)count && !ext2_bad_block_no(inode->i_sb, blk))
				count++;
			else
				break;
		}
		if (err != -EAGAIN)
			goto got_it;
	}

	if (!create || err == -EIO)
		goto cleanup;

	// From here the map can't be changed by other allocators or by truncation. What was seen
	// before the lock may be out of date, so it is verified and, if need be, walked again.
	mutex_lock(&ei->truncate_mutex);
	if (err == -EAGAIN || !verify_chain(chain, partial)) {
		while (partial > chain) {
			brelse(partial->bh);
			partial--;
		}
		partial = ext2_get_branch_chain(inode, depth, offsets, chain, &err);
		// Someone else allocated the block while this task waited, so it is used as it is.
		// Allocating again would overwrite the pointer and lose their block.
		if (!partial) {
			mutex_unlock(&ei->truncate_mutex);
			if (err)
				goto cleanup;
			first_block = le32_to_cpu(chain[depth - 1].key);
			if (ext2_bad_block_no(inode->i_sb, first_block))
				goto bad_block;
			count++;
			clear_buffer_new(bh_result);
			goto got_it;
		}
		if (err) {
			mutex_unlock(&ei->truncate_mutex);
			goto cleanup;
		}
	}

	// Reservation state is set up on the first allocation, so files that are only read never carry
	// it.
	if (S_ISREG(inode->i_mode) && !ei->i_block_alloc_info)
		ext2_init_alloc_info(inode);

	goal = ext2_find_goal(inode, iblock, partial);
	// Counts the missing tables: at depth 3, a walk that stopped at the first link lacks 2, and
	// one that stopped at the last lacks none.
	indirect_blks = (int)((chain + depth) - partial - 1);
	count = ext2_blks_to_allocate(partial, indirect_blks, maxblocks, blocks_to_boundary);
	// The branch starts at the empty slot, so offsets are shifted to line up with partial.
	err = ext2_alloc_branch(inode, indirect_blks, &count, goal, offsets + (partial - chain), partial);
	if (err) {
		mutex_unlock(&ei->truncate_mutex);
		goto cleanup;
	}
	ext2_splice_branch(inode, iblock, partial, indirect_blks, count);
	mutex_unlock(&ei->truncate_mutex);
	// Tells the caller the block is fresh, so the parts it doesn't write must be zeroed and not
	// read from disk.
	set_buffer_new(bh_result);
got_it:
	map_bh(bh_result, inode->i_sb, le32_to_cpu(chain[depth - 1].key));
	// The run reaches the end of its table, so mapping the next block needs another metadata
	// block; I/O code can use this to submit early.
	if (count > blocks_to_boundary)
		set_buffer_boundary(bh_result);
	err = count;
	// Points at the last link so that cleanup releases every buffer of the complete chain.
	partial = chain + depth - 1;
cleanup:
	while (partial > chain) {
		brelse(partial->bh);
		partial--;
	}
	return err;
bad_block:
	ext2_fs_error(inode->i_sb, "ext2_get_blocks", "block %lu out of range in inode %lu", (unsigned long)first_block,
		      (unsigned long)inode->i_ino);
	err = -EIO;
	partial = chain + depth - 1;
	goto cleanup;
}

// The callback given to the generic page and I/O helpers. b_size carries the wanted length in and
// the mapped length out: with 1024-byte blocks, 8192 asks for 8 blocks, and if 3 are contiguous it
// comes back as 3072. A hole returns 0 with the buffer left unmapped.
int ext2_map_block(struct inode *inode, u64 iblock, struct buffer_head *bh_result, int create)
{
	u32 max_blocks = bh_result->b_size >> inode->i_blkbits;
	if (max_blocks == 0)
		max_blocks = 1;
	if (iblock > 0x7fffffffULL)
		return -EIO;
	int ret = ext2_get_blocks(inode, (long)iblock, max_blocks, bh_result, create);
	if (ret > 0) {
		bh_result->b_size = (u32)ret << inode->i_blkbits;
		ret = 0;
	}
	return ret;
}

// --- Truncation ---

static bool all_zeroes(__le32 *p, __le32 *q)
{
	while (p < q)
		if (*p++)
			return false;
	return true;
}

static struct ext2_chain *ext2_find_shared(struct inode *inode, int depth, int offsets[4], struct ext2_chain chain[4],
					   __le32 *top)
{
	// Finds where the path to the first dropped block parts from what must stay. Whatever lies
	// wholly beyond that point is cut off under the write lock and its pointer handed back in top;
	// the caller frees it and trims the tables still in the returned chain.
	struct ext2_chain *partial, *p;
	int k, err;

	*top = 0;
	// A trailing offset of 0 means the whole last table goes, so the walk stops one level higher.
	// For path EXT3_IND_BLOCK, 0 the cut is made at the inode's own slot.
	for (k = depth; k > 1 && !offsets[k - 1]; k--)
		;
	partial = ext2_get_branch_chain(inode, k, offsets, chain, &err);
	if (!partial)
		partial = chain + k - 1;
	write_lock(&EXT2_I(inode)->i_meta_lock);
	// The slot was empty when read but has been filled since, so the new branch isn't part of what
	// is being dropped.
	if (!partial->key && *partial->p) {
		write_unlock(&EXT2_I(inode)->i_meta_lock);
		goto no_top;
	}
	// Climbs while nothing before the slot is in use: such a table would end up empty, so it is
	// dropped whole with its parent's pointer.
	for (p = partial; p > chain && all_zeroes((__le32 *)p->bh->b_data, p->p); p--)
		;
	if (p == chain + k - 1 && p > chain) {
		// The table survives and its slot must go too. The caller frees from p + 1 on, so stepping
		// back by one includes this slot.
		p->p--;
	} else {
		*top = *p->p;
		*p->p = 0;
	}
	write_unlock(&EXT2_I(inode)->i_meta_lock);
	while (partial > p) {
		brelse(partial->bh);
		partial--;
	}
no_top:
	return partial;
}

// Clears the slots from p up to but not including q, and frees their blocks in contiguous runs to
// save allocator calls. Slots holding 100, 101, 102, 0, 200 lead to two frees: 3 blocks at 100 and
// 1 at 200.
static void ext2_free_data(struct inode *inode, __le32 *p, __le32 *q)
{
	u32 block_to_free = 0, count = 0;
	u32 nr;
	for (; p < q; p++) {
		nr = le32_to_cpu(*p);
		if (nr) {
			*p = 0;
			if (count == 0)
				goto free_this;
			else if (block_to_free == nr - count)
				count++;
			else {
				mark_inode_dirty(inode);
				ext2_free_blocks(inode, block_to_free, count);
			free_this:
				// Starts a new run; the first block found jumps straight here because there is no
				// earlier run to free.
				block_to_free = nr;
				count = 1;
			}
		}
	}
	if (count > 0) {
		mark_inode_dirty(inode);
		ext2_free_blocks(inode, block_to_free, count);
	}
}

// Frees everything under the given slots. A depth of 0 means they name data blocks; each higher
// value adds one level of tables, so the recursion goes at most three deep for triple-indirect
// slots.
static void ext2_free_branch_blocks(struct inode *inode, __le32 *p, __le32 *q, int depth)
{
	struct buffer_head *bh;
	u32 nr;
	if (depth--) {
		int addr_per_block = (int)ext2_addr_per_block(inode->i_sb);
		for (; p < q; p++) {
			nr = le32_to_cpu(*p);
			if (!nr)
				continue;
			*p = 0;
			// A number outside the volume names no block of ours.
			if (ext2_bad_block_no(inode->i_sb, nr)) {
				ext2_fs_error(inode->i_sb, "ext2_free_branches", "block %lu out of range in inode %lu",
					      (unsigned long)nr, (unsigned long)inode->i_ino);
				continue;
			}
			bh = sb_bread(inode->i_sb, nr);
			if (!bh) {
				ext2_fs_error(inode->i_sb, "ext2_free_branches", "Read failure, inode=%ld, block=%ld",
					      (long)inode->i_ino, (long)nr);
				continue;
			}
			ext2_free_branch_blocks(inode, (__le32 *)bh->b_data, (__le32 *)bh->b_data + addr_per_block,
						depth);
			// The table is about to be freed, so its changes are discarded instead of written; a
			// late write could land on a block that already has a new owner.
			bforget(bh);
			ext2_free_blocks(inode, nr, 1);
			mark_inode_dirty(inode);
		}
	} else
		ext2_free_data(inode, p, q);
}

// Frees all blocks past i_size, which the caller must have set already. It handles the partly kept
// path first, then the whole trees in later inode slots.
void ext2_truncate_blocks(struct inode *inode)
{
	__le32 *i_data = EXT2_I(inode)->i_data;
	struct ext2_inode *ei = EXT2_I(inode);
	int addr_per_block = (int)ext2_addr_per_block(inode->i_sb);
	int offsets[4];
	struct ext2_chain chain[4];
	struct ext2_chain *partial;
	__le32 nr = 0;
	int n;
	long iblock;
	unsigned blocksize;

	if (!(S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode) || S_ISLNK(inode->i_mode)))
		return;
	// Here i_data holds text, and treating it as block numbers would free blocks that belong to
	// others.
	if (S_ISLNK(inode->i_mode) && inode->i_op == &ext2_fast_symlink_iops)
		return;
	if (inode->i_flags & (INODE_APPEND_ONLY | INODE_IMMUTABLE))
		return;

	blocksize = inode->i_sb->s_blocksize;
	// Rounds up to the first block to drop: size 2500 with 1024-byte blocks keeps blocks 0 to 2
	// and starts at 3.
	iblock = (long)((inode->i_size + blocksize - 1) >> inode->i_sb->s_blocksize_bits);

	// Zeroes the rest of the last kept block, so that if the file grows again the gap reads as
	// zeros and not as old data.
	if (test_opt(inode->i_sb, EXT2_MOUNT_NOBH))
		nobh_truncate_page(inode->i_mapping, inode->i_size, ext2_map_block);
	else
		block_truncate_page(inode->i_mapping, inode->i_size, ext2_map_block);

	n = ext2_block_to_path(inode, iblock, offsets, nullptr);
	if (n == 0)
		return;

	mutex_lock(&ei->truncate_mutex);
	// The cut falls among the direct slots, so no table is partly kept.
	if (n == 1) {
		ext2_free_data(inode, i_data + offsets[0], i_data + EXT3_NDIR_BLOCKS);
		goto do_indirects;
	}
	partial = ext2_find_shared(inode, n, offsets, chain, &nr);
	if (nr) {
		// Whichever holds the pointer that was just cut must be written: the inode or a table.
		if (partial == chain)
			mark_inode_dirty(inode);
		else
			mark_buffer_dirty_inode(partial->bh, inode);
		// The distance to the bottom of the path is the number of table levels under nr: with 3
		// levels and a cut at the first link it is 2.
		ext2_free_branch_blocks(inode, &nr, &nr + 1, (int)((chain + n - 1) - partial));
	}
	// Goes back up the kept path, freeing in each table everything to the right of the slot that
	// was followed.
	while (partial > chain) {
		ext2_free_branch_blocks(inode, partial->p + 1, (__le32 *)partial->bh->b_data + addr_per_block,
					(int)((chain + n - 1) - partial));
		mark_buffer_dirty_inode(partial->bh, inode);
		brelse(partial->bh);
		partial--;
	}
do_indirects:
	// The whole subtrees of the indirect slots after the first offset.
	for (int slot = offsets[0] < EXT3_IND_BLOCK ? EXT3_IND_BLOCK : offsets[0] + 1; slot <= EXT3_TIND_BLOCK;
	     slot++) {
		nr = i_data[slot];
		if (nr) {
			// Unhooked before the tree is freed, so the inode doesn't point at blocks that are
			// being given back. The depth below comes out as 1, 2 or 3 for the single, double and
			// triple slot.
			i_data[slot] = 0;
			mark_inode_dirty(inode);
			ext2_free_branch_blocks(inode, &nr, &nr + 1, slot - EXT3_IND_BLOCK + 1);
		}
	}
	// Done under truncate_mutex because allocation uses the reservation under the same lock.
	ext2_drop_reservation(inode);
	mutex_unlock(&ei->truncate_mutex);
	inode->i_mtime = inode->i_ctime = current_fs_time(inode->i_sb);
	if (ext2_inode_needs_sync(inode) || (S_ISDIR(inode->i_mode) && ext2_dir_needs_sync(inode))) {
		// Pointer tables go to disk before the inode that refers to them.
		sync_mapping_buffers(inode->i_mapping);
		ext2_sync_inode_now(inode);
	} else {
		mark_inode_dirty(inode);
	}
}

// Final removal of an inode without links. The order matters: the number is released last, since
// it can be handed out again as soon as its bitmap bit is clear.
void ext2_delete_inode_data(struct inode *inode)
{
	truncate_inode_pages(&inode->i_data, 0);
	// A bad inode was never read properly, so its block map and number must not be used to free
	// anything.
	if (is_bad_inode(inode)) {
		clear_inode(inode);
		return;
	}
	// Written out before any block is freed, so the record on disk already says deleted if the
	// rest is cut short.
	EXT2_I(inode)->i_dtime = get_seconds();
	mark_inode_dirty(inode);
	ext2_write_inode_raw(inode, ext2_inode_needs_sync(inode));
	// A size of zero makes ext2_truncate_blocks drop every block.
	inode->i_size = 0;
	if (inode->i_blocks)
		ext2_truncate_blocks(inode);
	ext2_free_inode(inode);
}

void ext2_clear_inode_state(struct inode *inode)
{
	// The pointer is kept aside because the reservation must be dropped while i_block_alloc_info
	// is still set; only then is the field cleared and the memory freed.
	struct ext2_alloc_info *rsv = EXT2_I(inode)->i_block_alloc_info;
	ext2_drop_reservation(inode);
	EXT2_I(inode)->i_block_alloc_info = nullptr;
	kfree(rsv);
}

int ext2_set_attr(struct dentry *dentry, struct attr_change *attr)
{
	struct inode *inode = dentry->d_inode;
	int error = inode_change_ok(inode, attr);
	if (error)
		return error;
	return inode_setattr(inode, attr);
}

// Gives back the reserved window when a writable file is closed, so unused blocks don't stay set
// aside.
int ext2_file_release(struct inode *inode, struct file *filp)
{
	if (filp->f_mode & FM_WRITE) {
		mutex_lock(&EXT2_I(inode)->truncate_mutex);
		ext2_drop_reservation(inode);
		mutex_unlock(&EXT2_I(inode)->truncate_mutex);
	}
	return 0;
}

// --- ioctls ---

static bool ext2_owner_or_cap(struct inode *inode) { return ext2_fsuid() == inode->i_uid || capable(CAP_FOWNER); }

long ext2_file_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = filp->f_path.dentry->d_inode;
	struct ext2_inode *ei = EXT2_I(inode);
	int __user *uarg = (int __user *)arg;
	int ret;
	int flags;

	switch (cmd) {
	case EXT3_IOC_GETFLAGS:
		ext2_get_vfs_flags(ei);
		flags = (int)(ei->i_flags & EXT3_FL_USER_VISIBLE);
		return put_user(flags, uarg) ? -EFAULT : 0;
	case EXT3_IOC_SETFLAGS: {
		// Write access to the mount is held until setflags_out; later exits must pass through that
		// label to give it back.
		ret = mnt_want_write(filp->f_path.mnt);
		if (ret)
			return ret;
		if (!ext2_owner_or_cap(inode)) {
			ret = -EACCES;
			goto setflags_out;
		}
		// The copy from user space may fault and sleep, so it is done before i_mutex is taken.
		if (get_user(flags, uarg)) {
			ret = -EFAULT;
			goto setflags_out;
		}
		// The same trimming by type as in ext2_new_inode, so a user can't set flags that a new
		// inode of that type wouldn't keep.
		if (S_ISREG(inode->i_mode))
			flags &= ~(EXT3_DIRSYNC_FL | EXT3_TOPDIR_FL);
		else if (!S_ISDIR(inode->i_mode))
			flags &= (EXT3_NODUMP_FL | EXT3_NOATIME_FL);
		mutex_lock(&inode->i_mutex);
		{
			u32 oldflags = ei->i_flags;
			// The exclusive-or shows only bits that change: resending an append-only flag that is
			// already set needs no capability, while setting or clearing it does.
			if (((u32)flags ^ oldflags) & (EXT3_APPEND_FL | EXT3_IMMUTABLE_FL)) {
				if (!capable(CAP_ORVANE_IMMUTABLE)) {
					mutex_unlock(&inode->i_mutex);
					ret = -EPERM;
					goto setflags_out;
				}
			}
			// Bits the user may not modify keep their old value, whatever was passed in.
			ei->i_flags = ((u32)flags & EXT3_FL_USER_MODIFIABLE) | (oldflags & ~EXT3_FL_USER_MODIFIABLE);
		}
		ext2_set_vfs_flags(inode);
		inode->i_ctime = current_fs_time(inode->i_sb);
		mutex_unlock(&inode->i_mutex);
		mark_inode_dirty(inode);
		ret = 0;
	setflags_out:
		mnt_drop_write(filp->f_path.mnt);
		return ret;
	}
	case EXT3_IOC_GETVERSION_OLD:
		return put_user((int)inode->i_generation, uarg) ? -EFAULT : 0;
	case EXT3_IOC_SETVERSION_OLD: {
		if (!ext2_owner_or_cap(inode))
			return -EPERM;
		ret = mnt_want_write(filp->f_path.mnt);
		if (ret)
			return ret;
		u32 generation;
		if (get_user(generation, (u32 __user *)arg)) {
			ret = -EFAULT;
		} else {
			inode->i_generation = generation;
			inode->i_ctime = current_fs_time(inode->i_sb);
			mark_inode_dirty(inode);
		}
		mnt_drop_write(filp->f_path.mnt);
		return ret;
	}
	case EXT3_IOC_GETRSVSZ:
		// Reservation state appears only with the first allocation or a size request, so a regular
		// file without it gets -ENOTTY too.
		if (test_opt(inode->i_sb, EXT2_MOUNT_RESERVATION) && S_ISREG(inode->i_mode) && ei->i_block_alloc_info) {
			int rsv_window_size = (u16)ei->i_block_alloc_info->rsv_window.rsv_goal_size;
			return put_user(rsv_window_size, uarg) ? -EFAULT : 0;
		}
		return -ENOTTY;
	case EXT3_IOC_SETRSVSZ: {
		int rsv_window_size;
		if (!test_opt(inode->i_sb, EXT2_MOUNT_RESERVATION) || !S_ISREG(inode->i_mode))
			return -ENOTTY;
		if (!ext2_owner_or_cap(inode))
			return -EACCES;
		if (get_user(rsv_window_size, uarg))
			return -EFAULT;
		ret = mnt_want_write(filp->f_path.mnt);
		if (ret)
			return ret;
		// Cut to 16 bits before the upper limit applies: -1 becomes 65535 and is then capped,
		// while 65537 becomes 1.
		rsv_window_size = (u16)rsv_window_size;
		if (rsv_window_size > EXT2_MAX_RESERVE_BLOCKS)
			rsv_window_size = EXT2_MAX_RESERVE_BLOCKS;
		// ext2_get_blocks can also create this state; the mutex keeps the two from both doing so.
		mutex_lock(&ei->truncate_mutex);
		if (!ei->i_block_alloc_info)
			ext2_init_alloc_info(inode);
		// Tested again because setting up the state may have left it null.
		if (ei->i_block_alloc_info)
			ei->i_block_alloc_info->rsv_window.rsv_goal_size = (u32)rsv_window_size;
		mutex_unlock(&ei->truncate_mutex);
		mnt_drop_write(filp->f_path.mnt);
		return 0;
	}
	default:
		return -ENOTTY;
	}
}

// --- Page operations ---

static int ext2_read_page(struct file *file, struct page *page) { return mpage_readpage(page, ext2_map_block); }

static int ext2_read_pages(struct file *file, struct address_space *mapping, struct list_head *pages, unsigned nr)
{
	return mpage_readpages(mapping, pages, nr, ext2_map_block);
}

static int ext2_write_page(struct page *page, struct writeback_ctl *wbc)
{
	return block_write_full_page(page, ext2_map_block, wbc);
}

static int ext2_nobh_write_page(struct page *page, struct writeback_ctl *wbc)
{
	return nobh_writepage(page, ext2_map_block, wbc);
}

static int ext2_write_pages(struct address_space *mapping, struct writeback_ctl *wbc)
{
	return mpage_writepages(mapping, wbc, ext2_map_block);
}

int ext2_begin_write(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata)
{
	return block_write_begin(file, mapping, pos, len, flags, pagep, fsdata, ext2_map_block);
}

// Clears *pagep first, whereas ext2_begin_write passes on whatever page pointer its caller
// supplied.
static int ext2_begin_write_page(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
				 unsigned flags, struct page **pagep, void **fsdata)
{
	*pagep = nullptr;
	return ext2_begin_write(file, mapping, pos, len, flags, pagep, fsdata);
}

static int ext2_nobh_begin_write(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
				 unsigned flags, struct page **pagep, void **fsdata)
{
	return nobh_write_begin(file, mapping, pos, len, flags, pagep, fsdata, ext2_map_block);
}

static u64 ext2_block_bmap(struct address_space *mapping, u32 block)
{
	return generic_block_bmap(mapping, block, ext2_map_block);
}

// Blocks are mapped by ext2_map_block here as well, so direct I/O follows the same allocation and
// locking rules as the page cache.
static ssize_t ext2_direct_io(int rw, struct kiocb *iocb, const struct iovec *iov, loff_t offset,
			      unsigned long nr_segs)
{
	struct inode *inode = iocb->ki_filp->f_mapping->host;
	return __blockdev_direct_IO(rw, iocb, inode, inode->i_sb->s_bdev, iov, offset, nr_segs, ext2_map_block,
				    nullptr, DIO_LOCKING);
}

static int ext2_map_fiemap(struct inode *inode, struct fiemap_info *fieinfo, u64 start, u64 len)
{
	return generic_block_fiemap(inode, fieinfo, start, len, ext2_map_block);
}

const struct address_space_ops ext2_page_ops = {
	.writepage = ext2_write_page,
	.readpage = ext2_read_page,
	.sync_page = block_sync_page,
	.writepages = ext2_write_pages,
	.readpages = ext2_read_pages,
	.write_begin = ext2_begin_write_page,
	.write_end = generic_write_end,
	.bmap = ext2_block_bmap,
	.direct_IO = ext2_direct_io,
	.migratepage = buffer_migrate_page,
	.is_partially_uptodate = block_is_partially_uptodate,
	.error_remove_page = generic_error_remove_page,
};

// Used when the nobh mount option is set. Writing goes through the nobh helpers, and begin and end
// must come from the same family, because the end step relies on what begin prepared.
const struct address_space_ops ext2_nobh_page_ops = {
	.writepage = ext2_nobh_write_page,
	.readpage = ext2_read_page,
	.sync_page = block_sync_page,
	.writepages = ext2_write_pages,
	.readpages = ext2_read_pages,
	.write_begin = ext2_nobh_begin_write,
	.write_end = nobh_write_end,
	.bmap = ext2_block_bmap,
	.direct_IO = ext2_direct_io,
	.migratepage = buffer_migrate_page,
	.error_remove_page = generic_error_remove_page,
};

const struct file_operations ext2_file_fops = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = generic_file_aio_write,
	.unlocked_ioctl = ext2_file_ioctl,
	.mmap = generic_file_mmap,
	.open = generic_file_open,
	.release = ext2_file_release,
	.fsync = simple_fsync,
	.splice_write = generic_file_splice_write,
	.splice_read = generic_file_splice_read,
};

// Only regular files list truncate here; directories and symlinks are cut through
// ext2_delete_inode_data.
const struct inode_operations ext2_file_iops = {
	.truncate = ext2_truncate_blocks,
	.setattr = ext2_set_attr,
	.fiemap = ext2_map_fiemap,
};

// Device nodes, pipes and sockets need only attribute changes from here; init_special_inode
// supplies their file operations.
const struct inode_operations ext2_special_iops = {
	.setattr = ext2_set_attr,
};

// For targets stored in a data block: follow_link keeps the page holding the text, and put_link
// lets it go.
const struct inode_operations ext2_symlink_iops = {
	.readlink = generic_readlink,
	.follow_link = page_follow_link_light,
	.put_link = page_put_link,
};

// Hands out a pointer into the inode itself, so there is nothing to release afterwards and no
// put_link below. The text is terminated when ext2_read_inode loads it.
static void *ext2_fast_symlink_follow(struct dentry *dentry, struct lookup_data *ld)
{
	struct ext2_inode *ei = EXT2_I(dentry->d_inode);
	ld->link_texts[ld->link_depth] = (char *)ei->i_data;
	return nullptr;
}

// The address of this table also serves as a marker: ext2_truncate_blocks compares i_op with it to
// recognise symlinks that have text in i_data.
const struct inode_operations ext2_fast_symlink_iops = {
	.readlink = generic_readlink,
	.follow_link = ext2_fast_symlink_follow,
};
}
