// User-mode helpers: a program that is not there fails as its exec would,
// without a thread being started for it; one that is there still starts,
// also when it was put there after a miss.
#include <orvane/types.h>
#include <orvane/ktest.h>
#include <orvane/kmod.h>
#include <orvane/fork.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/namei.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/mutex.h>
#include <orvane/err.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/kobject.h>
#include <orvane/kobject_uevent.h>

namespace {

// Makes the absolute name a directory or, given a target, a link to it.
int make_entry(const char *name, const char *target)
{
	struct lookup_data ld;
	int err = path_lookup(name, WALK_PARENT, &ld);
	if (err)
		return err;
	struct inode *dir = ld.position.dentry->d_inode;
	struct dentry *d = lookup_create(&ld, !target);
	if (IS_ERR(d)) {
		err = (int)PTR_ERR(d);
	} else {
		err = target ? vfs_symlink(dir, d, target) : vfs_mkdir(dir, d, 0755);
		dput(d);
	}
	mutex_unlock(&ld.position.dentry->d_inode->i_mutex);
	path_put(&ld.position);
	return err;
}

// The answer and whether a thread was forked for it.
int run_helper(char *path, int wait, bool *forked)
{
	char *argv[] = {path, nullptr};
	char *envp[] = {nullptr};
	unsigned long before = fork_count;
	int got = call_usermodehelper(path, argv, envp, wait);
	*forked = fork_count != before;
	return got;
}

// Missing with its directory missing, then with only the directory there,
// then found once a link to a program stands at its name.
int late_program(void)
{
	static char late[] = "/tests/umh-late/helper";
	static const struct {
		const char *make;
		const char *target;
		int want;
		bool forks;
	} steps[] = {
		{nullptr, nullptr, -ENOENT, false},
		{"/tests/umh-late", nullptr, -ENOENT, false},
		{late, "/tests/echo_args", 9 << 8, true},
	};
	for (const auto &s : steps) {
		int err = s.make ? make_entry(s.make, s.target) : 0;
		if (err) {
			printk("umh_missing: making %s answered %d\n", s.make, err);
			return err;
		}
		bool forked;
		int got = run_helper(late, UMH_WAIT_PROC, &forked);
		if (got != s.want || forked != s.forks) {
			printk("umh_missing: %s after %s answered %d, %s\n", late, s.make ? s.make : "nothing", got,
			       forked ? "forked" : "no fork");
			return -EINVAL;
		}
	}
	return 0;
}

struct ktype event_object_type = {[](struct kobject *k) { kfree(k); }, nullptr, nullptr, nullptr, nullptr};

// The event helper through an object's events, nobody listening: a helper
// whose directory is missing answers -ENOENT without a thread, again from
// the remembered miss, until a link to a program stands at its name; a new
// path set through the buffer's writers is asked anew. Each event counts.
int event_helper(struct kobject *obj)
{
	static const struct {
		const char *helper;
		const char *make;
		const char *target;
		int want;
		bool forks;
	} steps[] = {
		{"/tests/umh-ev/helper", nullptr, nullptr, -ENOENT, false},
		{"/tests/umh-ev/helper", nullptr, nullptr, -ENOENT, false},
		{"/tests/umh-ev/helper", "/tests/umh-ev", nullptr, -ENOENT, false},
		{"/tests/umh-ev/helper", "/tests/umh-ev/helper", "/tests/echo_args", 0, true},
		{"/tests/umh-ev/helper", nullptr, nullptr, 0, true},
		{"/tests/umh-ev/other", nullptr, nullptr, -ENOENT, false},
		{"/tests/echo_args", nullptr, nullptr, 0, true},
		{"", nullptr, nullptr, 0, false},
	};
	for (const auto &s : steps) {
		if (strcmp(uevent_helper, s.helper)) {
			strlcpy(uevent_helper, s.helper, sizeof(uevent_helper));
			uevent_helper_changed();
		}
		int err = s.make ? make_entry(s.make, s.target) : 0;
		if (err) {
			printk("umh_missing: making %s answered %d\n", s.make, err);
			return err;
		}
		unsigned long before = fork_count;
		u64 seq = uevent_seqnum_read();
		int got = kobject_uevent(obj, KOBJ_CHANGE);
		bool forked = fork_count != before;
		if (got != s.want || forked != s.forks || uevent_seqnum_read() != seq + 1) {
			printk("umh_missing: event with helper \"%s\" answered %d, %s, number %llu after %llu\n", s.helper,
			       got, forked ? "forked" : "no fork", (unsigned long long)uevent_seqnum_read(),
			       (unsigned long long)seq);
			return -EINVAL;
		}
	}
	return 0;
}

int event_steps(void)
{
	struct kset *set = kset_create_and_add("umh_events", nullptr, nullptr);
	if (!set)
		return -ENOMEM;
	auto *obj = (struct kobject *)kzalloc(sizeof(struct kobject), GFP_KERNEL);
	int err = -ENOMEM;
	if (obj) {
		kobject_init(obj, &event_object_type);
		obj->kset = set;
		err = kobject_add(obj, nullptr, "x");
		char saved[UEVENT_HELPER_PATH_LEN];
		memcpy(saved, uevent_helper, sizeof(saved));
		if (!err)
			err = event_helper(obj);
		memcpy(uevent_helper, saved, sizeof(saved));
		uevent_helper_changed();
		kobject_put(obj);
	}
	kset_unregister(set);
	return err;
}

} // namespace

extern "C" int umh_missing(void)
{
	static char missing[] = "/tests/no-such-helper";
	static char dangling[] = "/no-such-dir/helper";
	alignas(4) static char present[] = "/tests/echo_args";
	// Missing names that a present one matches but for its last character,
	// or is a prefix of: the remembered miss must not answer for it, from
	// a word-aligned path or not.
	alignas(4) static char last_differs[] = "/tests/echo_argx";
	alignas(4) static char longer[] = "/tests/echo_args2";
	alignas(4) static char shifted[] = "./tests/echo_args";
	static const struct {
		char *path;
		int wait;
		int want;
		bool forks;
	} cases[] = {
		{missing, UMH_WAIT_EXEC, -ENOENT, false},
		{missing, UMH_WAIT_PROC, -ENOENT, false},
		{dangling, UMH_WAIT_PROC | UMH_KILLABLE, -ENOENT, false},
		{missing, UMH_NO_WAIT, 0, false},
		{present, UMH_WAIT_EXEC, 0, true},
		// Run to its end: the answer is its status word (exit 9).
		{present, UMH_WAIT_PROC, 9 << 8, true},
		{last_differs, UMH_WAIT_PROC, -ENOENT, false},
		{present, UMH_WAIT_PROC, 9 << 8, true},
		{longer, UMH_WAIT_PROC, -ENOENT, false},
		{present, UMH_WAIT_PROC, 9 << 8, true},
		{last_differs, UMH_WAIT_PROC, -ENOENT, false},
		{shifted + 1, UMH_WAIT_PROC, 9 << 8, true},
	};
	for (const auto &c : cases) {
		bool forked;
		int got = run_helper(c.path, c.wait, &forked);
		if (got != c.want || forked != c.forks) {
			printk("umh_missing: %s (wait %d) answered %d, %s\n", c.path, c.wait, got,
			       forked ? "forked" : "no fork");
			return -EINVAL;
		}
	}
	int err = late_program();
	return err ? err : event_steps();
}
KTEST_LATE(umh_missing);
