// include/orvane/cred.h: task credentials and per-user records, as far as
// process creation reads them. The credential code fills in the rest.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>

#define CAP_CHOWN 0
#define CAP_FOWNER 3
#define CAP_FSETID 4
#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_SYS_RAWIO 17
#define CAP_SYS_CHROOT 18
#define CAP_SYS_ADMIN 21
#define CAP_SYS_RESOURCE 24
#define CAP_SYS_TIME 25
#define CAP_SYS_TTY_CONFIG 26
#define CAP_MKNOD 27

extern "C" {
struct task_struct;

// Whether gid is the caller's filesystem group or one of its other groups.
int in_group_p(u32 gid);

struct user_struct {
	atomic_t __count;
	atomic_t processes; // tasks whose credentials point here
	u32 uid;
	atomic_t epoll_watches; // epoll watches the user owns
};

typedef struct kernel_cap_struct {
	u32 cap[2];
} kernel_cap_t;

struct cred {
	atomic_t usage;
	u32 uid, gid, suid, sgid, euid, egid, fsuid, fsgid;
	kernel_cap_t cap_effective;
	struct user_struct *user;
	kernel_cap_t cap_permitted;
	u32 securebits;
};

// securebits: capability sets are not adjusted when user ids change.
#define SECURE_NO_SETUID_FIXUP 0x4u

extern struct user_struct root_user_record;

// The caller's per-user record with a reference taken, and its release.
struct user_struct *get_current_user(void);
void user_struct_put(struct user_struct *user);

void cred_cache_init(void);
// Nonzero when the caller's effective set holds the capability.
int capable(int cap);
// A counted reference on a credential set; the last put frees it.
const struct cred *get_cred(const struct cred *c);
void put_cred(const struct cred *c);
[[nodiscard]] int fork_copy_creds(struct task_struct *p, unsigned long clone_flags);
void task_creds_release(struct task_struct *p);
// Credentials for programs started from the kernel: usage 1, not installed.
struct cred *usermode_helper_cred_prepare(void);
int commit_creds(struct cred *c);
// A modifiable copy of the caller's credentials (usage 1), or null.
struct cred *prepare_creds(void);
// Makes c the caller's subjective set for a while (a reference is taken);
// the set it replaced, for revert_creds.
const struct cred *override_creds(const struct cred *c);
void revert_creds(const struct cred *old);
void abort_creds(struct cred *c);
struct binprm;
// A copy of the caller's credentials for a program being executed; the
// caller holds its cred_guard_mutex.
struct cred *prepare_exec_creds(void);
// Commits the exec's new credentials and releases cred_guard_mutex.
void install_exec_creds(struct binprm *bprm);
// The caller's effective user id, and whether gid is its effective or a
// supplementary group.
uid_t current_euid(void);
int in_egroup_p(gid_t gid);
}

// The usage count is the first word of a credential set.
static inline int cred_usage(const struct cred *c) { return __atomic_load_n((const int *)c, __ATOMIC_RELAXED); }
