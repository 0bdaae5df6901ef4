// include/orvane/cred.h: task credentials, supplementary groups and the
// per-user records. A set is never changed once installed: copy it
// (prepare_creds), edit the copy and install it (commit_creds) or drop it
// (abort_creds).
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/rcupdate.h>
#include <orvane/capability.h>
#include <orvane/syscalls.h>

// Largest supplementary group list (also the "ngroups_max" sysctl).
#define NGROUPS_MAX 65536
#define NGROUPS_SMALL 32
#define NGROUPS_PER_BLOCK 1024

#define UIDHASH_SZ 256

extern "C" {
struct task_struct;
struct inode;
struct user_namespace;

// Per-user record (cache "uid_cache"): what the user's tasks own together.
struct user_struct {
	atomic_t __count;
	atomic_t processes;   // tasks whose credentials point here
	atomic_t files;       // open files
	atomic_t sigpending;  // queued signals
	atomic_t epoll_watches; // epoll watches the user owns
	atomic_t inotify_instances; // open inotify instances
	atomic_t inotify_watches;   // inotify watches of all of them
	u32 locked_shm;       // pages of shared memory locked by the user
	atomic_t perf_locked_pages; // pages of mapped event buffers
	struct hlist_node uidhash_node;
	u32 uid;
	struct user_namespace *user_ns;
	unsigned long mq_bytes;
};

// The one user namespace, with the per-user hash.
struct user_namespace {
	struct hlist_head uidhash_table[UIDHASH_SZ];
};

// Supplementary groups, shared by reference between sets; sorted once
// installed.
struct group_list {
	atomic_t usage;
	s32 ngroups;
	s32 nblocks;
	u32 small_block[NGROUPS_SMALL];
	u32 *blocks[];
};

struct cred {
	atomic_t usage;
	u32 uid, gid, suid, sgid, euid, egid, fsuid, fsgid;
	u32 securebits;
	kernel_cap_t cap_inheritable;
	kernel_cap_t cap_permitted;
	kernel_cap_t cap_effective;
	kernel_cap_t cap_bset;
	struct user_struct *user;
	struct group_list *group_info;
	struct rcu_callback rcu;
};

extern struct cred boot_cred;
extern struct group_list boot_group_list;
extern struct user_struct root_user_record;
extern struct user_namespace init_user_namespace;
// The "ngroups_max" sysctl: NGROUPS_MAX, read only.
extern int ngroups_max;

void cred_cache_init(void);
// A counted reference on a credential set; the last put frees it after a
// grace period.
const struct cred *get_cred(const struct cred *c);
void put_cred(const struct cred *c);
void __put_cred(struct cred *c);
// A modifiable copy of the caller's subjective set (usage 1), or null.
struct cred *prepare_creds(void);
// Installs new as both sets of the caller, consuming its reference: 0.
int commit_creds(struct cred *new_cred);
void abort_creds(struct cred *new_cred);
// Makes c the caller's subjective set for a while (a reference is taken);
// the set it replaced, for revert_creds.
const struct cred *override_creds(const struct cred *c);
void revert_creds(const struct cred *old);
// A copy of task's objective set, or of boot_cred for null.
struct cred *prepare_kernel_cred(struct task_struct *task);
// Credentials for programs started from the kernel: usage 1, not installed;
// the allocation does not sleep.
struct cred *usermode_helper_cred_prepare(void);
struct cred *creds_prepare_for_exec(void);
// task's objective set with a reference taken; the caller holds the RCU
// read lock.
const struct cred *task_cred_get_ref(struct task_struct *task);
int set_security_override(struct cred *c, u32 label);
int set_security_override_from_ctx(struct cred *c, const char *name);
int set_create_files_as(struct cred *c, struct inode *inode);
struct cred *cred_alloc_zeroed(void);
[[nodiscard]] int fork_copy_creds(struct task_struct *p, unsigned long clone_flags);
void task_creds_release(struct task_struct *p);

// The caller's subjective ids.
uid_t current_euid(void);

// Supplementary groups.
struct group_list *groups_alloc(int count);
void groups_free(struct group_list *list);
int set_groups(struct cred *c, struct group_list *list);
int set_current_groups(struct group_list *list);
int group_list_search(const struct group_list *list, u32 gid);
// Whether gid is the caller's filesystem (or effective) group or one of
// its supplementary groups.
int in_group_p(u32 gid);
int in_egroup_p(gid_t gid);
void put_group_list(struct group_list *list);

// Id changes and queries of the caller (-1 leaves an id unchanged).
int cred_set_user(struct cred *new_cred);

// Per-user records.
struct user_struct *user_struct_get_or_alloc(struct user_namespace *ns, u32 uid);
struct user_struct *user_struct_lookup(u32 uid);
void user_struct_put(struct user_struct *user);
int user_switch_allowed(struct user_struct *user, struct task_struct *task);
int user_accounting_noop_init(void);
// The caller's per-user record with a reference taken.
struct user_struct *get_current_user(void);
// Start-up call: the "uid_cache" cache and root's record in the hash.
int uid_cache_boot_init(void);
}

// The usage count is the first word of a credential set.
static inline int cred_usage(const struct cred *c) { return __atomic_load_n((const int *)c, __ATOMIC_RELAXED); }
// Group id number i of a list.
static inline u32 group_at(const struct group_list *l, int i)
{
	return l->blocks[i / NGROUPS_PER_BLOCK][i % NGROUPS_PER_BLOCK];
}
static inline struct user_struct *get_uid(struct user_struct *u)
{
	atomic_inc(&u->__count);
	return u;
}
