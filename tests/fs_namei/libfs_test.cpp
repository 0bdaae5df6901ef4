// The simple filesystem library and ramfs/rootfs on it.
#include "fixture.h"
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/libfs.h>
#include <orvane/ramfs.h>
#include <orvane/statfs.h>
#include <orvane/uaccess.h>
#include <orvane/slab.h>
#include <orvane/pagemap.h>
#include <asm/host-user.h>

namespace {

using Libfs = VfsTree;

// Stands in for a caller's buffer: room is the number of names it takes before it reports itself
// full.
struct Listing {
	std::vector<std::string> names;
	size_t room;
};

int collect(void *state, const char *name, int len, loff_t, u64, unsigned int)
{
	auto *l = (Listing *)state;
	// A refused name is not recorded, so the directory position must stay on it for the next read
	// to offer it again.
	if (l->names.size() == l->room)
		return -EINVAL;
	l->names.emplace_back(name, (size_t)len);
	return 0;
}

TEST_F(Libfs, listing_resumes_after_a_full_buffer_and_seek_to_two_restarts)
{
	struct dentry *d = mkdir("d");
	for (const char *n : {"x", "y", "z"})
		mkfile(("d/" + std::string(n)).c_str());
	struct file file {};
	file.f_path = {top.mnt, d};
	ASSERT_EQ(dcache_dir_open(d->d_inode, &file), 0);

	// Room for three takes ".", ".." and one child, which leaves f_pos at 3. A full buffer is not
	// an error, so the call still returns 0.
	Listing l{{}, 3};
	EXPECT_EQ(dcache_readdir(&file, &l, collect), 0);
	EXPECT_EQ(l.names.size(), 3u);
	EXPECT_EQ(file.f_pos, 3);
	// Names from the first read stay in the list, so the second adds just the two remaining
	// children and the total is 5.
	l.room = 10;
	EXPECT_EQ(dcache_readdir(&file, &l, collect), 0);
	ASSERT_EQ(l.names.size(), 5u);
	std::vector<std::string> all(l.names);
	EXPECT_EQ(all[0], ".");
	EXPECT_EQ(all[1], "..");
	// The order of the children is not part of the contract, so they are sorted before comparing;
	// the two dot entries must come first as they are.
	std::sort(all.begin() + 2, all.end());
	EXPECT_EQ(all[2], "x");
	EXPECT_EQ(all[4], "z");

	// Positions 0 and 1 are the dot entries, so a listing from 2 yields the three children alone.
	EXPECT_EQ(dcache_dir_lseek(&file, 2, 0), 2);
	Listing again{{}, 10};
	EXPECT_EQ(dcache_readdir(&file, &again, collect), 0);
	EXPECT_EQ(again.names.size(), 3u);
	EXPECT_EQ(dcache_dir_lseek(&file, -1, 0), -EINVAL);
	EXPECT_EQ(dcache_dir_lseek(&file, 0, 2), -EINVAL);
	EXPECT_EQ(generic_read_dir(&file, io_buf::user(nullptr), 0, nullptr), -EISDIR);
	EXPECT_EQ(dcache_dir_close(d->d_inode, &file), 0);
}

TEST_F(Libfs, lookup_link_unlink_rmdir_rename)
{
	struct dentry *root = top.dentry;
	struct inode *dir = root->d_inode;
	// One character more than the 255 a name may have.
	std::string longname(256, 'n');
	mutex_lock(&dir->i_mutex);
	struct dentry *neg = lookup_one_len(longname.c_str(), root, 256);
	EXPECT_EQ(PTR_ERR(neg), -ENAMETOOLONG);
	mutex_unlock(&dir->i_mutex);

	struct dentry *f = mkfile("f");
	struct dentry *d = mkdir("d");
	mkfile("d/inner");
	// simple_empty answers 1 for empty and 0 for occupied; it does not return an error code.
	EXPECT_EQ(simple_empty(d), 0);
	EXPECT_EQ(simple_rmdir(dir, d), -ENOTEMPTY);
	// Taken while d exists, so the count already includes the link that d's ".." holds on the
	// root.
	u32 links = dir->i_nlink;

	mutex_lock(&dir->i_mutex);
	struct dentry *g = lookup_one_len("g", root, 1);
	ASSERT_EQ(dir->i_op->link(f, dir, g), 0);
	mutex_unlock(&dir->i_mutex);
	EXPECT_EQ(f->d_inode->i_nlink, 2u);
	EXPECT_EQ(g->d_inode, f->d_inode);
	dput(g);

	struct dentry *e = mkdir("e");
	EXPECT_EQ(dir->i_nlink, links + 1);
	EXPECT_EQ(simple_empty(e), 1);
	mutex_lock(&dir->i_mutex);
	EXPECT_EQ(dir->i_op->rmdir(dir, e), 0);
	// The inode operation is called directly here, so dropping the removed name from the dentry
	// cache is left to the test.
	d_delete(e);
	mutex_unlock(&dir->i_mutex);
	EXPECT_EQ(dir->i_nlink, links);

	// A directory moved without a target carries one link across.
	struct dentry *d2 = mkdir("d2");
	u32 d_links = d->d_inode->i_nlink;
	mutex_lock(&d->d_inode->i_mutex);
	struct dentry *target = lookup_one_len("moved", d, 5);
	mutex_unlock(&d->d_inode->i_mutex);
	EXPECT_EQ(dir->i_nlink, links + 1);
	// The ".." of d2 now refers to d: the root falls from links + 1 to links, and d rises by one.
	EXPECT_EQ(simple_rename(dir, d2, d->d_inode, target), 0);
	EXPECT_EQ(d->d_inode->i_nlink, d_links + 1);
	EXPECT_EQ(dir->i_nlink, links);
	dput(target);
}

TEST(SimpleBuffers, read_from_buffer_and_memory_read)
{
	char *u = (char *)host_user_map(HOST_USER_PAGE);
	const char text[] = "0123456789";
	loff_t pos = 4;
	// From position 4 of 10 bytes only 6 remain, so the 100 asked for are cut to 6 and the
	// position ends at 10.
	EXPECT_EQ(simple_read_from_buffer(io_buf::user(u), 100, &pos, text, 10), 6);
	EXPECT_EQ(pos, 10);
	EXPECT_EQ(std::string(u, 6), "456789");
	// A position past the end is a normal end of file, whereas a negative one is an error.
	pos = 20;
	EXPECT_EQ(simple_read_from_buffer(io_buf::user(u), 5, &pos, text, 10), 0);
	EXPECT_EQ(pos, 20);
	pos = -1;
	EXPECT_EQ(simple_read_from_buffer(io_buf::user(u), 5, &pos, text, 10), -EINVAL);
	pos = 0;
	EXPECT_EQ(simple_read_from_buffer(io_buf::user(u), 0, &pos, text, 10), 0);
	// With the page faulting, not one byte can be copied, so the call fails and the position must
	// not advance.
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 1);
	EXPECT_EQ(simple_read_from_buffer(io_buf::user(u), 5, &pos, text, 10), -EFAULT);
	EXPECT_EQ(pos, 0);
	host_user_unmap();

