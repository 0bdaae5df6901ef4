// FAT entries of each width, allocation and freeing mirrored to every copy,
// the free count and its FSINFO write-back, bad chains and the error
// policies.
#include "fat_fixture.h"
#include <orvane/abi/mount.h>
#include <orvane/statfs.h>

namespace {

class FatEntries : public FatVolume {
protected:
	int read(int entry)
	{
		struct fat_entry_cursor fe;
		fatent_init(&fe);
		int v = fat_read_entry(root(), &fe, entry);
		fatent_brelse(&fe);
		return v;
	}
	int write(int entry, int value)
	{
		struct fat_entry_cursor fe;
		fatent_init(&fe);
		int v = fat_read_entry(root(), &fe, entry);
		if (v >= 0)
			v = fat_write_entry(root(), &fe, value, 1);
		fatent_brelse(&fe);
		return v;
	}
	// Unmounted, the image as the device holds it.
	void finish() { ASSERT_EQ(umount(), 0); }
	void expect_clean()
	{
		// fsck.fat knows volumes of one or two FATs only.
		if (nr_fats() <= 2) {
			std::string out;
			EXPECT_EQ(fsck(&out), 0) << out;
		}
		EXPECT_TRUE(fats_identical());
	}
};

// FAT12 entries 341 (odd) and 682 (even) have their two bytes in two
// blocks of a 512-byte FAT; their neighbours must not change.
TEST_F(FatEntries, fat12_packing_across_blocks)
{
	ASSERT_TRUE(mkfs("-F 12 -s 1", 2048));
	ASSERT_EQ(mount("vfat"), 0) << log();
	ASSERT_EQ(sbi()->fat_bits, 12);
	for (int n : {340, 341, 342, 681, 682, 683})
		ASSERT_EQ(read(n), 0) << n;
	ASSERT_EQ(write(340, 0x123), 0);
	ASSERT_EQ(write(341, 0xabc), 0);
	ASSERT_EQ(write(342, 0x456), 0);
	ASSERT_EQ(write(682, 0xdef), 0);
	ASSERT_EQ(write(683, FAT_ENT_EOF), 0);
	EXPECT_EQ(read(340), 0x123);
	EXPECT_EQ(read(341), 0xabc);
	EXPECT_EQ(read(342), 0x456);
	EXPECT_EQ(read(681), 0);
	EXPECT_EQ(read(682), 0xdef);
	EXPECT_EQ(read(683), FAT_ENT_EOF);

	// Moving on from a straddling entry keeps the second block only.
	struct fat_entry_cursor fe;
	fatent_init(&fe);
	ASSERT_EQ(fat_read_entry(root(), &fe, 341), 0xabc);
	ASSERT_EQ(fe.nr_bhs, 2);
	struct buffer_head *second = fe.bhs[1];
	EXPECT_EQ(sbi()->fatent_ops->ent_next(&fe), 1);
	EXPECT_EQ(fe.nr_bhs, 1);
	EXPECT_EQ(fe.bhs[0], second);
	EXPECT_EQ(sbi()->fatent_ops->ent_get(&fe), 0x456);
	// Reading an entry of the held block reuses it.
	EXPECT_EQ(fat_read_entry(root(), &fe, 400), 0);
	EXPECT_EQ(fe.bhs[0], second);
	fatent_brelse(&fe);
	finish();

	size_t fat = fat_offset(0);
	EXPECT_EQ(image[fat + 511], 0xc1); // 341's low nibble over 340's top
	EXPECT_EQ(image[fat + 512], 0xab);
	EXPECT_EQ(image[fat + 1023], 0xef);
	EXPECT_EQ(image[fat + 1024] & 0x0f, 0x0d);
	EXPECT_EQ(raw_entry(12, 1, 683), 0xfffu);
	EXPECT_TRUE(fats_identical());
}

TEST_F(FatEntries, end_of_chain_by_width_and_fat32_top_bits)
{
	struct Case {
		const char *mkfs;
		unsigned size_kb, bits;
		uint32_t eof;
	} cases[] = {{"-F 12 -s 1", 2048, 12, 0xfff}, {"-F 16 -s 1", 8192, 16, 0xffff},
		     {"-F 32 -s 1", 36000, 32, 0x0fffffff}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.mkfs);
		ASSERT_TRUE(mkfs(c.mkfs, c.size_kb));
		// A bad-cluster mark reads as end of chain.
		put_raw_entry(c.bits, 20, c.eof - 8);
		if (c.bits == 32) {
			put_raw_entry(32, 10, 0xa0000000 | 0x123);
			put_raw_entry(32, 11, 0x50000000);
		}
		ASSERT_EQ(mount("vfat"), 0) << log();
		EXPECT_EQ(read(20), FAT_ENT_EOF);
		ASSERT_EQ(write(30, FAT_ENT_EOF), 0);
		EXPECT_EQ(read(30), FAT_ENT_EOF);
		if (c.bits == 32) {
			EXPECT_EQ(read(10), 0x123);
			EXPECT_EQ(read(11), 0); // the top bits are not part of the value
			ASSERT_EQ(write(10, FAT_ENT_EOF), 0);
			ASSERT_EQ(write(11, 7), 0);
		}
		finish();
		EXPECT_EQ(raw_entry(c.bits, 0, 30), c.eof);
		EXPECT_EQ(raw_entry(c.bits, 1, 30), c.eof);
		if (c.bits == 32) {
			EXPECT_EQ(raw_entry(32, 0, 10), 0xafffffffu);
			EXPECT_EQ(raw_entry(32, 0, 11), 0x50000007u);
		}
		detach();
	}
}

