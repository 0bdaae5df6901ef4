// tests/kthreads/kt_fixture.h: a fresh set of cooperative tasks per test,
// with kthreadd running, lock debugging on and the message log empty.
#pragma once
#include "task_harness.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/sched.h>
#include <orvane/kthread.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/timer.h>
#include <string>
#include <vector>

extern "C" {
extern unsigned host_warn_count;
extern int oops_in_progress;
extern struct list_head kthread_request_list;
}

struct kt : ::testing::Test {
	unsigned warns_at_start = 0;
	void SetUp() override
	{
		harness::reset();
		kthread_creator_task = nullptr;
		INIT_LIST_HEAD(&kthread_request_list);
		lock_debugging_enabled = 1;
		oops_in_progress = 0;
		warns_at_start = host_warn_count;
		fake_printk_clear();
		harness::spawn(kthreadd, nullptr);
		harness::settle();
	}
	void TearDown() override
	{
		harness::settle();
		harness::teardown();
		kthread_creator_task = nullptr;
		oops_in_progress = 0;
		lock_debugging_enabled = 1;
	}
	unsigned warnings() const { return host_warn_count - warns_at_start; }
	static unsigned occurrences(const char *needle)
	{
		unsigned n = 0;
		for (const char *p = fake_printk_log; (p = std::strstr(p, needle)); p++)
			n++;
		return n;
	}
};

inline size_t list_count_nodes(struct list_head *head)
{
	size_t n = 0;
	for (struct list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

// A task body given as a lambda: spawn_fn([&] { ... }).
struct task_fn {
	std::function<void()> fn;
	static int trampoline(void *arg)
	{
		static_cast<task_fn *>(arg)->fn();
		return 0;
	}
};
inline int spawn_fn(task_fn &f) { return harness::spawn(task_fn::trampoline, &f); }
