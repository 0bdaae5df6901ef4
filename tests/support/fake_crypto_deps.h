// fake_crypto_deps.h: controls of the host stand-ins the crypto core needs
// (fake_crypto_deps.cpp): semaphores, completions, kernel threads, signals,
// page flags, /proc entries and the self-test.
#pragma once
#include <functional>
#include <list>
#include <string>
#include <vector>

struct file_operations;

// Kernel threads do not run when created: they wait in this queue until a
// test runs them, or until a task waits on a completion that is not done
// (the other tasks run then, oldest first).
struct fake_kthread {
	int (*fn)(void *);
	void *data;
	std::string name;
};
extern std::vector<fake_kthread> fake_kthreads_pending;
extern std::vector<std::string> fake_kthread_names; // every thread created
extern int fake_kthread_fail;                        // next creations fail while > 0
extern bool fake_kthreads_hold;                      // waits do not run queued threads
// Runs every queued thread (and those they create) to completion.
void fake_kthreads_run();
// One wait on a completion: 1 completed, 0 timed out, -1 interrupted.
struct completion;
extern "C" int fake_completion_wait(struct completion *x);

// Called once at each wait on a completion that is not done, before the
// other threads run: stands for another task arriving meanwhile.
extern std::function<void()> fake_completion_wait_hook;
extern bool fake_completion_timeout;  // a wait that is still not done times out (else it is a test failure)
extern bool fake_completion_signal;   // waits are interrupted by a signal
extern int fake_completion_waits;
extern bool fake_signal_pending;

// The self-test: a result per driver name (0 when not listed), every call recorded.
extern std::vector<std::pair<std::string, int>> fake_alg_test_results;
extern std::vector<std::string> fake_alg_test_calls;
extern std::function<void(const char *driver)> fake_alg_test_hook; // runs inside each test

// /proc entries made. An entry's handle is its record here, which stays
// put while other entries come and go.
struct fake_proc_entry {
	std::string name;
	const file_operations *fops;
};
extern std::list<fake_proc_entry> fake_proc_entries;
// Reads a whole /proc file through its operations, as one read call.
std::string fake_proc_read(const char *name);

extern int fake_dcache_flushes;

// The slab stand-in's hook on every kfree, before the memory goes.
extern "C" void (*fake_slab_on_kfree)(const void *p, size_t size);

void fake_crypto_deps_reset();
