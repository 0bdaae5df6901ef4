// Filesystem contexts: their references on the root and working directory,
// copying, sharing and unsharing, the exit paths, the switch of kernel
// threads to the initial context, and moving every task off a swapped root.
#include "files_fixture.h"
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/list.h>

namespace {

// Two directories on one mount; each record starts with one reference.
struct tree {
	struct vfsmount mnt = {};
	struct vfsmount other_mnt = {};
	struct dentry root = {}, dir = {}, new_root = {};
	tree()
	{
		// Both kinds of record start at 1, the tree's own reference, so contexts that balance
		// their gets and puts bring the counts back to 1 and not to zero.
		for (auto *m : {&mnt, &other_mnt})
			atomic_set(&m->mnt_count, 1);
		for (auto *d : {&root, &dir, &new_root})
			atomic_set(&d->d_count, 1);
	}
	// The three path helpers take no reference; a context gets its own when the path is set on it,
	// which is why SetUp can pass locals.
	struct path root_path() { return {&mnt, &root}; }
	struct path dir_path() { return {&mnt, &dir}; }
	struct path new_root_path() { return {&other_mnt, &new_root}; }
};

int refs(struct dentry *d) { return atomic_read(&d->d_count); }
int refs(struct vfsmount *m) { return atomic_read(&m->mnt_count); }

struct FsContext : FilesTest {
	tree t;
	void SetUp() override
	{
		FilesTest::SetUp();
		// A private copy is used so that setting root and working directory leaves
		// initial_fs_context as it was.
		task->fs = fs_context_copy(&initial_fs_context);
		ASSERT_NE(task->fs, nullptr);
		struct path r = t.root_path(), c = t.dir_path();
		// After both setters root and dir stand at 2 and mnt at 3, because both paths name the
		// same mount and each holds it once.
		fs_context_set_root(task->fs, &r);
		fs_context_set_cwd(task->fs, &c);
	}
	void TearDown() override
	{
		// The counts can be compared only after the context is gone, so a test that forgets to
		// free an extra context or user fails here.
		FilesTest::TearDown(); // exits the context
		EXPECT_EQ(refs(&t.root), 1) << "every reference the contexts took is dropped";
		EXPECT_EQ(refs(&t.dir), 1);
		EXPECT_EQ(refs(&t.new_root), 1);
		EXPECT_EQ(refs(&t.mnt), 1);
		EXPECT_EQ(refs(&t.other_mnt), 1);
	}
};

TEST_F(FsContext, a_copy_takes_its_own_references_and_the_mask)
{
	EXPECT_EQ(refs(&t.root), 2);
	EXPECT_EQ(refs(&t.dir), 2);
	EXPECT_EQ(refs(&t.mnt), 3);
	task->fs->umask = 077;
	EXPECT_EQ(current_umask(), 077u);
	// Set on the original to prove that a copy starts with the flag clear, while the mask is
	// carried over.
	task->fs->exec_pending = 1;
	struct fs_struct *copy = fs_context_copy(task->fs);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(copy->users, 1);
	EXPECT_EQ(copy->exec_pending, 0u);
	EXPECT_EQ(copy->umask, 077u);
	EXPECT_EQ(copy->cwd.dentry, &t.dir);
	EXPECT_EQ(refs(&t.root), 3);
	// One reference of the tree's own plus two for each of the two contexts makes 5.
	EXPECT_EQ(refs(&t.mnt), 5);

	// A working directory changed in the copy is not seen by the original.
	struct path r = t.root_path();
	// The copy moves from dir to root: dir falls from 3 to 2 and root rises to 4, so freeing the
	// copy must give back two root references.
	fs_context_set_cwd(copy, &r);
	EXPECT_EQ(refs(&t.dir), 2) << "the old directory's reference went";
	EXPECT_EQ(task->fs->cwd.dentry, &t.dir);
	fs_context_free(copy);
	EXPECT_EQ(refs(&t.root), 2);
	EXPECT_EQ(refs(&t.mnt), 3);
}

TEST_F(FsContext, unsharing_a_shared_context_leaves_the_other_user_its_own)
{
	struct fs_struct *shared = task->fs;
	// Raising the count by hand stands in for the second task, so the test itself has to free this
	// user further down.
	shared->users++; // a second task shares it
	ASSERT_EQ(unshare_fs_struct(), 0);
	EXPECT_NE(task->fs, shared);
	EXPECT_EQ(shared->users, 1);
	EXPECT_EQ(task->fs->cwd.dentry, &t.dir);
	struct path r = t.root_path();
	fs_context_set_cwd(task->fs, &r);
	EXPECT_EQ(shared->cwd.dentry, &t.dir);
	fs_context_free(shared);

	// The only user: the old context goes, the copy works on.
	struct fs_struct *mine = task->fs;
	// A sole user gets a new context as well; the checks below tell the two apart by address and
	// by the working directory set above.
	ASSERT_EQ(unshare_fs_struct(), 0);
	EXPECT_NE(task->fs, mine);
	EXPECT_EQ(task->fs->cwd.dentry, &t.root);
	EXPECT_EQ(refs(&t.root), 3) << "root and working directory of the one context";
}

TEST_F(FsContext, unsharing_without_memory_changes_nothing)
{
	struct fs_struct *fs = task->fs;
	// Zero makes the copy's allocation fail and -1 lets allocations succeed again.
	fake_slab_fail_after = 0;
	EXPECT_EQ(unshare_fs_struct(), -ENOMEM);
	fake_slab_fail_after = -1;
	EXPECT_EQ(task->fs, fs);
	EXPECT_EQ(fs->users, 1);
}

TEST_F(FsContext, exit_detaches_and_the_last_user_drops_the_paths)
{
	struct fs_struct *fs = task->fs;
	fs->users++;
	fs_context_exit(task);
	EXPECT_EQ(task->fs, nullptr);
	EXPECT_EQ(fs->users, 1);
	EXPECT_EQ(refs(&t.dir), 2) << "the other user keeps the context";
	// Attaching the context again lets the same task play the last user: the first exit took users
	// from 2 to 1, this second one drops the paths.
	task->fs = fs;
	fs_context_exit(task);
	EXPECT_EQ(refs(&t.dir), 1);
	EXPECT_EQ(refs(&t.mnt), 1);
}

// Whether a file's flush ran, and whether its task still had a context.
bool flushed, flushed_with_context;
int note_context_flush(struct file *, void *)
{
	flushed = true;
	// An exit that detached the context before closing the files would be seen here as a null
	// pointer.
	flushed_with_context = current->fs != nullptr;
	return 0;
}

TEST_F(FsContext, the_exit_drops_files_and_context_and_the_last_files_user_closes_first)
{
	static const struct file_operations noting_fops = {.flush = note_context_flush};
	struct {
		bool files_shared, fs_shared;
	} cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "files shared " << c.files_shared << ", context shared " << c.fs_shared);
		// Each round detaches both structures from the task, so the next one builds whatever is
		// absent before it starts.
		if (!task->files) {
			int err;
			task->files = files_table_copy(&init_files, &err);
			ASSERT_NE(task->files, nullptr);
		}
		if (!task->fs) {
			task->fs = fs_context_copy(&initial_fs_context);
			ASSERT_NE(task->fs, nullptr);
			struct path r = t.root_path(), d = t.dir_path();
			fs_context_set_root(task->fs, &r);
			fs_context_set_cwd(task->fs, &d);
		}
		// Both pointers are kept because the exit clears them in the task, and the shared cases
		// still have a user to check and drop.
		struct files_struct *files = task->files;
		struct fs_struct *fs = task->fs;
		struct file *f;
		ASSERT_GE(open_new(&f), 0);
		f->f_op = &noting_fops;
		if (c.files_shared)
			atomic_inc(&files->users);
		if (c.fs_shared)
			fs->users++;
		// The flags outlive a round, so a flush seen earlier must not count for this one.
		flushed = flushed_with_context = false;

