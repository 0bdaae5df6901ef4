// Space and power: a copy of the flash taken in the middle of a write
// mounts with every synced file intact; a full filesystem recovers its
// space through the collector when files go, round after round; collection
// passes move every node of a volume and it still reads the same.
#include "jffs2_volume.h"
#include <fstream>
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/attr.h>
#include <orvane/statfs.h>
#include <orvane/namei.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include "../../fs/jffs2/nodelist.h"

namespace {

class Jffs2Space : public Jffs2Volume {
protected:
	struct jffs2_super_info *info()
	{
		struct path p = {};
		EXPECT_EQ(call([&] { return (long)kern_path("/mnt", WALK_FOLLOW, &p); }), 0);
		struct jffs2_super_info *c = JFFS2_SB_INFO(p.dentry->d_sb);
		drive([&] { path_put(&p); });
		return c;
	}
	// Moves the flash to a fresh device record over the given bytes.
	void replace_flash(const std::vector<uint8_t> &bytes)
	{
		blank((uint32_t)bytes.size());
		flash.load(bytes);
	}
};

// A writer holds its page locked while its reservation may run the
// collector: the collector reads that page without waiting for the lock.
TEST_F(Jffs2Space, the_collector_reads_a_page_its_writer_holds_locked)
{
	blank(16 * ERASE);
	ASSERT_EQ(mount(), 0) << log();
	std::string data = jpattern(4096, 7);
	ASSERT_EQ(write_file("/mnt/p", data, 0, true), 0);
	struct jffs2_super_info *c = info();
	bool read = false;
	drive([&] {
		struct path p = {};
		if (kern_path("/mnt/p", WALK_FOLLOW, &p))
			return;
		struct inode *inode = p.dentry->d_inode;
		struct page *pg = find_lock_page(inode->i_mapping, 0);
		if (pg) {
			unsigned long priv = 0;
			u8 *mapped = jffs2_gc_get_page(c, JFFS2_INODE_INFO(inode), 0, &priv);
			if (!IS_ERR(mapped)) {
				read = memcmp(mapped, data.data(), 4096) == 0;
				jffs2_gc_put_page(c, mapped, &priv);
			}
			unlock_page(pg);
			page_cache_release(pg);
		}
		path_put(&p);
	});
	EXPECT_TRUE(read);
	ASSERT_EQ(umount(), 0);
}

// Cuts at a few points of a run of synced writes, renames and deletions.
TEST_F(Jffs2Space, a_cut_in_the_middle_of_writes_keeps_every_synced_file)
{
	for (unsigned cut_fraction : {3u, 2u, 5u}) {
		SCOPED_TRACE(cut_fraction);
		blank(16 * ERASE);
		ASSERT_EQ(mount(), 0) << log();
		// A first run only counts the writes; the second cuts in the middle.
		struct step {
			std::string name, data;
			unsigned writes_after;
		};
		std::vector<step> steps;
		for (int i = 0; i < 24; i++)
			steps.push_back({"/mnt/f" + std::to_string(i), jpattern(3000 + 700 * (size_t)i, (unsigned)i), 0});
		unsigned before = flash.writes;
		for (auto &s : steps) {
			ASSERT_EQ(write_file(s.name, s.data, 0, true), 0);
			s.writes_after = flash.writes;
		}
		ASSERT_EQ(call([] { return kernel_renameat(AT_FDCWD, "/mnt/f1", AT_FDCWD, "/mnt/r1"); }), 0);
		ASSERT_EQ(call([] { return kernel_unlink("/mnt/f2"); }), 0);
		unsigned total = flash.writes - before;
		ASSERT_EQ(umount(), 0);
		blank(16 * ERASE);
		unsigned cut_at = before + total / cut_fraction;
		flash.cut_at = cut_at;
		ASSERT_EQ(mount(), 0) << log();
		for (auto &s : steps)
			ASSERT_EQ(write_file(s.name, s.data, 0, true), 0);
		ASSERT_EQ(umount(), 0);
		ASSERT_FALSE(flash.cut_copy.empty());
		std::vector<uint8_t> cut = flash.cut_copy;

		replace_flash(cut);
		ASSERT_EQ(mount(), 0) << log();
		unsigned intact = 0;
		for (auto &s : steps) {
			if (s.writes_after >= cut_at)
				break;
			long err = 0;
			std::string got = read_file(s.name, &err);
			EXPECT_EQ(err, 0) << s.name;
			EXPECT_TRUE(got == s.data) << s.name << ": " << got.size() << " bytes";
			intact++;
		}
		EXPECT_GT(intact, 0u) << "cut at " << cut_at << ", first file done at " << steps[0].writes_after;
		// The file being written at the cut reads as some prefix of itself
		// (or not at all); it never reads garbage.
		if (intact < steps.size()) {
			long err = 0;
			std::string got = read_file(steps[intact].name, &err);
			if (!err)
				EXPECT_TRUE(got.size() <= steps[intact].data.size() &&
					    got == steps[intact].data.substr(0, got.size()))
					<< steps[intact].name;
		}
		// And the volume takes writes again.
		EXPECT_EQ(write_file("/mnt/after", "after the cut", 0, true), 0);
		EXPECT_EQ(read_file("/mnt/after"), "after the cut");
		ASSERT_EQ(umount(), 0);
	}
}

TEST_F(Jffs2Space, filling_and_deleting_repeatedly_keeps_working)
{
	blank(10 * ERASE);
	ASSERT_EQ(mount(), 0) << log();
	std::map<std::string, std::string> kept;
	for (int round = 0; round < 4; round++) {
		SCOPED_TRACE(round);
		std::vector<std::string> written;
		long r = 0;
		for (int i = 0; i < 200; i++) {
			std::string name = "/mnt/r" + std::to_string(round) + "_" + std::to_string(i);
			std::string data = jpattern(16000, (unsigned)(round * 1000 + i));
			r = write_file(name, data, 0, true);
			if (r)
				break;
			written.push_back(name);
			if (i % 4 == 0)
				kept[name] = data;
		}
		EXPECT_EQ(r, -ENOSPC) << "round " << round << " never filled the volume";
		ASSERT_GT(written.size(), 3u);
		struct fs_stats st = {};
		struct path p = {};
		ASSERT_EQ(call([&] { return (long)kern_path("/mnt", WALK_FOLLOW, &p); }), 0);
		ASSERT_EQ(call([&] { return (long)vfs_statfs(p.dentry, &st); }), 0);
		EXPECT_LT(st.bfree, 16u) << "nearly full, never negative";
		// The partly written last file goes too; a file of the full volume
		// can be cut to nothing from the deletion reserve.
		std::string last = "/mnt/r" + std::to_string(round) + "_" + std::to_string(written.size());
		call([&] { return kernel_unlink(last.c_str()); });
		std::string first = written[1];
		EXPECT_EQ(call([&]() -> long {
			struct file *f = filp_open(first.c_str(), O_WRONLY, 0);
			if (IS_ERR(f))
				return PTR_ERR(f);
			long e = kernel_ftruncate(f, 0);
			filp_close(f, nullptr);
			return e;
		}),
			  0);
		for (const auto &n : written)
			if (!kept.count(n))
				ASSERT_EQ(call([&] { return kernel_unlink(n.c_str()); }), 0) << n;
		ASSERT_EQ(call([&] { return (long)vfs_statfs(p.dentry, &st); }), 0);
		drive([&] { path_put(&p); });
		for (const auto &[n, d] : kept)
			ASSERT_TRUE(read_file(n) == d) << n;
		// Keep the kept set small enough for the next round to have room.
		while (kept.size() > 6) {
			ASSERT_EQ(call([&] { return kernel_unlink(kept.begin()->first.c_str()); }), 0);
			kept.erase(kept.begin());
		}
	}
	ASSERT_EQ(umount(), 0);
	ASSERT_EQ(mount(), 0) << log();
	for (const auto &[n, d] : kept)
		EXPECT_TRUE(read_file(n) == d) << n;
	ASSERT_EQ(umount(), 0);
	int bad = 0;
	std::string out = dump(&bad);
	EXPECT_EQ(bad, 0) << out;
	EXPECT_GT(flash.erases(), 10u) << "the collector never reclaimed a block";
}

// Passes over a volume whose blocks are all clean move every node: the
// pristine ones byte for byte, the rest rewritten; nothing reads different.
TEST_F(Jffs2Space, collection_moves_every_node_and_loses_nothing)
{
	std::string src = dir + "/src";
	run("mkdir -p '" + src + "/sub'");
	std::map<std::string, std::string> files;
	for (int i = 0; i < 6; i++)
		files["/f" + std::to_string(i)] = jpattern(9000 + 3000 * (size_t)i, (unsigned)i + 40);
	files["/sub/small"] = "small";
	for (const auto &[n, d] : files) {
		std::ofstream o(src + n, std::ios::binary);
		o.write(d.data(), (std::streamsize)d.size());
	}
	run("ln -s f1 '" + src + "/link'");
	ASSERT_TRUE(mkfs(src, "-x zlib -x rtime", 12 * ERASE));
	ASSERT_EQ(mount(), 0) << log();
	// Partly overwrite one file, so that some nodes are no longer pristine.
	ASSERT_EQ(write_file("/mnt/f3", "overlap", 5000), 0);
	files["/f3"].replace(5000, 7, "overlap");
	struct jffs2_super_info *c = info();
	unsigned erases = flash.erases();
	int errors = 0;
	drive([&] {
		for (int i = 0; i < 3000; i++) {
			int r = jffs2_garbage_collect_pass(c);
			if (r == -EAGAIN) {
				jffs2_erase_pending(c, 0);
				continue;
			}
			if (r && r != -EIO)
				errors++;
			if (flash.erases() >= erases + 20)
				break;
		}
	});
	EXPECT_EQ(errors, 0) << log();
	EXPECT_GE(flash.erases(), erases + 12) << "not every block was collected";
	for (const auto &[n, d] : files)
		EXPECT_TRUE(read_file("/mnt" + n) == d) << n;
	ASSERT_EQ(umount(), 0);
	ASSERT_EQ(mount(), 0) << log();
	for (const auto &[n, d] : files)
		EXPECT_TRUE(read_file("/mnt" + n) == d) << n;
	EXPECT_TRUE(read_file("/mnt/link") == files["/f1"]);
	ASSERT_EQ(umount(), 0);
	int bad = 0;
	std::string out = dump(&bad);
	EXPECT_EQ(bad, 0) << out;
}

} // namespace
