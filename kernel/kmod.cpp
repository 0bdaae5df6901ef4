// User-mode helpers and module requests. A request names a program, its
// arguments and environment; the single "khelper" thread forks a thread
// that executes it with fresh credentials. The requester's completion
// pointer is exchanged atomically so that exactly one side frees a request
// whose killable waiter has left.
#include <orvane/sched_signal.h>
#include <orvane/kmod.h>
#include <orvane/completion.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/export.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/fs.h>
#include <orvane/namei.h>
#include <orvane/fs_struct.h>
#include <orvane/workqueue.h>
#include <orvane/resource.h>
#include <orvane/uaccess.h>
#include <orvane/fork.h>
#include <orvane/module.h>
#include <asm/processor.h>

#define MAX_KMOD_CONCURRENT 50
#define UMH_WAIT_MASK 3

extern "C" {
char module_loader_path[256] = "/sbin/modprobe";
atomic_t module_requests_running;
int module_request_warnings;
}

static char *module_loader_env[] = {
	(char *)"HOME=/",
	(char *)"TERM=orvane",
	(char *)"PATH=/sbin:/usr/sbin:/bin:/usr/bin",
	nullptr,
};

static void umh_work_start(struct work *work);

extern "C" void call_usermodehelper_freeinfo(struct usermode_helper_request *info)
{
	if (info->cleanup)
		info->cleanup(info->argv, info->envp);
	if (info->cred)
		abort_creds(info->cred);
	kfree(info);
}
EXPORT_SYMBOL(call_usermodehelper_freeinfo);

static void umh_finish_request(struct usermode_helper_request *info)
{
	struct completion *comp = __atomic_exchange_n(&info->complete, nullptr, __ATOMIC_SEQ_CST);
	if (comp)
		complete(comp);
	else
		call_usermodehelper_freeinfo(info);
}

// The new thread: become the program.
static int umh_exec_child(void *arg)
{
	struct usermode_helper_request *info = (struct usermode_helper_request *)arg;
	BUG_ON(cred_usage(info->cred) != 1);

	// A fresh thread: on one processor without kernel preemption nothing
	// signals it while it runs here, so its handlers need no lock.
	struct task_struct *t = current;
	signal_handlers_reset(t, 1);
	t->blocked_set.sig[0] = t->blocked_set.sig[1] = 0;
	recalc_sigpending();

	commit_creds(info->cred);
	info->cred = nullptr;

	if (info->stdin_file) {
		int err = umh_install_stdin(info->stdin_file);
		if (err) {
			info->retval = err;
			return 0;
		}
	}
	umh_clear_core_limit();
	set_user_nice(t, 0);

	info->retval = kernel_execve(info->path, info->argv, info->envp);
	return 0;
}

// Waits for the program so its status can be reported.
static int umh_wait_child(void *arg)
{
	struct usermode_helper_request *info = (struct usermode_helper_request *)arg;
	allow_signal(SIGCHLD);
	int pid = kernel_thread(umh_exec_child, info, SIGCHLD);
	if (pid < 0) {
		info->retval = pid;
	} else {
		int status = 0;
		kernel_wait4(pid, &status, 0);
		// A zero status keeps what the child stored (an exec error).
		if (status)
			info->retval = status;
	}
	if ((info->wait & UMH_WAIT_MASK) == UMH_NO_WAIT)
		call_usermodehelper_freeinfo(info);
	else
		umh_finish_request(info);
	return 0;
}

static void umh_work_start(struct work *work)
{
	struct usermode_helper_request *info = container_of(work, struct usermode_helper_request, work);
	BUG_ON(cred_usage(info->cred) != 1);
	int wait = info->wait & UMH_WAIT_MASK;
	int pid;
	if (wait == UMH_NO_WAIT || wait == UMH_WAIT_PROC)
		pid = kernel_thread(umh_wait_child, info, CLONE_FS | CLONE_FILES | SIGCHLD);
	else
		pid = kernel_thread(umh_exec_child, info, CLONE_VFORK | SIGCHLD);

	switch (wait) {
	case UMH_WAIT_PROC:
		if (pid < 0) {
			info->retval = pid;
			umh_finish_request(info);
		}
		break;
	case UMH_NO_WAIT:
		// A thread that never started cannot free the request.
		if (pid < 0)
			call_usermodehelper_freeinfo(info);
		break;
	default:
		// A thread that never started is an error, not a success.
		if (pid < 0)
			info->retval = pid;
		umh_finish_request(info);
		break;
	}
}