		fs_files_exit(task);
		EXPECT_EQ(task->files, nullptr);
		EXPECT_EQ(task->fs, nullptr);
		EXPECT_EQ(flushed, !c.files_shared) << "only the last user closes the files";
		EXPECT_EQ(flushed_with_context, !c.files_shared) << "and does so before the context goes";
		if (c.files_shared) {
			EXPECT_EQ(atomic_read(&files->users), 1);
			// Dropping the remaining user closes the file and runs its flush with no context
			// attached, so the flush flags have to be checked before this point.
			put_files_struct(files);
		}
		if (c.fs_shared) {
			EXPECT_EQ(fs->users, 1);
			EXPECT_EQ(refs(&t.dir), 2) << "the other user keeps the context";
			fs_context_free(fs);
		}
		EXPECT_EQ(refs(&t.dir), 1);
		EXPECT_EQ(refs(&t.mnt), 1);
		settle();
	}
}

TEST_F(FsContext, a_kernel_thread_on_the_initial_context_lets_go_of_its_directories)
{
	// The starting count is not assumed; the test compares against what it finds.
	s32 users = initial_fs_context.users;
	fs_context_use_init();
	EXPECT_EQ(task->fs, &initial_fs_context);
	EXPECT_EQ(initial_fs_context.users, users + 1);
	EXPECT_EQ(refs(&t.mnt), 1) << "the former working directory's mount is no longer busy";
	fs_context_use_init();
	EXPECT_EQ(initial_fs_context.users, users + 1) << "already there";
	// Exiting by hand gives the count back inside the test, where it can still be compared with
	// the starting value.
	fs_context_exit(task);
	EXPECT_EQ(initial_fs_context.users, users);
}