// Claimed clusters are chained in order and every FAT copy gets the same
// blocks; freeing them leaves a volume fsck.fat finds clean.
TEST_F(FatEntries, claim_and_free_mirrored_to_every_copy)
{
	for (const char *m : {"-F 12 -f 2", "-F 16 -s 1 -f 3", "-F 32 -s 1 -f 2", "-F 16 -s 1 -f 1"}) {
		SCOPED_TRACE(m);
		ASSERT_TRUE(mkfs(m, strstr(m, "32") ? 36000 : 8192));
		std::vector<uint8_t> before = image;
		ASSERT_EQ(mount("vfat"), 0) << log();
		int c[4] = {};
		ASSERT_EQ(fat_claim_clusters(root(), c, 3), 0);
		EXPECT_EQ(c[1], c[0] + 1);
		EXPECT_EQ(c[2], c[1] + 1);
		EXPECT_EQ(read(c[0]), c[1]);
		EXPECT_EQ(read(c[1]), c[2]);
		EXPECT_EQ(read(c[2]), FAT_ENT_EOF);
		EXPECT_EQ(sbi()->prev_free, (u32)c[2]);
		sync_filesystem(sb());
		EXPECT_TRUE(fats_identical());
		EXPECT_NE(image, before);
		ASSERT_EQ(fat_free_clusters(root(), c[0]), 0);
		EXPECT_EQ(read(c[0]), 0);
		finish();
		expect_clean();
		detach();
	}
}

