// Attributes set, read, listed and removed through the prefix handlers on
// volumes made by mke2fs, checked against what debugfs reads and e2fsck.
#include "ext3_fixture.h"
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/errno.h>

namespace {

// Runs attribute changes on a small mke2fs image, then looks at the closed image with debugfs,
// e2fsck or raw byte reads. A test starts with volume(), which puts two files on the image and
// opens it, and calls close() or finish() before it inspects the bytes. The inode size picks the
// storage path: 256 bytes leaves room for small values inside the inode, while 128 sends
// attributes to a separate block that inodes with equal sets can share. Inode pointers are fetched
// again before use after a reopen.
class Xattr : public Ext3Fs {
protected:
	// Zero means the file was not found, which is what makes volume() return false.
	u32 ino_a = 0, ino_b = 0;
	// Two empty files on a journalled volume with 256-byte inodes (or 128).
	bool volume(unsigned inode_size = 256, u32 opts = EXT3_MOUNT_XATTR_USER)
	{
		if (!mkfs("-j -b 1024 -I " + std::to_string(inode_size), 4096))
			return false;
		// The files are created by debugfs while the volume is not yet open, so they carry no
		// attributes and, being empty, own no blocks.
		debugfs_write("write /dev/null a");
		debugfs_write("write /dev/null b");
		ino_a = ino_of("/a");
		ino_b = ino_of("/b");
		open(opts);
		return ino_a && ino_b;
	}
	// The in-memory field, 0 when the inode has no attribute block.
	u32 acl_block(struct inode *i) { return EXT3_I(i)->xattr_block; }
	// Reads the count at byte 4 of the block header straight from the image, so the tests call it
	// after close().
	u32 refcount(u32 block)
	{
		return le32_at((size_t)block * block_size() + 4);
	}
	std::string ea_list(const std::string &path) { return debugfs("ea_list " + path); }
	// Closes before the check, so that e2fsck sees the final state; its exit code 0 means it found
	// nothing to correct.
	void finish(bool clean = true)
	{
		close();
		if (clean) {
			std::string out;
			EXPECT_EQ(fsck(&out), 0) << out;
		}
	}
};

TEST_F(Xattr, InInodeSetGetListRemove)
{
	ASSERT_TRUE(volume());
	struct inode *a = inode(ino_a);
	EXPECT_EQ(set(a, "user.colour", "blue"), 0);
	EXPECT_EQ(set(a, "trusted.level", "7"), 0);
	EXPECT_EQ(acl_block(a), 0u) << "small values stay in the inode";
	std::string v;
	EXPECT_EQ(get(a, "user.colour", &v), 4);
	EXPECT_EQ(v, "blue");
	EXPECT_EQ(get(a, "user.colour", nullptr, 0), 4) << "size without a buffer";
	EXPECT_EQ(get(a, "user.colour", &v, 3), -ERANGE);
	EXPECT_EQ(get(a, "user.none", &v), -ENODATA);
	std::string names;
	int n = list(a, &names);
	// Each name is counted with its terminating NUL: 12 + 14 = 26 bytes.
	EXPECT_EQ(n, (int)strlen("user.colour") + 1 + (int)strlen("trusted.level") + 1);
	// The explicit length keeps the embedded NULs, where a plain literal would stop at the first
	// one.
	EXPECT_EQ(names, std::string("user.colour\0trusted.level\0", n));
	EXPECT_EQ(list(a, nullptr, 0), n);
	// One byte short of the full list is an error, not a shortened list.
	EXPECT_EQ(list(a, &names, (size_t)n - 1), -ERANGE);
	EXPECT_EQ(remove(a, "trusted.level"), 0);
	EXPECT_EQ(get(a, "trusted.level", &v), -ENODATA);
	finish();
	std::string out = ea_list("/a");
	EXPECT_NE(out.find("user.colour"), std::string::npos) << out;
	EXPECT_NE(out.find("blue"), std::string::npos) << out;
	EXPECT_EQ(out.find("trusted.level"), std::string::npos) << out;
	EXPECT_NE(debugfs("ea_get /a user.colour").find("blue"), std::string::npos);
	// The first change sets the feature.
	EXPECT_TRUE(le32_at(1024 + 0x5C) & EXT3_FEATURE_COMPAT_EXT_ATTR);
}

TEST_F(Xattr, FlagsAndNames)
{
	ASSERT_TRUE(volume());
	struct inode *a = inode(ino_a);
	EXPECT_EQ(set(a, "user.x", "1", XATTR_FLAG_REPLACE), -ENODATA);
	EXPECT_EQ(set(a, "user.x", "1", XATTR_FLAG_CREATE), 0);
	EXPECT_EQ(set(a, "user.x", "2", XATTR_FLAG_CREATE), -EEXIST);
	EXPECT_EQ(set(a, "user.x", "3", XATTR_FLAG_REPLACE), 0);
	std::string v;
	EXPECT_EQ(get(a, "user.x", &v), 1);
	EXPECT_EQ(v, "3");
	EXPECT_EQ(remove(a, "user.absent"), -ENODATA);
	// A bare prefix leaves an empty name, refused for setting and getting alike.
	EXPECT_EQ(set(a, "user.", "1"), -EINVAL);
	EXPECT_EQ(get(a, "trusted.", &v), -EINVAL);
	// The limit counts only the part after the prefix, since the prefix is stored as an index: 255
	// letters pass although the whole string has 260.
	EXPECT_EQ(set(a, "user." + std::string(256, 'n'), "1"), -ERANGE);
	EXPECT_EQ(set(a, "user." + std::string(255, 'n'), "1"), 0) << "255 bytes is the limit";
	EXPECT_EQ(get(a, "user." + std::string(255, 'n'), &v), 1);
	finish();
}

TEST_F(Xattr, UserNeedsOptionTrustedListedToAdmins)
{
	ASSERT_TRUE(volume(256, 0));
	struct inode *a = inode(ino_a);
	EXPECT_EQ(set(a, "user.x", "1"), -EOPNOTSUPP);
	std::string v;
	EXPECT_EQ(get(a, "user.x", &v), -EOPNOTSUPP);
	EXPECT_EQ(set(a, "trusted.t", "1"), 0);
	close();
	open(0);
	a = inode(ino_a);
	std::string names;
	// "trusted.t" is 9 bytes and its NUL makes 10.
	EXPECT_EQ(list(a, &names), 10);
	set_caps(false);
	EXPECT_EQ(list(a, &names), 0) << "trusted names are hidden from others";
	// Restored because the last list below expects the trusted name to be visible again.
	set_caps(true);
	close();
	// Written with the option, read without it: stored but not listed.
	open(EXT3_MOUNT_XATTR_USER);
	a = inode(ino_a);
	EXPECT_EQ(set(a, "user.u", "1"), 0);
	close();
	open(0);
	a = inode(ino_a);
	// Still 10: the stored user.u adds nothing to the length either.
	EXPECT_EQ(list(a, &names), 10);
	EXPECT_EQ(names, std::string("trusted.t\0", 10));
	finish();
}

TEST_F(Xattr, LargeValueMovesToBlockAndBack)
{
	ASSERT_TRUE(volume());
	struct inode *a = inode(ino_a);
	std::string big = pattern(300, 1);
	EXPECT_EQ(set(a, "user.big", big), 0);
	u32 blk = acl_block(a);
	ASSERT_NE(blk, 0u) << "300 bytes do not fit the inode";
	// i_blocks counts 512-byte units, so 1024 / 512 = 2.
	EXPECT_EQ(a->i_blocks, 2u) << "one 1 KiB block on the empty file";
	std::string v;
	EXPECT_EQ(get(a, "user.big", &v), 300);
	EXPECT_EQ(v, big);
	// Smaller again: back into the inode, the block copy and block go.
	EXPECT_EQ(set(a, "user.big", "tiny"), 0);
	EXPECT_EQ(acl_block(a), 0u);
	EXPECT_EQ(get(a, "user.big", &v), 4);
	EXPECT_EQ(v, "tiny");
	finish();
	EXPECT_NE(ea_list("/a").find("tiny"), std::string::npos);
}

TEST_F(Xattr, BlocksOnSmallInodesAndDebugfsAgrees)
{
	// A 128-byte inode has no space behind its fixed fields, so even the shortest value needs the
	// block.
	ASSERT_TRUE(volume(128));
	struct inode *a = inode(ino_a);
	EXPECT_EQ(set(a, "user.one", "first"), 0);
	EXPECT_EQ(set(a, "user.two", pattern(100, 2)), 0);
	EXPECT_EQ(set(a, "trusted.three", "3"), 0);
	ASSERT_NE(acl_block(a), 0u);
	// Same padded size: in place, under a new hash.
	u32 before = acl_block(a);
	// Holding this buffer across the next set lets hdr show the header as it changes in place;
	// brelse() drops the reference before the volume is closed.
	struct buffer_head *bh = sb_bread(sb, before);
	ASSERT_NE(bh, nullptr);
	auto *hdr = reinterpret_cast<struct ext3_xattr_header *>(bh->b_data);
	u32 hash = le32_to_cpu(hdr->h_hash);
	EXPECT_NE(hash, 0u);
	// Both values are 5 bytes, padded to 8, so nothing in the block has to move. The hash must
	// still follow the new bytes, because blocks are looked up for sharing by it.
	EXPECT_EQ(set(a, "user.one", "FIRST"), 0);
	EXPECT_EQ(acl_block(a), before);
	EXPECT_NE(le32_to_cpu(hdr->h_hash), hash);
	brelse(bh);
	// 14 bytes pad to 16 instead of 8, so this set takes the path where the value changes size.
	EXPECT_EQ(set(a, "user.one", "changed-longer"), 0);
	EXPECT_EQ(remove(a, "user.two"), 0);
	// Read again here, as the changes since "before" need not have kept the same block.
	u32 blk = acl_block(a);
	std::string v;
	EXPECT_EQ(get(a, "user.one", &v), 14);
	EXPECT_EQ(v, "changed-longer");
	finish();
	std::string out = ea_list("/a");
	EXPECT_NE(out.find("user.one"), std::string::npos) << out;
	EXPECT_NE(out.find("changed-longer"), std::string::npos) << out;
	EXPECT_NE(out.find("trusted.three"), std::string::npos) << out;
	EXPECT_EQ(out.find("user.two"), std::string::npos) << out;
	EXPECT_EQ(refcount(blk), 1u);
	// The last attribute out releases the block.
	open(EXT3_MOUNT_XATTR_USER);
	a = inode(ino_a);
	EXPECT_EQ(remove(a, "user.one"), 0);
	EXPECT_EQ(remove(a, "trusted.three"), 0);
	EXPECT_EQ(acl_block(a), 0u);
	EXPECT_EQ(a->i_blocks, 0u);
	finish();
	// debugfs answers "marked in use" for an allocated block, so its absence shows the bitmap bit
	// was cleared.
	EXPECT_EQ(debugfs("testb " + std::to_string(blk)).find("marked in use"), std::string::npos);
}

TEST_F(Xattr, IdenticalBlocksShared)
{
	ASSERT_TRUE(volume(128));
	struct inode *a = inode(ino_a), *b = inode(ino_b);
	// A block edited in place is found again under its own hash first, so
	// the sets meet when the second inode builds its block in one step.
	EXPECT_EQ(set(a, "user.label", "system_u:object_r"), 0);
	EXPECT_EQ(set(b, "user.label", "system_u:object_r"), 0);
	ASSERT_NE(acl_block(a), 0u);
	EXPECT_EQ(acl_block(a), acl_block(b));
	u32 shared = acl_block(a);
	close();
	// One block with two owners: the second set raised the count instead of writing a copy.
	EXPECT_EQ(refcount(shared), 2u);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
	EXPECT_EQ(ea_list("/a"), ea_list("/b"));
	// Changing one copies the block; the other keeps the old one alone.
	open(EXT3_MOUNT_XATTR_USER);
	a = inode(ino_a);
	b = inode(ino_b);
	// With two references an edit in place would change the value of a as well, so b must get a
	// block of its own.
	EXPECT_EQ(set(b, "user.label", "other"), 0);
	EXPECT_NE(acl_block(b), shared);
	EXPECT_EQ(acl_block(a), shared);
	std::string v;
	EXPECT_EQ(get(a, "user.label", &v), 17);
	EXPECT_EQ(v, "system_u:object_r");
	u32 priv = acl_block(b);
	finish();
	// The count drops from 2 to 1 as b leaves, and the new block starts at 1.
	EXPECT_EQ(refcount(shared), 1u);
	EXPECT_EQ(refcount(priv), 1u);
	EXPECT_NE(ea_list("/b").find("other"), std::string::npos);
}

TEST_F(Xattr, DeleteInodeReleasesSharedReference)
{
	ASSERT_TRUE(volume(128));
	struct inode *a = inode(ino_a), *b = inode(ino_b);
	for (struct inode *i : {a, b})
		EXPECT_EQ(set(i, "user.same", "v"), 0);
	u32 shared = acl_block(a);
	ASSERT_EQ(acl_block(b), shared);
	// The release changes metadata, so it runs inside a journal handle, here with room for 4
	// blocks.
	struct journal_handle *h = ext3_journal_start_sb(sb, 4);
	ext3_xattr_delete_inode(h, b);
	ext3_journal_stop_report("test", h);
	EXPECT_EQ(acl_block(b), 0u);
	EXPECT_EQ(b->i_blocks, 0u);
	close();
	// The block survives with one reference because a still uses it.
	EXPECT_EQ(refcount(shared), 1u);
}

// Damaged blocks: each refused with an error report and -EIO, never read
// past the block (the sanitizer watches the buffer).
struct BadBlock {
	const char *what;
	size_t off;   // in the block
	uint32_t value;
	int width;    // 1, 2 or 4 bytes; 0: a full list, value the last name length
};

// Offsets count from the start of the block: the header takes 32 bytes, then the first entry has
// its value offset at +2, value block at +4 and value size at +8. An offset of 1020 with the
// 5-byte value ends at 1025, past 1024; an offset of 36 falls inside the entry itself. In the full
// lists the last entry starts at 992 and its name at 1008, so length 250 runs to 1258, while
// length 16 ends exactly at 1024.
const BadBlock bad_blocks[] = {
	{"magic", 0, 0xEA020001u, 4},
	{"block count", 8, 2, 4},
	{"name length past the block", 0, 250, 0},
	{"value offset past the block", 32 + 2, 1020, 2},
	{"value size past the block", 32 + 8, 5000, 4},
	{"value inside the entry list", 32 + 2, 36, 2},
	{"value in another block", 32 + 4, 77, 4},
	{"no terminator", 0, 16, 0},
};

TEST_F(Xattr, MalformedBlocksRefused)
{
	for (const BadBlock &bad : bad_blocks) {
		SCOPED_TRACE(bad.what);
		// Every case gets a fresh image, so damage from one cannot reach the next.
		TearDown();
		SetUp();
		ASSERT_TRUE(volume(128));
		struct inode *a = inode(ino_a);
		ASSERT_EQ(set(a, "user.k", "value"), 0);
		u32 blk = acl_block(a);
		ASSERT_NE(blk, 0u);
		close();
		// The bytes are changed between close() and open(), so the reopened volume reads the
		// damaged block from the image.
		size_t base = (size_t)blk * block_size();
		if (!bad.width) {
			// Entries filling the block, the last one with the name
			// length of the case: no room is left for a terminator.
			for (size_t o = 32; o < block_size(); o += 32) {
				// An entry is 16 fixed bytes plus a 16-byte name, which gives 31 entries from 32
				// to 992. The zeroed fields leave value sizes at 0, so only the names can be at
				// fault.
				memset(&image[base + o], 0, 32);
				image[base + o] = o + 32 < block_size() ? 16 : (uint8_t)bad.value;
				image[base + o + 1] = 1;
				memcpy(&image[base + o + 16], "abcdefghijklmnop", 16);
			}
		} else if (bad.width == 1) {
			image[base + bad.off] = (uint8_t)bad.value;
		} else if (bad.width == 2) {
			put_le16(base + bad.off, (uint16_t)bad.value);
		} else {
			put_le32(base + bad.off, bad.value);
		}
		// Clears the log so that the message found below belongs to this case.
		fake_printk_len = 0;
		open(EXT3_MOUNT_XATTR_USER);
		a = inode(ino_a);
		std::string v;
		EXPECT_EQ(get(a, "user.k", &v), -EIO);
		EXPECT_NE(log().find("inode " + std::to_string(ino_a) + ": bad block " + std::to_string(blk)),
			  std::string::npos)
			<< log();
		EXPECT_EQ(list(a, &v), -EIO);
		// Replacing the existing name and adding a new one must both check the block before
		// touching it.
		EXPECT_EQ(set(a, "user.k", "new"), -EIO);
		EXPECT_EQ(set(a, "user.other", pattern(400, 4)), -EIO);
		EXPECT_EQ(acl_block(a), blk) << "the inode keeps its block";
		close();
	}
}

TEST_F(Xattr, MalformedInodeAreaRefused)
{
	ASSERT_TRUE(volume());
	struct inode *a = inode(ino_a);
	ASSERT_EQ(set(a, "user.k", "value"), 0);
	close();
	// The entry's value offset points past the inode's end.
	size_t rec = 0;
	open(EXT3_MOUNT_XATTR_USER);
	rec = record_offset(ino_a);
	close();
	// The word at byte 128 gives the size of the extra fixed fields; the attribute area follows
	// them with a 4-byte magic, then the first entry.
	uint16_t extra = le16_at(rec + 128);
	size_t first = rec + 128 + extra + 4;
	// Value offsets here count from the first entry, which lies at least 132 bytes into the
	// record: 132 + 200 = 332 is beyond 256 whatever the extra size.
	put_le16(first + 2, 200);
	open(EXT3_MOUNT_XATTR_USER);
	a = inode(ino_a);
	std::string v;
	EXPECT_EQ(get(a, "user.k", &v), -EIO);
	EXPECT_EQ(list(a, &v), -EIO);
	EXPECT_EQ(set(a, "user.k", "x"), -EIO);
}

} // namespace
