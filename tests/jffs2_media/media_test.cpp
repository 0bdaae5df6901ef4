// The scan, rebuild, writers and reads over the real references, inode
// caches, fragment trees, space reservation, flash access and compressors,
// on the shared RAM flash device: host images (with both compressors) mount and
// read back, and what is written reads back after a new mount. Only the
// collector and the VFS stand aside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include "fake_printk.h"
#include "ram_mtd.h"
#include "kheaders_prep.h"
#include <orvane/crc32.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/abi/dirent.h>
#include <orvane/abi/stat.h>
#include "../../fs/jffs2/nodelist.h"

extern "C" {
// Nothing to collect in these tests: the reserves are never reached.
int jffs2_garbage_collect_pass(struct jffs2_super_info *) { return -ENOSPC; }
void jffs2_gc_kick(struct jffs2_super_info *) {}
}

namespace {

// Plays the part of the VFS and the mount code: it fills the superblock info by hand and owns the
// inodes. A test can unmount and mount again on the same flash, because mount() resets all state
// except the flash.
class Media : public ::testing::Test {
public:
	ram_mtd *flash = nullptr;
	struct jffs2_super_info c = {};
	struct jffs2_inode_cache *table[INOCACHE_HASHSIZE] = {};
	// Owned here: unmount() clears and frees each one, so pointers from get() die with it.
	std::vector<struct jffs2_i *> inodes;

	static void SetUpTestSuite()
	{
		ASSERT_EQ(jffs2_node_caches_create(), 0);
		ASSERT_EQ(jffs2_compressors_setup(), 0);
	}
	static void TearDownTestSuite()
	{
		// Torn down in the reverse order of setup.
		jffs2_compressors_cleanup();
		jffs2_node_caches_destroy();
	}
	void SetUp() override { fake_printk_clear(); }
	void TearDown() override
	{
		// Must come before the flash is freed, since c.mtd points into it. It also runs after a
		// skipped test, when c is still all zero.
		unmount();
		if (flash)
			ram_mtd_free(flash);
	}

