// include/orvane/capability.h: capability numbers and sets, the secure
// bits, the user record of capget/capset, and the capability rules the
// decision points of the kernel call directly.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

#include <orvane/abi/capability.h>

// Secure bits of a credential set.
#define SECURE_NOROOT 0x1u
#define SECURE_NO_SETUID_FIXUP 0x4u
#define SECURE_KEEP_CAPS 0x10u
#define SECURE_KEEP_CAPS_LOCKED 0x20u

// Kinds of id change handed to capability_setuid_fixup.
#define LSM_SETID_ID 1
#define LSM_SETID_RE 2
#define LSM_SETID_RES 4
#define LSM_SETID_FS 8

extern "C" {
struct task_struct;
struct cred;
struct dentry;
struct file;
struct mm_struct;
struct skbuff;

// A 64-bit set as two words, capabilities 0-31 first.
typedef struct kernel_cap_struct {
	u32 cap[2];
} kernel_cap_t;

// The user's view (big-endian on the board, as all user records).
static_assert(sizeof(struct cap_user_header) == 8);
static_assert(sizeof(struct cap_user_data) == 12);

// 1 when the caller's subjective effective set holds cap (which marks the
// task as having used privilege), else 0; a cap above 33 is a kernel bug.
int capable(int cap);
// 0 when cred's effective set holds cap, else -EPERM.
int capability_check_effective(struct task_struct *task, const struct cred *cred, int cap, int audit);

// The rules of the decision points: 0 allowed, a negative error refused.
int capability_traceme_check(struct task_struct *parent);
int capability_ptrace_access_check(struct task_struct *target, unsigned int mode);
int capability_get_sets(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
			kernel_cap_t *permitted);
int capability_set_sets(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
			const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
int capability_setuid_fixup(struct cred *new_cred, const struct cred *old, int kind);
// prctl's capability options (7, 8, 23); -ENOSYS for any other.
int capability_prctl(int option, unsigned long a2, unsigned long a3, unsigned long a4, unsigned long a5);
int capability_setxattr_check(const char *name);
int capability_removexattr_check(const char *name);
int capability_setscheduler_allow(struct task_struct *p);
int capability_setnice_allow(struct task_struct *p, int nice);
int capability_setioprio_allow(struct task_struct *p, int ioprio);
int capability_settime_check(void);
// Kernel-log operations: 3 (read all) and 10 (buffer size) are open to
// everybody, the rest need CAP_SYS_ADMIN.
int capability_syslog_check(int type);
// The overcommit check with the admin reserve for CAP_SYS_ADMIN holders.
int capability_vm_enough_memory(struct mm_struct *mm, long pages);
int capability_mmap_addr_check(struct file *file, unsigned long reqprot, unsigned long prot, unsigned long flags,
			       unsigned long addr, unsigned long addr_only);

// The exec transition of the sets and ids, on the fields of the exec
// request: new is the prepared set, old the caller's subjective set,
// unsafe the request's unsafe mask; *effective receives the effective
// flag and personality_clear gains the bits the new image must lose.
int capability_exec_transition(struct cred *new_cred, const struct cred *old, u32 unsafe, bool *effective,
			       u32 *personality_clear);
// Whether the auxiliary vector must mark the new image as secure, on the
// caller's installed credentials and the request's effective flag.
int capability_exec_secure(const struct cred *cred, bool effective);

// The lowest user address a mapping may have without CAP_SYS_RAWIO: the
// sysctl's value and the one the memory manager checks.
extern unsigned long mmap_min_addr;
extern unsigned long mmap_min_addr_effective;
int mmap_min_addr_boot_init(void);
struct sysctl_table;
int mmap_min_addr_sysctl_handler(struct sysctl_table *t, int write, io_buf buf, size_t *lenp, loff_t *ppos);
}

// Bit operations on sets.
static inline bool cap_raised(kernel_cap_t c, int cap) { return c.cap[cap >> 5] & (1u << (cap & 31)); }
static inline void cap_raise(kernel_cap_t &c, int cap) { c.cap[cap >> 5] |= 1u << (cap & 31); }
static inline void cap_lower(kernel_cap_t &c, int cap) { c.cap[cap >> 5] &= ~(1u << (cap & 31)); }
static inline kernel_cap_t cap_combine(kernel_cap_t a, kernel_cap_t b) { return {{a.cap[0] | b.cap[0], a.cap[1] | b.cap[1]}}; }
static inline kernel_cap_t cap_intersect(kernel_cap_t a, kernel_cap_t b) { return {{a.cap[0] & b.cap[0], a.cap[1] & b.cap[1]}}; }
static inline kernel_cap_t cap_drop(kernel_cap_t a, kernel_cap_t b) { return {{a.cap[0] & ~b.cap[0], a.cap[1] & ~b.cap[1]}}; }
static inline bool cap_isclear(kernel_cap_t c) { return !c.cap[0] && !c.cap[1]; }
// Every member of a is in b.
static inline bool cap_issubset(kernel_cap_t a, kernel_cap_t b) { return !((a.cap[0] & ~b.cap[0]) | (a.cap[1] & ~b.cap[1])); }
constexpr kernel_cap_t CAP_EMPTY_SET = {{0, 0}};
constexpr kernel_cap_t CAP_FULL_SET = {{~0u, ~0u}};
constexpr kernel_cap_t CAP_FS_SET = {{CAP_FS_MASK_LO, CAP_FS_MASK_HI}};