	char k[4];
	pos = 8;
	// The kernel-buffer variant clips in the same way: 10 - 8 leaves 2 bytes.
	EXPECT_EQ(memory_read_from_buffer(k, 4, &pos, text, 10), 2);
	EXPECT_EQ(std::string(k, 2), "89");
}

u64 attr_value;
// Counts getter calls, which shows whether a read fetched the value again or went on with text
// already formatted.
int attr_reads;
int attr_get(void *, u64 *v)
{
	attr_reads++;
	*v = attr_value;
	return 0;
}
int attr_set(void *, u64 v)
{
	attr_value = v;
	return 0;
}

TEST(SimpleAttr, two_small_reads_see_one_value_and_writes_parse_any_base)
{
	char *u = (char *)host_user_map(HOST_USER_PAGE);
	struct inode inode {};
	struct file file {};
	file.f_mode = FM_READ | FM_WRITE | FM_LSEEK;
	ASSERT_EQ(simple_attr_open(&inode, &file, attr_get, attr_set, "%llu\n"), 0);
	// Opening takes the seek permission away from the file's mode.
	EXPECT_EQ(file.f_mode & FM_LSEEK, 0u);
	attr_value = 12345;
	attr_reads = 0;
	loff_t pos = 0;
	EXPECT_EQ(simple_attr_read(&file, io_buf::user(u), 3, &pos), 3);
	// Changed between the two halves of one read. The second half must continue "12345\n" from
	// offset 3, so the getter runs once and 99 does not appear.
	attr_value = 99;
	EXPECT_EQ(simple_attr_read(&file, io_buf::user(u + 3), 10, &pos), 3);
	EXPECT_EQ(std::string(u, 6), "12345\n");
	EXPECT_EQ(attr_reads, 1);

	strcpy(u, "0x10");
	EXPECT_EQ(simple_attr_write(&file, const_io_buf::user(u), 4, &pos), 4);
	EXPECT_EQ(attr_value, 16u);
	memset(u, '1', 100);
	// The write reports all 100 bytes as taken, although only the first 23 characters are kept in
	// set_buf.
	EXPECT_EQ(simple_attr_write(&file, const_io_buf::user(u), 100, &pos), 100);
	EXPECT_EQ(std::string(((struct simple_attr *)file.private_data)->set_buf), std::string(23, '1'));
	// A negative number wraps to the unsigned value with all 64 bits set.
	strcpy(u, "-1");
	EXPECT_EQ(simple_attr_write(&file, const_io_buf::user(u), 2, &pos), 2);
	EXPECT_EQ(attr_value, ~0ull);
	simple_attr_release(&inode, &file);

	// The file is reused, which is why the first attribute state was released above. Without a
	// getter and setter, both directions are refused.
	ASSERT_EQ(simple_attr_open(&inode, &file, nullptr, nullptr, "%llu"), 0);
	EXPECT_EQ(simple_attr_read(&file, io_buf::user(u), 3, &pos), -EACCES);
	EXPECT_EQ(simple_attr_write(&file, const_io_buf::user(u), 3, &pos), -EACCES);
	simple_attr_release(&inode, &file);
	host_user_unmap();
}

