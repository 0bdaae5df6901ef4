// FAT volumes from the host's mkfs.fat and mtools, mounted as vfat over the
// disk of the ext2 tests: fragmented files read whole through the chain
// cache, a damaged chain fails with -EIO, and entries written back by the
// inode code read back with mtools and pass fsck.fat.
#include "../ext2/ext2_fixture.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include "../../fs/fat/fat.h"
#include "../../fs/nls/nls_table.h"

namespace {

class FatVolume : public Ext2Volume {
protected:
	void SetUp() override
	{
		if (system("command -v mkfs.fat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1") != 0)
			GTEST_SKIP() << "dosfstools and mtools are needed";
		Ext2Volume::SetUp();
		fs_type = "vfat";
		static bool registered;
		if (!registered) {
			registered = true;
			ASSERT_EQ(init_nls_cp437(), 0);
			ASSERT_EQ(init_nls_iso8859_1(), 0);
			ASSERT_EQ(fat_init_caches(), 0);
			ASSERT_EQ(vfat_init_fs(), 0);
		}
	}
	// mkfs.fat over a fresh image of size_kb.
	void mkfat(const std::string &options, unsigned size_kb)
	{
		std::string out;
		ASSERT_EQ(run("rm -f '" + image_path + "'; mkfs.fat -C " + options + " '" + image_path + "' " +
				      std::to_string(size_kb) + " >/dev/null",
			      &out),
			  0)
			<< out;
		load_image();
	}
	int mtools(const std::string &cmd, std::string *out = nullptr)
	{
		return run("MTOOLS_SKIP_CHECK=1 " + cmd, out);
	}
	void host_file(const std::string &name, const std::string &data)
	{
		std::ofstream f(dir + "/" + name, std::ios::binary);
		f << data;
	}
	// The clusters of a file, in chain order, as mshowfat lists them.
	std::vector<u32> clusters(const std::string &name)
	{
		save_image();
		std::string out;
		mtools("mshowfat -i '" + image_path + "' ::" + name, &out);
		std::vector<u32> v;
		// Runs print as <a-b> or <a>.
		for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
			unsigned a = 0, b = 0;
			int n = std::sscanf(out.c_str() + at, "<%u-%u>", &a, &b);
			if (n < 1)
				continue;
			if (n == 1)
				b = a;
			for (u32 c = a; c <= b; c++)
				v.push_back(c);
		}
		return v;
	}
	// Stores a FAT16 or FAT32 entry in every FAT copy of the image.
	void put_fat_entry(int bits, u32 n, u32 value)
	{
		unsigned sector = le16_at(11), reserved = le16_at(14), fats = image[16];
		unsigned fat_len = le16_at(22) ? le16_at(22) : le32_at(36);
		for (unsigned k = 0; k < fats; k++) {
			size_t at = (size_t)(reserved + k * fat_len) * sector + n * (bits / 8);
			if (bits == 16)
				put_le16(at, (u16)value);
			else
				put_le32(at, (le32_at(at) & 0xf0000000u) | value);
		}
	}
	// A file fragmented around a deleted one: it fills A's gap first.
	std::string fragmented(const std::string &name)
	{
		std::string a = pattern(9000, 1), spacer = pattern(5000, 2), big = pattern(70000, 3);
		host_file("a", a);
		host_file("s", spacer);
		host_file("big", big);
		std::string img = "'" + image_path + "'";
		save_image();
		EXPECT_EQ(mtools("mcopy -i " + img + " " + dir + "/a ::A && mcopy -i " + img + " " + dir +
				 "/s ::S && mdel -i " + img + " ::A"),
			  0);
		load_image();
		// FAT32: forget FSINFO's next-free hint so the gap is reused.
		if (le16_at(22) == 0)
			put_le32((size_t)le16_at(48) * le16_at(11) + 492, 0xffffffffu);
		save_image();
		EXPECT_EQ(mtools("mcopy -i " + img + " " + dir + "/big ::" + name), 0);
		load_image();
		return big;
	}
};

