// Changing a volume through the VFS: names (create, link, unlink, rename,
// mkdir, rmdir, symlink), directory growth, a large file through the
// double-indirect blocks, holes, truncation; after each the unmounted
// image passes e2fsck and debugfs sees what the VFS saw.
#include <asm/host-user.h>
#include "ext2_fixture.h"
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/namei.h>
#include <orvane/stat.h>
#include <orvane/attr.h>
#include <orvane/statfs.h>
#include <orvane/mount.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/pagemap.h>
#include <orvane/buffer_head.h>
#include <orvane/swap.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>

namespace {

class Ext2Ops : public Ext2Volume {
protected:
	void expect_clean()
	{
		if (mounted)
			ASSERT_EQ(umount(), 0);
		std::string out;
		EXPECT_EQ(fsck(&out), 0) << out;
	}
	struct kstat_lite {
		u32 nlink;
		loff_t size;
		u64 blocks;
		u32 ino;
	};
	kstat_lite stat_of(const char *path, int *err = nullptr)
	{
		struct path p;
		kstat_lite r{};
		int e = kern_path(path, 0, &p);
		if (err)
			*err = e;
		if (e)
			return r;
		struct inode *i = p.dentry->d_inode;
		r = {i->i_nlink, i->i_size, i->i_blocks, i->i_ino};
		path_put(&p);
		return r;
	}
};

TEST_F(Ext2Ops, NameOperationsPersistAndCheckClean)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 4096));
	ASSERT_EQ(mount(), 0) << log();

	ASSERT_EQ(kernel_mkdir("/mnt/a", 0755), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/b", 0755), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/b/empty", 0755), 0);
	EXPECT_EQ(kernel_mkdir("/mnt/a", 0755), -EEXIST);
	ASSERT_EQ(write_file("/mnt/a/f", "first file"), 0);
	ASSERT_EQ(kernel_link("/mnt/a/f", "/mnt/b/hard"), 0);
	EXPECT_EQ(stat_of("/mnt/a/f").nlink, 2u);
	ASSERT_EQ(kernel_symlink("f", "/mnt/a/fast"), 0);
	std::string far = "/mnt/a/" + std::string(70, 'q');
	ASSERT_EQ(kernel_symlink(far.c_str(), "/mnt/a/slow"), 0);
	EXPECT_EQ(read_file("/mnt/a/fast"), "first file");
	EXPECT_EQ(stat_of("/mnt/a/slow").size, (loff_t)far.size());
	EXPECT_EQ(stat_of("/mnt/a/fast").blocks, 0u);  // the text lives in the inode
	EXPECT_GT(stat_of("/mnt/a/slow").blocks, 0u);  // the text has a block
	std::string toolong(1024, 'z');
	EXPECT_EQ(kernel_symlink(toolong.c_str(), "/mnt/a/toolong"), -ENAMETOOLONG);

	// A new directory: one chunk, "." of 12 bytes and ".." covering the rest.
	EXPECT_EQ(stat_of("/mnt/b").size, 1024);
	EXPECT_EQ(stat_of("/mnt/b").nlink, 3u);
	EXPECT_EQ(stat_of("/mnt").nlink, 5u); // ., .., lost+found, a, b

	// Renames: a file across directories, a directory over an empty one,
	// never over a non-empty one.
	ASSERT_EQ(kernel_renameat(AT_FDCWD, "/mnt/a/f", AT_FDCWD, "/mnt/b/moved"), 0);
	EXPECT_EQ(read_file("/mnt/b/moved"), "first file");
	long err = 0;
	read_file("/mnt/a/f", &err);
	EXPECT_EQ(err, -ENOENT);
	ASSERT_EQ(kernel_mkdir("/mnt/a/sub", 0755), 0);
	EXPECT_EQ(kernel_renameat(AT_FDCWD, "/mnt/b", AT_FDCWD, "/mnt/a/sub2"), 0);
	EXPECT_EQ(kernel_renameat(AT_FDCWD, "/mnt/a/sub2/empty", AT_FDCWD, "/mnt/a/sub"), 0);
	EXPECT_EQ(stat_of("/mnt/a").nlink, 4u);
	ASSERT_EQ(kernel_mkdir("/mnt/full", 0755), 0);
	ASSERT_EQ(write_file("/mnt/full/x", "x"), 0);
	EXPECT_EQ(kernel_renameat(AT_FDCWD, "/mnt/a/sub", AT_FDCWD, "/mnt/full"), -ENOTEMPTY);
	EXPECT_EQ(kernel_rmdir("/mnt/full"), -ENOTEMPTY);
	ASSERT_EQ(kernel_unlink("/mnt/full/x"), 0);
	ASSERT_EQ(kernel_rmdir("/mnt/full"), 0);
	EXPECT_EQ(kernel_unlink("/mnt/full/x"), -ENOENT);
	ASSERT_EQ(kernel_unlink("/mnt/a/sub2/hard"), 0);
	EXPECT_EQ(stat_of("/mnt/a/sub2/moved").nlink, 1u);

	// A 256-character name is refused before the directory is read.
	std::string name256 = "/mnt/" + std::string(256, 'n');
	EXPECT_EQ(write_file(name256, "x"), -ENAMETOOLONG);

	// After a fresh mount everything is still there.
	ASSERT_EQ(umount(), 0);
	ASSERT_EQ(mount(), 0);
	auto names = list_dir("/mnt/a");
	std::set<std::string> got;
	for (auto &n : names)
		got.insert(n.first);
	EXPECT_EQ(got, (std::set<std::string>{".", "..", "fast", "slow", "sub", "sub2"}));
	EXPECT_EQ(read_file("/mnt/a/sub2/moved"), "first file");
	EXPECT_EQ(read_file("/mnt/a/fast"), "");
	expect_clean();
	std::string ls = debugfs("ls -l /a/sub2");
	EXPECT_NE(ls.find("moved"), std::string::npos) << ls;
	EXPECT_EQ(debugfs("cat /a/sub2/moved"), "first file");
	EXPECT_EQ(debugfs("cat /a/slow"), far);
	std::string fast = debugfs("stat /a/fast");
	EXPECT_NE(fast.find("Fast link dest: \"f\""), std::string::npos) << fast;
}

