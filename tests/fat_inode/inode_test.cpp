// FAT inodes built from directory entries: modes and attributes, the
// position hash, file handles and the parent of a directory.
#include "../fat_cache/fat_fakes.h"
#include <cstring>
#include <orvane/dcache.h>
#include <orvane/err.h>
#include <orvane/libfs.h>

namespace {

// A mount fixture whose root dentry is built by hand, so tests can check which operations table
// new dentries get and count references on the root.
struct fat_inodes : FatMount {
	struct dentry root_dentry {};
	static constexpr struct dentry_ops root_dops = {};
	// The base SetUp has to run first, since sb must exist before a root can be hung on it. The
	// count starts at 1, so a test that takes and returns one reference never brings it to zero.
	void SetUp() override
	{
		FatMount::SetUp();
		root_dentry.d_op = &root_dops;
		atomic_set(&root_dentry.d_count, 1);
		sb->s_root = &root_dentry;
	}
	// The stamps are packed as year since 1980 in the top seven bits, then four bits of month and
	// five of day: 0x2861 is 20, 3, 1, or 2000-03-01. Time 0x645C is 12, 34 and 28 two-second
	// steps, or 12:34:56. Creation time is zero plus 100 hundredths, which makes one second past
	// midnight. The access stamp has a date and no time.
	static struct msdos_dir_entry entry(const char *name11, u8 attr, u32 start, u32 size)
	{
		struct msdos_dir_entry de {};
		std::memcpy(de.name, name11, MSDOS_NAME);
		de.attr = attr;
		fat_set_start(&de, (int)start);
		de.size = cpu_to_le32(size);
		de.date = cpu_to_le16(0x2861);
		de.time = cpu_to_le16(0x645C);
		de.cdate = cpu_to_le16(0x285D);
		de.ctime = cpu_to_le16(0);
		de.ctime_cs = 100;
		de.adate = cpu_to_le16(0x2862);
		return de;
	}
	// Works on a copy because fat_build_inode is given a non-const pointer; the caller's entry can
	// then be built a second time unchanged.
	struct inode *build(const struct msdos_dir_entry &de, s64 i_pos)
	{
		struct msdos_dir_entry copy = de;
		return fat_build_inode(sb, &copy, i_pos);
	}
};

TEST_F(fat_inodes, modes_and_attributes_follow_the_masks_and_options)
{
	struct mode_case {
		const char *name;
		u8 attr;
		bool showexec, rodir;
		u16 fmask, dmask;
		u32 mode;
		u8 attrs_back;
	};
	// A file's mode starts from 0777 and loses the mask: 0777 without 022 is 0755. ATTR_RO also
	// takes the write bits, giving 0555. With showexec, names not ending in BAT, EXE or COM lose
	// their execute bits too, hence 0644 for "SH " and "XEC".
	const mode_case cases[] = {
		{"README  TXT", ATTR_ARCH, false, false, 022, 022, S_IFREG | 0755, ATTR_ARCH},
		{"README  TXT", ATTR_ARCH | ATTR_RO, false, false, 022, 022, S_IFREG | 0555, ATTR_ARCH | ATTR_RO},
		// No write bit left by the mask: read-only lives in i_attrs.
		{"README  TXT", ATTR_RO, false, false, 0222, 022, S_IFREG | 0555, ATTR_RO},
		{"README  TXT", ATTR_NONE, false, false, 0222, 022, S_IFREG | 0555, ATTR_NONE},
		{"HIDDEN  SYS", ATTR_HIDDEN | ATTR_SYS, false, false, 0, 0, S_IFREG | 0777, ATTR_HIDDEN | ATTR_SYS},
		{"RUN     BAT", ATTR_ARCH, true, false, 022, 022, S_IFREG | 0755, ATTR_ARCH},
		{"RUN     EXE", ATTR_ARCH, true, false, 022, 022, S_IFREG | 0755, ATTR_ARCH},
		{"RUN     COM", ATTR_ARCH, true, false, 022, 022, S_IFREG | 0755, ATTR_ARCH},
		{"RUN     SH ", ATTR_ARCH, true, false, 022, 022, S_IFREG | 0644, ATTR_ARCH},
		{"RUN     XEC", ATTR_ARCH, true, false, 022, 022, S_IFREG | 0644, ATTR_ARCH},
		{"RUN     BAT", ATTR_RO, true, false, 077, 022, S_IFREG | 0500, ATTR_RO},
		// Directories: read-only only counts with rodir.
		{"DIR        ", ATTR_DIR, false, false, 022, 027, S_IFDIR | 0750, ATTR_DIR},
		{"DIR        ", ATTR_DIR | ATTR_RO, false, false, 022, 022, S_IFDIR | 0755, ATTR_DIR | ATTR_RO},
		{"DIR        ", ATTR_DIR | ATTR_RO, false, true, 022, 022, S_IFDIR | 0555, ATTR_DIR | ATTR_RO},
		{"DIR        ", ATTR_DIR, false, true, 022, 022, S_IFDIR | 0755, ATTR_DIR},
		{"DIR        ", ATTR_DIR | ATTR_RO, false, true, 022, 0222, S_IFDIR | 0555, ATTR_DIR | ATTR_RO},
	};
	// Each row gets its own position, because building at a position already in the hash returns
	// the inode found there instead of a new one.
	s64 pos = 100;
	for (const auto &c : cases) {
		sbi->options.showexec = c.showexec;
		sbi->options.rodir = c.rodir;
		sbi->options.fs_fmask = c.fmask;
		sbi->options.fs_dmask = c.dmask;
		struct inode *inode = build(entry(c.name, c.attr, 0, 0), pos++);
		ASSERT_FALSE(IS_ERR(inode)) << c.name;
		EXPECT_EQ(inode->i_mode, c.mode) << c.name << " attr " << (int)c.attr;
		EXPECT_EQ(fat_make_attrs(inode), c.attrs_back) << c.name << " attr " << (int)c.attr;
		// chmod a-w on a mode that can say it gives the read-only bit.
		if (c.fmask == 022 && !(c.attr & ATTR_DIR)) {
			inode->i_mode &= ~0222;
			EXPECT_EQ(fat_make_attrs(inode), c.attrs_back | ATTR_RO) << c.name;
		}
		fat_detach(inode);
		drop(inode);
	}
}

TEST_F(fat_inodes, a_file_entry_becomes_a_file_inode)
{
	sbi->options.fs_uid = 1000;
	sbi->options.fs_gid = 100;
	// Together with ATTR_SYS in the entry below, this option is what sets INODE_IMMUTABLE.
	sbi->options.sys_immutable = 1;
	sbi->options.fs_fmask = 022;
	// The start is split over two 16-bit halves, 3 and 5. The size of 5000 bytes rounds up to 6144
	// on disk, which is twelve 512-byte blocks, while i_size keeps the exact figure.
	struct msdos_dir_entry de = entry("DATA    BIN", ATTR_ARCH | ATTR_SYS, 0x00030005, 5000);
	struct inode *inode = build(de, 0x1234);
	ASSERT_FALSE(IS_ERR(inode));
	EXPECT_GT(inode->i_ino, (u32)MSDOS_ROOT_INO);
	EXPECT_EQ(inode->i_uid, 1000u);
	EXPECT_EQ(inode->i_gid, 100u);
	EXPECT_EQ(inode->i_size, 5000);
	EXPECT_EQ(MSDOS_I(inode)->mmu_private, 5000);
	EXPECT_EQ(inode->i_blocks, 12u); // three 2 KiB clusters
	EXPECT_EQ(MSDOS_I(inode)->i_start, 5); // FAT16: the high half does not count
	EXPECT_EQ(MSDOS_I(inode)->i_pos, 0x1234);
	// The low generation bit tells files from directories: 1 here, 0 in the directory test below.
	EXPECT_EQ(inode->i_generation & 1, 1u);
	EXPECT_TRUE(inode->i_flags & INODE_IMMUTABLE);
	EXPECT_EQ(inode->i_fop, &fat_file_operations);
	EXPECT_EQ(inode->i_mapping->a_ops, &fat_aops);
	EXPECT_EQ(inode->i_mtime.tv_sec, 951914096); // 2000-03-01 12:34:56
	EXPECT_EQ(inode->i_ctime.tv_sec, 951782401); // 2000-02-29 00:00:01
	EXPECT_EQ(inode->i_atime.tv_sec, 951955200); // 2000-03-02
	// Built again at the same position: the same inode.
	struct inode *again = build(de, 0x1234);
	EXPECT_EQ(again, inode);
	// The second build took another reference to the same inode, so it is returned here and the
	// first one is left for drop.
	iput(again);
	fat_detach(inode);
	drop(inode);

	// With 32-bit entries the high half of the start counts: 3 << 16 | 5 is 0x30005.
	geometry(4, 100, 32);
	sbi->options.isvfat = 0;
	inode = build(entry("DATA    BIN", ATTR_ARCH, 0x00030005, 0), 0x99);
	ASSERT_FALSE(IS_ERR(inode));
	EXPECT_EQ(MSDOS_I(inode)->i_start, 0x30005);
	EXPECT_EQ(inode->i_ctime.tv_sec, inode->i_mtime.tv_sec); // msdos keeps no other times
	EXPECT_EQ(inode->i_atime.tv_sec, inode->i_mtime.tv_sec);
	fat_detach(inode);
	drop(inode);
}

TEST_F(fat_inodes, a_directory_entry_sizes_itself_from_its_chain)
{
	// The entry itself says size 0. The size comes from walking 7, 8, 12 to the end mark: three
	// clusters of 2048 bytes, 6144 in all.
	fake_fat_chain({7, 8, 12});
	fake_fat.subdirs = 4;
	struct inode *inode = build(entry("SUB        ", ATTR_DIR, 7, 0), 0x40);
	ASSERT_FALSE(IS_ERR(inode));
	EXPECT_TRUE(S_ISDIR(inode->i_mode));
	EXPECT_EQ(inode->i_size, 3 * 2048);
	EXPECT_EQ(MSDOS_I(inode)->mmu_private, 3 * 2048);
	EXPECT_EQ(inode->i_nlink, 4u);
	EXPECT_EQ(inode->i_generation & 1, 0u);
	EXPECT_EQ(inode->i_op, sbi->dir_ops);
	EXPECT_EQ(inode->i_fop, &fat_dir_operations);
	fat_detach(inode);
	drop(inode);

	// A looping chain fails the build and leaves nothing findable.
	fake_fat.table[12] = 7;
	// Cluster 12 now leads back to 7, so the walk never meets an end mark and no size can be
	// worked out.
	inode = build(entry("LOOP       ", ATTR_DIR, 7, 0), 0x41);
	ASSERT_TRUE(IS_ERR(inode));
	EXPECT_EQ(PTR_ERR(inode), -EIO);
	EXPECT_EQ(fat_iget_pos(sb, 0x41), nullptr);
}

TEST_F(fat_inodes, the_position_hash_finds_attached_inodes_only)
{
	// Two positions in one bucket.
	auto bucket = [](s64 p) { return ((u32)p * 0x9E370001u) >> 24; };
	// The top eight bits of the 32-bit product choose one of 256 buckets. Starting from 0x200 in
	// bucket 0x6E, the loop stops at 0x2E9, so a lookup has to compare positions and not just take
	// the first inode in the bucket.
	s64 a = 0x200, b = a + 1;
	while (bucket(b) != bucket(a))
		b++;
	struct inode *ia = file_inode(0, 0);
	struct inode *ib = file_inode(0, 0);
	fat_attach(ia, a);
	fat_attach(ib, b);
	struct inode *found = fat_iget_pos(sb, a);
	EXPECT_EQ(found, ia);
	// A successful lookup returns a counted reference, so each one is paired with an iput.
	iput(found);
	found = fat_iget_pos(sb, b);
	EXPECT_EQ(found, ib);
	iput(found);
	EXPECT_EQ(fat_iget_pos(sb, b + 1), nullptr);
	fat_detach(ia);
	// Position 0 marks an inode that is not in the hash.
	EXPECT_EQ(MSDOS_I(ia)->i_pos, 0);
	EXPECT_EQ(fat_iget_pos(sb, a), nullptr);
	found = fat_iget_pos(sb, b);
	EXPECT_EQ(found, ib);
	iput(found);
	// A rename moves it.
	fat_detach(ib);
	fat_attach(ib, a);
	EXPECT_EQ(fat_iget_pos(sb, b), nullptr);
	found = fat_iget_pos(sb, a);
	EXPECT_EQ(found, ib);
	iput(found);
	drop(ia);
	drop(ib); // clearing detaches
	EXPECT_EQ(fat_iget_pos(sb, a), nullptr);
}

TEST_F(fat_inodes, file_handles_encode_five_words_and_decode_by_number_or_position)
{
	const struct export_ops *ops = &fat_export_ops;
	// 32-bit entries are needed for the start 0x0ABCDEF to keep its high half; on FAT16 it would
	// be cut to 0xCDEF.
	geometry(4, 100, 32);
	// Forty bits long, so that all three pieces of the position in the handle are non-zero and
	// distinct.
	const s64 i_pos = 0x12345678ABLL;
	struct inode *dir = file_inode(0, 0);
	MSDOS_I(dir)->i_logstart = 0x0123456;
	struct inode *inode = build(entry("FILE    TXT", ATTR_ARCH, 0x0ABCDEF, 10), i_pos);
	ASSERT_FALSE(IS_ERR(inode));
	struct dentry parent {}, child {};
	parent.d_inode = dir;
	child.d_inode = inode;
	child.d_parent = &parent;
	spin_lock_init(&child.d_lock);

	u32 fh[6] = {};
	int len = 4;
	// Four words are too few for a handle, which is reported as type 255. With room for six, the
	// length is rewritten to the five words used.
	EXPECT_EQ(ops->encode_fh(&child, fh, &len, 0), 255);
	len = 6;
	ASSERT_EQ(ops->encode_fh(&child, fh, &len, 0), 3);
	EXPECT_EQ(len, 5);
	EXPECT_EQ(fh[0], inode->i_ino);
	EXPECT_EQ(fh[1], inode->i_generation);
	// The position is spread over three words: all but its low byte here, then 0xA and 0xB in the
	// top four bits of the next two. The 28 bits below those hold the start cluster of the file
	// and of its parent directory.
	EXPECT_EQ(fh[2], 0x12345678u);
	EXPECT_EQ(fh[3], 0xA0000000u | 0x0ABCDEF);
	EXPECT_EQ(fh[4], 0xB0000000u | 0x0123456);

	struct {
		u32 w[5];
	} words;
	std::memcpy(words.w, fh, sizeof(words.w));
	// A handle of the wrong length or type gives a null pointer, whereas a well-formed one whose
	// file can't be found gives -ESTALE.
	EXPECT_EQ(ops->fh_to_dentry(sb, &words, 4, 3), nullptr);
	EXPECT_EQ(ops->fh_to_dentry(sb, &words, 5, 2), nullptr);

	struct dentry *d = ops->fh_to_dentry(sb, &words, 5, 3);
	ASSERT_FALSE(IS_ERR_OR_NULL(d));
	EXPECT_EQ(d->d_inode, inode);
	EXPECT_EQ(d->d_op, &root_dops);
	dput(d);

	// The number is gone (or reused): found again by its entry.
	words.w[0] = inode->i_ino + 1000;
	d = ops->fh_to_dentry(sb, &words, 5, 3);
	ASSERT_FALSE(IS_ERR_OR_NULL(d));
	EXPECT_EQ(d->d_inode, inode);
	dput(d);
	// The entry now holds another file.
	words.w[3] ^= 1;
	// The flipped bit turns the start into 0x0ABCDEE and leaves the position bits alone. The inode
	// is still found by position, but its start no longer matches the handle.
	d = ops->fh_to_dentry(sb, &words, 5, 3);
	EXPECT_EQ(d, ERR_PTR(-ESTALE));
	words.w[3] ^= 1;

	// Out of memory: stale, the disk is not searched.
	std::memcpy(words.w, fh, sizeof(words.w));
	shrink_dcache_sb(sb); // the handles' dentries let go of the inode
	drop(inode);
	d = ops->fh_to_dentry(sb, &words, 5, 3);
	EXPECT_EQ(d, ERR_PTR(-ESTALE));
	drop(dir);
}

TEST_F(fat_inodes, the_parent_comes_from_the_dotdot_entry)
{
	const struct export_ops *ops = &fat_export_ops;
	struct inode *sub = file_inode(0, 0);
	sub->i_mode = S_IFDIR | 0755;
	struct dentry child {};
	child.d_inode = sub;

	// A failure to read the ".." entry must come back as the same error, not as a null or root
	// dentry.
	fake_fat.dotdot_error = -EIO;
	EXPECT_EQ(ops->get_parent(&child), ERR_PTR(-EIO));
	fake_fat.dotdot_error = 0;

	// A top-level directory: its ".." names cluster 0, the root.
	fake_fat.dotdot = entry("..         ", ATTR_DIR, 0, 0);
	int refs = atomic_read(&root_dentry.d_count);
	struct dentry *p = ops->get_parent(&child);
	EXPECT_EQ(p, &root_dentry);
	EXPECT_EQ(atomic_read(&root_dentry.d_count), refs + 1);
	// The reference is returned by hand because root_dentry is a member of the fixture, not a
	// dentry allocated by the dcache.
	atomic_dec(&root_dentry.d_count);

	// One cluster is enough of a chain for the parent directory to be sized when its inode is
	// built.
	fake_fat_chain({9});
	fake_fat.dotdot = entry("..         ", ATTR_DIR, 9, 0);
	fake_fat.dotdot_pos = 0x321;
	p = ops->get_parent(&child);
	ASSERT_FALSE(IS_ERR_OR_NULL(p));
	struct inode *pi = p->d_inode;
	EXPECT_TRUE(S_ISDIR(pi->i_mode));
	EXPECT_EQ(MSDOS_I(pi)->i_logstart, 9);
	EXPECT_EQ(MSDOS_I(pi)->i_pos, 0x321);
	EXPECT_EQ(p->d_op, &root_dops);
	dput(p);
	// pi was borrowed from p, so after the dput the test needs a reference of its own before it
	// can detach and drop the inode.
	struct inode *again = fat_iget_pos(sb, 0x321);
	ASSERT_EQ(again, pi);
	fat_detach(again);
	drop(again);
	drop(sub);
}

} // namespace
