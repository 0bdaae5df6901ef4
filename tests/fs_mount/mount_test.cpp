// mount, bind, move and umount with shared, slave, private and unbindable
// propagation, expiry, pivot_root and the mount tables.
#include "mount_fixture.h"
#include <orvane/libfs.h>
#include <orvane/seq_file.h>

namespace {

// Names are resolved afresh for each check. mnt_of and dir_of return pointers without a reference,
// so these stay good only while the tree itself pins the mount or entry. The walk also counts as a
// use and clears an expiry mark. When a name resolves to the same mount as its parent directory,
// nothing is mounted on it, which is how the tests below check that a mount is gone.
struct Mounts : MountTest {
	struct dentry *rootdir() { return current->fs->root.dentry; }
	// A fresh directory of rootfs with an mtest mounted on it.
	void mounted_dir(const char *name)
	{
		// The name serves as both device and directory: "b1" gives an mtest with device name b1 on
		// /b1.
		mtest_make(rootdir(), name);
		ASSERT_EQ(do_mount_call(name, (std::string("/") + name).c_str(), "mtest", 0), 0);
	}
	// The mount a name resolves to (its reference dropped).
	struct vfsmount *mnt_of(const char *name)
	{
		int err;
		struct path p = lookup(name, &err);
		if (err)
			return nullptr;
		struct vfsmount *m = p.mnt;
		path_put(&p);
		return m;
	}
	struct dentry *dir_of(const char *name)
	{
		struct path p = lookup(name);
		struct dentry *d = p.dentry;
		path_put(&p);
		return d;
	}
};

TEST_F(Mounts, a_new_mount_is_crossed_and_unmounted)
{
	mtest_make(rootdir(), "m1");
	struct vfsmount *rootmnt = mnt_of("/");
	EXPECT_EQ(do_mount_call("dev1", "/m1", nullptr, 0), -EINVAL) << "no type";
	EXPECT_EQ(do_mount_call("dev1", "/m1", "nosuchfs", 0), -ENODEV);
	ASSERT_EQ(do_mount_call("dev1", "/m1", "mtest", MS_MGC_VAL | MS_NOSUID), 0);
	struct path p = lookup("/m1");
	ASSERT_NE(p.mnt, rootmnt);
	EXPECT_EQ(p.mnt->mnt_sb->s_type, &mtest_type);
	EXPECT_EQ(p.dentry, p.mnt->mnt_root);
	// MS_MGC_VAL leaves no trace in the flags, and relatime is there by default because the call
	// named no atime mode.
	EXPECT_EQ(p.mnt->mnt_flags, MNTF_NOSUID | MNTF_RELATIME);
	EXPECT_STREQ(p.mnt->mnt_devname, "dev1");
	EXPECT_EQ(path_text(p), "/m1");

	// The same instance on its own root.
	struct vfsmount *again = alloc_vfsmnt("again");
	simple_set_mnt(again, p.mnt->mnt_sb);
	// A second mount of one superblock needs an active reference of its own, since a mount gives
	// one back when it is freed.
	atomic_inc(&p.mnt->mnt_sb->s_active);
	EXPECT_EQ(do_add_mount(again, &p, 0, nullptr), -EBUSY);

	// 16 is the first bit above the flags umount2 defines (1, 2, 4 and 8), and an unknown bit is
	// refused.
	EXPECT_EQ(do_umount_call("/m1", 16), -EINVAL);
	mtest_make(p.dentry, "in");
	EXPECT_EQ(do_umount_call("/m1/in", 0), -EINVAL) << "not a mount root";
	EXPECT_EQ(do_umount_call("/m1", 0), -EBUSY) << "our path holds it";
	// A lazy unmount does not mind users. The mount leaves the tree at once, but p still holds it,
	// so its fields can be read until path_put below.
	EXPECT_EQ(do_umount_call("/m1", MNT_DETACH), 0);
	EXPECT_EQ(p.mnt->mnt_ns, nullptr);
	EXPECT_EQ(mnt_of("/m1"), rootmnt);
	EXPECT_EQ(path_text(p), "/") << "detached, it is its own top";
	path_put(&p);
}

TEST_F(Mounts, flags_of_a_new_mount)
{
	mtest_make(rootdir(), "fl");
	ASSERT_EQ(do_mount_call("fl", "/fl", "mtest", MS_NOATIME | MS_STRICTATIME | MS_RDONLY | MS_NODEV), 0);
	struct vfsmount *m = mnt_of("/fl");
	// MS_STRICTATIME wins over MS_NOATIME and also removes the relatime default, so no atime flag
	// is left.
	EXPECT_EQ(m->mnt_flags, MNTF_NODEV | MNTF_READONLY);
	EXPECT_EQ(mnt_want_write(m), -EROFS);
	EXPECT_EQ(do_umount_call("/fl", 0), 0);
}

TEST_F(Mounts, expiry_needs_two_calls_without_use_between)
{
	mounted_dir("ex");
	EXPECT_EQ(do_umount_call("/ex", MNT_EXPIRE | MNT_FORCE), -EINVAL);
	// The first call only sets the mark and answers -EAGAIN. The lookup below clears it, so the
	// next call has to mark again, and only the one after that finds the mark still set and
	// unmounts.
	EXPECT_EQ(do_umount_call("/ex", MNT_EXPIRE), -EAGAIN);
	struct path p = lookup("/ex");
	path_put(&p); // a use clears the mark
	EXPECT_EQ(do_umount_call("/ex", MNT_EXPIRE), -EAGAIN);
	EXPECT_EQ(do_umount_call("/ex", MNT_EXPIRE), 0);
	EXPECT_EQ(mnt_of("/ex"), mnt_of("/"));

	mounted_dir("ex2");
	EXPECT_EQ(do_umount_call("/ex2", MNT_EXPIRE | UMOUNT_NOFOLLOW), 0) << "an ordinary unmount";
}

TEST_F(Mounts, bind_copies_one_mount_or_a_tree_without_unbindable_ones)
{
	mounted_dir("b1");
	struct dentry *x = mtest_make(dir_of("/b1"), "x");
	mtest_make(x, "deep");
	mtest_make(rootdir(), "b2");
	ASSERT_EQ(do_mount_call("/b1/x", "/b2", nullptr, MS_BIND), 0);
	struct path p = lookup("/b2");
	EXPECT_EQ(p.dentry, x) << "the bind shows the subtree";
	EXPECT_NE(p.mnt, mnt_of("/b1"));
	EXPECT_EQ(p.mnt->mnt_sb, mnt_of("/b1")->mnt_sb);
	EXPECT_EQ(path_text(p), "/b2");
	path_put(&p);
	// Both mounts lead into one dentry tree, so a name below the bind gives the very same dentry
	// and not a copy.
	EXPECT_EQ(dir_of("/b2/deep"), dir_of("/b1/x/deep"));

	// /b1/x/deep gets a mount of its own, made unbindable.
	ASSERT_EQ(do_mount_call("deep", "/b1/x/deep", "mtest", 0), 0);
	ASSERT_EQ(do_mount_call(nullptr, "/b1/x/deep", nullptr, MS_UNBINDABLE), 0);
	mtest_make(rootdir(), "b3");
	// Named directly as the source, an unbindable mount is an error. Met below the source of a
	// recursive bind, it is left out and the bind succeeds.
	EXPECT_EQ(do_mount_call("/b1/x/deep", "/b3", nullptr, MS_BIND), -EINVAL);
	ASSERT_EQ(do_mount_call("/b1", "/b3", nullptr, MS_BIND | MS_REC), 0);
	EXPECT_EQ(mnt_of("/b3/x/deep"), mnt_of("/b3")) << "the unbindable submount is skipped";
	EXPECT_EQ(do_mount_call("", "/b3", nullptr, MS_BIND), -EINVAL);
}

TEST_F(Mounts, move_refuses_to_go_beneath_itself)
{
	mounted_dir("mv1");
	struct vfsmount *m = mnt_of("/mv1");
	mtest_make(dir_of("/mv1"), "inside");
	mtest_make(rootdir(), "mv2");
	ASSERT_EQ(do_mount_call("/mv1", "/mv2", nullptr, MS_MOVE), 0);
	// A move keeps the vfsmount itself, so the pointer taken before must match; a bind would have
	// made a new one.
	EXPECT_EQ(mnt_of("/mv2"), m);
	EXPECT_EQ(mnt_of("/mv1"), mnt_of("/"));
	// The target lies on the mount being moved, so attaching it there would make it its own
	// ancestor.
	EXPECT_EQ(do_mount_call("/mv2", "/mv2/inside", nullptr, MS_MOVE), -ELOOP);
	EXPECT_EQ(do_mount_call("/mv2/inside", "/mv1", nullptr, MS_MOVE), -EINVAL) << "not a mount root";
}

TEST_F(Mounts, shared_mounts_replicate_and_slaves_only_receive)
{
	mounted_dir("s1");
	// Each directory serves one stage: a for peers, b for a slave sending, c for a slave receiving
	// and d for a private mount. A mount left from an earlier stage therefore cannot change the
	// result of a later one.
	for (const char *n : {"a", "b", "c", "d"})
		mtest_make(dir_of("/s1"), n);
	ASSERT_EQ(do_mount_call(nullptr, "/s1", nullptr, MS_SHARED), 0);
	struct vfsmount *s1 = mnt_of("/s1");
	EXPECT_TRUE(s1->mnt_flags & MNTF_SHARED);
	EXPECT_GT(s1->mnt_group_id, 0);
	mtest_make(rootdir(), "s2");
	ASSERT_EQ(do_mount_call("/s1", "/s2", nullptr, MS_BIND), 0);
	struct vfsmount *s2 = mnt_of("/s2");
	EXPECT_EQ(s2->mnt_group_id, s1->mnt_group_id) << "a bind of a shared mount is its peer";

	// Mounting below one peer mounts below the other.
	ASSERT_EQ(do_mount_call("a", "/s1/a", "mtest", 0), 0);
	struct vfsmount *a1 = mnt_of("/s1/a"), *a2 = mnt_of("/s2/a");
	ASSERT_NE(a1, s1);
	ASSERT_NE(a2, s2);
	EXPECT_NE(a1, a2);
	// The copy is another mount of the same filesystem instance; propagation does not create a
	// second superblock.
	EXPECT_EQ(a1->mnt_sb, a2->mnt_sb);
	EXPECT_TRUE(a2->mnt_flags & MNTF_SHARED) << "copies on peers are shared";
	EXPECT_EQ(a1->mnt_group_id, a2->mnt_group_id);

	// Unmounting one unmounts the other.
	ASSERT_EQ(do_umount_call("/s1/a", 0), 0);
	EXPECT_EQ(mnt_of("/s2/a"), s2);

	// A slave receives, but sends nothing back.
	ASSERT_EQ(do_mount_call(nullptr, "/s2", nullptr, MS_SLAVE), 0);
	// s2 leaves the peer group and s1, the only peer left in it, becomes its master.
	EXPECT_EQ(s2->mnt_master, s1);
	EXPECT_FALSE(s2->mnt_flags & MNTF_SHARED);
	ASSERT_EQ(do_mount_call("b", "/s2/b", "mtest", 0), 0);
	EXPECT_EQ(mnt_of("/s1/b"), s1);
	ASSERT_EQ(do_mount_call("c", "/s1/c", "mtest", 0), 0);
	struct vfsmount *c2 = mnt_of("/s2/c");
	EXPECT_NE(c2, s2);
	EXPECT_EQ(c2->mnt_master, mnt_of("/s1/c")) << "the copy on a slave is a slave of the original";

	std::string info = mount_table(&mountinfo_seq_ops);
	// In mountinfo a peer shows shared:N and a slave master:N, N being a group id. Both lines
	// carry the id of s1, because s2 now receives from that group.
	EXPECT_NE(info.find(" /s1 rw,relatime shared:" + std::to_string(s1->mnt_group_id)), std::string::npos)
		<< info;
	EXPECT_NE(info.find(" /s2 rw,relatime master:" + std::to_string(s1->mnt_group_id)), std::string::npos)
		<< info;

	// A private mount neither sends nor receives.
	ASSERT_EQ(do_mount_call(nullptr, "/s2", nullptr, MS_PRIVATE), 0);
	EXPECT_EQ(s2->mnt_master, nullptr);
	ASSERT_EQ(do_mount_call("d", "/s1/d", "mtest", 0), 0);
	EXPECT_EQ(mnt_of("/s2/d"), s2);

	// Alone in its group, a shared mount turned slave gives its id back.
	ASSERT_EQ(do_umount_call("/s1/c", 0), 0);
	ASSERT_EQ(do_umount_call("/s1/d", 0), 0);
	ASSERT_EQ(do_mount_call(nullptr, "/s1", nullptr, MS_SLAVE), 0);
	// s2 left the group earlier, so no peer remains to act as master. s1 ends up private, with
	// neither a group id nor a master.
	EXPECT_EQ(s1->mnt_group_id, 0);
	EXPECT_EQ(s1->mnt_master, nullptr);
}

TEST_F(Mounts, a_peer_that_does_not_show_the_target_gets_no_copy)
{
	mounted_dir("pa");
	struct dentry *sub = mtest_make(dir_of("/pa"), "sub");
	mtest_make(dir_of("/pa"), "other");
	ASSERT_EQ(do_mount_call(nullptr, "/pa", nullptr, MS_SHARED), 0);
	mtest_make(rootdir(), "pb");
	ASSERT_EQ(do_mount_call("/pa/sub", "/pb", nullptr, MS_BIND), 0); // a peer showing only sub
	EXPECT_EQ(dir_of("/pb"), sub);
	ASSERT_EQ(do_mount_call("o", "/pa/other", "mtest", 0), 0);
	EXPECT_NE(mnt_of("/pa/other"), mnt_of("/pa"));
	// /pb is a peer of /pa, but its root is sub, so it has no place where other could be covered.
	// The child list is checked directly because no path through /pb could reveal a stray copy.
	EXPECT_TRUE(list_empty(&mnt_of("/pb")->mnt_mounts));
}

TEST_F(Mounts, busy_mounts_below_a_peer_block_the_unmount)
{
	mounted_dir("u1");
	mtest_make(dir_of("/u1"), "k");
	ASSERT_EQ(do_mount_call(nullptr, "/u1", nullptr, MS_SHARED), 0);
	mtest_make(rootdir(), "u2");
	ASSERT_EQ(do_mount_call("/u1", "/u2", nullptr, MS_BIND), 0);
	ASSERT_EQ(do_mount_call("k", "/u1/k", "mtest", 0), 0);
	struct path held = lookup("/u2/k");
	// may_umount and may_umount_tree answer 1 for free and 0 for busy, not an errno. Here the
	// reference that held has on the copy under /u2 is enough to make /u1/k busy.
	EXPECT_EQ(may_umount(mnt_of("/u1/k")), 0);
	EXPECT_EQ(do_umount_call("/u1/k", 0), -EBUSY) << "its copy on the peer is in use";
	path_put(&held);
	EXPECT_EQ(may_umount(mnt_of("/u1/k")), 1);

	// A parent's reference from its child does not make the tree busy.
	struct vfsmount *u1 = mnt_of("/u1"), *k1 = mnt_of("/u1/k");
	mntget(u1); // u1: the tree's, k1's and ours; k1: the tree's
	// Three references on u1 and one on k1 make four, which is what an idle tree has when its
	// caller holds the top. The mntget(k1) below makes five, and the tree counts as busy.
	EXPECT_EQ(may_umount_tree(u1), 1);
	mntget(k1);
	EXPECT_EQ(may_umount_tree(u1), 0) << "someone besides us holds k1";
	mntput(k1);
	mntput(u1);
	EXPECT_EQ(do_umount_call("/u1/k", 0), 0);
	EXPECT_EQ(mnt_of("/u2/k"), mnt_of("/u2"));
}

TEST_F(Mounts, mount_tables_escape_blanks_and_report_changes)
{
	struct mount_table_file reader = {current->namespaces->mnt_ns, current->fs->root, 0};
	// The result is ignored: the reader starts from event 0, which may or may not match the
	// namespace. This call brings it up to date, so the next one must report no change.
	mnt_ns_event_seen_update(&reader);
	EXPECT_EQ(mnt_ns_event_seen_update(&reader), 0);
	mtest_make(rootdir(), "sp ace");
	ASSERT_EQ(do_mount_call("my dev", "/sp ace", "mtest", MS_NOEXEC), 0);
	EXPECT_EQ(mnt_ns_event_seen_update(&reader), 1);
	EXPECT_EQ(mnt_ns_event_seen_update(&reader), 0);
	std::string t = mount_table(&mounts_seq_ops);
	// Blanks separate the fields of a table line, so a space inside a name is written as its octal
	// code, \040 (32).
	EXPECT_NE(t.find("my\\040dev /sp\\040ace mtest rw,noexec,relatime 0 0\n"), std::string::npos) << t;
	EXPECT_NE(t.find("rootfs / rootfs rw"), std::string::npos) << t;
	std::string s = mount_table(&mountstats_seq_ops);
	EXPECT_NE(s.find("device my\\040dev mounted on /sp\\040ace with fstype mtest\n"), std::string::npos) << s;
	EXPECT_EQ(do_umount_call("/sp ace", 0), 0);
}

TEST_F(Mounts, remount_changes_the_flags_of_the_mount)
{
	mounted_dir("rm");
	struct vfsmount *m = mnt_of("/rm");
	// The write access taken here must be dropped before a remount to read-only can succeed.
	EXPECT_EQ(mnt_want_write(m), 0);
	EXPECT_EQ(do_mount_call(nullptr, "/rm", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY), -EBUSY)
		<< "a writer is active";
	mnt_drop_write(m);
	EXPECT_EQ(do_mount_call(nullptr, "/rm", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY), 0);
	EXPECT_TRUE(__mnt_is_readonly(m));
	// The call's flags replace the old ones instead of adding to them, so leaving out MS_RDONLY
	// makes the mount writable again.
	EXPECT_EQ(do_mount_call(nullptr, "/rm", nullptr, MS_REMOUNT | MS_BIND), 0);
	EXPECT_FALSE(__mnt_is_readonly(m));

	// A shared mount stays shared across a remount, and keeps propagating.
	ASSERT_EQ(do_mount_call(nullptr, "/rm", nullptr, MS_SHARED), 0);
	mtest_make(dir_of("/rm"), "p");
	mtest_make(rootdir(), "rm2");
	ASSERT_EQ(do_mount_call("/rm", "/rm2", nullptr, MS_BIND), 0);
	EXPECT_EQ(do_mount_call(nullptr, "/rm", nullptr, MS_REMOUNT | MS_BIND | MS_NOSUID), 0);
	EXPECT_EQ(m->mnt_flags, MNTF_SHARED | MNTF_NOSUID | MNTF_RELATIME);
	ASSERT_EQ(do_mount_call("p", "/rm/p", "mtest", 0), 0);
	EXPECT_NE(mnt_of("/rm2/p"), mnt_of("/rm2"));
}

TEST_F(Mounts, pivot_root_swaps_the_root_mount)
{
	struct path saved_root = current->fs->root, saved_cwd = current->fs->cwd;
	// Setting another root and directory gives up the references of the current ones, so the saved
	// copies need their own to be usable at the end.
	path_get(&saved_root);
	path_get(&saved_cwd);
	mounted_dir("pr");
	struct path pr = lookup("/pr");
	mtest_make(pr.dentry, "new");
	// From here the task is rooted in /pr, so "/new" means the directory made there, and the pivot
	// rearranges that subtree and not the rootfs the other tests share.
	fs_context_set_root(current->fs, &pr);
	fs_context_set_cwd(current->fs, &pr);
	ASSERT_EQ(do_mount_call("new", "/new", "mtest", 0), 0);
	struct path nr = lookup("/new");
	mtest_make(nr.dentry, "old");
	mtest_make(nr.dentry, "elsewhere");

	EXPECT_EQ(sys_pivot_root(ustr("/new"), ustr("/")), -EBUSY) << "put_old on the current root's mount";
	EXPECT_EQ(sys_pivot_root(ustr("/nonexistent"), ustr("/new/old")), -ENOENT);
	EXPECT_EQ(sys_pivot_root(ustr("/new"), ustr("/new/old")), 0);
	// The mount at /new is now "/", so the directory named /new/old before the call is /old after
	// it, with the former root mounted there. The working directory moves along because it stood
	// on the old root.
	EXPECT_EQ(current->fs->root.mnt, nr.mnt);
	EXPECT_EQ(current->fs->cwd.mnt, nr.mnt);
	EXPECT_EQ(mnt_of("/old"), pr.mnt);
	EXPECT_EQ(pr.mnt->mnt_parent, nr.mnt);
	EXPECT_EQ(path_text(pr), "/old");

	// The context takes references of its own, so the saved paths are put only after they have
	// been set back.
	fs_context_set_root(current->fs, &saved_root);
	fs_context_set_cwd(current->fs, &saved_cwd);
	path_put(&saved_root);
	path_put(&saved_cwd);
	path_put(&nr);
	path_put(&pr);
}

TEST_F(Mounts, a_new_namespace_copies_the_tree)
{
	mounted_dir("ns");
	// The context a child would get: the same root and directory.
	struct fs_struct child_fs = {};
	struct fs_struct *fs = &child_fs;
	rwlock_init(&fs->lock);
	fs->users = 1;
	fs->root = current->fs->root;
	fs->cwd = current->fs->cwd;
	// copy_mnt_ns switches fs to the copied mounts, so fs must own its references and not borrow
	// those of the current task. The path_put calls at the end release whatever root and cwd point
	// to by then.
	path_get(&fs->root);
	path_get(&fs->cwd);
	struct mnt_ns *ns = current->namespaces->mnt_ns;
	struct mnt_ns *copy = copy_mnt_ns(CLONE_NEWNS, ns, fs);
	ASSERT_FALSE(IS_ERR(copy));
	ASSERT_NE(copy, ns);
	EXPECT_NE(fs->root.mnt, current->fs->root.mnt);
	EXPECT_EQ(fs->root.mnt->mnt_ns, copy);
	// Only the mounts are duplicated; superblock and dentries are shared by both namespaces.
	EXPECT_EQ(fs->root.mnt->mnt_sb, current->fs->root.mnt->mnt_sb);
	EXPECT_EQ(fs->root.dentry, current->fs->root.dentry);
	size_t n_old = 0, n_new = 0;
	struct list_head *l;
	list_for_each(l, &ns->list) n_old++;
	list_for_each(l, &copy->list) n_new++;
	EXPECT_EQ(n_old, n_new);
	path_put(&fs->root);
	path_put(&fs->cwd);
	put_mnt_ns(copy);
	// Without CLONE_NEWNS the same namespace comes back with one more reference, which the put
	// below returns. The fs argument is not needed in this case.
	EXPECT_EQ(copy_mnt_ns(0, ns, nullptr), ns);
	put_mnt_ns(ns);
}

TEST_F(Mounts, unmounting_the_callers_root_remounts_it_read_only)
{
	struct superblock *sb = current->fs->root.mnt->mnt_sb;
	// The caller's root cannot be taken away, so a plain unmount reports success but only turns
	// the superblock read-only.
	EXPECT_EQ(do_umount_call("/", 0), 0);
	EXPECT_TRUE(sb->s_flags & MS_RDONLY);
	EXPECT_EQ(mnt_of("/"), current->fs->root.mnt) << "still mounted";
	// Without MS_BIND a remount acts on the superblock. It also gives the tests that follow a
	// writable root again.
	EXPECT_EQ(do_mount_call(nullptr, "/", nullptr, MS_REMOUNT), 0);
	EXPECT_FALSE(sb->s_flags & MS_RDONLY);
}

TEST_F(Mounts, kernel_mounts_on_an_expiry_list_go_when_unused_between_two_scans)
{
	mtest_make(rootdir(), "auto");
	// The list head lives on the stack, so the mount has to be off it before the test returns, as
	// the last check confirms.
	LIST_HEAD(expiry);
	struct vfsmount *m = do_kern_mount("mtest", 0, "auto", nullptr);
	ASSERT_FALSE(IS_ERR(m));
	struct path at = lookup("/auto");
	// do_add_mount takes over one reference for the tree, so the extra one from mntget keeps m
	// held here until the mntput below. That put must come before the scans, because a mount with
	// another user does not expire.
	ASSERT_EQ(do_add_mount(mntget(m), &at, MNTF_SHRINKABLE, &expiry), 0);
	path_put(&at);
	mntput(m); // the tree's reference is the only one now
	mark_mounts_for_expiry(&expiry);
	EXPECT_EQ(m->mnt_expiry_mark, 1) << "the first scan only marks";
	EXPECT_NE(m->mnt_ns, nullptr);
	EXPECT_EQ(mnt_of("/auto"), m); // a use clears the mark
	EXPECT_EQ(m->mnt_expiry_mark, 0);
	mark_mounts_for_expiry(&expiry);
	EXPECT_NE(m->mnt_ns, nullptr) << "marked again, not expired";
	mark_mounts_for_expiry(&expiry); // unused since the last scan: it goes
	EXPECT_EQ(mnt_of("/auto"), mnt_of("/"));
	EXPECT_TRUE(list_empty(&expiry));
}

TEST_F(Mounts, bad_arguments_and_callers_without_the_capability_are_refused)
{
	mounted_dir("perm");
	const char __user *unmapped = (const char __user *)0xbff00000ul;
	EXPECT_EQ(sys_mount(nullptr, ustr("/perm"), unmapped, 0, nullptr), -EFAULT) << "type";
	EXPECT_EQ(sys_mount(nullptr, unmapped, ustr("mtest"), 0, nullptr), -EFAULT) << "directory";
	EXPECT_EQ(sys_mount(nullptr, ustr(""), ustr("mtest"), 0, nullptr), -ENOENT) << "empty directory";
	EXPECT_EQ(sys_mount(nullptr, ustr("/perm"), ustr("mtest"), 0, unmapped), -EFAULT) << "data";
	std::string long_type(5000, 't');
	// The type may fill at most one page, NUL included, and 5000 characters exceed 4096, so the
	// call fails with -EINVAL and not -EFAULT.
	EXPECT_EQ(sys_mount(nullptr, ustr("/perm"), ustr(long_type.c_str()), 0, nullptr), -EINVAL);

	u32 caps = current->cred->cap_effective.cap[0];
	// This clears the credentials shared by all tests, so they must be restored below. The checks
	// in between use EXPECT and not ASSERT, because an early return would leave later tests
	// without the capability.
	const_cast<struct cred *>(current->cred)->cap_effective.cap[0] = 0;
	EXPECT_EQ(do_mount_call("x", "/perm", "mtest", 0), -EPERM);
	EXPECT_EQ(do_mount_call("/perm", "/perm", nullptr, MS_BIND), -EPERM);
	EXPECT_EQ(do_mount_call(nullptr, "/perm", nullptr, MS_SHARED), -EPERM);
	EXPECT_EQ(do_umount_call("/perm", 0), -EPERM);
	EXPECT_EQ(sys_pivot_root(ustr("/perm"), ustr("/perm")), -EPERM);
	const_cast<struct cred *>(current->cred)->cap_effective.cap[0] = caps;
	EXPECT_EQ(do_umount_call("/perm", 0), 0);
}

} // namespace