// Names are added until the first chunk is full; the next add grows the
// directory by exactly one chunk, and removing them all leaves it valid.
TEST_F(Ext2Ops, DirectoryGrowsOneChunkAtATime)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 4096));
	ASSERT_EQ(mount(), 0) << log();
	ASSERT_EQ(kernel_mkdir("/mnt/d", 0755), 0);
	// "." and ".." take 24 bytes; each 20-character name takes 28.
	int fit = (1024 - 24) / 28;
	char name[64];
	for (int i = 0; i < fit; i++) {
		snprintf(name, sizeof(name), "/mnt/d/entry-number-%06d", i);
		ASSERT_EQ(write_file(name, ""), 0) << i;
	}
	EXPECT_EQ(stat_of("/mnt/d").size, 1024);
	snprintf(name, sizeof(name), "/mnt/d/entry-number-%06d", fit);
	ASSERT_EQ(write_file(name, ""), 0);
	EXPECT_EQ(stat_of("/mnt/d").size, 2048);
	for (int i = 0; i < 200; i++) {
		snprintf(name, sizeof(name), "/mnt/d/more-%d", i);
		ASSERT_EQ(write_file(name, std::to_string(i)), 0) << i;
	}
	EXPECT_EQ(list_dir("/mnt/d").size(), (size_t)(fit + 1 + 200 + 2));
	snprintf(name, sizeof(name), "/mnt/d/more-%d", 150);
	EXPECT_EQ(read_file(name), "150");
	for (int i = 0; i < 200; i += 2) {
		snprintf(name, sizeof(name), "/mnt/d/more-%d", i);
		ASSERT_EQ(kernel_unlink(name), 0);
	}
	EXPECT_EQ(list_dir("/mnt/d").size(), (size_t)(fit + 1 + 100 + 2));
	expect_clean();
}

