// tmpfs over the booted VFS: the option parser, the block and inode
// limits (index pages count as blocks too), what truncation, hole punching
// and unlinking give back, names and links, and the unlinked files.
#include "../fs_namei/fixture.h"
#include "kheaders_prep.h"
#include <string>
#include <vector>
#include <orvane/shmem_fs.h>
#include <orvane/pagemap.h>
#include <orvane/seq_file.h>
#include <orvane/statfs.h>
#include <orvane/attr.h>
#include <orvane/file.h>
#include <orvane/mm.h>
#include <orvane/cred.h>
#include <orvane/sched_signal.h>
#include <orvane/writeback.h>
#include <orvane/xattr.h>
#include "fake_mm.h"
#include "fake_printk.h"

// A board of 1 GB, all of it low memory.
static const bool board_memory_set = [] {
	// Set by a static initializer, so the figures are in place before a test runs or tmpfs boots.
	// Half of these 262144 pages is the 131072 expected below, both for size=50% and for the
	// limits of a mount without options.
	totalram_pages = 262144;
	totalhigh_pages = 0;
	return true;
}();

namespace {

// One row of the parser test. A good text is checked against the five expected values. For a bad
// one these stay zero and unread, and message must turn up in the log instead.
struct Parsed {
	const char *text;
	int remount;
	int bad;
	unsigned long blocks, inodes;
	unsigned mode;
	u32 uid, gid;
	const char *message; // part of the complaint, for bad texts
};

TEST(TmpfsOptions, ParsesAndRejects)
{
	// Good rows expect the presets 9, 7, 01777, 5 and 6 wherever the text sets nothing. Sizes
	// become pages, rounded up: 4097 bytes need 2, and 1m is 256. A count takes a suffix too, so
	// 2k is 2048. The mode loses bits above 07777, so 17750 gives 07750. Ids follow C prefixes:
	// 0x10 is 16 and 010 is 8. The row with remount set expects mode, uid and gid to keep their
	// presets although the text names them.
	const Parsed table[] = {
		{"size=50%", 0, 0, 131072, 7, 01777, 5, 6, nullptr},
		{"size=1m", 0, 0, 256, 7, 01777, 5, 6, nullptr},
		{"size=4097", 0, 0, 2, 7, 01777, 5, 6, nullptr},
		{"nr_blocks=2k,nr_inodes=3", 0, 0, 2048, 3, 01777, 5, 6, nullptr},
		{"size=4k,,nr_inodes=5", 0, 0, 1, 5, 01777, 5, 6, nullptr},
		{"mode=1777,uid=1000", 0, 0, 9, 7, 01777, 1000, 6, nullptr},
		{"mode=17750,uid=0x10,gid=010", 0, 0, 9, 7, 07750, 16, 8, nullptr},
		{"mode=700,uid=1000,gid=5", 1, 0, 9, 7, 01777, 5, 6, nullptr},
		{"size=10x", 0, 1, 0, 0, 0, 0, 0, "Bad value '10x' for mount option 'size'"},
		{"size=", 0, 1, 0, 0, 0, 0, 0, "Bad value '' for mount option 'size'"},
		{"size", 0, 1, 0, 0, 0, 0, 0, "No value for mount option 'size'"},
		{"mpol=default", 0, 1, 0, 0, 0, 0, 0, "Bad value 'default' for mount option 'mpol'"},
		{"foo=1", 0, 1, 0, 0, 0, 0, 0, "Bad mount option foo"},
		{"mode=9", 0, 1, 0, 0, 0, 0, 0, "Bad value '9' for mount option 'mode'"},
		{"nr_inodes=3k4", 0, 1, 0, 0, 0, 0, 0, "Bad value '3k4'"},
		// Would wrap around in the computation: refused, not a tiny limit.
		{"size=100000000000%", 0, 1, 0, 0, 0, 0, 0, "Bad value '100000000000%'"},
	};
	for (const Parsed &c : table) {
		struct tmpfs_sb_info sbinfo = {};
		sbinfo.block_limit = 9;
		sbinfo.inode_limit = 7;
		sbinfo.mode = 01777;
		sbinfo.uid = 5;
		sbinfo.gid = 6;
		// The parser wants a writable string, which a literal is not, so each row is copied, the +
		// 1 taking the NUL along.
		std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
		// Without this a complaint left by an earlier row could satisfy the search for this row's
		// message.
		fake_printk_clear();
		int bad = tmpfs_parse_options(text.data(), &sbinfo, c.remount);
		EXPECT_EQ(bad, c.bad) << c.text;
		if (c.bad) {
			EXPECT_NE(strstr(fake_printk_log, c.message), nullptr) << c.text << ": " << fake_printk_log;
			// After a refusal the limits are not looked at; the test makes no claim about what a
			// failed parse leaves in sbinfo.
			continue;
		}
		EXPECT_EQ(sbinfo.block_limit, c.blocks) << c.text;
		EXPECT_EQ(sbinfo.inode_limit, c.inodes) << c.text;
		EXPECT_EQ(sbinfo.mode, c.mode) << c.text;
		EXPECT_EQ(sbinfo.uid, c.uid) << c.text;
		EXPECT_EQ(sbinfo.gid, c.gid) << c.text;
	}
}

// Fixture for tests that mount their own tmpfs. It owns each mount made through mount() and drops
// them after the test, then compares the number of live pages with that at the start, so a leaked
// data or index page fails the test that leaked it.
class Tmpfs : public VfsTree {
protected:
	std::vector<struct vfsmount *> mounts;
	size_t live_pages = 0;

