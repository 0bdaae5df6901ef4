// include/orvane/cred.h: task credentials and per-user records, as far as
// process creation reads them. The credential code fills in the rest.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>

#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_SYS_ADMIN 21
#define CAP_SYS_RESOURCE 24

extern "C" {
struct task_struct;

struct user_struct {
	atomic_t __count;
	atomic_t processes; // tasks whose credentials point here
	u32 uid;
};

typedef struct kernel_cap_struct {
	u32 cap[2];
} kernel_cap_t;

struct cred {
	atomic_t usage;
	u32 uid, gid, suid, sgid, euid, egid, fsuid, fsgid;
	kernel_cap_t cap_effective;
	struct user_struct *user;
};

extern struct user_struct root_user_record;

int capable(int cap);
[[nodiscard]] int fork_copy_creds(struct task_struct *p, unsigned long clone_flags);
void task_creds_release(struct task_struct *p);
}
