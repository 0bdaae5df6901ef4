// Pid numbers: allocation order, the wrap past the reserved numbers,
// exhaustion and reuse, hashing and the task links.
#include "task_fixture.h"
#include <orvane/slab.h>
#include <cstdlib>
#include <set>

namespace {

// A namespace of its own, so the numbers do not depend on other tests.
struct PidNs : TasksTest {
	struct pid_ns_record ns = {};
	std::set<struct pid *> live;
	void SetUp() override
	{
		TasksTest::SetUp();
		atomic_set(&ns.ref_count, 1);
		for (auto &m : ns.pidmap)
			atomic_set(&m.nr_free, PAGE_BITS_PIDMAP);
		ns.pid_cachep = init_pid_ns.pid_cachep;
	}
	void TearDown() override
	{
		for (struct pid *p : live)
			pid_release(p);
		rcu_barrier();
		for (auto &m : ns.pidmap)
			std::free(m.page);
		pid_max = PID_MAX_DEFAULT;
		TasksTest::TearDown();
	}
	int alloc()
	{
		struct pid *p = pid_alloc(&ns);
		if (IS_ERR(p))
			return (int)PTR_ERR(p);
		live.insert(p);
		return pid_nr(p);
	}
	void release(int nr)
	{
		struct pid *p = find_pid_ns(nr, &ns);
		ASSERT_NE(p, nullptr) << nr;
		live.erase(p);
		pid_release(p);
	}
};

TEST_F(PidNs, numbers_count_up_and_wrap_to_300)
{
	EXPECT_EQ(alloc(), 1); // 0 is not reserved in a fresh map, but last starts at 0
	EXPECT_EQ(alloc(), 2);
	ns.last_pid = 32765;
	EXPECT_EQ(alloc(), 32766);
	EXPECT_EQ(alloc(), 32767);
	// Past the top the search restarts at 300, though 3..299 are free.
	EXPECT_EQ(alloc(), 300);
	EXPECT_EQ(alloc(), 301);
	release(300);
	// After the wrap numbers go on upwards from the last one handed out.
	EXPECT_EQ(alloc(), 302);
}

TEST_F(PidNs, wrap_finds_lowest_free_at_or_above_300)
{
	pid_max = 310;
	for (int i = 1; i < 310; i++)
		ASSERT_EQ(alloc(), i);
	EXPECT_EQ(alloc(), -EAGAIN); // exhausted
	release(305);
	release(303);
	release(10); // below 300: never again after the wrap
	EXPECT_EQ(alloc(), 303);
	EXPECT_EQ(alloc(), 305);
	EXPECT_EQ(alloc(), -EAGAIN);
}

TEST_F(PidNs, exhausted_numbers_fail_allocation_without_leaking_the_record)
{
	pid_max = 301;
	ns.last_pid = 299;
	EXPECT_EQ(alloc(), 300);
	EXPECT_EQ(pid_alloc(&ns), ERR_PTR(-EAGAIN));
}

TEST_F(PidNs, lookups_translate_between_numbers_records_and_tasks)
{
	struct pid *a = pid_alloc(&ns);
	live.insert(a);
	EXPECT_EQ(find_pid_ns(pid_nr(a), &ns), a);
	EXPECT_NE(find_pid_ns(pid_nr(a), &init_pid_ns), a); // the same number in another namespace
	EXPECT_EQ(pid_number_in_ns(a, &ns), pid_nr(a));
	EXPECT_EQ(pid_number_in_ns(a, &init_pid_ns), 0);
	EXPECT_EQ(pid_number_in_ns(a, nullptr), 0);
	EXPECT_EQ(pid_find_next_used(0, &ns), a);
	EXPECT_EQ(pidmap_next_used(&ns, pid_nr(a)), -1);
	EXPECT_EQ(pidmap_next_used(&ns, 0), pid_nr(a));
	EXPECT_EQ(find_vpid(0), nullptr);
	EXPECT_EQ(pid_task(a, PIDTYPE_PID), nullptr);
	EXPECT_EQ(find_get_pid(cur()->thread_id), task_pid(cur()));
	put_pid(task_pid(cur()));
	EXPECT_EQ(pid_vnr(task_pid(cur())), cur()->thread_id);
	EXPECT_EQ(task_active_pid_ns(cur()), &init_pid_ns);
	EXPECT_EQ(__task_pid_nr_ns(cur(), PIDTYPE_SID, nullptr), cur()->thread_id);
	EXPECT_EQ(task_tgid_nr_ns(cur(), &init_pid_ns), cur()->group_id);
	// Number 1 at the task's own level makes it its namespace's init.
	struct pid *b = pid_alloc(&ns);
	live.insert(b);
	struct task_struct one = {}, two = {};
	pid_link_task(&one, PIDTYPE_PID, a);
	pid_link_task(&two, PIDTYPE_PID, b);
	EXPECT_EQ(pid_nr(a), 1);
	EXPECT_TRUE(is_container_init(&one));
	EXPECT_FALSE(is_container_init(&two));
	EXPECT_EQ(pid_task(a, PIDTYPE_PID), &one);
	hlist_del_init(&one.pid_links[PIDTYPE_PID].node);
	hlist_del_init(&two.pid_links[PIDTYPE_PID].node);
}

TEST_F(PidNs, pid_lives_while_linked_and_is_reused_after)
{
	struct task_struct *zombie = fork_copy_task(SIGCHLD, 0, nullptr, 0, nullptr, nullptr, 0);
	ASSERT_FALSE(IS_ERR(zombie));
	s32 nr = zombie->thread_id;
	zombie->exit_phase = EXIT_ZOMBIE;
	struct pid *held = task_pid_get_ref(zombie, PIDTYPE_PID);
	EXPECT_EQ(find_task_by_vpid(nr), zombie);
	EXPECT_EQ(pid_task_get_ref(held, PIDTYPE_PID), zombie);
	put_task_struct(zombie);
	release_task(zombie); // reaped: the number is free, the record waits for its last reference
	EXPECT_EQ(find_vpid(nr), nullptr);
	EXPECT_EQ(pid_task(held, PIDTYPE_PID), nullptr);
	put_pid(held);
	rcu_barrier();
}

TEST_F(PidNs, second_task_of_a_pid_goes_after_the_first)
{
	struct pid *p = pid_alloc(&ns);
	live.insert(p);
	struct task_struct a = {}, b = {}, c = {};
	pid_link_task(&a, PIDTYPE_PID, p);
	pid_link_task(&b, PIDTYPE_PID, p); // a stopped copy sharing the pid
	EXPECT_EQ(pid_task(p, PIDTYPE_PID), &a);
	pid_link_transfer(&a, &c, PIDTYPE_PID); // exec by a non-leader thread
	EXPECT_EQ(pid_task(p, PIDTYPE_PID), &c);
	EXPECT_EQ(c.pid_links[PIDTYPE_PID].pid, p);
	pid_unlink_task(&b, PIDTYPE_PID);
	EXPECT_EQ(find_pid_ns(pid_nr(p), &ns), p); // still used by c
	live.erase(p);
	get_pid(p);
	pid_unlink_task(&c, PIDTYPE_PID); // last link: released
	EXPECT_EQ(find_pid_ns(pid_nr(p), &ns), nullptr);
	put_pid(p);
}

// A reaped task's pid is unhashed at once but dropped by the caller (the
// task's own RCU callback), and only when no other task uses it.
TEST_F(PidNs, reaped_unlink_hands_back_only_an_unused_pid)
{
	struct pid *p = pid_alloc(&ns);
	live.insert(p);
	s32 nr = pid_nr(p);
	struct task_struct a = {}, b = {};
	pid_link_task(&a, PIDTYPE_PID, p);
	pid_link_task(&b, PIDTYPE_PID, p);
	irqsave_scope irqs_off; // as the release holds them
	EXPECT_EQ(pid_unlink_task_reaped(&a), nullptr); // b still uses it
	EXPECT_EQ(a.pid_links[PIDTYPE_PID].pid, nullptr);
	EXPECT_EQ(find_pid_ns(nr, &ns), p);
	live.erase(p);
	EXPECT_EQ(pid_unlink_task_reaped(&b), p);
	EXPECT_EQ(b.pid_links[PIDTYPE_PID].pid, nullptr);
	EXPECT_EQ(find_pid_ns(nr, &ns), nullptr);
	EXPECT_EQ(pidmap_next_used(&ns, 0), -1); // its number is free
	EXPECT_EQ(atomic_read(&p->ref_count), 1); // the record is the caller's to drop
	put_pid(p);
}

// A pid of a nested namespace goes the checked way: each level's number is
// unhashed and freed, in the child namespace and in its parent.
TEST_F(PidNs, reaped_unlink_frees_every_level_of_a_nested_pid)
{
	struct pid_ns_record child = {};
	atomic_set(&child.ref_count, 1);
	for (auto &m : child.pidmap)
		atomic_set(&m.nr_free, PAGE_BITS_PIDMAP);
	child.level = 1;
	child.parent = &ns;
	child.pid_cachep = kmem_cache_create("pid_nested", sizeof(struct pid) + sizeof(struct upid), 4, 0, nullptr);
	ASSERT_NE(child.pid_cachep, nullptr);
	struct pid *p = pid_alloc(&child);
	ASSERT_NE(p, nullptr);
	s32 outer = p->numbers[0].nr, inner = p->numbers[1].nr;
	ASSERT_EQ(find_pid_ns(outer, &ns), p);
	ASSERT_EQ(find_pid_ns(inner, &child), p);
	struct task_struct t = {};
	pid_link_task(&t, PIDTYPE_PID, p);
	{
		irqsave_scope irqs_off;
		EXPECT_EQ(pid_unlink_task_reaped(&t), p);
	}
	EXPECT_EQ(find_pid_ns(outer, &ns), nullptr);
	EXPECT_EQ(find_pid_ns(inner, &child), nullptr);
	EXPECT_EQ(pidmap_next_used(&ns, 0), -1);
	EXPECT_EQ(pidmap_next_used(&child, 0), -1);
	EXPECT_EQ(pidmap_lock.rlock.lock_word, 1u); // let go
	put_pid(p);
	for (auto &m : child.pidmap)
		std::free(m.page);
	kmem_cache_destroy(child.pid_cachep);
}

TEST_F(PidNs, link_change_releases_the_old_pid)
{
	struct pid *a = pid_alloc(&ns), *b = pid_alloc(&ns);
	live.insert(b);
	struct task_struct t = {};
	pid_link_task(&t, PIDTYPE_PGID, a);
	pid_link_change(&t, PIDTYPE_PGID, b);
	EXPECT_EQ(pid_task(b, PIDTYPE_PGID), &t);
	EXPECT_EQ(find_pid_ns(1, &ns), nullptr); // a had number 1
	pid_unlink_task(&t, PIDTYPE_PGID);
	live.erase(b);
}

} // namespace
