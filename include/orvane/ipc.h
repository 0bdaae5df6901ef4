// include/orvane/ipc.h: the frame shared by message queues, semaphore sets
// and shared-memory segments: identifier sets, the permission header, the
// namespace holding the limits, and the user permission records.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>
#include <orvane/compiler.h>
#include <orvane/spinlock.h>
#include <orvane/rwsem.h>
#include <orvane/idr.h>
#include <orvane/atomic.h>
#include <orvane/notifier.h>

#include <orvane/abi/ipc.h>

// An index lives in the low 15 bits of an id, the sequence above it.
#define SYSV_IPC_MNI 32768
#define SYSV_IPC_SEQ_MULTIPLIER 32768

enum { SYSV_IPC_SEM_IDS = 0, SYSV_IPC_MSG_IDS = 1, SYSV_IPC_SHM_IDS = 2 };

// Namespace notifier events.
#define SYSV_IPC_NS_MEMCHANGED 1
#define SYSV_IPC_NS_CREATED 2
#define SYSV_IPC_NS_REMOVED 3

extern "C" {
struct seq_file;
struct sysctl_table;

struct sysv_ipc_perm {
	spinlock_t lock;
	int deleted;
	int id;
	s32 key;
	u32 uid, gid, cuid, cgid;
	u32 mode;
	u16 seq;
	void *security;
};

struct sysv_ipc_ids {
	int in_use;
	u16 seq;
	u16 seq_max;
	struct anon_rwsem rw_mutex;
	struct idr ipcs_idr;
};

struct sysv_ipc_namespace {
	atomic_t count;
	struct sysv_ipc_ids ids[3];

	int sem_ctls[4]; // per set, in the namespace, per call, sets
	int used_sems;

	int msg_ctlmax;
	int msg_ctlmnb;
	int msg_ctlmni;
	atomic_t msg_bytes;
	atomic_t msg_hdrs;
	int auto_msgmni;

	unsigned long shm_ctlmax;
	unsigned long shm_ctlall;
	int shm_ctlmni;
	unsigned long shm_tot;

	struct notifier ipcns_nb;
	int nb_registered;
};

extern struct sysv_ipc_namespace init_sysv_ipc_namespace;

// Arguments of a get by key; the last word is the kind's (size or count).
struct sysv_ipc_params {
	s32 key;
	int flg;
	union {
		size_t size;
		int nsems;
	} u;
};

struct sysv_ipc_get_ops {
	// Called with rw_mutex held for writing: id or error.
	int (*getnew)(struct sysv_ipc_namespace *ns, struct sysv_ipc_params *params);
	int (*associate)(struct sysv_ipc_perm *perm, int flg);
	// Optional.
	int (*more_checks)(struct sysv_ipc_perm *perm, struct sysv_ipc_params *params);
};

struct sysv_ipc_proc_iface {
	const char *path;
	const char *header;
	int ids;
	int (*show)(struct seq_file *s, void *it);
};

struct sysv_ipc_namespace *sysv_ipc_current_ns(void);
static inline s32 sysv_ipc_buildid(int index, u16 seq) { return (s32)seq * SYSV_IPC_SEQ_MULTIPLIER + index; }

void sysv_ipc_ids_init(struct sysv_ipc_ids *ids);
int sysv_ipc_add_id(struct sysv_ipc_ids *ids, struct sysv_ipc_perm *perm, int limit);
void sysv_ipc_remove_id(struct sysv_ipc_ids *ids, struct sysv_ipc_perm *perm);
// A locked object or an error pointer.
struct sysv_ipc_perm *sysv_ipc_lock_index(struct sysv_ipc_ids *ids, int index);
struct sysv_ipc_perm *sysv_ipc_lock_id(struct sysv_ipc_ids *ids, int id);
// The entry lock comes from lookups that return the entry locked, which the analysis cannot name;
static inline void sysv_ipc_unlock(struct sysv_ipc_perm *perm) NO_THREAD_SAFETY_ANALYSIS { spin_unlock(&perm->lock); }
// so the pair that takes and drops it by the entry stays unchecked too.
static inline void sysv_ipc_lock_object(struct sysv_ipc_perm *perm) NO_THREAD_SAFETY_ANALYSIS { spin_lock(&perm->lock); }
int sysv_ipc_get_by_key(struct sysv_ipc_namespace *ns, struct sysv_ipc_ids *ids,
			const struct sysv_ipc_get_ops *ops, struct sysv_ipc_params *params);
// 0 or -1.
int sysv_ipc_perm_check(struct sysv_ipc_perm *perm, int flag);
struct sysv_ipc_perm *sysv_ipc_ctl_lock_owner(struct sysv_ipc_ids *ids, int id);
int sysv_ipc_cmd_version(int *cmd);
int sysv_ipc_max_index(struct sysv_ipc_ids *ids);

void sysv_ipc_perm_to_user64(const struct sysv_ipc_perm *in, struct sysv_ipc64_perm_user *out);
void sysv_ipc_perm64_to_old(const struct sysv_ipc64_perm_user *in, struct sysv_ipc_old_perm_user *out);
void sysv_ipc_perm_update(const struct sysv_ipc64_perm_user *in, struct sysv_ipc_perm *out);

void *sysv_ipc_alloc(size_t size);
void sysv_ipc_free(void *ptr, size_t size);
void *sysv_ipc_rcu_alloc(size_t size);
void sysv_ipc_rcu_ref_get(void *ptr);
void sysv_ipc_rcu_ref_put(void *ptr);

int sysv_ipc_boot_init(void);
int sysv_ipc_sysctl_boot_register(void);
void sysv_ipc_proc_register(const char *path, const char *header, int ids, int (*show)(struct seq_file *, void *));

int sysv_ipc_ns_notifier_register(struct sysv_ipc_namespace *ns);
int sysv_ipc_ns_notifier_cond_register(struct sysv_ipc_namespace *ns);
void sysv_ipc_ns_notifier_unregister(struct sysv_ipc_namespace *ns);
int sysv_ipc_ns_notify(unsigned long event);

int sysv_ipc_sysctl_int(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos);
int sysv_ipc_sysctl_ulong(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos);
int sysv_ipc_sysctl_msgmni(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos);
int sysv_ipc_sysctl_auto_msgmni(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
				loff_t *ppos);
int sysv_ipc_sysctl_binary(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
			   void __user *newval, u32 newlen);
int sysv_ipc_sysctl_binary_msgmni(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
				  void __user *newval, u32 newlen);

// The kinds' namespace set-up (ipc/msg.cpp, ipc/sem.cpp, ipc/shm.cpp).
void sysv_sem_ns_init(struct sysv_ipc_namespace *ns);
void sysv_msg_ns_init(struct sysv_ipc_namespace *ns);
void sysv_shm_ns_init(struct sysv_ipc_namespace *ns);
void sysv_sem_boot_init(void);
void sysv_msg_boot_init(void);
void sysv_shm_boot_init(void);
void sysv_msg_recompute_msgmni(struct sysv_ipc_namespace *ns);
}