	void SetUp() override
	{
		VfsTree::SetUp();
		// Booted once for the program, by whichever test comes first.
		if (!tmpfs_internal_mnt)
			tmpfs_boot_init();
		ASSERT_FALSE(IS_ERR(tmpfs_internal_mnt));
		// Counted after the boot step, so that pages the internal mount may keep are in the
		// baseline and do not look like a leak of the first test.
		live_pages = fake_pages_live.size();
	}
	void TearDown() override
	{
		// The order matters: the mounts go first, since they hold the files and their pages, then
		// the local pagevecs are drained, since a page waiting there is still referenced, and
		// after that the live count means something.
		for (struct vfsmount *m : mounts)
			mntput(m);
		lru_pagevecs_drain_local();
		// Data and index pages all came back.
		EXPECT_EQ(fake_pages_live.size(), live_pages);
		VfsTree::TearDown();
	}
	struct vfsmount *mount(const char *options)
	{
		std::vector<char> copy(options, options + strlen(options) + 1);
		struct vfsmount *m = vfs_kern_mount(get_fs_type("tmpfs"), 0, "tmpfs", copy.data());
		EXPECT_FALSE(IS_ERR(m)) << options;
		if (IS_ERR(m))
			return nullptr;
		// The vector now holds the mount's reference and TearDown puts it, so a test must not call
		// mntput on the result. A failed mount is reported, not recorded, and gives null.
		mounts.push_back(m);
		return m;
	}
	static struct tmpfs_sb_info *sbi(struct vfsmount *m) { return TMPFS_SB(m->mnt_sb); }
	// Makes name in dir: 0 or the operation's error; *out the new dentry.
	static int make(struct dentry *dir, const char *name, int mode, const char *target = nullptr,
			struct dentry **out = nullptr)
	{
		// The directory's i_mutex covers both the lookup and the operation, so the name cannot
		// change in between. The inode operations are called directly, which lets the tests see
		// tmpfs's own error codes.
		struct inode *di = dir->d_inode;
		mutex_lock(&di->i_mutex);
		struct dentry *d = lookup_one_len(name, dir, (int)strlen(name));
		int err;
		if (S_ISDIR(mode))
			err = di->i_op->mkdir(di, d, mode & 07777);
		else if (S_ISLNK(mode))
			err = di->i_op->symlink(di, d, target);
		else
			err = di->i_op->create(di, d, mode & 07777, nullptr);
		mutex_unlock(&di->i_mutex);
		// The dentry is handed out without a reference for the caller, as the dput below gives
		// back the lookup's. Callers therefore use it while the name exists and do not put it.
		if (out)
			*out = d;
		dput(d);
		return err;
	}
	static struct inode *file(struct vfsmount *m, const char *name)
	{
		struct dentry *d = nullptr;
		EXPECT_EQ(make(m->mnt_root, name, S_IFREG | 0644, nullptr, &d), 0);
		// Borrowed as well: the inode stays valid through its name, so it must not be used after
		// unlink() has removed the last one.
		return d->d_inode;
	}
	static int unlink(struct vfsmount *m, const char *name)
	{
		struct dentry *dir = m->mnt_root;
		mutex_lock(&dir->d_inode->i_mutex);
		struct dentry *d = lookup_one_len(name, dir, (int)strlen(name));
		int err = dir->d_inode->i_op->unlink(dir->d_inode, d);
		// Detaches the inode from the dentry. With the last link gone and no other user, the inode
		// is torn down here, which is why tests can check blocks_free as soon as unlink() returns.
		d_delete(d);
		dput(d);
		mutex_unlock(&dir->d_inode->i_mutex);
		return err;
	}
	// A page of the file at index, left unlocked and released.
	static int get(struct inode *inode, u32 index, enum tmpfs_getpage_mode mode, bool *hole = nullptr)
	{
		struct page *page = nullptr;
		int err = tmpfs_getpage(inode, index, &page, mode, nullptr);
		// Success without a page is how tmpfs_getpage reports a hole. A page that does come back
		// is locked and referenced, and both are given up below, so callers see just the error and
		// the effect on the counters.
		if (hole)
			*hole = !err && !page;
		if (!err && page) {
			unlock_page(page);
			put_page(page);
		}
		return err;
	}
	// Writes one byte at pos through the write operations.
	static int write_byte(struct inode *inode, loff_t pos, char c)
	{
		struct page *page;
		void *fsdata = nullptr;
		// On success the page comes back locked, and tmpfs_write_end must follow to finish the
		// write and release it. This path also extends i_size, which get() does not.
		int err = tmpfs_write_begin(nullptr, inode->i_mapping, pos, 1, 0, &page, &fsdata);
		if (err)
			return err;
		char *k = (char *)page_address(page);
		k[pos & (PAGE_SIZE - 1)] = c;
		// The return value is the number of bytes accepted, so 1 is success here and anything else
		// is turned into -EIO.
		return tmpfs_write_end(nullptr, inode->i_mapping, pos, 1, 1, page, fsdata) == 1 ? 0 : -EIO;
	}
	static int resize(struct inode *inode, loff_t size)
	{
		// notify_change works on a dentry, so one is looked up from the inode, which needs a file
		// that still has a name. The reference taken here is dropped below, and i_mutex is held
		// around the change as notify_change requires.
		struct dentry *d = d_find_alias(inode);
		struct attr_change ch = {};
		ch.valid = CHANGE_SIZE;
		ch.size = size;
		mutex_lock(&inode->i_mutex);
		int err = notify_change(d, &ch);
		mutex_unlock(&inode->i_mutex);
		dput(d);
		return err;
	}
	static bool cached(struct inode *inode, u32 index)
	{
		// A bare page-cache lookup: it brings no page in and charges nothing, so asking does not
		// disturb what the tests count.
		struct page *page = find_get_page(inode->i_mapping, index);
		if (page)
			put_page(page);
		return page;
	}
	static std::string options(struct vfsmount *m)
	{
		static char buf[256];
		struct seq_file s;
		// The seq_file is built by hand: zeroing it starts count at 0, and the buffer and its size
		// are all it is given. The text's length is taken from count and not from a NUL, and the
		// returned string is a copy, so reusing the static buffer does no harm.
		memset(&s, 0, sizeof(s));
		s.buffer = buf;
		s.size = sizeof(buf);
		EXPECT_EQ(m->mnt_sb->s_op->show_options(&s, m), 0);
		return std::string(buf, s.count);
	}
};

TEST_F(Tmpfs, DefaultsOptionDisplayAndStatfs)
{
	struct vfsmount *d = mount("");
	EXPECT_EQ(sbi(d)->block_limit, 131072u);
	EXPECT_EQ(sbi(d)->inode_limit, 131072u);
	// Settings left at their defaults are not displayed, so a plain mount shows an empty string.
	EXPECT_EQ(options(d), "");
	struct inode *root = d->mnt_root->d_inode;
	EXPECT_EQ(root->i_mode, S_IFDIR | 01777);
	EXPECT_EQ(root->i_size, 40);

	struct vfsmount *m = mount("size=1m,mode=750,uid=1000,gid=7,nr_inodes=3");
	// The leading comma lets the text follow other mount options. The size is printed in
	// kilobytes, 256 blocks of 4 KB giving 1024k, and the mode in octal without the file type.
	EXPECT_EQ(options(m), ",size=1024k,nr_inodes=3,mode=750,uid=1000,gid=7");
	root = m->mnt_root->d_inode;
	EXPECT_EQ(root->i_mode, S_IFDIR | 0750);
	EXPECT_EQ(root->i_uid, 1000u);
	EXPECT_EQ(root->i_gid, 7u);
	struct fs_stats st = {};
	ASSERT_EQ(vfs_statfs(m->mnt_root, &st), 0);
	EXPECT_EQ(st.type, TMPFS_MAGIC);
	EXPECT_EQ(st.bsize, 4096u);
	EXPECT_EQ(st.namelen, 255u);
	EXPECT_EQ(st.blocks, 256u);
	EXPECT_EQ(st.bfree, 256u);
	EXPECT_EQ(st.bavail, 256u);
	EXPECT_EQ(st.files, 3u);
	EXPECT_EQ(st.ffree, 2u); // the root's

	// Unlimited counts read as 0.
	struct vfsmount *u = mount("size=0,nr_inodes=0");
	st = {};
	ASSERT_EQ(vfs_statfs(u->mnt_root, &st), 0);
	EXPECT_EQ(st.blocks, 0u);
	EXPECT_EQ(st.files, 0u);

	// Mounted directly and not through mount(), which would report the expected failure as a test
	// error. One unknown option refuses the whole mount.
	std::vector<char> bad{'f', 'o', 'o', '=', '1', 0};
	EXPECT_TRUE(IS_ERR(vfs_kern_mount(get_fs_type("tmpfs"), 0, "tmpfs", bad.data())));
}

TEST_F(Tmpfs, DataPagesChargedBeforeAllocationAndFreedOnTruncate)
{
	struct vfsmount *m = mount("nr_blocks=3");
	struct inode *f = file(m, "f");
	for (u32 i = 0; i < 3; i++)
		ASSERT_EQ(get(f, i, TMPFS_GET_WRITE), 0) << i;
	EXPECT_EQ(sbi(m)->blocks_free, 0u);
	// i_blocks counts 512-byte sectors, so three pages of 4096 bytes make 3 * 8 = 24.
	EXPECT_EQ(f->i_blocks, 24u);
	// Refused before any page is asked for: with none to be had, the
	// answer is still the limit's.
	fake_page_fail_after = 0;
	EXPECT_EQ(get(f, 3, TMPFS_GET_WRITE), -ENOSPC);
	// Zero makes the next page allocation fail, and -1 turns the failure off again. It has to be
	// reset before other steps need pages.
	fake_page_fail_after = -1;
	EXPECT_FALSE(cached(f, 3));
	// Out of pages with blocks to spare: the block comes back.
	f->i_size = 3 * PAGE_SIZE;
	EXPECT_EQ(resize(f, 0), 0);
	fake_page_fail_after = 0;
	EXPECT_EQ(get(f, 0, TMPFS_GET_WRITE), -ENOMEM);
	fake_page_fail_after = -1;
	EXPECT_EQ(sbi(m)->blocks_free, 3u);
	for (u32 i = 0; i < 3; i++)
		ASSERT_EQ(get(f, i, TMPFS_GET_WRITE), 0) << i;

	// get() in write mode adds pages without moving i_size, so the size is set by hand to make the
	// resize below a real shrink.
	f->i_size = 3 * PAGE_SIZE;
	// One byte past the first page still needs page 1, so the cut falls after index 1: page 2 goes
	// and one block comes back.
	EXPECT_EQ(resize(f, PAGE_SIZE + 1), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 1u);
	EXPECT_TRUE(cached(f, 1));
	EXPECT_FALSE(cached(f, 2));
	EXPECT_EQ(resize(f, 0), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 3u);
	EXPECT_EQ(f->i_blocks, 0u);
	EXPECT_EQ(f->i_mapping->nrpages, 0u);

	// Unlinking gives back what the file held.
	ASSERT_EQ(get(f, 0, TMPFS_GET_WRITE), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 2u);
	EXPECT_EQ(unlink(m, "f"), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 3u);
}

TEST_F(Tmpfs, HolesAndSizeChecks)
{
	struct vfsmount *m = mount("nr_blocks=8");
	struct inode *f = file(m, "f");
	f->i_size = 64 * PAGE_SIZE;
	bool hole = false;
	EXPECT_EQ(get(f, 40, TMPFS_GET_READ, &hole), 0);
	EXPECT_TRUE(hole);
	EXPECT_EQ(sbi(m)->blocks_free, 8u); // neither a data nor an index page
	EXPECT_EQ(f->i_mapping->nrpages, 0u);
	// With 64 pages the valid indices are 0 to 63, so 64 is the first one refused. Write mode is
	// not held to the size, as the other tests rely on, but to TMPFS_MAX_INDEX, and answers with
	// -EFBIG.
	EXPECT_EQ(get(f, 64, TMPFS_GET_CACHE), -EINVAL); // at the size
	EXPECT_EQ(get(f, 64, TMPFS_GET_READ), -EINVAL);
	EXPECT_EQ(get(f, TMPFS_MAX_INDEX + 1, TMPFS_GET_WRITE), -EFBIG);
	f->i_size = 0;
}

TEST_F(Tmpfs, IndexPagesCountAsBlocks)
{
	// One free block: no index page, but a direct slot's data page fits.
	struct vfsmount *m = mount("nr_blocks=2");
	struct inode *f = file(m, "f");
	ASSERT_EQ(get(f, 0, TMPFS_GET_WRITE), 0);
	// Indices 0 to 15 use the inode's direct slots, and 16 is the first that needs index pages.
	// The refusal must leave the one free block untouched, since index 15 takes it next.
	EXPECT_EQ(get(f, 16, TMPFS_GET_WRITE), -ENOSPC);
	EXPECT_EQ(sbi(m)->blocks_free, 1u);
	EXPECT_EQ(get(f, 15, TMPFS_GET_WRITE), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 0u);
	EXPECT_EQ(unlink(m, "f"), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 2u);

	// One byte at 10 MB: a data page plus the top and one slot page.
	struct vfsmount *big = mount("nr_blocks=16");
	struct inode *g = file(big, "g");
	// Byte 10 MB is page 2560. Less the 16 direct slots that is 2544, which at 1024 slots a page
	// is entry 2 of the top page, slot 496. Three pages are charged, 16 - 3 = 13.
	ASSERT_EQ(write_byte(g, 10 << 20, 'x'), 0);
	EXPECT_EQ(g->i_size, (10 << 20) + 1);
	EXPECT_EQ(g->i_mapping->nrpages, 1u);
	EXPECT_EQ(sbi(big)->blocks_free, 13u);
	// Beyond the first half of the top page: a pointer page as well.
	ASSERT_EQ(write_byte(g, (loff_t)(16 + 512 * 1024 + 5) << PAGE_SHIFT, 'y'), 0);
	// Past the direct slots, index 512 * 1024 + 5 falls on entry 512 of the top page, the first of
	// its second half, where one more level sits in between. A pointer page, a slot page and the
	// data page are charged: 13 - 3 = 10.
	EXPECT_EQ(sbi(big)->blocks_free, 10u);
	EXPECT_EQ(resize(g, 0), 0);
	EXPECT_EQ(sbi(big)->blocks_free, 16u);
	EXPECT_EQ(TMPFS_I(g)->top, nullptr);
}

TEST_F(Tmpfs, PunchingAHoleKeepsTheRest)
{
	struct vfsmount *m = mount("nr_blocks=16");
	struct inode *f = file(m, "f");
	// The indices sit on the borders: 0 is a direct slot, 16 and 1039 are the first and last slots
	// of the first slot page, and 1040 is the first slot of the second.
	for (u32 i : {0u, 16u, 1039u, 1040u})
		ASSERT_EQ(write_byte(f, (loff_t)i << PAGE_SHIFT, (char)i), 0);
	// Four data pages, the top page and two slot pages.
	EXPECT_EQ(sbi(m)->blocks_free, 9u);
	// The first slot page's range [16, 1040) goes, pages and all.
	tmpfs_truncate_range(f, 16 * PAGE_SIZE, 1040 * PAGE_SIZE - 1);
	EXPECT_FALSE(cached(f, 16));
	EXPECT_FALSE(cached(f, 1039));
	EXPECT_TRUE(cached(f, 0));
	EXPECT_TRUE(cached(f, 1040));
	// Two data pages and the emptied slot page come back, 9 + 3 = 12. The top page stays, as it
	// still leads to the slot page of 1040.
	EXPECT_EQ(sbi(m)->blocks_free, 12u);
	// Punching does not change the size, which still ends one byte into page 1040.
	EXPECT_EQ(f->i_size, 1040 * PAGE_SIZE + 1);
	// A smaller hole inside a slot page frees the data only.
	ASSERT_EQ(write_byte(f, 17 * PAGE_SIZE, 'a'), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 10u); // data and a new slot page
	tmpfs_truncate_range(f, 17 * PAGE_SIZE, 18 * PAGE_SIZE - 1);
	// Just the data page is returned; the slot page stays charged although nothing in it is used,
	// because the hole did not cover its whole range. The final resize frees it.
	EXPECT_EQ(sbi(m)->blocks_free, 11u);
	EXPECT_EQ(resize(f, 0), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 16u);
}

TEST_F(Tmpfs, InodeLimitCountsLinks)
{
	struct vfsmount *m = mount("nr_inodes=3");
	struct dentry *root = m->mnt_root;
	EXPECT_EQ(make(root, "a", S_IFREG | 0644), 0);
	EXPECT_EQ(make(root, "b", S_IFREG | 0644), 0);
	// The root directory takes one of the three inodes, so two files exhaust the limit.
	EXPECT_EQ(make(root, "c", S_IFREG | 0644), -ENOSPC);
	EXPECT_EQ(make(root, "d", S_IFDIR | 0755), -ENOSPC);
	EXPECT_EQ(unlink(m, "b"), 0);
	EXPECT_EQ(sbi(m)->inodes_free, 1u);

	struct dentry *a = nullptr;
	// lookup_one_len needs the directory's i_mutex held, and the links are made under the same
	// lock. The three references are dropped after it is released, including that of l2, whose
	// link was refused.
	mutex_lock(&root->d_inode->i_mutex);
	a = lookup_one_len("a", root, 1);
	struct dentry *l1 = lookup_one_len("l1", root, 2);
	struct dentry *l2 = lookup_one_len("l2", root, 2);
	const struct inode_operations *op = root->d_inode->i_op;
	EXPECT_EQ(op->link(a, root->d_inode, l1), 0);
	EXPECT_EQ(op->link(a, root->d_inode, l2), -ENOSPC);
	EXPECT_EQ(a->d_inode->i_nlink, 2u);
	mutex_unlock(&root->d_inode->i_mutex);
	dput(l2);
	dput(l1);
	dput(a);
	EXPECT_EQ(sbi(m)->inodes_free, 0u);
	EXPECT_EQ(unlink(m, "l1"), 0);
	// A hard link costs one unit of the limit and gives it back on unlink, even though the inode
	// lives on under its other name.
	EXPECT_EQ(sbi(m)->inodes_free, 1u);
	EXPECT_EQ(unlink(m, "a"), 0);
	EXPECT_EQ(sbi(m)->inodes_free, 2u);
}

TEST_F(Tmpfs, DirectoriesRenameAndSizes)
{
	struct vfsmount *m = mount("");
	struct dentry *root = m->mnt_root;
	struct inode *ri = root->d_inode;
	struct dentry *d = nullptr, *e = nullptr;
	ASSERT_EQ(make(root, "d", S_IFDIR | 0755, nullptr, &d), 0);
	ASSERT_EQ(make(root, "e", S_IFDIR | 0755, nullptr, &e), 0);
	ASSERT_EQ(make(d, "x", S_IFREG | 0644), 0);
	// An empty directory has size 40 and each entry adds 20: the root holds d and e, 40 + 2 * 20 =
	// 80, and d holds x, 60. The link count is 2 plus one for each subdirectory.
	EXPECT_EQ(ri->i_size, 80);
	EXPECT_EQ(d->d_inode->i_size, 60);
	EXPECT_EQ(ri->i_nlink, 4u);

	mutex_lock(&ri->i_mutex);
	EXPECT_EQ(ri->i_op->rmdir(ri, d), -ENOTEMPTY);
	EXPECT_EQ(ri->i_op->rename(ri, e, ri, d), -ENOTEMPTY);
	// e moves under d: the links move with it.
	mutex_lock(&d->d_inode->i_mutex);
	// Both directories stay locked across the rename, the parent before the child, and the lookup
	// of the new name needs the lock on d.
	struct dentry *target = lookup_one_len("e2", d, 2);
	EXPECT_EQ(ri->i_op->rename(ri, e, d->d_inode, target), 0);
	mutex_unlock(&d->d_inode->i_mutex);
	mutex_unlock(&ri->i_mutex);
	dput(target);
	// The root loses a subdirectory and d gains one, so the link counts go from 4 to 3 and from 2
	// to 3. The sizes follow, 80 to 60 and 60 to 80.
	EXPECT_EQ(ri->i_nlink, 3u);
	EXPECT_EQ(d->d_inode->i_nlink, 3u);
	EXPECT_EQ(ri->i_size, 60);
	EXPECT_EQ(d->d_inode->i_size, 80);
}

TEST_F(Tmpfs, SymlinksInlineOrInAPage)
{
	struct vfsmount *m = mount("nr_blocks=4");
	struct dentry *root = m->mnt_root;
	// The lengths sit on the limits once the NUL is added: 111 makes 112 bytes and still fits in
	// the inode, 112 makes 113 and needs a page, and 4095 fills a page exactly.
	for (size_t len : {111u, 112u, 4095u}) {
		std::string text(len, 'q');
		std::string name = "s" + std::to_string(len);
		struct dentry *s = nullptr;
		ASSERT_EQ(make(root, name.c_str(), S_IFLNK | 0777, text.c_str(), &s), 0) << len;
		struct inode *inode = s->d_inode;
		EXPECT_EQ(inode->i_size, (loff_t)len);
		// Up to 112 bytes with the NUL stay in the inode record.
		EXPECT_EQ(inode->i_mapping->nrpages, len < 112 ? 0u : 1u) << len;
		struct lookup_data ld = {};
		// The text is left in ld.link_texts[0], and the cookie has to go back to put_link, which
		// releases what follow_link held. The operation is optional, hence the check below.
		void *cookie = inode->i_op->follow_link(s, &ld);
		ASSERT_FALSE(IS_ERR(ld.link_texts[0])) << len;
		EXPECT_EQ(std::string(ld.link_texts[0]), text) << len;
		if (inode->i_op->put_link)
			inode->i_op->put_link(s, &ld, cookie);
	}
	// The two longer links took one block each, 4 - 2 = 2, and the inline one took none.
	EXPECT_EQ(sbi(m)->blocks_free, 2u);
	std::string too_long(4096, 'q');
	EXPECT_EQ(make(root, "long", S_IFLNK | 0777, too_long.c_str()), -ENAMETOOLONG);
	EXPECT_EQ(unlink(m, "s4095"), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 3u);
}

TEST_F(Tmpfs, RemountKeepsLimitsAboveUse)
{
	struct vfsmount *m = mount("nr_blocks=8,nr_inodes=4");
	struct inode *f = file(m, "f");
	ASSERT_EQ(get(f, 0, TMPFS_GET_WRITE), 0);
	ASSERT_EQ(get(f, 1, TMPFS_GET_WRITE), 0);
	struct superblock *sb = m->mnt_sb;
	// sb is captured by reference, so assigning to it further down points the same lambda at the
	// second mount. The text is copied because the option string must be writable.
	auto remount = [&sb](const char *text) {
		std::vector<char> copy(text, text + strlen(text) + 1);
		return tmpfs_remount(sb, nullptr, copy.data());
	};
	EXPECT_EQ(remount("nr_inodes=1"), -EINVAL); // two in use
	EXPECT_EQ(remount("nr_blocks=1"), -EINVAL);
	EXPECT_EQ(remount("size=0"), -EINVAL);      // unlimited while counting
	EXPECT_EQ(remount("bad"), -EINVAL);
	// A refused remount must leave the old limits as they were.
	EXPECT_EQ(sbi(m)->block_limit, 8u);
	EXPECT_EQ(sbi(m)->inode_limit, 4u);
	// Limits equal to what is in use are accepted and leave nothing free. The mode is accepted too
	// but has no effect, as the root keeps 01777.
	EXPECT_EQ(remount("nr_blocks=2,nr_inodes=2,mode=700"), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 0u);
	EXPECT_EQ(sbi(m)->inodes_free, 0u);
	EXPECT_EQ(m->mnt_root->d_inode->i_mode & 07777, 01777);

	struct vfsmount *u = mount("nr_inodes=0");
	sb = u->mnt_sb;
	EXPECT_EQ(remount("nr_inodes=10"), -EINVAL); // nothing counted what is in use
	EXPECT_EQ(sbi(u)->inode_limit, 0u);
}

TEST_F(Tmpfs, UnlinkedFiles)
{
	struct file *f = shmem_file_setup("big", 2201170804737LL, 0);
	// Errors come back encoded in the pointer, so there is no file to put in these cases.
	EXPECT_EQ(f, ERR_PTR(-EINVAL));
	f = shmem_file_setup("neg", -1, 0);
	EXPECT_EQ(f, ERR_PTR(-EINVAL));
	s64 committed = vm_committed_as;
	f = shmem_file_setup("zero", 0, 0);
	ASSERT_FALSE(IS_ERR(f));
	fput(f);
	f = shmem_file_setup("seg", 3 * PAGE_SIZE + 1, 0);
	ASSERT_FALSE(IS_ERR(f));
	// The charge is made for the whole size when the file is set up, before a page exists: three
	// pages and one byte round up to 4.
	EXPECT_EQ(vm_committed_as, committed + 4);
	struct inode *inode = f->f_path.dentry->d_inode;
	// The file never has a name, so the open file alone keeps the inode, and fput below frees it.
	EXPECT_EQ(inode->i_nlink, 0u);
	EXPECT_EQ(inode->i_size, 3 * (loff_t)PAGE_SIZE + 1);
	ASSERT_EQ(get(inode, 3, TMPFS_GET_CACHE), 0);
	EXPECT_EQ(get(inode, 4, TMPFS_GET_CACHE), -EINVAL);
	fput(f);
	// The last reference took the pages and the charge with it.
	EXPECT_EQ(vm_committed_as, committed);
}

TEST_F(Tmpfs, FileHandlesFindTheInodeAgain)
{
	struct vfsmount *m = mount("");
	struct dentry *d = nullptr;
	ASSERT_EQ(make(m->mnt_root, "f", S_IFREG | 0644, nullptr, &d), 0);
	const struct export_ops *ops = m->mnt_sb->s_export_op;
	u32 fh[4] = {};
	int len = 2;
	// The handle takes three words. Given room for two, encode_fh answers 255; with four it
	// succeeds with type 1 and sets len to the 3 words used.
	EXPECT_EQ(ops->encode_fh(d, fh, &len, 0), 255);
	len = 4;
	ASSERT_EQ(ops->encode_fh(d, fh, &len, 0), 1);
	EXPECT_EQ(len, 3);
	EXPECT_EQ(fh[0], d->d_inode->i_generation);
	EXPECT_EQ(fh[1], d->d_inode->i_ino);
	EXPECT_EQ(fh[2], 0u);
	// The dentry found comes with a reference of its own, dropped below, unlike d, which is
	// borrowed from make().
	struct dentry *found = ops->fh_to_dentry(m->mnt_sb, fh, 3, 1);
	EXPECT_EQ(found, d);
	if (found)
		dput(found);
	EXPECT_EQ(ops->fh_to_dentry(m->mnt_sb, fh, 2, 1), nullptr);
	// The inode number is right but the generation is not, as with a handle kept after its inode
	// was deleted and the number used again. It must not find the current file.
	u32 stale[3] = {fh[0] + 1, fh[1], 0};
	EXPECT_EQ(ops->fh_to_dentry(m->mnt_sb, stale, 3, 1), nullptr);
	EXPECT_EQ(ops->get_parent(d), ERR_PTR(-ESTALE));
}

TEST_F(Tmpfs, PinnedSegmentIsChargedAndUnevictable)
{
	struct signal_cache *sig = current->group_signals;
	struct rlimit saved = sig->rlimits[RLIMIT_MEMLOCK];
	// Lifts the limit on locked memory so that it cannot refuse the pin. The task's limits outlive
	// this test, so the old value is put back at the end.
	sig->rlimits[RLIMIT_MEMLOCK] = {RLIM_INFINITY, RLIM_INFINITY};
	struct user_struct user = {};
	atomic_set(&user.__count, 1); // the caller's own reference; the charge takes another
	struct file *f = shmem_file_setup("seg", 2 * PAGE_SIZE, 0);
	ASSERT_FALSE(IS_ERR(f));
	struct inode *inode = f->f_path.dentry->d_inode;
	EXPECT_EQ(shmem_pin_segment(f, 1, &user), 0);
	EXPECT_EQ(shmem_pin_segment(f, 1, &user), 0); // once only
	// Two pages are charged, not four: pinning a segment that is already pinned succeeds without
	// charging again.
	EXPECT_EQ(user.locked_shm, 2u);
	EXPECT_TRUE(mapping_unevictable(f->f_mapping));
	EXPECT_TRUE(TMPFS_I(inode)->flags & TMPFS_LOCKED);

	// Reclaim is told to keep the page, which stays locked and dirty.
	struct page *page = nullptr;
	ASSERT_EQ(tmpfs_getpage(inode, 0, &page, TMPFS_GET_CACHE, nullptr), 0);
	struct writeback_ctl wbc = {};
	wbc.flags = WBC_FOR_RECLAIM;
	EXPECT_EQ(tmpfs_writepage(page, &wbc), 0x80000);
	EXPECT_TRUE(PageLocked(page));
	EXPECT_TRUE(PageDirty(page));
	// With this answer the page was left locked, so unlocking it falls to the caller.
	unlock_page(page);
	put_page(page);

	EXPECT_EQ(shmem_pin_segment(f, 0, &user), 0);
	EXPECT_EQ(user.locked_shm, 0u);
	EXPECT_FALSE(mapping_unevictable(f->f_mapping));
	EXPECT_FALSE(TMPFS_I(inode)->flags & TMPFS_LOCKED);
	fput(f);

	// Over the user's allowance.
	sig->rlimits[RLIMIT_MEMLOCK] = {PAGE_SIZE, PAGE_SIZE};
	f = shmem_file_setup("seg", 2 * PAGE_SIZE, 0);
	ASSERT_FALSE(IS_ERR(f));
	// The segment has two pages and the limit allows one. CAP_IPC_LOCK overrides the limit, so the
	// expected answer depends on what the test's task may do.
	EXPECT_EQ(shmem_pin_segment(f, 1, &user), capable(CAP_IPC_LOCK) ? 0 : -ENOMEM);
	// Takes back the pin where the capability let it through. The charge refers to user, which
	// lives on this function's stack, so it must not outlast the test.
	shmem_pin_segment(f, 0, &user);
	fput(f);
	sig->rlimits[RLIMIT_MEMLOCK] = saved;
}

} // namespace