TEST(SimpleTransaction, first_writer_wins_and_big_requests_fail)
{
	char *u = (char *)host_user_map(2 * HOST_USER_PAGE);
	struct file file {};
	strcpy(u, "question");
	char *data = simple_transaction_get(&file, const_io_buf::user(u), 8);
	ASSERT_FALSE(IS_ERR(data));
	EXPECT_EQ(std::string(data, 8), "question");
	// A file carries one request at a time; a second one is refused even if its text is identical.
	EXPECT_EQ(PTR_ERR(simple_transaction_get(&file, const_io_buf::user(u), 8)), -EBUSY);
	// The reply overwrites the request in the same buffer, and simple_transaction_set then fixes
	// how many bytes a reader may see.
	strcpy(data, "answer");
	simple_transaction_set(&file, 6);
	loff_t pos = 0;
	EXPECT_EQ(simple_transaction_read(&file, io_buf::user(u + 100), 100, &pos), 6);
	EXPECT_EQ(std::string(u + 100, 6), "answer");
	EXPECT_EQ(simple_transaction_release(nullptr, &file), 0);

	struct file other {};
	// Reading before any request was written gives an empty result, not an error.
	EXPECT_EQ(simple_transaction_read(&other, io_buf::user(u), 10, &pos), 0);
	// A size equal to the limit is already refused, so the largest request is one byte smaller.
	EXPECT_EQ(PTR_ERR(simple_transaction_get(&other, const_io_buf::user(u), SIMPLE_TRANSACTION_LIMIT)), -EFBIG);
	host_user_unmap();
}

TEST_F(Libfs, statfs_of_a_simple_filesystem)
{
	struct fs_stats st {};
	EXPECT_EQ(simple_statfs(top.dentry, &st), 0);
	EXPECT_EQ(st.type, (u32)RAMFS_MAGIC);
	EXPECT_EQ(st.bsize, 4096u);
	EXPECT_EQ(st.namelen, 255u);
}

using Ramfs = VfsTree;

TEST_F(Ramfs, mode_option_sets_the_root_and_unknown_options_are_ignored)
{
	mkdir("m1");
	mkdir("m2");
	// The mode is read as octal, and the unknown size option before it does not stop the parsing.
	struct vfsmount *sticky = mount_ramfs("m1", "size=10m,mode=1777");
	EXPECT_EQ(sticky->mnt_root->d_inode->i_mode, S_IFDIR | 01777);
	struct vfsmount *plain = mount_ramfs("m2", nullptr);
	EXPECT_EQ(plain->mnt_root->d_inode->i_mode, S_IFDIR | 0755);
	EXPECT_EQ(plain->mnt_sb->s_magic, (u32)RAMFS_MAGIC);
	EXPECT_NE(plain->mnt_sb, sticky->mnt_sb); // each mount its own tree
	// 9 is no octal digit, so the whole mount fails instead of falling back to the default mode.
	struct vfsmount *bad = vfs_kern_mount(get_fs_type("ramfs"), 0, "ramfs", (void *)"mode=9z");
	EXPECT_EQ(PTR_ERR(bad), -EINVAL);
}

