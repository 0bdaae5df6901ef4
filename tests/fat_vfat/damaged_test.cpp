// Volumes from mkfs.fat and mtools patched into damaged shapes: what the
// guest does on them must fail cleanly and leave the rest of the data as
// it was.
#include <cstdio>
#include "fat_volume.h"
#include "volume_io.h"
#include "kheaders_prep.h"
#include <orvane/namei.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include <orvane/err.h>

namespace {

class FatDamaged : public FatVolume {
protected:
	unsigned le16(size_t o) const { return (unsigned)(image[o] | image[o + 1] << 8); }
	void set16(size_t o, unsigned v)
	{
		image[o] = (uint8_t)v;
		image[o + 1] = (uint8_t)(v >> 8);
	}
	void set32(size_t o, uint32_t v)
	{
		for (int i = 0; i < 4; i++)
			image[o + (size_t)i] = (uint8_t)(v >> (8 * i));
	}
	// FAT16 geometry from the boot sector.
	unsigned ss() const { return le16(11); }
	unsigned spc() const { return image[13]; }
	size_t fat_off(unsigned copy) const { return ((size_t)le16(14) + (size_t)copy * le16(22)) * ss(); }
	size_t root_off() const { return fat_off(image[16]); }
	size_t cluster_bytes() const { return (size_t)spc() * ss(); }
	size_t cluster_off(unsigned c) const { return root_off() + (size_t)le16(17) * 32 + (c - 2) * cluster_bytes(); }
	unsigned fat(unsigned n) const { return le16(fat_off(0) + 2 * n); }
	void set_fat(unsigned n, unsigned v)
	{
		for (unsigned copy = 0; copy < image[16]; copy++)
			set16(fat_off(copy) + 2 * n, v);
	}
	std::vector<uint8_t> fat_bytes() const
	{
		return std::vector<uint8_t>(image.begin() + (long)fat_off(0), image.begin() + (long)root_off());
	}
	// The short entry named name83 (11 bytes) in the directory starting at
	// cluster dir (0: the root); its image offset.
	size_t entry(unsigned dir, const char *name83)
	{
		std::vector<std::pair<size_t, size_t>> runs;
		if (!dir)
			runs.push_back({root_off(), (size_t)le16(17) * 32});
		for (unsigned c = dir; c >= 2 && c < 0xfff8; c = fat(c))
			runs.push_back({cluster_off(c), cluster_bytes()});
		for (auto &r : runs)
			for (size_t o = r.first; o < r.first + r.second; o += 32)
				if (!memcmp(&image[o], name83, 11))
					return o;
		ADD_FAILURE() << "no entry " << name83;
		return 0;
	}
	unsigned start_of(size_t de) const { return le16(de + 26); }
	void mdel(const std::string &dos_path)
	{
		save_image();
		std::string out;
		EXPECT_EQ(run("mdel -i '" + image_path + "' '::" + dos_path + "'", &out), 0) << out;
		load_image();
	}
	long append(const std::string &path, const std::string &data)
	{
		struct file *f = filp_open(path.c_str(), O_WRONLY | O_APPEND, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		loff_t pos = f->f_path.dentry->d_inode->i_size;
		ssize_t n = kernel_write(f, data.data(), data.size(), &pos);
		filp_close(f, nullptr);
		return n < 0 ? n : 0;
	}
	struct inode *inode_of(const char *path)
	{
		struct path p;
		if (kern_path(path, 0, &p))
			return nullptr;
		struct inode *i = p.dentry->d_inode;
		path_put(&p);
		return i;
	}
	std::vector<unsigned> chain(unsigned c) const
	{
		std::vector<unsigned> v;
		for (; c >= 2 && c < 0xfff8 && v.size() < 100000; c = fat(c))
			v.push_back(c);
		return v;
	}
};

// Directories whose first cluster lost "." and "..": listing their parent
// builds their inodes and drops them again; removing the subdirectories of
// one takes its count of links down. Neither may free a chain the parent's
// entry still names; the subdirectories removed are freed.
TEST_F(FatDamaged, directory_without_dot_entries_keeps_its_clusters)
{
	ASSERT_TRUE(mkfs(16, 16384, "-s 4"));
	std::string data = volume_pattern(5000, 11), kept = volume_pattern(3000, 12);
	mmd("/PARENT");
	mmd("/PARENT/BROKEN");
	mcopy_in(data, "/PARENT/BROKEN/DATA.BIN");
	mmd("/PARENT/TWOSUBS");
	mmd("/PARENT/TWOSUBS/A");
	mmd("/PARENT/TWOSUBS/B");
	mcopy_in(kept, "/PARENT/TWOSUBS/KEEP.BIN");
	unsigned parent = start_of(entry(0, "PARENT     "));
	unsigned broken = start_of(entry(parent, "BROKEN     "));
	unsigned twosubs = start_of(entry(parent, "TWOSUBS    "));
	unsigned a = start_of(entry(twosubs, "A          "));
	unsigned b = start_of(entry(twosubs, "B          "));
	for (unsigned d : {broken, twosubs}) {
		image[cluster_off(d)] = 0xe5;
		image[cluster_off(d) + 32] = 0xe5;
	}
	std::vector<unsigned> chains[] = {chain(broken), chain(start_of(entry(broken, "DATA    BIN"))), chain(twosubs),
					  chain(start_of(entry(twosubs, "KEEP    BIN")))};

	ASSERT_EQ(mount("errors=continue", MS_NOATIME), 0) << log();
	std::map<std::string, unsigned> names = list_dir("/mnt/PARENT");
	EXPECT_TRUE(names.count("BROKEN") && names.count("TWOSUBS"));
	struct inode *bi = inode_of("/mnt/PARENT/BROKEN");
	EXPECT_NE(bi, nullptr);
	if (bi) {
		EXPECT_GE(bi->i_nlink, 2u);
	}
	EXPECT_EQ(kernel_rmdir("/mnt/PARENT/TWOSUBS/A"), 0);
	EXPECT_EQ(kernel_rmdir("/mnt/PARENT/TWOSUBS/B"), 0);
	ASSERT_EQ(umount(), 0);

	for (auto &c : chains) {
		ASSERT_FALSE(c.empty());
		EXPECT_EQ(chain(c[0]), c);
		EXPECT_EQ(fat(c.back()), 0xffffu);
	}
	EXPECT_EQ(fat(a), 0u);
	EXPECT_EQ(fat(b), 0u);
	EXPECT_TRUE(mtype("/PARENT/BROKEN/DATA.BIN") == data);
	EXPECT_TRUE(mtype("/PARENT/TWOSUBS/KEEP.BIN") == kept);
}

// Regular files whose size claims more than their chain holds: one with no
// first cluster at all, one whose chain is a cluster short. Appending fails
// with EIO and reports the size; the free clusters a deleted file left
// (with its bytes) never become part of either file.
TEST_F(FatDamaged, append_past_a_short_chain_fails_without_exposing_free_clusters)
{
	ASSERT_TRUE(mkfs(16, 16384, "-s 4")); // 2 KiB clusters of 512-byte blocks
	std::string secret = volume_pattern(8192, 21);
	mcopy_in(volume_pattern(2048, 22), "/SHORT.BIN");
	mcopy_in(volume_pattern(1024, 23), "/NOSTART.BIN");
	mcopy_in(secret, "/SECRET.BIN");
	unsigned freed = start_of(entry(0, "SECRET  BIN"));
	mdel("/SECRET.BIN");
	size_t short_de = entry(0, "SHORT   BIN"), nostart_de = entry(0, "NOSTART BIN");
	unsigned short_start = start_of(short_de);
	set32(short_de + 28, 4096);
	set16(nostart_de + 26, 0);

	ASSERT_EQ(mount("errors=continue"), 0) << log();
	EXPECT_EQ(append("/mnt/SHORT.BIN", "more"), -EIO);
	EXPECT_EQ(append("/mnt/NOSTART.BIN", "more"), -EIO);
	EXPECT_NE(log().find("corrupted file size"), std::string::npos) << log();
	for (const char *f : {"/mnt/SHORT.BIN", "/mnt/NOSTART.BIN"}) {
		std::string got = read_file(f);
		bool leaked = false;
		for (size_t i = 0; i + 512 <= got.size(); i += 512)
			for (size_t j = 0; j < secret.size(); j += 512)
				leaked |= got.compare(i, 512, secret, j, 512) == 0;
		EXPECT_FALSE(leaked) << f;
	}
	ASSERT_EQ(umount(), 0);
	EXPECT_EQ(chain(short_start), std::vector<unsigned>{short_start});
	EXPECT_EQ(fat(freed), 0u);
	EXPECT_EQ(le16(entry(0, "SHORT   BIN") + 26), short_start);
	EXPECT_EQ(le16(entry(0, "NOSTART BIN") + 26), 0u);
}

// A directory of 65520 entries in 512-byte clusters (4095 of them): a
// name of 21 slots needs two more clusters and would end past the 65536
// entries a directory holds, so it is refused before any cluster is
// added; a one-slot name still grows the directory to exactly the limit.
TEST_F(FatDamaged, directory_growth_stops_at_65536_entries)
{
	ASSERT_TRUE(mkfs(16, 8192, "-s 1"));
	mmd("/BIG");
	unsigned big = start_of(entry(0, "BIG        "));
	const unsigned nclus = 4095;
	for (unsigned i = 1; i < nclus; i++)
		ASSERT_EQ(fat(big + i), 0u);
	for (unsigned i = 0; i < nclus; i++)
		set_fat(big + i, i + 1 < nclus ? big + i + 1 : 0xffff);
	for (unsigned n = 2; n < nclus * 16; n++) {
		size_t o = cluster_off(big + n / 16) + (n % 16) * 32;
		char name[12];
		snprintf(name, sizeof(name), "F%07X   ", n);
		memset(&image[o], 0, 32);
		memcpy(&image[o], name, 11);
		image[o + 11] = 0x20;
	}
	std::vector<uint8_t> fat_before = fat_bytes();

	ASSERT_EQ(mount(nullptr, MS_NOATIME), 0) << log();
	std::string long_name(250, 'n');
	EXPECT_EQ(write_file("/mnt/BIG/" + long_name, "x"), -ENOSPC);
	ASSERT_EQ(umount(), 0);
	EXPECT_TRUE(fat_bytes() == fat_before);

	ASSERT_EQ(mount(), 0) << log();
	EXPECT_EQ(write_file("/mnt/BIG/LAST.TXT", "z"), 0);
	EXPECT_EQ(inode_of("/mnt/BIG")->i_size, 2 << 20);
	// 15 entries are left in the last cluster: not enough for the long
	// name, and no room to grow.
	EXPECT_EQ(write_file("/mnt/BIG/MORE.TXT", "y"), 0);
	EXPECT_EQ(write_file("/mnt/BIG/" + long_name, "x"), -ENOSPC);
	EXPECT_EQ(inode_of("/mnt/BIG")->i_size, 2 << 20);
	ASSERT_EQ(umount(), 0);
	EXPECT_EQ(chain(big).size(), nclus + 1);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
	EXPECT_EQ(mtype("/BIG/LAST.TXT"), "z");
}

} // namespace
