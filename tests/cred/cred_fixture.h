// A process of the task tests running as the current task, on a set from
// the credential cache with a hashed per-user record and an empty group
// list, and a page of user memory.
#pragma once
#include "../tasks/task_fixture.h"
#include <orvane/capability.h>
#include <orvane/resource.h>
#include <asm/host-user.h>

struct ids {
	u32 r, e, s, fs;
};

struct CredTest : TasksTest {
	u8 *user = nullptr; // one page at HOST_USER_BASE
	void SetUp() override
	{
		TasksTest::SetUp();
		cred_cache_init();
		uid_cache_boot_init();
		struct cred *c = prepare_creds();
		c->group_info = &boot_group_list;
		atomic_inc(&boot_group_list.usage);
		user_struct_put(c->user);
		c->user = user_struct_get_or_alloc(&init_user_namespace, 1000);
		atomic_inc(&c->user->processes);
		c->cap_bset = CAP_FULL_SET;
		get_cred(c);
		cur()->real_cred = cur()->cred = c;
		user = (u8 *)host_user_map(4 * HOST_USER_PAGE);
		spin_lock_init(&cur()->group_signals->cputimer.lock); // the task fixture leaves it unset
	}
	void TearDown() override
	{
		host_user_unmap();
		atomic_dec(&cur()->real_cred->user->processes);
		TasksTest::TearDown();
	}
	const struct cred *cred() { return cur()->cred; }
	// Installs these user and group ids and capability sets (effective
	// and permitted alike unless told).
	void become(ids u, ids g, kernel_cap_t eff, kernel_cap_t perm)
	{
		struct cred *n = prepare_creds();
		n->uid = u.r, n->euid = u.e, n->suid = u.s, n->fsuid = u.fs;
		n->gid = g.r, n->egid = g.e, n->sgid = g.s, n->fsgid = g.fs;
		n->cap_effective = eff;
		n->cap_permitted = perm;
		ASSERT_EQ(commit_creds(n), 0);
	}
	void become(ids u, ids g, kernel_cap_t caps = CAP_EMPTY_SET) { become(u, g, caps, caps); }
};

static inline kernel_cap_t caps_of(std::initializer_list<int> l)
{
	kernel_cap_t c = CAP_EMPTY_SET;
	for (int cap : l)
		cap_raise(c, cap);
	return c;
}