TEST_F(FatVolume, fragmented_files_read_whole_on_each_fat_width)
{
	struct geometry {
		const char *opts;
		unsigned kb;
	};
	for (const auto &[opts, kb] : {geometry{"-F 12 -s 2", 4000}, geometry{"-F 16 -s 1", 20000},
				      geometry{"-F 32 -s 1", 40000}}) {
		mkfat(opts, kb);
		std::string big = fragmented("BIG.DAT");
		auto chain = clusters("BIG.DAT");
		ASSERT_GT(chain.size(), 2u) << opts;
		bool split = false;
		for (size_t i = 1; i < chain.size(); i++)
			split |= chain[i] != chain[i - 1] + 1;
		ASSERT_TRUE(split) << opts << ": the file should be fragmented";
		ASSERT_EQ(mount(), 0) << opts << log();
		long err = 0;
		EXPECT_TRUE(read_file("/mnt/BIG.DAT", &err) == big) << opts;
		EXPECT_EQ(err, 0);
		// Again, now from the cached stretches.
		EXPECT_TRUE(read_file("/mnt/BIG.DAT", &err) == big) << opts;
		ASSERT_EQ(umount(), 0);
		detach();
	}
}

TEST_F(FatVolume, a_damaged_chain_fails_with_eio)
{
	struct damage {
		const char *what;
		int kind; // what the entry of the file's second cluster gets
	};
	for (int bits : {16, 32}) {
		for (const damage &d : {damage{"loops to its first cluster", 0}, damage{"ends on a free entry", 1},
					damage{"points past the volume", 2}, damage{"points into cluster 1", 3}}) {
			if (bits == 16)
				mkfat("-F 16 -s 1", 20000);
			else
				mkfat("-F 32 -s 1", 40000);
			std::string data = pattern(20480, 7); // whole clusters: growing needs a new one
			host_file("f", data);
			save_image();
			ASSERT_EQ(mtools("mcopy -i '" + image_path + "' " + dir + "/f ::F.BIN"), 0);
			load_image();
			auto chain = clusters("F.BIN");
			ASSERT_GE(chain.size(), 3u);
			const u32 values[] = {chain[0], 0, bits == 16 ? 0xfff0u : 0x0ffffff0u, 1};
			put_fat_entry(bits, chain[1], values[d.kind]);
			ASSERT_EQ(mount("errors=continue"), 0) << log();
			long err = 0;
			if (d.kind == 0) {
				// Reads within the size cannot tell a loop; growing the
				// file walks to the chain's end and finds it.
				err = write_file("/mnt/F.BIN", "more", (loff_t)data.size(), false);
				EXPECT_EQ(err, -EIO) << bits << ": " << d.what;
				EXPECT_NE(log().find("detected the cluster chain loop"), std::string::npos) << bits;
			} else {
				std::string got = read_file("/mnt/F.BIN", &err);
				EXPECT_EQ(err, -EIO) << bits << ": " << d.what;
				EXPECT_NE(log().find("invalid cluster chain"), std::string::npos) << bits << ": " << d.what;
				// Nothing past the damage was read as if it were the file.
				EXPECT_LE(got.size(), data.size());
				EXPECT_TRUE(got == data.substr(0, got.size())) << bits << ": " << d.what;
			}
			ASSERT_EQ(umount(), 0);
			detach();
			fake_printk_clear();
		}
	}
}

TEST_F(FatVolume, entries_written_back_read_with_mtools_and_pass_fsck)
{
	mkfat("-F 16 -s 1", 20000);
	ASSERT_EQ(mount(), 0) << log();
	std::string data = pattern(3000, 9);
	ASSERT_EQ(write_file("/mnt/NEW.TXT", data), 0);
	// Grow an existing file through the chain append.
	ASSERT_EQ(write_file("/mnt/NEW.TXT", pattern(5000, 10), 3000, false), 0);
	ASSERT_EQ(umount(), 0);
	detach();
	save_image();
	std::string out;
	ASSERT_EQ(mtools("mcopy -n -i '" + image_path + "' ::NEW.TXT " + dir + "/back", &out), 0) << out;
	std::ifstream f(dir + "/back", std::ios::binary);
	std::string back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	EXPECT_EQ(back, data + pattern(5000, 10));
	EXPECT_EQ(run("fsck.fat -n '" + image_path + "'", &out), 0) << out;
}

} // namespace
