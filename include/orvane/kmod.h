// include/orvane/kmod.h: running user-space programs on the kernel's
// behalf ("khelper") and asking the module loader for a module by name.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/atomic.h>
#include <orvane/gfp.h>
#include <orvane/errno.h>
#include <orvane/workqueue.h>

extern "C" {
struct cred;
struct file;
struct completion;
struct key;

// How long call_usermodehelper_exec waits; UMH_KILLABLE may be or'ed in.
enum umh_wait {
	UMH_NO_WAIT = 0,   // not at all; the helper side frees the request
	UMH_WAIT_EXEC = 1, // until the program was executed (or failed to)
	UMH_WAIT_PROC = 2, // until it exited: the result is its status word
};
#define UMH_KILLABLE 4

struct usermode_helper_request {
	struct work work;
	struct completion *complete; // the waiter's; cleared when it leaves
	struct cred *cred;           // usage 1 until installed
	char *path;
	char **argv;
	char **envp;
	int wait;
	int retval;
	struct file *stdin_file;
	void (*cleanup)(char **argv, char **envp);
};

struct usermode_helper_request *call_usermodehelper_setup(char *path, char **argv, char **envp, gfp_t gfp_mask);
void call_usermodehelper_setcleanup(struct usermode_helper_request *info, void (*cleanup)(char **argv, char **envp));
void call_usermodehelper_setkeys(struct usermode_helper_request *info, struct key *session_keyring);
// The read end of a new pipe becomes the helper's standard input; the
// write end is returned in *filp.
int call_usermodehelper_stdinpipe(struct usermode_helper_request *info, struct file **filp);
// Consumes the request; 0 or the helper's result as the wait mode says.
int call_usermodehelper_exec(struct usermode_helper_request *info, int wait);
int call_usermodehelper_pipe(char *path, char **argv, char **envp, struct file **filp);
void call_usermodehelper_freeinfo(struct usermode_helper_request *info);
// True when a helper at path would fail its exec with -ENOENT: nothing is
// found there from the root helpers run under.
bool usermode_helper_missing(const char *path);

// What the last miss usermode_helper_missing found rests on, for the check
// in line below; written under a lock with gen odd meanwhile.
struct helper_miss_stamp {
	u32 gen;
	const u32 *count; // the change count that ends the miss; null: none yet
	u32 seq;          // its value before the walk
	struct workqueue *queue;
	// The buffer the path was asked from and its writers' version, when
	// the asker keeps one; else null.
	const char *buf;
	u32 version;
};
extern struct helper_miss_stamp usermode_helper_miss;
bool usermode_helper_missing_at_slow(const char *buf, u32 version);

// The stamp's generation when it holds a miss from queue's root that
// still stands, else an odd number.
static __always_inline u32 helper_miss_standing(struct workqueue *queue)
{
	struct helper_miss_stamp *m = &usermode_helper_miss;
	u32 gen = __atomic_load_n(&m->gen, __ATOMIC_ACQUIRE);
	const u32 *count = READ_ONCE(m->count);
	if (!count || __atomic_load_n(count, __ATOMIC_ACQUIRE) != READ_ONCE(m->seq) || READ_ONCE(m->queue) != queue)
		return 1;
	return gen;
}

// Whether the stamp is still of generation gen, after the reads of it.
static __always_inline bool helper_miss_unchanged(u32 gen)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return __atomic_load_n(&usermode_helper_miss.gen, __ATOMIC_RELAXED) == gen;
}

// usermode_helper_missing for the path held in buf, whose writers change
// version after every change of it (the value read before the text is):
// the miss remembered for this buffer at this version answers in line,
// without a look at the text.
static __always_inline bool usermode_helper_missing_at(const char *buf, u32 version)
{
	struct helper_miss_stamp *m = &usermode_helper_miss;
	if (struct workqueue *queue = READ_ONCE(khelper_wq)) {
		u32 gen = helper_miss_standing(queue);
		if (!(gen & 1) && READ_ONCE(m->buf) == buf && READ_ONCE(m->version) == version &&
		    helper_miss_unchanged(gen))
			return true;
	}
	return usermode_helper_missing_at_slow(buf, version);
}

// 0, the loader's status, or a negative error.
int __request_module(bool wait, const char *fmt, ...) __printf(2, 3);

extern char module_loader_path[256];
extern atomic_t module_requests_running;
extern int module_request_warnings;
}

#define request_module(...) __request_module(true, __VA_ARGS__)
#define request_module_nowait(...) __request_module(false, __VA_ARGS__)

static inline int call_usermodehelper(char *path, char **argv, char **envp, int wait)
{
	struct usermode_helper_request *info =
		call_usermodehelper_setup(path, argv, envp, wait == UMH_NO_WAIT ? GFP_ATOMIC : GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	return call_usermodehelper_exec(info, wait);
}