TEST_F(FsContext, swapping_the_root_moves_every_task_that_used_it)
{
	// This task and a second thread of it share a context; a third task
	// has its own with the root as working directory too.
	struct task_struct *thread = (struct task_struct *)calloc(1, sizeof(struct task_struct));
	struct task_struct *other = (struct task_struct *)calloc(1, sizeof(struct task_struct));
	for (auto *p : {thread, other})
		spin_lock_init(&p->alloc_lock);
	// The swap has to follow two kinds of list: task and other hang on init_task's list, while
	// thread can be reached only through task's thread_link.
	INIT_LIST_HEAD(&task->thread_link);
	list_add_tail(&thread->thread_link, &task->thread_link);
	INIT_LIST_HEAD(&other->thread_link);
	list_add_tail(&task->all_tasks_link, &init_task.all_tasks_link);
	list_add_tail(&other->all_tasks_link, &init_task.all_tasks_link);
	// Two tasks now lead to one context, yet its root reference may move only once; a second move
	// would upset the counts checked below.
	thread->fs = task->fs;
	task->fs->users++;
	other->fs = fs_context_copy(task->fs);
	struct path r = t.root_path();
	fs_context_set_cwd(other->fs, &r);
	// The tree's own, the shared context's root, and the root and working directory of the third
	// task's context make 4. Three of them move, so new_root ends at 1 + 3.
	EXPECT_EQ(refs(&t.root), 4);

	struct path nr = t.new_root_path();
	fs_context_swap_root_refs(&r, &nr);
	EXPECT_EQ(task->fs->root.dentry, &t.new_root);
	EXPECT_EQ(task->fs->root.mnt, &t.other_mnt);
	EXPECT_EQ(task->fs->cwd.dentry, &t.dir) << "not the old root: stays";
	EXPECT_EQ(other->fs->root.dentry, &t.new_root);
	EXPECT_EQ(other->fs->cwd.dentry, &t.new_root);
	EXPECT_EQ(refs(&t.root), 1) << "exactly the moved references went";
	EXPECT_EQ(refs(&t.new_root), 4);
	EXPECT_EQ(refs(&t.other_mnt), 4);

	// init_task's list outlives these records, so they are unlinked before they are freed.
	list_del_init(&task->all_tasks_link);
	list_del_init(&other->all_tasks_link);
	list_del_init(&thread->thread_link);
	// This takes the shared context back to one user, which TearDown then exits.
	fs_context_exit(thread);
	fs_context_exit(other);
	free(thread);
	free(other);
}

TEST(fsstack, attribute_copies_take_the_link_count_last)
{
	struct inode src = {}, dst = {};
	src.i_mode = S_IFREG | 0640;
	src.i_uid = 5;
	src.i_gid = 6;
	src.i_rdev = 7;
	src.i_atime = {1, 2};
	src.i_mtime = {3, 4};
	src.i_ctime = {5, 6};
	src.i_blkbits = 12;
	src.i_flags = 0x3;
	src.i_nlink = 4;
	src.i_size = 12345;
	src.i_blocks = 25;
	// Without a callback the link count is taken from the source.
	fsstack_copy_attr_all(&dst, &src, nullptr);
	EXPECT_EQ(dst.i_mode, src.i_mode);
	EXPECT_EQ(dst.i_uid + dst.i_gid + dst.i_rdev, 18u);
	EXPECT_EQ(dst.i_mtime.tv_nsec, 4);
	EXPECT_EQ(dst.i_blkbits, 12u);
	EXPECT_EQ(dst.i_flags, 3u);
	EXPECT_EQ(dst.i_nlink, 4u);
	EXPECT_EQ(dst.i_size, 0) << "sizes are a separate copy";
	// With a callback its result becomes the link count: 0640 & 07 is 0, which replaces the 4
	// copied before.
	fsstack_copy_attr_all(&dst, &src, [](struct inode *i) { return (int)i->i_mode & 07; });
	EXPECT_EQ(dst.i_nlink, 0u) << "the callback saw the copied mode";
	fsstack_copy_inode_size(&dst, &src);
	EXPECT_EQ(dst.i_size, 12345);
	EXPECT_EQ(dst.i_blocks, 25u);
}

} // namespace