extern "C" struct usermode_helper_request *call_usermodehelper_setup(char *path, char **argv, char **envp,
								     gfp_t gfp_mask)
{
	struct usermode_helper_request *info =
		(struct usermode_helper_request *)kzalloc(sizeof(*info), gfp_mask);
	if (!info)
		return nullptr;
	INIT_WORK(&info->work, umh_work_start);
	info->path = path;
	info->argv = argv;
	info->envp = envp;
	info->cred = usermode_helper_cred_prepare();
	if (!info->cred) {
		kfree(info);
		return nullptr;
	}
	return info;
}
EXPORT_SYMBOL(call_usermodehelper_setup);

extern "C" void call_usermodehelper_setcleanup(struct usermode_helper_request *info,
					       void (*cleanup)(char **argv, char **envp))
{
	info->cleanup = cleanup;
}
EXPORT_SYMBOL(call_usermodehelper_setcleanup);

// No key support in this system.
extern "C" void call_usermodehelper_setkeys(struct usermode_helper_request *, struct key *) { BUG(); }
EXPORT_SYMBOL(call_usermodehelper_setkeys);

extern "C" int call_usermodehelper_stdinpipe(struct usermode_helper_request *info, struct file **filp)
{
	struct file *w = pipe_write_end_create(0);
	if (IS_ERR(w))
		return (int)PTR_ERR(w);
	struct file *r = pipe_read_end_file(w, 0);
	if (IS_ERR(r)) {
		pipe_write_end_free(w);
		return (int)PTR_ERR(r);
	}
	*filp = w;
	info->stdin_file = r;
	return 0;
}
EXPORT_SYMBOL(call_usermodehelper_stdinpipe);

// The last path found missing from the helper thread's root. The answer
// stands while the helper queue is the same and the count it rests on
// reads as it did before the walk: the watched count when the directories
// the walk passed are marked (dentry_watch_miss), else the name-change
// count; only a walk answered wholly from the cache of filesystems that
// keep every name there is remembered. Paths too long for the copy are
// walked every time. A queue keeps its thread for its life, and task
// exits leave the watched count alone: the khelper thread lives as long
// as the system, so the context an exit drops is never the one walked.
#define HELPER_MISSING_PATH_MAX 128
static DEFINE_SPINLOCK(helper_missing_lock); // serialises the writers
// The stamp (kmod.h) and the path it is for, under the stamp's generation:
// odd while a writer changes the record, readers check without the lock
// and take a changed generation as no answer.
struct helper_miss_stamp usermode_helper_miss;
static struct {
	u32 len; // below HELPER_MISSING_PATH_MAX
	// Its last byte stays 0 (a copy is shorter), so a reader racing a
	// writer still meets a terminator inside it.
	alignas(4) char path[HELPER_MISSING_PATH_MAX];
} helper_miss;

// A word of path read where the string may end inside it: the word is
// aligned, so it lies in the page of its first byte, which the string
// holds; the bytes past the end are masked off or make a mismatch.
#ifdef __SANITIZE_ADDRESS__
#define HELPER_PATH_WORD_READS __attribute__((no_sanitize_address))
#else
#define HELPER_PATH_WORD_READS
#endif