	// Returns false only when mkfs.jffs2 is missing, so that the caller can skip; other troubles
	// are recorded as test failures. fill gets the path of the empty directory to populate.
	bool image(const std::string &tree_opts, u32 sector, u32 size, std::function<void(const std::string &)> fill)
	{
		if (access("/usr/sbin/mkfs.jffs2", X_OK))
			return false;
		// A writable array, because mkdtemp() replaces the X's in place.
		char dir[] = "/tmp/jrw-media-XXXXXX";
		EXPECT_TRUE(mkdtemp(dir));
		fill(dir);
		std::string out = std::string(dir) + ".img";
		std::string cmd = "/usr/sbin/mkfs.jffs2 -l -q -e " + std::to_string(sector) + " --pad=" +
				  std::to_string(size) + " " + tree_opts + " -r " + dir + " -o " + out;
		EXPECT_EQ(system(cmd.c_str()), 0);
		std::ifstream in(out, std::ios::binary);
		std::vector<u8> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		EXPECT_EQ(img.size(), size);
		std::string rm = "rm -rf " + std::string(dir) + " " + out;
		EXPECT_EQ(system(rm.c_str()), 0);
		flash = ram_mtd_new("jffs2", size, sector);
		// The size check above does not stop the test, so the copy is bounded by the device as
		// well.
		memcpy(flash->data, img.data(), std::min<size_t>(img.size(), size));
		return true;
	}
	int mount()
	{
		// Wipes what an earlier mount left, locks included, so they are all initialized again
		// below before the media setup.
		memset(&c, 0, sizeof(c));
		memset(table, 0, sizeof(table));
		c.mtd = &flash->mtd;
		c.inocache_list = table;
		c.sector_size = flash->mtd.erasesize;
		c.flash_size = flash->mtd.size;
		c.cleanmarker_size = sizeof(struct jffs2_unknown_node);
		mutex_init(&c.alloc_sem, "alloc_sem");
		mutex_init(&c.erase_free_sem, "erase_free_sem");
		spin_lock_init(&c.erase_completion_lock);
		spin_lock_init(&c.inocache_lock);
		init_waitqueue_head(&c.inocache_wq);
		init_waitqueue_head(&c.erase_wait);
		EXPECT_EQ(jffs2_media_setup(&c), 0);
		int ret = jffs2_mount_build(&c);
		// No collector thread runs here, so blocks the scan queued for erasing are erased now;
		// otherwise they would not be free for the tests.
		if (!ret)
			jffs2_erase_pending(&c, 0);
		return ret;
	}
	void unmount()
	{
		// Inodes go first, while the node references and inode caches of c still exist; the block
		// array goes last.
		for (auto *f : inodes) {
			jffs2_clear_inode_state(&c, f);
			kfree(f);
		}
		inodes.clear();
		// Null when nothing was mounted or an earlier call already cleaned up, which lets
		// TearDown() follow a test's own unmount().
		if (c.blocks) {
			jffs2_free_all_refs(&c);
			jffs2_inocache_free_all(&c);
			kfree(c.blocks);
			c.blocks = nullptr;
		}
		jffs2_media_cleanup(&c);
	}
	// Builds an inode from its nodes on flash and leaves the newest inode node in *latest. On
	// failure it returns null, and the inode is freed without ever joining the list.
	struct jffs2_i *get(u32 ino, struct jffs2_raw_inode *latest, int *err = nullptr)
	{
		auto *f = (struct jffs2_i *)kzalloc(sizeof(struct jffs2_i), GFP_KERNEL);
		mutex_init(&f->sem, "jffs2_i.sem");
		mutex_lock(&f->sem);
		int ret = jffs2_do_read_inode(&c, f, ino, latest);
		mutex_unlock(&f->sem);
		if (err)
			*err = ret;
		if (ret) {
			kfree(f);
			return nullptr;
		}
		// With no VFS to do it, the mode is copied over by hand.
		OFNI_EDONI_2SFFJ(f)->i_mode = latest->mode;
		inodes.push_back(f);
		return f;
	}
	u32 lookup(struct jffs2_i *dir, const char *name)
	{
		// An entry with inode number 0 stands for a removed name and is passed over, so 0 can also
		// mean not found.
		for (auto *fd = dir->dents; fd; fd = fd->next)
			if (fd->ino && !strcmp(fd->name, name))
				return fd->ino;
		return 0;
	}
	std::string read(struct jffs2_i *f, u32 len)
	{
		// Filled with '?' so that bytes the read fails to write show up in the comparison.
		std::string s(len, '?');
		EXPECT_EQ(jffs2_read_range(&c, f, (u8 *)s.data(), 0, len), 0);
		return s;
	}
	// Searches everything logged since the last fake_printk_clear(), so a test must check before
	// it clears.
	bool no_accounting_errors() { return !strstr(fake_printk_log, "screwed") && !strstr(fake_printk_log, "not immediately after"); }
};

std::string words(size_t n, unsigned seed)
{
	static const char *w[] = { "flash ", "erase ", "node ", "dirent ", "crc ", "block " };
	std::mt19937 rng(seed);
	std::string s;
	// Whole words are added until the length is reached, then the last is cut: n = 4 could give
	// "flas".
	while (s.size() < n)
		s += w[rng() % 6];
	s.resize(n);
	return s;
}

// Random bytes, which hardly compress, as a counterpart to words().
std::string noise(size_t n, unsigned seed)
{
	std::string s(n, 0);
	std::mt19937 rng(seed);
	for (auto &ch : s)
		ch = (char)rng();
	return s;
}

void put_file(const std::string &path, const std::string &data)
{
	// The stream closes on return, so the data is in the file before mkfs reads it.
	std::ofstream o(path, std::ios::binary);
	o << data;
}

TEST_F(Media, HostImageWithBothCompressorsReadsBack)
{
	// Three kinds of data: repeated words, noise and one long run.
	std::string text = words(20000, 1), bin = noise(7000, 2), runs(9000, 'r');
	bool ok = image("", 0x4000, 0x4000 * 16, [&](const std::string &d) {
		put_file(d + "/text", text);
		put_file(d + "/bin", bin);
		put_file(d + "/runs", runs);
		mkdir((d + "/sub").c_str(), 0755);
		put_file(d + "/sub/inner", "inner file\n");
	});
	if (!ok)
		GTEST_SKIP() << "no mkfs.jffs2";
	ASSERT_EQ(mount(), 0) << fake_printk_log;
	struct jffs2_raw_inode latest;
	// Inode 1 is the root directory in jffs2.
	struct jffs2_i *root = get(1, &latest);
	ASSERT_TRUE(root);
	struct {
		const char *name;
		const std::string *data;
	} files[] = { { "text", &text }, { "bin", &bin }, { "runs", &runs } };
	for (auto &fl : files) {
		struct jffs2_i *f = get(lookup(root, fl.name), &latest);
		ASSERT_TRUE(f) << fl.name;
		EXPECT_EQ(latest.isize, fl.data->size());
		EXPECT_EQ(read(f, fl.data->size()), *fl.data) << fl.name;
	}
	struct jffs2_i *sub = get(lookup(root, "sub"), &latest);
	ASSERT_TRUE(sub);
	struct jffs2_i *inner = get(lookup(sub, "inner"), &latest);
	ASSERT_TRUE(inner);
	EXPECT_EQ(read(inner, 11), "inner file\n");
	EXPECT_TRUE(no_accounting_errors()) << fake_printk_log;
}

TEST_F(Media, WrittenFilesSurviveANewMount)
{
	flash = ram_mtd_new("jffs2", 0x4000 * 16, 0x4000);
	// An erased flash is taken as empty: every block is erased with a
	// clean marker and the root reads as an empty directory.
	ASSERT_EQ(mount(), 0) << fake_printk_log;
	// All 16 are free only because mount() has already erased the pending blocks.
	EXPECT_EQ(c.nr_free_blocks, 16u);
	struct jffs2_raw_inode latest;
	struct jffs2_i *root = get(1, &latest);
	ASSERT_TRUE(root);
	// A blank flash holds no inode node for the root, so get() had no mode to copy.
	OFNI_EDONI_2SFFJ(root)->i_mode = S_IFDIR | 0755;

	std::string data = words(12000, 7) + noise(3000, 8);
	// This inode is not on flash yet, so get() cannot load it. It joins the list at once so that
	// unmount() frees it even if a later step fails.
	auto *f = (struct jffs2_i *)kzalloc(sizeof(struct jffs2_i), GFP_KERNEL);
	mutex_init(&f->sem, "jffs2_i.sem");
	inodes.push_back(f);
	// The VFS side fills every field it does not leave to the cache.
	struct jffs2_raw_inode ri = {};
	ASSERT_EQ(jffs2_new_inocache(&c, f, S_IFREG | 0644, &ri), 0);
	ri.uid = 0;
	ri.gid = 0;
	ri.isize = 0;
	OFNI_EDONI_2SFFJ(f)->i_mode = S_IFREG | 0644;
	ri.ctime = ri.mtime = ri.atime = 77;
	ASSERT_EQ(jffs2_create_file_nodes(&c, root, f, &ri, "new", 3), 0);
	struct jffs2_raw_inode tmpl = ri;
	u32 written = 0;
	ASSERT_EQ(jffs2_write_inode_range(&c, f, &tmpl, (u8 *)data.data(), 0, data.size(), &written), 0);
	EXPECT_EQ(written, data.size());
	// Overwrite the middle with a newer version.
	std::string patch(5000, 'P');
	// Covers bytes 3000 to 7999 of 15000, so the size must not change.
	ASSERT_EQ(jffs2_write_inode_range(&c, f, &tmpl, (u8 *)patch.data(), 3000, patch.size(), &written), 0);
	data.replace(3000, patch.size(), patch);
	EXPECT_EQ(read(f, data.size()), data);
	ASSERT_EQ(jffs2_add_link(&c, root, f->inocache->ino, DT_REG, "alias", 5, 78), 0);
	// The count of names is kept by hand here: "new" and "alias".
	f->inocache->pino_nlink = 2;
	ASSERT_EQ(jffs2_remove_link(&c, root, "alias", 5, f, 79), 0);
	// Copied out because unmount() frees f.
	u32 ino = f->inocache->ino;
	EXPECT_TRUE(no_accounting_errors()) << fake_printk_log;

	unmount();
	fake_printk_clear();
	ASSERT_EQ(mount(), 0) << fake_printk_log;
	root = get(1, &latest);
	ASSERT_TRUE(root);
	EXPECT_EQ(lookup(root, "new"), ino);
	EXPECT_EQ(lookup(root, "alias"), 0u) << "obliterated in place on NOR";
	struct jffs2_i *g = get(ino, &latest);
	ASSERT_TRUE(g);
	EXPECT_EQ(latest.isize, data.size());
	EXPECT_EQ(read(g, data.size()), data);
	// The new mount counts links afresh from the directory entries, and only "new" is left.
	EXPECT_EQ(jffs2_inocache_find(&c, ino)->pino_nlink, 1u);
	EXPECT_TRUE(no_accounting_errors()) << fake_printk_log;

}

} // namespace