// With 1 KB blocks logical block 268 is the first behind the
// double-indirect slot: a 1 MB file reaches it; a hole reads as zeros;
// truncation inside the double-indirect range keeps what stays.
TEST_F(Ext2Ops, LargeFileHolesAndTruncate)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 8192));
	ASSERT_EQ(mount(), 0) << log();
	std::string data = pattern(1024 * 1024 + 333, 5);
	ASSERT_EQ(write_file("/mnt/big", data), 0);
	EXPECT_TRUE(read_file("/mnt/big") == data);
	u64 blocks = stat_of("/mnt/big").blocks;
	// 1025 data blocks, one single-indirect, the double-indirect and 3 below it.
	EXPECT_EQ(blocks, (1025u + 1 + 1 + 3) * 2);

	// A sparse file: only the block written and its indirect blocks.
	ASSERT_EQ(write_file("/mnt/sparse", "tail", 3 * 1024 * 1024), 0);
	std::string s = read_file("/mnt/sparse");
	ASSERT_EQ(s.size(), (size_t)3 * 1024 * 1024 + 4);
	EXPECT_EQ(s.substr(s.size() - 4), "tail");
	EXPECT_EQ(s.find_first_not_of('\0'), s.size() - 4);
	EXPECT_EQ(stat_of("/mnt/sparse").blocks, (1u + 2) * 2);

	struct file *f = filp_open("/mnt/big", O_WRONLY, 0);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(kernel_ftruncate(f, 600 * 1024 + 5), 0);
	filp_close(f, nullptr);
	EXPECT_TRUE(read_file("/mnt/big") == data.substr(0, 600 * 1024 + 5));
	// 601 data blocks, the single-indirect, the double-indirect and 2 below it.
	EXPECT_EQ(stat_of("/mnt/big").blocks, (601u + 1 + 1 + 2) * 2);
	// Growing again reads zeros past the old end.
	ASSERT_EQ(write_file("/mnt/big", "end", 700 * 1024, false), 0);
	std::string grown = read_file("/mnt/big");
	EXPECT_EQ(grown.substr(600 * 1024 + 5, 100), std::string(100, '\0'));
	ASSERT_EQ(umount(), 0);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
	std::string dumped = debugfs("cat /big");
	EXPECT_TRUE(dumped.substr(0, 600 * 1024 + 5) == data.substr(0, 600 * 1024 + 5));
	ASSERT_EQ(mount(), 0);
	ASSERT_EQ(kernel_unlink("/mnt/big"), 0);
	ASSERT_EQ(kernel_unlink("/mnt/sparse"), 0);
	expect_clean();
}

// Deleting files gives their blocks and inodes back to the same counts.
TEST_F(Ext2Ops, FreeCountsReturnAfterDeletion)
{
	ASSERT_TRUE(mkfs("-b 2048 -I 256", 8192));
	uint32_t free_blocks = le32_at(1024 + 12), free_inodes = le32_at(1024 + 16);
	ASSERT_EQ(mount(), 0) << log();
	for (int i = 0; i < 20; i++) {
		std::string p = "/mnt/f" + std::to_string(i);
		ASSERT_EQ(write_file(p, pattern((size_t)i * 7000, (unsigned)i)), 0);
	}
	ASSERT_EQ(kernel_mkdir("/mnt/dd", 0700), 0);
	for (int i = 0; i < 20; i++)
		ASSERT_EQ(kernel_unlink(("/mnt/f" + std::to_string(i)).c_str()), 0);
	ASSERT_EQ(kernel_rmdir("/mnt/dd"), 0);
	ASSERT_EQ(umount(), 0);
	EXPECT_EQ(le32_at(1024 + 12), free_blocks);
	EXPECT_EQ(le32_at(1024 + 16), free_inodes);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

} // namespace

namespace {

// Remounting read-only writes back the clean state; read-write clears it
// again. statfs with "minixdf" counts no overhead.
TEST_F(Ext2Ops, RemountAndStatfs)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 4096));
	ASSERT_EQ(mount(), 0) << log();
	EXPECT_EQ(le16_at(1024 + 58) & 1u, 0u);
	ASSERT_EQ(kernel_mount("/e2dev", "/mnt", "ext2", MS_REMOUNT | MS_RDONLY, nullptr), 0);
	EXPECT_EQ(le16_at(1024 + 58), 1u);
	EXPECT_EQ(write_file("/mnt/x", "x"), -EROFS);
	char opts[] = "minixdf";
	ASSERT_EQ(kernel_mount("/e2dev", "/mnt", "ext2", MS_REMOUNT, opts), 0);
	EXPECT_EQ(le16_at(1024 + 58) & 1u, 0u);
	EXPECT_EQ(write_file("/mnt/x", "x"), 0);
	struct path p;
	ASSERT_EQ(kern_path("/mnt", WALK_FOLLOW, &p), 0);
	struct fs_stats st {};
	ASSERT_EQ(vfs_statfs(p.dentry, &st), 0);
	path_put(&p);
	EXPECT_EQ(st.blocks, (u64)le32_at(1024 + 4));
	char bad[] = "bogus";
	EXPECT_EQ(kernel_mount("/e2dev", "/mnt", "ext2", MS_REMOUNT | MS_RDONLY, bad), -EINVAL);
	EXPECT_EQ(write_file("/mnt/y", "y"), 0); // still read-write
	expect_clean();
}

