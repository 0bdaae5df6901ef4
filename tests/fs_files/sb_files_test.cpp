// Open files on a mounted filesystem: the mount and write references an
// open takes and the final release gives back, the per-super-block list of
// open files, and the switch of a filesystem to read-only.
#include "files_fixture.h"
#include "notify_record.h"
#include <orvane/fsnotify.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/seq_file.h>
#include <asm/host-user.h>

namespace {

// A super block mounted once, with a root directory and inodes to open.
// Every record keeps a reference of its own, so no count reaches zero.
struct mounted {
	struct superblock *sb;
	struct fs_type type = {};
	struct vfsmount mnt = {};
	struct dentry root = {};
	std::vector<struct inode *> inodes;
	std::vector<struct dentry *> dentries;

	mounted()
	{
		sb = (struct superblock *)calloc(1, sizeof(struct superblock));
		// A zeroed list head is not an empty list, so it has to be initialised before a file is
		// added or the list is tested.
		INIT_LIST_HEAD(&sb->s_files);
		sb->s_type = &type;
		atomic_set(&mnt.mnt_count, 1);
		mnt.mnt_sb = sb;
		mnt.mnt_root = &root;
		// Mount and root directory are their own parents, which marks the top of the tree for code
		// that walks upwards to build a path.
		mnt.mnt_mountpoint = &root;
		mnt.mnt_parent = &mnt;
		atomic_set(&root.d_count, 1);
		root.d_parent = &root;
		root.d_name = {0, 1, (const unsigned char *)"/"};
		// The new inode points at sb, so the super block must exist by now.
		root.d_inode = add_inode(S_IFDIR | 0755);
	}
	~mounted()
	{
		// Records are freed directly, whatever their counts say, so a test must release its files
		// and contexts before this object goes out of scope.
		for (auto *d : dentries)
			free(d);
		for (auto *i : inodes)
			free(i);
		free(sb);
	}
	struct inode *add_inode(u32 mode)
	{
		auto *i = (struct inode *)calloc(1, sizeof(struct inode));
		i->i_mode = (u16)mode;
		i->i_nlink = 1;
		i->i_sb = sb;
		// The inode serves as its own mapping; an opened file is expected to pick up this pointer
		// as f_mapping.
		i->i_mapping = &i->i_data;
		INIT_LIST_HEAD(&i->inotify_watches);
		inodes.push_back(i);
		return i;
	}
	struct dentry *add(const char *name, u32 mode)
	{
		auto *d = (struct dentry *)calloc(1, sizeof(struct dentry));
		atomic_set(&d->d_count, 1);
		d->d_parent = &root;
		// The name is stored as a pointer, so the caller's string has to live as long as the
		// dentry; the tests pass literals.
		d->d_name = {0, (u32)strlen(name), (const unsigned char *)name};
		d->d_inode = add_inode(mode);
		dentries.push_back(d);
		return d;
	}
	// An open as the open path makes it: the dentry reference is the file's.
	struct file *open(struct dentry *d, u32 mode)
	{
		// The reference from dget passes to the file, and the final fput gives it back.
		struct file *f = alloc_file(&mnt, dget(d), mode, &recording_fops);
		// alloc_file accounts for the write on the mount, but the inode's own writer count is
		// raised here, to be lowered again by the release.
		if (mode & FM_WRITE)
			atomic_inc(&d->d_inode->i_writecount);
		// Allocation alone leaves the file unlisted; this step makes it visible to the read-only
		// checks.
		file_sb_list_add(f, d->d_inode);
		return f;
	}
};

using SuperBlockFiles = FilesTest;

TEST_F(SuperBlockFiles, an_open_holds_the_mount_and_a_write_count_until_the_final_release)
{
	mounted m;
	struct dentry *reg = m.add("data", S_IFREG | 0644), *fifo = m.add("pipe", S_IFIFO | 0600);
	struct file *w = m.open(reg, FM_READ | FM_WRITE);
	EXPECT_EQ(w->f_mapping, &reg->d_inode->i_data);
	EXPECT_EQ(atomic_read(&m.mnt.mnt_count), 2);
	EXPECT_EQ(m.mnt.mnt_writers, 1);
	struct file *p = m.open(fifo, FM_WRITE);
	EXPECT_EQ(m.mnt.mnt_writers, 1) << "writing to a FIFO is no write to its mount";
	// The refusal comes from the regular file open for writing; once that is closed, the FIFO
	// alone does not prevent the switch.
	EXPECT_EQ(sb_files_allow_readonly(m.sb), 0);

	fput(w);
	EXPECT_EQ(m.mnt.mnt_writers, 0);
	EXPECT_EQ(atomic_read(&reg->d_inode->i_writecount), 0);
	EXPECT_EQ(atomic_read(&reg->d_count), 1) << "the file's dentry reference went";
	EXPECT_EQ(sb_files_allow_readonly(m.sb), 1) << "a FIFO open for writing does not stop it";
	fput(p);
	EXPECT_EQ(atomic_read(&m.mnt.mnt_count), 1);
	EXPECT_TRUE(list_empty(&m.sb->s_files));
}

TEST_F(SuperBlockFiles, the_close_event_tells_how_the_file_was_open)
{
	mounted m;
	struct dentry *reg = m.add("data", S_IFREG | 0644), *dir = m.add("dir", S_IFDIR | 0755);
	// Nobody watches: none of the hooks is called.
	struct file *unwatched = m.open(reg, FM_WRITE);
	notify_calls.clear();
	fput(unwatched);
	file_event_notify(reg, FSN_MODIFY, nullptr);
	EXPECT_TRUE(notify_calls.empty());
	// A mark on the inode wanting every event: each hook is told.
	reg->d_inode->i_fsnotify_mask = dir->d_inode->i_fsnotify_mask = ~FSN_EVENT_ON_CHILD;
	struct file *w = m.open(reg, FM_WRITE);
	// Cleared after the open, so that what is recorded next belongs to the close.
	notify_calls.clear();
	fput(w);
	ASSERT_EQ(notify_calls.size(), 4u);
	// The order is part of the check: inotify on the inode, then the two parent hooks, then
	// fsnotify with the data.
	EXPECT_EQ(notify_calls[0].call, "inotify");
	EXPECT_EQ(notify_calls[0].object, reg->d_inode);
	EXPECT_EQ(notify_calls[1].call, "parent");
	EXPECT_EQ(notify_calls[1].object, reg);
	EXPECT_EQ(notify_calls[2].call, "inotify parent");
	EXPECT_EQ(notify_calls[3].call, "fsnotify");
	for (auto &c : notify_calls)
		EXPECT_EQ(c.mask, FSN_CLOSE_WRITE) << c.call;
	// Only the address is compared, since the file has already been released.
	EXPECT_EQ(notify_calls[3].data, w) << "the closed file is the event's data";
	EXPECT_EQ(notify_calls[3].data_kind, FSN_DATA_FILE);

	struct file *r = m.open(dir, FM_READ);
	notify_calls.clear();
	fput(r);
	ASSERT_EQ(notify_calls.size(), 4u);
	// Opened without FM_WRITE, so the close counts as not writing, and the directory adds its own
	// bit to the mask.
	EXPECT_EQ(notify_calls[3].mask, FSN_CLOSE_NOWRITE | FSN_ISDIR);

	notify_calls.clear();
	file_event_notify(reg, FSN_MODIFY, nullptr);
	ASSERT_EQ(notify_calls.size(), 4u);
	EXPECT_EQ(notify_calls[3].data, reg->d_inode) << "other events carry the inode";
	EXPECT_EQ(notify_calls[3].data_kind, FSN_DATA_INODE);
	reg->d_inode->i_fsnotify_mask = dir->d_inode->i_fsnotify_mask = 0;
}

TEST_F(SuperBlockFiles, a_pending_deletion_refuses_read_only)
{
	mounted m;
	struct dentry *d = m.add("gone", S_IFREG | 0644);
	struct file *f = m.open(d, FM_READ);
	EXPECT_EQ(sb_files_allow_readonly(m.sb), 1);
	// An inode with no links but an open file still has its deletion ahead of it. The answer
	// follows the present link count: 1 allows the switch, 0 refuses it, with the same file open.
	d->d_inode->i_nlink = 0;
	EXPECT_EQ(sb_files_allow_readonly(m.sb), 0);
	d->d_inode->i_nlink = 1;
	fput(f);
}

TEST_F(SuperBlockFiles, with_fixed_links_only_files_that_can_refuse_read_only_are_listed)
{
	mounted m;
	m.type.fs_flags = FST_FIXED_LINKS;
	struct dentry *linked = m.add("stat", S_IFREG | 0444), *unlinked = m.add("sys", S_IFDIR | 0555);
	// The count has to be zero before the open, because that is when it is decided whether the
	// file is listed.
	unlinked->d_inode->i_nlink = 0;
	struct file *r = m.open(linked, FM_READ);
	EXPECT_TRUE(list_empty(&r->f_u.fu_list));
	EXPECT_TRUE(list_empty(&m.sb->s_files));
	EXPECT_EQ(sb_files_allow_readonly(m.sb), 1);
	// No links: a deletion the switch must wait for, as on any filesystem.
	struct file *u = m.open(unlinked, FM_READ);
	EXPECT_FALSE(list_empty(&m.sb->s_files));
	EXPECT_EQ(sb_files_allow_readonly(m.sb), 0);
	fput(u);
	// The linked file that was left out as a reader is listed when opened for writing, so both the
	// check and the forced switch can find it.
	struct file *w = m.open(linked, FM_READ | FM_WRITE);
	EXPECT_EQ(sb_files_allow_readonly(m.sb), 0);
	sb_files_mark_readonly(m.sb);
	EXPECT_EQ(w->f_mode, FM_READ) << "a writer is found and loses write access";
	fput(w);
	// This reader was not on the list, so its release must cope with an empty link.
	fput(r);
	EXPECT_TRUE(list_empty(&m.sb->s_files));
}

TEST_F(SuperBlockFiles, a_forced_read_only_switch_takes_write_access_from_every_writer)
{
	mounted m;
	struct dentry *a = m.add("a", S_IFREG | 0644), *b = m.add("b", S_IFREG | 0644), *c = m.add("c", S_IFREG | 0644);
	struct file *fa = m.open(a, FM_READ | FM_WRITE), *fb = m.open(b, FM_WRITE), *fc = m.open(c, FM_WRITE);
	struct file *ro = m.open(c, FM_READ);
	atomic_set(&fc->f_count, 0); // being released: skipped
	// One count for each of fa, fb and fc; the reader on c adds none.
	EXPECT_EQ(m.mnt.mnt_writers, 3);
	sb_files_mark_readonly(m.sb);
	EXPECT_EQ(fa->f_mode, FM_READ);
	EXPECT_EQ(fb->f_mode, 0u);
	EXPECT_EQ(fc->f_mode, FM_WRITE);
	EXPECT_EQ(m.mnt.mnt_writers, 1) << "both live writers gave their write count back";
	// The mount's own reference plus one for each of the four open files makes 5.
	EXPECT_EQ(atomic_read(&m.mnt.mnt_count), 5) << "the switch's own mount references went";
	// The count is restored so that the fput below is a normal final release.
	atomic_set(&fc->f_count, 1);
	// fa and fb have already given back their mount write count, so their release must not do so
	// again; fc still has to, which takes the last one to 0.
	for (auto *f : {fa, fb, fc, ro})
		fput(f);
	EXPECT_EQ(m.mnt.mnt_writers, 0);
	EXPECT_EQ(atomic_read(&m.mnt.mnt_count), 1);
}

TEST_F(SuperBlockFiles, a_file_without_a_mount_takes_no_write_count)
{
	mounted m;
	struct dentry *d = m.add("internal", S_IFREG | 0600);
	struct file *f = alloc_file(nullptr, dget(d), FM_READ | FM_WRITE, &recording_fops);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->f_path.mnt, nullptr);
	// The mode includes FM_WRITE, so the release lowers this count even without a mount, and the
	// test has to raise it first.
	atomic_inc(&d->d_inode->i_writecount);
	fput(f);
	EXPECT_EQ(atomic_read(&d->d_inode->i_writecount), 0);
	EXPECT_EQ(atomic_read(&d->d_count), 1);
}