// Whether path (len characters in the remembered copy) is the remembered
// path: a word-aligned path is compared a word at a time, the word with
// the terminator under a mask of the bytes up to it; others by strcmp.
template <bool Aligned>
static HELPER_PATH_WORD_READS bool helper_missing_same_path(const char *path, u32 len)
{
	if (!Aligned)
		return !strcmp(helper_miss.path, path);
	const char *aligned = (const char *)__builtin_assume_aligned(path, 4);
	u32 a, b, i = 0;
	for (; i + 4 <= len; i += 4) {
		__builtin_memcpy(&a, helper_miss.path + i, 4);
		__builtin_memcpy(&b, aligned + i, 4);
		if (a != b)
			return false;
	}
	__builtin_memcpy(&a, helper_miss.path + i, 4);
	__builtin_memcpy(&b, aligned + i, 4);
	u32 shift = 8 * (3 - (len - i)); // the bytes after the terminator
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	u32 mask = ~0u << shift;
#else
	u32 mask = ~0u >> shift;
#endif
	return ((a ^ b) & mask) == 0;
}

// Whether the standing miss is path's, by its text; *pgen its generation.
template <bool Aligned>
static bool helper_missing_remembered(struct workqueue *queue, const char *path, u32 *pgen)
{
	u32 gen = helper_miss_standing(queue);
	if (gen & 1)
		return false;
	u32 len = READ_ONCE(helper_miss.len);
	bool same = len < HELPER_MISSING_PATH_MAX && helper_missing_same_path<Aligned>(path, len);
	*pgen = gen;
	return helper_miss_unchanged(gen) && same;
}

