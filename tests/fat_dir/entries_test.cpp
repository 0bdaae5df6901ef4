// Changing FAT directories: adding entries into free runs and new
// clusters, the limits, removing names whose slots cross blocks, new
// directory clusters, the short-entry lookups; the host's fsck.fat and
// mdir read the result. And the read-directory ioctls' records.
#include "fat_dir_fixture.h"
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/buffer_head.h>
#include <asm/host-user.h>
#include "../../fs/fat/fat.h"

namespace {

// Drives the directory-changing calls over freshly made volumes and checks the result twice: in
// memory through the mounted inodes, and on the raw image or with host tools once unmounted. A
// typical test formats, optionally crafts slots in the image, mounts, calls an add, remove or
// new-directory function under lock_super, and unmounts. The order matters: crafted bytes go in
// while nothing is mounted, because the next mount reads the image afresh, and image bytes are
// checked after umount, when cached directory blocks have been written out. FatIoctl reuses the
// same volumes but reads through an open directory and a mapped user area.
std::u16string to_u16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// The slots and short entry of a name, back to back.
std::vector<uint8_t> record(const std::string &name, const char *sfn, uint8_t attr = 0x20, uint32_t start = 0)
{
	std::vector<uint8_t> out;
	if (!name.empty())
		for (auto &s : long_slots(to_u16(name), sfn))
			out.insert(out.end(), s.begin(), s.end());
	auto e = short_entry(sfn, attr, 0, start);
	out.insert(out.end(), e.begin(), e.end());
	return out;
}

class FatEntries : public FatVolume {
protected:
	// Runs one add under lock_super and derives the slot count from the buffer, so slots must be a
	// whole number of 32-byte records. On success ref->bh is a held buffer that ref->de points
	// into; the caller must brelse it after the last use of ref->de.
	int add(const std::string &dirpath, const std::vector<uint8_t> &slots, struct fat_slot_ref *ref)
	{
		struct inode *dir = inode_of(dirpath);
		EXPECT_NE(dir, nullptr) << dirpath;
		if (!dir)
			return -ENOENT;
		lock_super(dir->i_sb);
		int err = fat_add_entries(dir, (void *)slots.data(), (int)slots.size() / 32, ref);
		unlock_super(dir->i_sb);
		return err;
	}
	int add_brelse(const std::string &dirpath, const std::vector<uint8_t> &slots)
	{
		struct fat_slot_ref ref;
		// The buffer is dropped only on success, since ref is not initialised here and holds
		// nothing usable after a failed add.
		int err = add(dirpath, slots, &ref);
		if (!err)
			brelse(ref.bh);
		return err;
	}
	std::string mdir(const std::string &path)
	{
		std::string out;
		EXPECT_EQ(host("mdir -a -i IMG \"::" + path + "\"", &out), 0) << out;
		return out;
	}
	void expect_clean()
	{
		std::string out;
		EXPECT_EQ(fsck(&out), 0) << out;
	}
	// Fills a directory's cluster at off with n short entries F<i>.
	void fill_entries(size_t off, int from, int n)
	{
		for (int i = 0; i < n; i++) {
			char sfn[12];
			// One letter, seven left-justified digits and the extension make exactly the 11 bytes
			// of a short name, plus the terminator. Number 50 gives "F50     TXT", so distinct
			// numbers give distinct names and fsck.fat sees no duplicates.
			snprintf(sfn, sizeof(sfn), "F%-7dTXT", from + i);
			auto e = short_entry(sfn);
			memcpy(&image[off + (size_t)i * 32], e.data(), 32);
		}
	}
};

TEST_F(FatEntries, AddIntoRootReadsBackOnHost)
{
	ASSERT_TRUE(mkfs("-F 12 -f 1 -s 1", 1024));
	ASSERT_EQ(mount(), 0);
	struct fat_slot_ref ref;
	ASSERT_EQ(add("mnt", record("A Long Name For The Host.txt", "ALONGN~1TXT"), &ref), 0);
	// The name has 28 characters, so three long slots and the short entry make four; the short
	// entry is therefore index 3 of the first root block, which the position check below relies
	// on.
	EXPECT_EQ(ref.nr_slots, 4);
	EXPECT_EQ(ref.slot_off, 0);
	EXPECT_EQ(memcmp(ref.de->name, "ALONGN~1TXT", 11), 0);
	// The position names the short entry: block and index.
	EXPECT_EQ(ref.i_pos, (s64)((root_off() / 512) << 4 | 3));
	brelse(ref.bh);
	ASSERT_EQ(add_brelse("mnt", record("", "SHORT   TXT")), 0);
	ASSERT_EQ(umount(), 0);
	expect_clean();
	std::string out = mdir("/");
	EXPECT_NE(out.find("A Long Name For The Host.txt"), std::string::npos) << out;
	// mdir prints the name padded to eight characters, then a space, then the extension, hence
	// four spaces after SHORT and no dot.
	EXPECT_NE(out.find("SHORT    TXT"), std::string::npos) << out;
}

TEST_F(FatEntries, FreeRunReusesDeletedSlots)
{
	ASSERT_TRUE(mkfs("-F 16 -f 1 -s 1 -r 512", 16384));
	size_t r = root_off();
	fill_entries(r, 0, 6);
	image[r + 1 * 32] = 0xe5;
	image[r + 3 * 32] = 0xe5;
	image[r + 4 * 32] = 0xe5;
	ASSERT_EQ(mount(), 0);
	// Two slots: the run of one at 1 is too short, the run at 3-4 fits.
	ASSERT_EQ(add_brelse("mnt", record("ab", "AB         ")), 0);
	ASSERT_EQ(umount(), 0);
	EXPECT_EQ(image[r + 1 * 32], 0xe5);
	// The first slot on disk carries the highest sequence number with the 0x40 last-slot flag; a
	// one-slot name therefore starts with 0x41.
	EXPECT_EQ(image[r + 3 * 32], 0x41);
	EXPECT_EQ(memcmp(&image[r + 4 * 32], "AB         ", 11), 0);
	expect_clean();
}

TEST_F(FatEntries, GrowWritesTailAndNewCluster)
{
	// 1 KiB clusters hold 32 entries: a subdirectory of one cluster with
	// 29 in use leaves 3 free at its end.
	ASSERT_TRUE(mkfs("-F 16 -f 1 -s 2 -r 512", 16384));
	std::string out;
	ASSERT_EQ(host("mmd -i IMG ::/Sub", &out), 0) << out;
	ASSERT_EQ(mount(), 0);
	struct inode *sub = inode_of("mnt/Sub");
	ASSERT_NE(sub, nullptr);
	u32 first = (u32)MSDOS_I(sub)->i_start;
	ASSERT_EQ(umount(), 0);
	// The 64 bytes skipped are the "." and ".." entries, so 27 more bring the directory to the 29
	// used entries the test wants.
	fill_entries(cluster_off(first) + 64, 0, 27);
	ASSERT_EQ(mount(), 0);
	// The inode is looked up again because the earlier pointer belonged to the mount that has just
	// gone.
	sub = inode_of("mnt/Sub");
	ASSERT_EQ(sub->i_size, 1024);

	std::string name(255, 'n');
	name[0] = 'N';
	struct fat_slot_ref ref;
	// 255 characters need 20 slots (19 would hold only 247), and the short entry makes 21. Three
	// fit at indexes 29 to 31 of the old cluster, which leaves 18 for a new one.
	ASSERT_EQ(add("mnt/Sub", record(name, "NNNNNN~1   "), &ref), 0);
	EXPECT_EQ(ref.nr_slots, 21);
	EXPECT_EQ(ref.slot_off, 29 * 32);
	EXPECT_EQ(sub->i_size, 2048);
	u32 second = fat_test_entry(sub->i_sb, first);
	// The old last cluster must now link to a real cluster. A chain that had not grown would give
	// the end mark 0x0FFFFFFF here, which fails the upper bound.
	ASSERT_TRUE(second >= 2 && second < 0xff0) << second;
	brelse(ref.bh);
	ASSERT_EQ(umount(), 0);
	// 3 slots at the old cluster's end, 18 entries in the new one and the
	// rest of it zeroed.
	EXPECT_EQ(image[cluster_off(first) + 29 * 32], 0x40 | 20);
	// Of the 18 entries in the new cluster, the first 17 are long slots, so the short entry lands
	// at index 17.
	EXPECT_EQ(memcmp(&image[cluster_off(second) + 17 * 32], "NNNNNN~1   ", 11), 0);
	for (size_t i = 18 * 32; i < 1024; i++)
		ASSERT_EQ(image[cluster_off(second) + i], 0) << i;
	expect_clean();
	out = mdir("/Sub");
	EXPECT_NE(out.find(name), std::string::npos) << out;
}

TEST_F(FatEntries, SmallClustersGrowByTwo)
{
	ASSERT_TRUE(mkfs("-F 12 -f 1 -s 1", 1024));
	std::string out;
	ASSERT_EQ(host("mmd -i IMG ::/Sub", &out), 0) << out;
	ASSERT_EQ(mount(), 0);
	struct inode *sub = inode_of("mnt/Sub");
	u32 first = (u32)MSDOS_I(sub)->i_start;
	ASSERT_EQ(umount(), 0);
	// A 512-byte cluster holds 16 entries; two dot entries and these 14 fill it completely, so the
	// add below finds no free tail to start in.
	fill_entries(cluster_off(first) + 64, 0, 14);
	ASSERT_EQ(mount(), 0);
	sub = inode_of("mnt/Sub");
	// 200 characters take 16 slots, and with the short entry 17 entries. That is one more than a
	// cluster holds, so a single add has to claim two clusters and the directory goes from one to
	// three.
	std::string name(200, 'q');
	ASSERT_EQ(add_brelse("mnt/Sub", record(name, "QQQQQQ~1   ")), 0);
	EXPECT_EQ(sub->i_size, 3 * 512);
	ASSERT_EQ(umount(), 0);
	expect_clean();
	out = mdir("/Sub");
	EXPECT_NE(out.find(name), std::string::npos) << out;
}

TEST_F(FatEntries, Limits)
{
	// A full FAT12 root cannot grow.
	ASSERT_TRUE(mkfs("-F 12 -f 1 -r 16", 1024));
	fill_entries(root_off(), 0, 16);
	ASSERT_EQ(mount(), 0);
	EXPECT_EQ(add_brelse("mnt", record("", "MORE       ")), -ENOSPC);
	ASSERT_EQ(umount(), 0);
}

TEST_F(FatEntries, TwoMegabyteDirectoryIsFull)
{
	// A subdirectory chain of 2 MiB of used entries, and one cluster more
	// claimed by the chain: the search stops at 2 MiB, nothing is claimed.
	ASSERT_TRUE(mkfs("-F 16 -f 1 -s 4 -r 512", 16384));
	std::string out;
	ASSERT_EQ(host("mmd -i IMG ::/Big", &out), 0) << out;
	ASSERT_EQ(mount(), 0);
	u32 first = (u32)MSDOS_I(inode_of("mnt/Big"))->i_start;
	ASSERT_EQ(umount(), 0);
	// The reserved-sector count at byte 14 of the boot sector is where the FAT begins. One FAT
	// copy was asked for, so editing this one keeps the volume consistent.
	size_t fat = (size_t)le16_at(14) * 512;
	// 2 MiB in 2048-byte clusters is 1024 clusters, and the extra one makes 1025. The loop fills
	// the first 1024 with 64 entries each and leaves the last one unfilled, so there is room past
	// the limit that the add must refuse.
	u32 n = (2u << 20) / 2048 + 1;
	for (u32 i = 0; i < n; i++) {
		u32 c = first + i;
		u32 next = i + 1 < n ? c + 1 : 0xffff;
		image[fat + c * 2] = (uint8_t)next;
		image[fat + c * 2 + 1] = (uint8_t)(next >> 8);
		if (i + 1 < n)
			fill_entries(cluster_off(c), (int)(i * 64), 64);
	}
	ASSERT_EQ(mount(), 0);
	struct inode *big = inode_of("mnt/Big");
	ASSERT_EQ(big->i_size, (loff_t)n * 2048);
	u32 free_before = 0;
	// The bound of 8000 stays inside the volume, which has a little under 8192 clusters of 2 KiB.
	// Comparing the count before and after shows whether a failed add left clusters claimed.
	for (u32 c = 2; c < 8000; c++)
		free_before += fat_test_entry(big->i_sb, c) == 0;
	// Free entries past 2 MiB are not used either.
	EXPECT_EQ(add_brelse("mnt/Big", record("", "MORE       ")), -ENOSPC);
	u32 free_after = 0;
	for (u32 c = 2; c < 8000; c++)
		free_after += fat_test_entry(big->i_sb, c) == 0;
	EXPECT_EQ(free_before, free_after);
}

TEST_F(FatEntries, FreeRunDoesNotSpanUnreadableBlock)
{
	ASSERT_TRUE(mkfs("-F 16 -f 1 -s 1 -r 512", 16384));
	size_t r = root_off();
	fill_entries(r, 0, 14);                  // 2 free at the end of block 0
	fill_entries(r + 512, 100, 16);          // block 1 (unreadable)
	bad_sectors.push_back(r / 512 + 1);
	ASSERT_EQ(mount(), 0);
	struct fat_slot_ref ref;
	// The 27-character name needs four entries. Two are free in block 0 and block 1 cannot be
	// read, so a run counted across the gap would start at index 14; the expected offset 1024 is
	// the start of block 2.
	ASSERT_EQ(add("mnt", record("four slot name here!!!!!!!!", "FOURSL~1   "), &ref), 0);
	EXPECT_EQ(ref.slot_off, 1024);
	brelse(ref.bh);
	ASSERT_EQ(umount(), 0);
	EXPECT_EQ(image[r + 14 * 32], 0);
	EXPECT_EQ(image[r + 15 * 32], 0);
	EXPECT_EQ(memcmp(&image[r + 512], "F100", 4), 0);
	EXPECT_EQ(memcmp(&image[r + 1024 + 3 * 32], "FOURSL~1   ", 11), 0);
}

TEST_F(FatEntries, RemoveAcrossBlocks)
{
	ASSERT_TRUE(mkfs("-F 16 -f 1 -s 1 -r 512", 16384));
	size_t r = root_off();
	fill_entries(r, 0, 14);
	// Slots at 14, 15 (block 0), 16 and the short entry at 17.
	auto rec = record("Name Across The Block Edge.txt", "NAMEAC~1TXT");
	ASSERT_EQ(rec.size(), 4u * 32);
	memcpy(&image[r + 14 * 32], rec.data(), rec.size());
	fill_entries(r + 18 * 32, 50, 1);
	ASSERT_EQ(mount(), 0);
	struct inode *root = inode_of("mnt");
	struct fat_slot_ref ref;
	lock_super(root->i_sb);
	const char *n = "name across the block edge.txt";
	// The search uses a lower-case spelling of the stored name, so it also depends on matching
	// without regard to case. It must report the whole run, from the first long slot on, because
	// removal works from slot_off and nr_slots.
	ASSERT_EQ(fat_search_long(root, (const unsigned char *)n, (int)strlen(n), &ref), 0);
	EXPECT_EQ(ref.nr_slots, 4);
	EXPECT_EQ(ref.slot_off, 14 * 32);
	u64 version = root->i_version;
	EXPECT_EQ(fat_remove_entries(root, &ref), 0);
	unlock_super(root->i_sb);
	EXPECT_GT(root->i_version, version);
	EXPECT_EQ(fat_search_long(root, (const unsigned char *)n, (int)strlen(n), &ref), -ENOENT);
	ASSERT_EQ(umount(), 0);
	for (int i = 14; i < 18; i++)
		EXPECT_EQ(image[r + (size_t)i * 32], 0xe5) << i;
	EXPECT_EQ(memcmp(&image[r + 18 * 32], "F50", 3), 0);
	expect_clean();
}

TEST_F(FatEntries, RemoveStopsAtUnreadableBlock)
{
	ASSERT_TRUE(mkfs("-F 16 -f 1 -s 1 -r 512", 16384));
	size_t r = root_off();
	fill_entries(r, 0, 13);
	// 40 characters take four slots, so with the short entry the name covers indexes 13 to 17:
	// three in block 0, which will be unreadable, and two in block 1.
	auto rec = record("Name Across The Block Edge.txt!!!!!!!!!!", "NAMEAC~1TXT");
	ASSERT_EQ(rec.size(), 5u * 32);
	memcpy(&image[r + 13 * 32], rec.data(), rec.size()); // 13-15, 16, short at 17
	fill_entries(r + 18 * 32, 50, 1);
	bad_sectors.push_back(r / 512);
	ASSERT_EQ(mount(), 0);
	struct inode *root = inode_of("mnt");
	struct fat_slot_ref ref;
	lock_super(root->i_sb);
	// The long name cannot be matched with part of its slots unreadable, so the short name is
	// scanned for instead and the reference covers the short entry alone.
	ASSERT_EQ(fat_scan(root, (const unsigned char *)"NAMEAC~1TXT", &ref), 0);
	EXPECT_EQ(ref.slot_off, 17 * 32);
	// The reference is widened by hand to the full name, which makes the removal reach back into
	// the unreadable block. The call still returns 0, because the short entry is gone, and the
	// leftover slots are only logged.
	ref.nr_slots = 5;
	ref.slot_off = 13 * 32;
	fake_printk_clear();
	EXPECT_EQ(fat_remove_entries(root, &ref), 0);
	unlock_super(root->i_sb);
	EXPECT_NE(log().find("FAT: Couldn't remove the long name slots"), std::string::npos) << log();
	ASSERT_EQ(umount(), 0);
	EXPECT_EQ(image[r + 16 * 32], 0xe5);
	EXPECT_EQ(image[r + 17 * 32], 0xe5);
	// The entry after the name survives the pass that could not start
	// where the name does.
	EXPECT_EQ(memcmp(&image[r + 18 * 32], "F50", 3), 0);
}

TEST_F(FatEntries, NewDirectoryCluster)
{
	ASSERT_TRUE(mkfs("-F 12 -f 1 -s 4", 1024));
	ASSERT_EQ(mount(), 0);
	struct inode *root = inode_of("mnt");
	struct timespec ts = {1700000000, 0};
	lock_super(root->i_sb);
	// The new cluster is returned as a number, with errors negative, and no directory entry names
	// it yet. The lock stays held until the entry is added.
	int c = fat_alloc_new_dir(root, &ts);
	ASSERT_GE(c, 2);
	struct fat_slot_ref ref;
	// The temporary vector lives until the end of the full expression, so the data pointer stays
	// valid during the call. Nine characters fit one slot, hence a count of 2.
	ASSERT_EQ(fat_add_entries(root, (void *)record("Made Here", "MADEHE~1   ", 0x10, (u32)c).data(), 2, &ref), 0);
	brelse(ref.bh);
	unlock_super(root->i_sb);
	// The lock must be released first: walking the path can reach the directory's lookup, which
	// takes lock_super itself.
	struct inode *made = inode_of("mnt/Made Here");
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(fat_dir_empty(made), 0);
	// "." and ".." count as subdirectories, so an empty directory answers 2, and INNER raises it
	// to 3 below.
	EXPECT_EQ(fat_count_subdirs(made), 2);
	// A directory inside the new one: its ".." names the new cluster.
	lock_super(root->i_sb);
	int c2 = fat_alloc_new_dir(made, &ts);
	ASSERT_GE(c2, 2);
	ASSERT_EQ(fat_add_entries(made, (void *)record("", "INNER      ", 0x10, (u32)c2).data(), 1, &ref), 0);
	brelse(ref.bh);
	unlock_super(root->i_sb);
	EXPECT_EQ(fat_dir_empty(made), -ENOTEMPTY);
	EXPECT_EQ(fat_count_subdirs(made), 3);
	struct inode *inner = inode_of("mnt/Made Here/INNER");
	ASSERT_NE(inner, nullptr);
	struct buffer_head *bh;
	struct msdos_dir_entry *de;
	s64 i_pos;
	ASSERT_EQ(fat_get_dotdot_entry(inner, &bh, &de, &i_pos), 0);
	EXPECT_EQ(fat_get_start(MSDOS_SB(root->i_sb), de), c);
	// The low four bits of a position are the index within a 512-byte block; ".." is the second
	// entry, index 1.
	EXPECT_EQ(i_pos & 0xf, 1);
	brelse(bh);
	ASSERT_EQ(umount(), 0);
	size_t d = cluster_off((u32)c);
	EXPECT_EQ(memcmp(&image[d], ".          ", 11), 0);
	EXPECT_EQ(le16_at(d + 32 + 26), 0); // ".." of a child of the root
	// Both dot entries must carry the same date, as they are made from one timestamp.
	EXPECT_EQ(le16_at(d + 24), le16_at(d + 32 + 24));
	// Entries 0 and 1 are the dots and entry 2 is INNER, so the untouched part of the cluster
	// starts at byte 96.
	for (size_t i = 96; i < 2048; i++)
		ASSERT_EQ(image[d + i], 0) << i;
	expect_clean();
	std::string out = mdir("/Made Here");
	EXPECT_NE(out.find("INNER"), std::string::npos) << out;
}

// The read-directory ioctls on user memory of the host's model.
class FatIoctl : public FatEntries {
protected:
	u8 *user = nullptr;
	void SetUp() override
	{
		FatEntries::SetUp();
		if (IsSkipped())
			return;
		user = (u8 *)host_user_map(8192);
	}
	void TearDown() override
	{
		host_user_unmap();
		FatEntries::TearDown();
	}
	// The accessors below share one layout: records of 268 bytes with the inode number at 0,
	// offset at 4, name length at 8 and name at 10. A 256-byte name field ends at 266, which
	// leaves two spare bytes.
	u16 reclen(int rec) { return *(u16 *)(user + rec * 268 + 8); }
	u32 ino(int rec) { return *(u32 *)(user + rec * 268); }
	u32 off(int rec) { return *(u32 *)(user + rec * 268 + 4); }
	std::string name(int rec) { return std::string((char *)user + rec * 268 + 10); }
};

TEST_F(FatIoctl, BothAndShortRecords)
{
	ASSERT_TRUE(mkfs("-F 12 -f 1", 1024));
	std::string out;
	ASSERT_EQ(host("touch 'Long Name.txt' && mcopy -i IMG 'Long Name.txt' :: && touch SHORT.TXT && "
		       "mcopy -i IMG SHORT.TXT ::",
		       &out),
		  0)
		<< out;
	ASSERT_EQ(mount(), 0);
	struct file *f = filp_open("/mnt", O_RDONLY | O_DIRECTORY, 0);
	ASSERT_FALSE(IS_ERR(f));
	unsigned long arg = HOST_USER_BASE;
	std::vector<std::pair<std::string, std::string>> got;
	std::vector<u32> inos, offs;
	for (int i = 0; i < 10; i++) {
		// Both records (2 * 268 bytes) are filled with a pattern before each call, so a field that
		// was not written cannot pass for a zero or for the previous answer.
		memset(user, 0xaa, 536);
		long r = f->f_op->unlocked_ioctl(f, FAT_DIR_READ_BOTH, arg);
		if (r == 0) {
			// The end of the directory is a return of 0 together with an empty first record; an
			// entry returns 1.
			EXPECT_EQ(reclen(0), 0);
			break;
		}
		ASSERT_EQ(r, 1);
		EXPECT_EQ(reclen(0), name(0).size());
		got.push_back({name(0), reclen(1) ? name(1) : ""});
		inos.push_back(ino(1));
		offs.push_back(off(1));
		EXPECT_EQ(user[266], 0xaa); // the spare bytes stay untouched
	}
	ASSERT_EQ(got.size(), 4u);
	EXPECT_EQ(got[0], (std::pair<std::string, std::string>{".", ""}));
	EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"..", ""}));
	EXPECT_EQ(got[2], (std::pair<std::string, std::string>{"LONGNA~1.TXT", "Long Name.txt"}));
	EXPECT_EQ(got[3].first, "SHORT.TXT");
	EXPECT_EQ(got[3].second, "");
	struct inode *ln = inode_of("mnt/Long Name.txt");
	ASSERT_NE(ln, nullptr);
	EXPECT_EQ(inos[2], ln->i_ino);
	EXPECT_EQ(offs[2], 2u);

	// The short request never fills the second record.
	f->f_pos = 0;
	for (int i = 0; i < 10; i++) {
		memset(user, 0xaa, 536);
		long r = f->f_op->unlocked_ioctl(f, FAT_DIR_READ_SHORT, arg);
		if (r == 0)
			break;
		ASSERT_EQ(r, 1);
		EXPECT_EQ(reclen(1), 0);
		EXPECT_EQ(user[268 + 10], 0);
		if (i == 2)
			EXPECT_EQ(name(0), "LONGNA~1.TXT");
	}

	// Records that are not all writable.
	f->f_pos = 0;
	// Only 270 bytes remain in the mapping, enough for the first record but not for the second.
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, FAT_DIR_READ_BOTH, arg + 8192 - 270), -EFAULT);
	host_user_set_fault(arg + 4096, 4096, 1);
	// The first record itself now runs into the faulting page after 200 bytes. The fault is
	// cleared afterwards so later calls see the whole area again.
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, FAT_DIR_READ_BOTH, arg + 4096 - 200), -EFAULT);
	host_user_set_fault(arg + 4096, 4096, 0);
	// Other numbers go to the attribute ioctls.
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x1234, arg), -ENOTTY);
	filp_close(f, nullptr);
}

} // namespace