TEST_F(Ramfs, set_group_id_directories_pass_their_group_on)
{
	TestCred cred(10, 20);
	struct dentry *g = mkdir("g", 02775);
	EXPECT_EQ(g->d_inode->i_uid, 10u);
	// Set by hand to a group other than the caller's 20, so that an inherited group can be told
	// from the caller's own.
	g->d_inode->i_gid = 77;
	struct dentry *f = mkfile("g/f");
	struct dentry *sub = mkdir("g/sub");
	struct dentry *plain = mkfile("plainfile");
	EXPECT_EQ(f->d_inode->i_gid, 77u);
	EXPECT_EQ(sub->d_inode->i_gid, 77u);
	// Subdirectories take over the set-group-id bit too, so the rule carries on down the tree;
	// plain files get the group only.
	EXPECT_TRUE(sub->d_inode->i_mode & S_ISGID);
	EXPECT_FALSE(f->d_inode->i_mode & S_ISGID);
	EXPECT_EQ(plain->d_inode->i_gid, 20u);
}

TEST_F(Ramfs, link_text_lives_in_the_page_cache)
{
	struct dentry *l = symlink("l", "some/where");
	struct inode *inode = l->d_inode;
	EXPECT_EQ(inode->i_mode, S_IFLNK | 0777);
	// The length of "some/where" without its terminator.
	EXPECT_EQ(inode->i_size, 10);
	EXPECT_EQ(inode->i_mapping->nrpages, 1u);
	// The page is the only copy of the text, so reclaim must leave it alone.
	EXPECT_TRUE(mapping_unevictable(inode->i_mapping));
	char *u = (char *)host_user_map(HOST_USER_PAGE);
	EXPECT_EQ(inode->i_op->readlink(l, u, 100), 10);
	EXPECT_EQ(std::string(u, 10), "some/where");
	host_user_unmap();
}

TEST(Rootfs, is_the_first_root_and_mounts_once)
{
	// No fixture runs for this test, so it boots the VFS itself.
	namei_vfs_boot();
	struct fs_struct *fs = &initial_fs_context;
	ASSERT_NE(fs->root.mnt, nullptr);
	EXPECT_STREQ(fs->root.mnt->mnt_sb->s_type->name, "rootfs");
	EXPECT_EQ(fs->root.dentry, fs->root.mnt->mnt_root);
	EXPECT_EQ(fs->cwd.dentry, fs->root.dentry);
	struct vfsmount *again = vfs_kern_mount(get_fs_type("rootfs"), 0, "rootfs", nullptr);
	EXPECT_EQ(PTR_ERR(again), -EINVAL);
}

const struct file_operations table_fops = {};

TEST(SimpleFillSuper, table_files_and_the_index_one_warning)
{
	namei_vfs_boot();
	// An entry's index becomes its inode number: "one" at index 1 gets 1 and "two" gets 2. Slot 0
	// is only a filler.
	const struct tree_entry files[] = {
		{nullptr, nullptr, 0}, {"one", &table_fops, 0644}, {"two", &table_fops, 0400}, {"", nullptr, 0}};
	struct superblock *sb = sget(get_fs_type("ramfs"), nullptr, set_anon_super, nullptr);
	ASSERT_FALSE(IS_ERR(sb));
	ASSERT_EQ(simple_fill_super(sb, 0x1234, files), 0);
	EXPECT_EQ(sb->s_magic, 0x1234u);
	mutex_lock(&sb->s_root->d_inode->i_mutex);
	struct dentry *one = lookup_one_len("one", sb->s_root, 3);
	struct dentry *two = lookup_one_len("two", sb->s_root, 3);
	mutex_unlock(&sb->s_root->d_inode->i_mutex);
	ASSERT_NE(one->d_inode, nullptr);
	EXPECT_EQ(one->d_inode->i_ino, 1u);
	EXPECT_EQ(two->d_inode->i_ino, 2u);
	EXPECT_EQ(two->d_inode->i_mode, S_IFREG | 0400);
	EXPECT_EQ(two->d_inode->i_fop, &table_fops);
	// Both lookup references must go before the superblock does, or the dentries would still be
	// busy at shutdown.
	dput(one);
	dput(two);
	// No mount call set this superblock up, so the test marks it active itself before giving it
	// up.
	sb->s_flags |= SBF_ACTIVE;
	deactivate_locked_super(sb);
}

} // namespace