static void helper_missing_remember(struct workqueue *queue, const char *path, const u32 *count, u32 seq,
				    const char *buf, u32 version)
{
	size_t len = strlen(path);
	if (len >= HELPER_MISSING_PATH_MAX)
		return;
	spin_guard guard(&helper_missing_lock);
	__atomic_store_n(&usermode_helper_miss.gen, usermode_helper_miss.gen + 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	memcpy(helper_miss.path, path, len + 1);
	WRITE_ONCE(helper_miss.len, (u32)len);
	WRITE_ONCE(usermode_helper_miss.queue, queue);
	WRITE_ONCE(usermode_helper_miss.seq, seq);
	WRITE_ONCE(usermode_helper_miss.count, count);
	WRITE_ONCE(usermode_helper_miss.buf, buf);
	WRITE_ONCE(usermode_helper_miss.version, version);
	__atomic_store_n(&usermode_helper_miss.gen, usermode_helper_miss.gen + 1, __ATOMIC_RELEASE);
}

// The miss of generation gen, found by its text, now answers for buf at
// version without it; nothing if the record changed meanwhile.
static void helper_missing_restamp(u32 gen, const char *buf, u32 version)
{
	spin_guard guard(&helper_missing_lock);
	if (usermode_helper_miss.gen != gen)
		return;
	__atomic_store_n(&usermode_helper_miss.gen, gen + 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(usermode_helper_miss.buf, buf);
	WRITE_ONCE(usermode_helper_miss.version, version);
	__atomic_store_n(&usermode_helper_miss.gen, gen + 2, __ATOMIC_RELEASE);
}

// The helper's thread copies the khelper thread's filesystem context, so
// an absolute path that walks to nothing from that root fails its exec
// with -ENOENT whatever else happens: that answer needs no thread. Any
// other outcome (found, refused, an error on the way) goes to the exec.
// The check by the path's text and the walk behind an answer not
// remembered, out of line: its frame and lookup record are built only
// when it runs. buf (null for none) and version are the asker's.
static noinline bool helper_missing_check(struct workqueue *queue, const char *path, const char *buf, u32 version)
{
	if (path[0] != '/')
		return false;
	u32 gen;
	if (((unsigned long)path & 3) ? helper_missing_remembered<false>(queue, path, &gen)
				      : helper_missing_remembered<true>(queue, path, &gen)) {
		if (buf)
			helper_missing_restamp(gen, buf, version);
		return true;
	}
	struct task_struct *helper = workqueue_thread(queue);
	if (!helper)
		return false;
	u32 seq = name_change_seq_read();
	struct path root;
	if (task_fs_path_get(helper, &root, true))
		return false;
	struct lookup_data ld;
	int err = vfs_path_lookup(root.dentry, root.mnt, path, WALK_FOLLOW, &ld);
	if (!err)
		path_put(&ld.position);
	if (err != -ENOENT) {
		path_put(&root);
		return false;
	}
	if (!(ld.walk_flags & WALK_ASKED_FS)) {
		u32 watched_seq;
		if (dentry_watch_miss(root.dentry, path, seq, &watched_seq))
			helper_missing_remember(queue, path, &dentry_watched_change_seq, watched_seq, buf, version);
		else
			helper_missing_remember(queue, path, &dentry_name_change_seq, seq, buf, version);
	}
	path_put(&root);
	return true;
}

extern "C" bool usermode_helper_missing(const char *path)
{
	struct workqueue *queue = READ_ONCE(khelper_wq);
	if (!queue)
		return false;
	return helper_missing_check(queue, path, nullptr, 0);
}

extern "C" bool usermode_helper_missing_at_slow(const char *buf, u32 version)
{
	struct workqueue *queue = READ_ONCE(khelper_wq);
	if (!queue)
		return false;
	return helper_missing_check(queue, buf, buf, version);
}

extern "C" int call_usermodehelper_exec(struct usermode_helper_request *info, int wait)
{
	BUG_ON(cred_usage(info->cred) != 1);
	if (!info->path[0]) {
		call_usermodehelper_freeinfo(info);
		return 0;
	}
	if (!khelper_wq) {
		call_usermodehelper_freeinfo(info);
		return -EBUSY;
	}
	if (!info->stdin_file && usermode_helper_missing(info->path)) {
		call_usermodehelper_freeinfo(info);
		return (wait & UMH_WAIT_MASK) == UMH_NO_WAIT ? 0 : -ENOENT;
	}

	struct completion done;
	init_completion(&done);
	info->complete = &done;
	info->wait = wait;
	queue_work(khelper_wq, &info->work);
	if ((wait & UMH_WAIT_MASK) == UMH_NO_WAIT)
		return 0;

	if (wait & UMH_KILLABLE) {
		int ret = wait_for_completion_killable(&done);
		if (ret) {
			// Still set: the helper side has not finished and will free it.
			if (__atomic_exchange_n(&info->complete, nullptr, __ATOMIC_SEQ_CST))
				return ret;
			wait_for_completion(&done);
		}
	} else {
		wait_for_completion(&done);
	}
	int retval = info->retval;
	call_usermodehelper_freeinfo(info);
	return retval;
}
EXPORT_SYMBOL(call_usermodehelper_exec);

extern "C" int call_usermodehelper_pipe(char *path, char **argv, char **envp, struct file **filp)
{
	struct usermode_helper_request *info = call_usermodehelper_setup(path, argv, envp, GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	int ret = call_usermodehelper_stdinpipe(info, filp);
	if (ret < 0) {
		call_usermodehelper_freeinfo(info);
		return ret;
	}
	return call_usermodehelper_exec(info, UMH_WAIT_EXEC);
}
EXPORT_SYMBOL(call_usermodehelper_pipe);

extern "C" int __request_module(bool wait, const char *fmt, ...)
{
	char module_name[MODULE_NAME_LEN];
	va_list args;
	va_start(args, fmt);
	int len = vsnprintf(module_name, sizeof(module_name), fmt, args);
	va_end(args);
	if (len >= MODULE_NAME_LEN)
		return -ENAMETOOLONG;

	int max_modprobes = min(thread_limit / 2, (int)MAX_KMOD_CONCURRENT);
	atomic_inc(&module_requests_running);
	if (atomic_read(&module_requests_running) > max_modprobes) {
		if (module_request_warnings < 5) {
			printk(KERN_ERR "request_module: runaway loop modprobe %s\n", module_name);
			module_request_warnings++;
		}
		atomic_dec(&module_requests_running);
		return -ENOMEM;
	}

	char *argv[] = {module_loader_path, (char *)"-q", (char *)"--", module_name, nullptr};
	int ret = -ENOMEM;
	struct usermode_helper_request *info = call_usermodehelper_setup(module_loader_path, argv, module_loader_env, GFP_KERNEL);
	if (info)
		ret = call_usermodehelper_exec(info, wait ? UMH_WAIT_PROC : UMH_WAIT_EXEC);
	atomic_dec(&module_requests_running);
	return ret;
}
EXPORT_SYMBOL(__request_module);
