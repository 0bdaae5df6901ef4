// Host stand-ins for the services the crypto core uses whose owners have not
// landed: completions with a small scheduler of kernel threads,
// kernel threads, the signal test, page flags,
// /proc entries and sequential files, and the self-test's result.
#include "fake_crypto_deps.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include "kheaders_prep.h"
#include <orvane/completion.h>
#include <orvane/err.h>
#include <orvane/fs.h>
#include <orvane/proc_fs.h>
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
std::list<fake_proc_entry> fake_proc_entries;
int fake_dcache_flushes;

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

bool task_signal_pending(struct task_struct *) { return fake_signal_pending; }

bool PageSlab(const struct page *) { return false; }
void flush_dcache_page(struct page *) { fake_dcache_flushes++; }

struct proc_dir_entry *proc_create_data(const char *name, umode_t, struct proc_dir_entry *,
							      const struct file_operations *fops, void *)
{
	return (struct proc_dir_entry *)&fake_proc_entries.emplace_back(fake_proc_entry{name, fops});
}
// Directories are not recorded, only handed out (the packet filter's
// start-up needs its directory); files in them are recorded by name.
struct proc_dir_entry *proc_mkdir_with_mode(const char *name, umode_t, struct proc_dir_entry *)
{
	static std::list<std::string> dirs; // a handle that stays put
	return (struct proc_dir_entry *)&dirs.emplace_back(name);
}
// Entries for the legacy callbacks are handed out blank for their makers
// to fill in; nothing reads them here.
struct proc_dir_entry *create_proc_entry(const char *, umode_t, struct proc_dir_entry *)
{
	static std::list<struct proc_dir_entry> entries; // handles that stay put
	return &entries.emplace_back();
}
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
	return proc_mkdir_with_mode(name, 0555, parent);
}
void remove_proc_entry(const char *name, struct proc_dir_entry *)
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
			while ((n = e.fops->read(&f, io_buf::user(buf), len, &pos)) > 0)
				out.append(buf, (size_t)n);
			e.fops->release(nullptr, &f);
			host_user_unmap();
			return out;
		}
	return "<no such entry>";
}