// Symlink texts up to 59 characters live in the inode; 60 take a block.
// With "nouid32" an owner above 65535 is stored as the overflow id.
TEST_F(Ext2Ops, FastSymlinkLimitAndSixteenBitOwners)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 4096));
	ASSERT_EQ(mount("nouid32"), 0) << log();
	std::string t59(59, 'a'), t60(60, 'b');
	ASSERT_EQ(kernel_symlink(t59.c_str(), "/mnt/l59"), 0);
	ASSERT_EQ(kernel_symlink(t60.c_str(), "/mnt/l60"), 0);
	EXPECT_EQ(stat_of("/mnt/l59").blocks, 0u);
	EXPECT_EQ(stat_of("/mnt/l60").blocks, 2u);
	ASSERT_EQ(write_file("/mnt/owned", "o"), 0);
	ASSERT_EQ(kernel_chown("/mnt/owned", 70000, 70001), 0);
	ASSERT_EQ(umount(), 0);
	std::string st = debugfs("stat /owned");
	EXPECT_NE(st.find("User: 65534"), std::string::npos) << st;
	EXPECT_NE(st.find("Group: 65534"), std::string::npos) << st;
	EXPECT_NE(debugfs("stat /l59").find("Fast link dest: \"" + t59 + "\""), std::string::npos);
	EXPECT_EQ(debugfs("cat /l60"), t60);
	ASSERT_EQ(mount(), 0);
	EXPECT_EQ(read_file("/mnt/l59", nullptr), "");
	expect_clean();
}

// The flag, version and window-size requests through the file's ioctl.
TEST_F(Ext2Ops, FileIoctls)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 4096));
	ASSERT_EQ(mount(), 0) << log();
	ASSERT_EQ(write_file("/mnt/f", "data"), 0);
	int *u = (int *)host_user_map(HOST_USER_PAGE);
	unsigned long uarg = HOST_USER_BASE;
	struct file *f = filp_open("/mnt/f", O_RDWR, 0);
	ASSERT_FALSE(IS_ERR(f));
	auto ioctl = [&](unsigned cmd) { return f->f_op->unlocked_ioctl(f, cmd, uarg); };

	*u = 0x10000 | 0x40; // dir-sync is not for regular files; no-dump is
	EXPECT_EQ(ioctl(0x80046602u), 0);
	*u = -1;
	EXPECT_EQ(ioctl(0x40046601u), 0);
	EXPECT_EQ(*u, 0x40);
	*u = 0x20; // append-only
	EXPECT_EQ(ioctl(0x80046602u), 0);
	EXPECT_NE(f->f_path.dentry->d_inode->i_flags & INODE_APPEND_ONLY, 0u);
	*u = 0;
	EXPECT_EQ(ioctl(0x80046602u), 0);

	*u = 12345;
	EXPECT_EQ(ioctl(0x80047602u), 0);
	*u = 0;
	EXPECT_EQ(ioctl(0x40047601u), 0);
	EXPECT_EQ(*u, 12345);

	*u = 5000;
	EXPECT_EQ(ioctl(0x80046606u), 0);
	*u = 0;
	EXPECT_EQ(ioctl(0x40046605u), 0);
	EXPECT_EQ(*u, 1027);
	EXPECT_EQ(ioctl(0x12345678u), -ENOTTY);
	EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x40046601u, 0), -EFAULT);
	filp_close(f, nullptr);
	host_user_unmap();
	ASSERT_EQ(umount(), 0);
	EXPECT_NE(debugfs("stat /f").find("Generation: 12345"), std::string::npos);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

} // namespace