// The free count: counted by statfs, adjusted by claims and frees, written
// back to FSINFO with the last cluster handed out.
TEST_F(FatEntries, free_count_and_fsinfo_write_back)
{
	ASSERT_TRUE(mkfs("-F 32 -s 1", 36000));
	ASSERT_EQ(mount("vfat"), 0) << log();
	ASSERT_EQ(fat_count_free(sb()), 0);
	u32 free = sbi()->free_clusters;
	ASSERT_EQ(sbi()->free_valid, 1u);
	ASSERT_EQ(free, sbi()->max_cluster - 3); // the root takes one
	int c[2];
	ASSERT_EQ(fat_claim_clusters(root(), c, 2), 0);
	EXPECT_EQ(sbi()->free_clusters, free - 2);
	EXPECT_EQ(sb()->s_dirt, 1);
	ASSERT_EQ(sb()->s_op->sync_fs(sb(), 1), 0);
	EXPECT_EQ(sb()->s_dirt, 0);
	sync_blockdev(sb()->s_bdev);
	EXPECT_EQ(le32_at(512 + 488), free - 2);
	EXPECT_EQ(le32_at(512 + 492), (u32)c[1]);
	ASSERT_EQ(fat_free_clusters(root(), c[0]), 0);
	EXPECT_EQ(sbi()->free_clusters, free);
	finish();
	EXPECT_EQ(le32_at(512 + 488), free);
	EXPECT_EQ(le32_at(512 + 0), (u32)FAT_FSINFO_SIG1);
	expect_clean();

	// A read-only mount writes no FSINFO on write super.
	detach();
	put_le32(512 + 488, 12345);
	ASSERT_EQ(mount("vfat", nullptr, MS_RDONLY), 0);
	sbi()->free_clusters = 99;
	sb()->s_dirt = 1;
	sb()->s_op->write_super(sb());
	EXPECT_EQ(sb()->s_dirt, 0);
	finish();
	EXPECT_EQ(le32_at(512 + 488), 12345u);
}

// A read-only mount never writes the medium: statfs counts the free
// clusters (FSINFO has none) and raises the dirty flag, and neither sync
// nor the unmount may then write FSINFO back.
TEST_F(FatEntries, read_only_mount_statfs_and_sync_write_nothing)
{
	ASSERT_TRUE(mkfs("-F 32 -s 1", 36000));
	put_le32(512 + 488, 0xffffffff);
	std::vector<uint8_t> before = image;
	ASSERT_EQ(mount("vfat", nullptr, MS_RDONLY), 0) << log();
	struct fs_stats st {};
	struct path p;
	ASSERT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	ASSERT_EQ(vfs_statfs(p.dentry, &st), 0);
	path_put(&p);
	EXPECT_EQ(st.bfree, sbi()->max_cluster - 3);
	EXPECT_EQ(sb()->s_dirt, 1);
	EXPECT_EQ(sb()->s_op->sync_fs(sb(), 1), 0);
	sync_blockdev(sb()->s_bdev);
	finish();
	EXPECT_TRUE(image == before);
	EXPECT_EQ(le32_at(512 + 488), 0xffffffffu);
}

// Next fit: the search starts after the last cluster handed out and wraps
// at the end of the volume.
TEST_F(FatEntries, allocation_wraps_from_the_last_cluster)
{
	ASSERT_TRUE(mkfs("-F 16 -s 1", 8192));
	ASSERT_EQ(mount("vfat"), 0) << log();
	sbi()->prev_free = sbi()->max_cluster - 1;
	int c[2];
	ASSERT_EQ(fat_claim_clusters(root(), c, 2), 0);
	EXPECT_EQ(c[0], 2);
	EXPECT_EQ(c[1], 3);
	sbi()->prev_free = sbi()->max_cluster - 2;
	ASSERT_EQ(fat_claim_clusters(root(), c, 2), 0);
	EXPECT_EQ(c[0], (int)sbi()->max_cluster - 1);
	EXPECT_EQ(c[1], 4);
	EXPECT_EQ(read(c[0]), 4);
	ASSERT_EQ(fat_free_clusters(root(), 2), 0);
	ASSERT_EQ(fat_free_clusters(root(), (int)sbi()->max_cluster - 1), 0);
	finish();
	expect_clean();
}