TEST_F(SuperBlockFiles, list_moves_and_removal)
{
	mounted m;
	struct dentry *d = m.add("x", S_IFREG | 0644);
	// alloc_file is called directly, as open would already have put the file on the super block's
	// list.
	struct file *f = alloc_file(&m.mnt, dget(d), FM_READ, &recording_fops);
	file_list_move(f, nullptr);
	EXPECT_TRUE(list_empty(&f->f_u.fu_list)) << "no list: nothing happens";
	LIST_HEAD(tty_files);
	file_list_move(f, &m.sb->s_files);
	// A file has one link and can be on one list at a time, so the move must take it off the first
	// list before adding it to the second.
	file_list_move(f, &tty_files);
	EXPECT_TRUE(list_empty(&m.sb->s_files));
	EXPECT_EQ(tty_files.next, &f->f_u.fu_list);
	file_sb_list_remove(f);
	EXPECT_TRUE(list_empty(&tty_files));
	// Removing an unlisted file again must do nothing, which needs the first removal to leave the
	// link empty and not dangling.
	file_sb_list_remove(f);
	fput(f);
}

TEST_F(SuperBlockFiles, seq_path_escapes_and_marks_overflow)
{
	mounted m;
	struct dentry *d = m.add("a b", S_IFREG | 0644);
	task->fs = fs_context_copy(&initial_fs_context);
	struct path root = {&m.mnt, &m.root};
	// The path is printed relative to the task's root, so with the tree's root set here the dentry
	// reads as "/a b".
	fs_context_set_root(task->fs, &root);
	fs_context_set_cwd(task->fs, &root);
	struct path p = {&m.mnt, d};

	char buf[64];
	struct seq_file s = {};
	s.buffer = buf;
	s.size = sizeof(buf);
	seq_puts(&s, "at ");
	// The result is the length written: slash, a, four characters for the escaped space, and b
	// make 7.
	EXPECT_EQ(seq_path(&s, &p, " "), 7);
	EXPECT_EQ(std::string(buf, s.count), "at /a\\040b");
	// This variant returns 0 on success instead of a length, and appends after the 3 + 7
	// characters already there.
	EXPECT_EQ(seq_path_below_root(&s, &p, &root, " \\"), 0);
	EXPECT_EQ(std::string(buf, s.count), "at /a\\040b/a\\040b");

	struct seq_file small = {};
	small.buffer = buf;
	// The raw path of 4 characters fits into 6 bytes, but its escaped form needs 7.
	small.size = 6;
	EXPECT_EQ(seq_path(&small, &p, " "), -1) << "the escape does not fit";
	EXPECT_EQ(small.count, small.size);
	EXPECT_EQ(seq_path(&small, &p, " "), -1) << "no tail left";
	small.count = 0;
	// The overflow is marked by a full count as before, but reported with an error code of its
	// own.
	EXPECT_EQ(seq_path_below_root(&small, &p, &root, " "), -ENAMETOOLONG);
	EXPECT_EQ(small.count, small.size);
	small.count = 0;
	// With no escape set the space stays as it is, so the same small buffer is enough.
	EXPECT_EQ(seq_dentry_path(&small, d, nullptr), 4);
	EXPECT_EQ(std::string(buf, 4), "/a b");
	fs_context_exit(task); // its paths are on this tree
}

} // namespace