namespace {

// "nobh" files go through the page operations without buffer heads, and
// "oldalloc" places directories by free blocks; both leave a clean volume.
TEST_F(Ext2Ops, NoBufferHeadsAndOldAllocator)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128", 16384));
	ASSERT_EQ(mount("nobh,oldalloc"), 0) << log();
	std::string data = pattern(50000, 9);
	ASSERT_EQ(kernel_mkdir("/mnt/d1", 0755), 0);
	ASSERT_EQ(kernel_mkdir("/mnt/d2", 0755), 0);
	ASSERT_EQ(write_file("/mnt/d1/f", data), 0);
	struct file *f = filp_open("/mnt/d1/f", O_WRONLY, 0);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(kernel_ftruncate(f, 20001), 0);
	filp_close(f, nullptr);
	EXPECT_TRUE(read_file("/mnt/d1/f") == data.substr(0, 20001));
	ASSERT_EQ(umount(), 0);
	ASSERT_EQ(mount(), 0);
	EXPECT_TRUE(read_file("/mnt/d1/f") == data.substr(0, 20001));
	expect_clean();
}

// A dirty page of a file moves to another frame through the file's own
// migration operation, its buffers with it (none under nobh); the data
// the write left in it reaches the disk from the new frame.
TEST_F(Ext2Ops, DirtyFilePageMovesThroughItsMigrationOperation)
{
	for (const char *options : {"", "nobh"}) {
		SCOPED_TRACE(*options ? options : "buffers");
		ASSERT_TRUE(mkfs("-b 1024 -I 128", 4096));
		ASSERT_EQ(mount(options), 0) << log();
		std::string data = pattern(3 * PAGE_SIZE, 4);
		ASSERT_EQ(write_file("/mnt/f", data), 0);
		struct file *f = filp_open("/mnt/f", O_RDONLY, 0);
		ASSERT_FALSE(IS_ERR(f));
		struct address_space *mapping = f->f_mapping;
		ASSERT_NE(mapping->a_ops->migratepage, nullptr);

		// Taken off its LRU list as a migration's caller does; the look-up's
		// reference stands for the isolation's.
		lru_pagevecs_drain_local();
		struct page *page = find_lock_page(mapping, 1);
		ASSERT_NE(page, nullptr);
		ASSERT_TRUE(PageDirty(page));
		bool buffers = page_has_buffers(page);
		EXPECT_EQ(buffers, !*options);
		ASSERT_EQ(lru_page_isolate(page), 0);
		put_page(page);
		struct page *newpage = alloc_page(GFP_KERNEL);
		ASSERT_NE(newpage, nullptr);
		__SetPageLocked(newpage);
		newpage->index = page->index;
		newpage->mapping = mapping;
		ASSERT_EQ(mapping->a_ops->migratepage(mapping, newpage, page), 0);
		unlock_page(newpage);
		unlock_page(page);
		lru_page_putback(page); // its last reference
		lru_page_putback(newpage);

		struct page *cached = find_get_page(mapping, 1);
		EXPECT_EQ(cached, newpage);
		EXPECT_TRUE(PageDirty(newpage));
		EXPECT_EQ(page_has_buffers(newpage), buffers);
		if (buffers) {
			struct buffer_head *head = page_buffers(newpage), *bh = head;
			unsigned long off = 0;
			do {
				EXPECT_EQ(bh->b_page, newpage);
				EXPECT_EQ(bh_offset(bh), off);
				off += bh->b_size;
				bh = bh->b_page_next;
			} while (bh != head);
			EXPECT_EQ(off, PAGE_SIZE);
		}
		if (cached)
			put_page(cached);
		filp_close(f, nullptr);
		ASSERT_EQ(umount(), 0);
		ASSERT_EQ(mount(), 0);
		EXPECT_TRUE(read_file("/mnt/f") == data);
		expect_clean();
	}
}

} // namespace

