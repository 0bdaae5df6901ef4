// Namespace sets at fork and unshare, and joining a namespace through its
// /proc file.
#include "task_fixture.h"
#include <orvane/proc_ns.h>

namespace {

using Namespaces = TasksTest;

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
	int net_before = atomic_read(&init_net.count), mnt_before = atomic_read(&boot_nsproxy.mnt_ns->count);
	struct task_struct *p = fork_copy_task(CLONE_NEWNET | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_NE(p->namespaces, &boot_nsproxy);
	EXPECT_NE(p->namespaces->net_ns, &init_net);
	EXPECT_EQ(p->namespaces->mnt_ns, boot_nsproxy.mnt_ns);
	EXPECT_EQ(p->namespaces->pid_ns, &init_pid_ns);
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
	ASSERT_FALSE(IS_ERR(t));
	EXPECT_EQ(sys_unshare(CLONE_VM), -EINVAL);
	EXPECT_EQ(sys_unshare(CLONE_SIGHAND), -EINVAL);

	// Shared files and filesystem context become private copies.
	struct fs_struct *old_fs = cur()->fs;
	struct files_struct *old_files = cur()->files;
	EXPECT_EQ(sys_unshare(CLONE_FS | CLONE_FILES), 0);
	EXPECT_NE(cur()->fs, old_fs);
	EXPECT_NE(cur()->files, old_files);
	EXPECT_EQ(old_fs->users, 1);
	EXPECT_EQ(atomic_read(&old_files->users), 1);

	EXPECT_EQ(sys_unshare(CLONE_NEWNET), 0);
	EXPECT_NE(cur()->namespaces, &boot_nsproxy);
	EXPECT_NE(cur()->namespaces->net_ns, &init_net);
	EXPECT_EQ(t->namespaces, &boot_nsproxy);

	parent->cred->cap_effective.cap[0] = 0;
	EXPECT_EQ(sys_unshare(CLONE_NEWNET), -EPERM);
	release_task(t);
}

TEST_F(Namespaces, files_unshare_current_hands_back_the_shared_table)
{
	struct files_struct *old;
	EXPECT_EQ(files_unshare_current(&old), 0);
	EXPECT_EQ(old, nullptr); // not shared: nothing to do
	struct task_struct *t = fork_copy_task(CLONE_FILES | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	struct files_struct *shared = cur()->files;
	EXPECT_EQ(files_unshare_current(&old), 0);
	EXPECT_EQ(old, shared);
	EXPECT_NE(cur()->files, shared);
	put_files_struct(old);
	release_task(t);
}

TEST_F(Namespaces, join_namespace_through_its_file)
{
	// A network namespace of another task, open as /proc/<pid>/ns/net.
	struct task_struct *other = fork_copy_task(CLONE_NEWNET | SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(other));
	struct net_namespace *target = other->namespaces->net_ns;
	struct file *netf = proc_ns_file_open(other, &netns_operations);
	ASSERT_FALSE(IS_ERR(netf));
	ASSERT_EQ(alloc_fd(3, 0), 3);
	fd_install(3, netf);
	struct file *plain = get_empty_filp();
	ASSERT_NE(plain, nullptr);
	ASSERT_EQ(alloc_fd(4, 0), 4);
	fd_install(4, plain);

	const u32 mnt_word = ('m' << 24) | ('n' << 16) | ('t' << 8);
	const u32 net_word = ('n' << 24) | ('e' << 16) | ('t' << 8) | 'x'; // fourth byte ignored
	EXPECT_EQ(sys_join_namespace(mnt_word, 3), -EINVAL);
	EXPECT_EQ(sys_join_namespace(0, 4), -EINVAL);
	EXPECT_EQ(sys_join_namespace(0, 9), -EBADF);
	EXPECT_EQ(cur()->namespaces, &boot_nsproxy);
	EXPECT_EQ(sys_join_namespace(net_word, 3), 0);
	EXPECT_EQ(cur()->namespaces->net_ns, target);
	EXPECT_EQ(cur()->namespaces->mnt_ns, boot_nsproxy.mnt_ns);
	EXPECT_EQ(sys_join_namespace(0, 3), 0);
	parent->cred->cap_effective.cap[0] = 0;
	EXPECT_EQ(sys_join_namespace(0, 3), -EPERM);

	cur()->files->table->slots[4] = nullptr;
	put_unused_fd(4);
	fput(plain);
	release_task(other);
	EXPECT_EQ(atomic_read(&target->count), 2); // our set's and the open file's
	cur()->files->table->slots[3] = nullptr;
	put_unused_fd(3);
	fput(netf);
	rcu_barrier(); // the files hold our credentials until they are freed
	EXPECT_EQ(atomic_read(&target->count), 1);
}

} // namespace