// Attributes live with the inode: their memory counts against the mount's
// blocks, a replacement recounts it, and the inode's deletion gives it back.
TEST_F(Tmpfs, ExtendedAttributesChargeTheMountAndGoWithTheInode)
{
	struct vfsmount *m = mount("size=16k");
	struct dentry *d = nullptr;
	ASSERT_EQ(make(m->mnt_root, "f", S_IFREG | 0644, nullptr, &d), 0);
	static char value[3 * 4096];
	memset(value, 'v', sizeof(value));
	EXPECT_EQ(vfs_setxattr(d, "user.a", value, 100, 0), 0);
	// Space is charged in whole blocks: 16k gives four, and 100 bytes already use one.
	EXPECT_EQ(sbi(m)->blocks_free, 3u);
	EXPECT_EQ(vfs_setxattr(d, "user.a", value, 100, XATTR_FLAG_CREATE), -EEXIST);
	EXPECT_EQ(vfs_setxattr(d, "user.b", value, 1, XATTR_FLAG_REPLACE), -ENODATA);
	// 5000 bytes need two blocks. The block of the old value is given back in the count, so 4 - 2
	// = 2 remain and not 1.
	EXPECT_EQ(vfs_setxattr(d, "user.a", value, 5000, XATTR_FLAG_REPLACE), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 2u) << "the replacement is counted, not added";
	// The value alone fills three blocks and two are free.
	EXPECT_EQ(vfs_setxattr(d, "user.b", value, sizeof(value), 0), -ENOSPC);
	EXPECT_EQ(sbi(m)->blocks_free, 2u) << "a refused set takes nothing";
	char back[8];
	EXPECT_EQ(vfs_getxattr(d, "user.a", back, sizeof(back)), -ERANGE);
	// A size of zero asks for the length alone, so no buffer is needed.
	EXPECT_EQ(vfs_getxattr(d, "user.a", nullptr, 0), 5000);
	EXPECT_EQ(vfs_setxattr(d, "user.", value, 1, 0), -EINVAL) << "a namespace alone names nothing";
	EXPECT_EQ(vfs_setxattr(d, "system.x", value, 1, 0), -EOPNOTSUPP);
	EXPECT_EQ(unlink(m, "f"), 0);
	EXPECT_EQ(sbi(m)->blocks_free, 4u);
}
