// Host stand-ins for the services the crypto core uses whose owners have not
// landed: completions with a small scheduler of kernel threads,
// kernel threads, the signal test, page flags,
// /proc entries and the self-test's result.
#include "fake_crypto_deps.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/completion.h>
#include <orvane/err.h>
#include <orvane/fs.h>
#include <orvane/rwsem.h>
#include <asm/host-user.h>

std::vector<fake_kthread> fake_kthreads_pending;
std::vector<std::string> fake_kthread_names;
int fake_kthread_fail;
bool fake_kthreads_hold;
std::function<void()> fake_completion_wait_hook;
bool fake_completion_timeout;
bool fake_completion_signal;
int fake_completion_waits;
bool fake_signal_pending;
std::vector<std::pair<std::string, int>> fake_alg_test_results;
std::vector<std::string> fake_alg_test_calls;
std::function<void(const char *driver)> fake_alg_test_hook;
std::vector<fake_proc_entry> fake_proc_entries;
int fake_dcache_flushes;

static char fake_task_record;

void fake_crypto_deps_reset()
{
	fake_kthreads_pending.clear();
	fake_kthread_names.clear();
	fake_kthread_fail = 0;
	fake_kthreads_hold = false;
	fake_completion_wait_hook = nullptr;
	fake_completion_timeout = fake_completion_signal = fake_signal_pending = false;
	fake_completion_waits = 0;
	fake_alg_test_results.clear();
	fake_alg_test_calls.clear();
	fake_alg_test_hook = nullptr;
	fake_proc_entries.clear();
	fake_dcache_flushes = 0;
}

void fake_kthreads_run()
{
	while (!fake_kthreads_pending.empty()) {
		fake_kthread t = fake_kthreads_pending.front();
		fake_kthreads_pending.erase(fake_kthreads_pending.begin());
		t.fn(t.data);
	}
}

[[noreturn]] static void fake_fail(const char *what)
{
	std::fprintf(stderr, "fake crypto deps: %s\n", what);
	std::abort();
}

extern "C" {

__attribute__((weak)) void __init_waitqueue_head(struct waitqueue_head *q, struct lock_class_key *)
{
	INIT_LIST_HEAD(&q->waiter_list);
}

static constexpr u32 DONE_ALL = 0x7fffffff;
__attribute__((weak)) void complete(struct completion *x)
{
	if (x->done_count != DONE_ALL)
		x->done_count++;
}
__attribute__((weak)) void complete_all(struct completion *x) { x->done_count = DONE_ALL; }

// 1 completed, 0 timed out, -1 interrupted.
int fake_completion_wait(struct completion *x)
{
	fake_completion_waits++;
	if (fake_completion_signal)
		return -1;
	if (!x->done_count) {
		if (auto hook = fake_completion_wait_hook) {
			fake_completion_wait_hook = nullptr;
			hook();
		}
		if (!fake_kthreads_hold)
			fake_kthreads_run();
	}
	if (!x->done_count) {
		if (!fake_completion_timeout)
			fake_fail("a wait that nothing completes");
		return 0;
	}
	if (x->done_count != DONE_ALL)
		x->done_count--;
	return 1;
}
__attribute__((weak)) int wait_for_completion_interruptible(struct completion *x)
{
	int r = fake_completion_wait(x);
	if (!r)
		fake_fail("an unbounded wait that nothing completes");
	return r < 0 ? -ERESTARTSYS : 0;
}
__attribute__((weak)) long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	int r = fake_completion_wait(x);
	return r < 0 ? -ERESTARTSYS : r ? (long)timeout : 0;
}

__attribute__((weak)) struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt,
							 ...)
{
	char name[64];
	va_list ap;
	va_start(ap, namefmt);
	vsnprintf(name, sizeof(name), namefmt, ap);
	va_end(ap);
	if (fake_kthread_fail > 0) {
		fake_kthread_fail--;
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	}
	fake_kthread_names.push_back(name);
	fake_kthreads_pending.push_back({threadfn, data, name});
	return (struct task_struct *)&fake_task_record;
}

__attribute__((weak)) bool task_signal_pending(struct task_struct *) { return fake_signal_pending; }

__attribute__((weak)) bool PageSlab(const struct page *) { return false; }
__attribute__((weak)) void flush_dcache_page(struct page *) { fake_dcache_flushes++; }

__attribute__((weak)) int alg_test(const char *driver, const char *, u32, u32)
{
	fake_alg_test_calls.push_back(driver);
	if (fake_alg_test_hook)
		fake_alg_test_hook(driver);
	for (auto &r : fake_alg_test_results)
		if (r.first == driver)
			return r.second;
	return 0;
}

__attribute__((weak)) struct proc_dir_entry *proc_create_data(const char *name, umode_t, struct proc_dir_entry *,
							      const struct file_operations *fops, void *)
{
	fake_proc_entries.push_back({name, fops});
	return (struct proc_dir_entry *)&fake_proc_entries.back();
}
__attribute__((weak)) void remove_proc_entry(const char *name, struct proc_dir_entry *)
{
	for (auto it = fake_proc_entries.begin(); it != fake_proc_entries.end(); ++it)
		if (it->name == name) {
			fake_proc_entries.erase(it);
			return;
		}
}

}

std::string fake_proc_read(const char *name)
{
	for (auto &e : fake_proc_entries)
		if (e.name == name) {
			struct file f = {};
			std::string out;
			// The reader's buffer lies in user memory.
			const unsigned long len = 65536;
			char *buf = (char *)host_user_map(len);
			loff_t pos = 0;
			if (e.fops->open(nullptr, &f))
				return "";
			ssize_t n;
			while ((n = e.fops->read(&f, buf, len, &pos)) > 0)
				out.append(buf, (size_t)n);
			e.fops->release(nullptr, &f);
			host_user_unmap();
			return out;
		}
	return "<no such entry>";
}
