// Namespace sets at fork and unshare (joining one through its /proc file
// is tried with the /proc/<pid>/ns files).
#include "task_fixture.h"

namespace {

using Namespaces = TasksTest;

// Without a namespace flag the child only takes one more reference on its parent's set. The count
// is compared with its earlier value because other tasks hold references too.
TEST_F(Namespaces, plain_fork_shares_the_set)
{
	int before = atomic_read(&boot_nsproxy.ref_count);
	struct task_struct *p = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(p->namespaces, &boot_nsproxy);
	EXPECT_EQ(atomic_read(&boot_nsproxy.ref_count), before + 1);
	release_task(p);
	EXPECT_EQ(atomic_read(&boot_nsproxy.ref_count), before);
}

TEST_F(Namespaces, newnet_and_newns_give_the_child_its_own)
{
	// Each child replaces one namespace and takes a reference on the other original. Both counts
	// must therefore return to these values once the two children are released.
	int net_before = atomic_read(&init_net.count), mnt_before = atomic_read(&boot_nsproxy.mnt_ns->count);
	struct task_struct *p = fork_copy_task(CLONE_NEWNET | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_NE(p->namespaces, &boot_nsproxy);
	EXPECT_NE(p->namespaces->net_ns, &init_net);
	EXPECT_EQ(p->namespaces->mnt_ns, boot_nsproxy.mnt_ns);
	EXPECT_EQ(p->namespaces->pid_ns, &init_pid_ns);
	// The flag affects the child only; the parent stays in the first network namespace.
	EXPECT_EQ(cur()->namespaces->net_ns, &init_net);
	struct task_struct *q = fork_copy_task(CLONE_NEWNS | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(q));
	EXPECT_NE(q->namespaces->mnt_ns, boot_nsproxy.mnt_ns);
	EXPECT_EQ(q->namespaces->net_ns, &init_net);
	release_task(p);
	release_task(q);
	EXPECT_EQ(atomic_read(&init_net.count), net_before);
	EXPECT_EQ(atomic_read(&boot_nsproxy.mnt_ns->count), mnt_before);
}

TEST_F(Namespaces, unshare_rules)
{
	EXPECT_EQ(sys_unshare(CLONE_THREAD), -EINVAL);
	EXPECT_EQ(sys_unshare(CLONE_NEWUSER), -EINVAL);
	EXPECT_EQ(sys_unshare(CLONE_VM), 0); // one thread, one user
	EXPECT_EQ(sys_unshare(CLONE_NEWPID), -EINVAL);

	// A second user of the address space or action table refuses CLONE_VM.
	struct task_struct *t = fork_copy_task(CLONE_VM | CLONE_SIGHAND | CLONE_FS | CLONE_FILES, 0, nullptr, 0,
					       nullptr, nullptr, 0);
	// The child now shares the address space, action table, filesystem context and file table, so
	// each has a second user.
	ASSERT_FALSE(IS_ERR(t));
	EXPECT_EQ(sys_unshare(CLONE_VM), -EINVAL);
	EXPECT_EQ(sys_unshare(CLONE_SIGHAND), -EINVAL);

	// Shared files and filesystem context become private copies.
	struct fs_struct *old_fs = cur()->fs;
	struct files_struct *old_files = cur()->files;
	EXPECT_EQ(sys_unshare(CLONE_FS | CLONE_FILES), 0);
	EXPECT_NE(cur()->fs, old_fs);
	EXPECT_NE(cur()->files, old_files);
	// The old records remain valid to read because the child still holds them; the caller's share
	// is gone, taking each count from 2 to 1.
	EXPECT_EQ(old_fs->users, 1);
	EXPECT_EQ(atomic_read(&old_files->users), 1);

	EXPECT_EQ(sys_unshare(CLONE_NEWNET), 0);
	EXPECT_NE(cur()->namespaces, &boot_nsproxy);
	EXPECT_NE(cur()->namespaces->net_ns, &init_net);
	// Unsharing swaps the caller's set pointer and leaves the set itself unchanged, so the child
	// sees no difference.
	EXPECT_EQ(t->namespaces, &boot_nsproxy);

	// The same call succeeded a moment ago, so the capability check alone accounts for the
	// refusal.
	parent->cred->cap_effective.cap[0] = 0;
	EXPECT_EQ(sys_unshare(CLONE_NEWNET), -EPERM);
	release_task(t);
}

TEST_F(Namespaces, files_unshare_current_hands_back_the_shared_table)
{
	struct files_struct *old;
	// The pointer starts uninitialised, so the function has to write it even when it has nothing
	// to hand back.
	EXPECT_EQ(files_unshare_current(&old), 0);
	EXPECT_EQ(old, nullptr); // not shared: nothing to do
	struct task_struct *t = fork_copy_task(CLONE_FILES | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	struct files_struct *shared = cur()->files;
	EXPECT_EQ(files_unshare_current(&old), 0);
	EXPECT_EQ(old, shared);
	EXPECT_NE(cur()->files, shared);
	// The caller's reference to the old table passes to whoever asked for the unshare, who must
	// drop it; the child keeps its own until released.
	put_files_struct(old);
	release_task(t);
}

} // namespace