namespace {

// A repeatable mix of creations, appends, truncations, renames and
// deletions against a model of what each file holds; after a fresh mount
// every file reads back as the model says and the volume checks clean.
class Ext2Mixed : public Ext2Ops, public ::testing::WithParamInterface<int> {};

TEST_P(Ext2Mixed, ModelledWorkload)
{
	int bs = GetParam();
	ASSERT_TRUE(mkfs("-b " + std::to_string(bs) + " -I 128", 16384));
	ASSERT_EQ(mount(), 0) << log();
	std::map<std::string, std::string> model;
	uint32_t x = 12345;
	auto rnd = [&](uint32_t n) {
		x = x * 1103515245u + 12345u;
		return (x >> 8) % n;
	};
	for (const char *d : {"/mnt/p", "/mnt/q", "/mnt/p/r"})
		ASSERT_EQ(kernel_mkdir(d, 0755), 0);
	const char *dirs[] = {"/mnt/p/", "/mnt/q/", "/mnt/p/r/"};
	for (int step = 0; step < 300; step++) {
		std::string name = std::string(dirs[rnd(3)]) + "f" + std::to_string(rnd(40));
		auto it = model.find(name);
		switch (rnd(5)) {
		case 0:
		case 1: { // write somewhere at or before the end
			std::string &cur = model[name];
			size_t at = cur.empty() ? 0 : rnd((uint32_t)cur.size() + 1);
			std::string data = pattern(rnd(3 * (uint32_t)bs * 20) + 1, (unsigned)step);
			ASSERT_EQ(write_file(name, data, (loff_t)at), 0) << name;
			if (cur.size() < at + data.size())
				cur.resize(at + data.size());
			cur.replace(at, data.size(), data);
			break;
		}
		case 2: // truncate
			if (it != model.end()) {
				size_t to = rnd((uint32_t)it->second.size() + bs);
				struct file *f = filp_open(name.c_str(), O_WRONLY, 0);
				ASSERT_FALSE(IS_ERR(f));
				ASSERT_EQ(kernel_ftruncate(f, (loff_t)to), 0);
				filp_close(f, nullptr);
				it->second.resize(to, '\0');
			}
			break;
		case 3: // rename over whatever is there
			if (it != model.end()) {
				std::string to = std::string(dirs[rnd(3)]) + "f" + std::to_string(rnd(40));
				ASSERT_EQ(kernel_renameat(AT_FDCWD, name.c_str(), AT_FDCWD, to.c_str()), 0);
				std::string data = it->second;
				model.erase(it);
				model[to] = data;
			}
			break;
		case 4:
			if (it != model.end()) {
				ASSERT_EQ(kernel_unlink(name.c_str()), 0);
				model.erase(it);
			}
			break;
		}
	}
	ASSERT_EQ(umount(), 0);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
	ASSERT_EQ(mount(), 0);
	for (auto &m : model)
		EXPECT_TRUE(read_file(m.first) == m.second) << m.first << " " << m.second.size();
	size_t listed = list_dir("/mnt/p").size() + list_dir("/mnt/q").size() + list_dir("/mnt/p/r").size();
	EXPECT_EQ(listed, model.size() + 3 * 2 + 1); // ".", ".." in each, and r in p
	expect_clean();
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Ext2Mixed, ::testing::Values(1024, 4096));

} // namespace

namespace {

// Filling the volume ends in -ENOSPC with nothing corrupted; deleting the
// file gives every block back.
TEST_F(Ext2Ops, FullVolume)
{
	ASSERT_TRUE(mkfs("-b 1024 -I 128 -m 0", 1024));
	uint32_t free_blocks = le32_at(1024 + 12);
	ASSERT_EQ(mount(), 0) << log();
	std::string chunk = pattern(64 * 1024, 3);
	long r = 0;
	loff_t at = 0;
	for (int i = 0; i < 40 && r == 0; i++, at += (loff_t)chunk.size())
		r = write_file("/mnt/fill", chunk, at, true);
	EXPECT_EQ(r, -ENOSPC);
	// What a failed page had taken beyond the end went back; a small file may fit there.
	write_file("/mnt/more", "x");
	ASSERT_EQ(umount(), 0);
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
	ASSERT_EQ(mount(), 0);
	ASSERT_EQ(kernel_unlink("/mnt/fill"), 0);
	kernel_unlink("/mnt/more");
	ASSERT_EQ(umount(), 0);
	EXPECT_EQ(le32_at(1024 + 12), free_blocks);
	EXPECT_EQ(fsck(&out), 0) << out;
}

} // namespace