// Two wanted, one free, count not trusted: the whole FAT is scanned, the
// one cluster is taken and given back, and the count ends known at 1.
TEST_F(FatEntries, enospc_gives_back_what_it_took)
{
	ASSERT_TRUE(mkfs("-F 12 -s 1", 2048));
	unsigned data = reserved() + nr_fats() * fat_sectors() + le16_at(17) * 32 / 512;
	unsigned clusters = (le16_at(19) - data) + 2;
	for (unsigned n = 2; n < clusters; n++)
		put_raw_entry(12, n, n == 1000 ? 0 : 0xfff);
	ASSERT_EQ(mount("vfat"), 0) << log();
	ASSERT_EQ(sbi()->max_cluster, clusters);
	int c[2] = {};
	EXPECT_EQ(fat_claim_clusters(root(), c, 2), -ENOSPC);
	EXPECT_EQ(sbi()->free_clusters, 1u);
	EXPECT_EQ(sbi()->free_valid, 1u);
	EXPECT_EQ(read(1000), 0);
	// Now trusted: refused without a scan.
	EXPECT_EQ(fat_claim_clusters(root(), c, 2), -ENOSPC);
	ASSERT_EQ(fat_claim_clusters(root(), c, 1), 0);
	EXPECT_EQ(c[0], 1000);
	EXPECT_EQ(sbi()->free_clusters, 0u);
	EXPECT_EQ(fat_claim_clusters(root(), c, 1), -ENOSPC);
	finish();
	EXPECT_TRUE(fats_identical());
}

// Chains that loop, run past the volume or into the reserved entries end in
// -EIO through the error policy; what was freed is freed in every copy.
TEST_F(FatEntries, bad_chains_freed_without_hanging)
{
	struct Case {
		const char *what;
		std::vector<std::pair<uint32_t, uint32_t>> links;
		const char *message;
	} cases[] = {
		{"loop", {{5, 6}, {6, 7}, {7, 5}}, "fat_free_clusters: deleting FAT entry beyond EOF"},
		{"self loop", {{5, 5}}, "fat_free_clusters: deleting FAT entry beyond EOF"},
		{"past the end", {{5, 6}, {6, 0xff00}}, "invalid access to FAT (entry 0x0000ff00)"},
		{"into reserved", {{5, 1}}, "invalid access to FAT (entry 0x00000001)"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(mkfs("-F 16 -s 1", 8192));
		for (auto &l : c.links)
			put_raw_entry(16, l.first, l.second);
		ASSERT_EQ(mount("vfat", "errors=continue"), 0) << log();
		ASSERT_EQ(fat_count_free(sb()), 0);
		u32 free = sbi()->free_clusters;
		fake_printk_clear();
		EXPECT_EQ(fat_free_clusters(root(), 5), -EIO);
		EXPECT_NE(log().find("FAT: Filesystem error (dev fatvol)\n"), std::string::npos) << log();
		EXPECT_NE(log().find(std::string("    ") + c.message), std::string::npos) << log();
		for (auto &l : c.links)
			EXPECT_EQ(read((int)l.first), 0) << l.first;
		EXPECT_EQ(sbi()->free_clusters, free + c.links.size());
		// Counting walks only the volume's entries.
		sbi()->free_valid = 0;
		ASSERT_EQ(fat_count_free(sb()), 0);
		EXPECT_EQ(sbi()->free_clusters, free + c.links.size());
		finish();
		expect_clean();
		detach();
	}
}

TEST_F(FatEntries, error_policies)
{
	ASSERT_TRUE(mkfs("-F 16 -s 1", 8192));
	attach();
	ASSERT_EQ(mount("vfat", "errors=continue"), 0);
	EXPECT_EQ(read(1), -EIO);
	EXPECT_EQ(read((int)sbi()->max_cluster), -EIO);
	EXPECT_FALSE(sb()->s_flags & MS_RDONLY);
	EXPECT_EQ(log().find("File system has been set read-only"), std::string::npos);
	finish();

	fake_printk_clear();
	ASSERT_EQ(mount("vfat"), 0);
	EXPECT_EQ(read(0), -EIO);
	EXPECT_TRUE(sb()->s_flags & MS_RDONLY);
	EXPECT_EQ(read(0), -EIO);
	std::string l = log();
	size_t first = l.find("    File system has been set read-only\n");
	ASSERT_NE(first, std::string::npos) << l;
	EXPECT_EQ(l.find("File system has been set read-only", first + 8), std::string::npos) << l;
	EXPECT_NE(l.find("invalid access to FAT (entry 0x00000000)"), std::string::npos) << l;
	finish();
}

} // namespace
