// The identifier sets behind message queues, semaphore sets and shared
// memory: ids that carry a sequence so a stale id never reaches a new
// object at the same index, the permission check, and objects freed
// after an RCU grace period.
#include <orvane/ipc.h>
#include <orvane/sched.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/slab.h>
#include <orvane/vmalloc.h>
#include <orvane/mm.h>
#include <orvane/workqueue.h>
#include <orvane/rcupdate.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/kernel.h>

extern "C" {

struct sysv_ipc_namespace init_sysv_ipc_namespace = {
	.count = ATOMIC_INIT(1),
};

// Only the initial namespace exists, so every task is in it.
struct sysv_ipc_namespace *sysv_ipc_current_ns(void) { return &init_sysv_ipc_namespace; }

void sysv_ipc_ids_init(struct sysv_ipc_ids *ids)
{
	ids->in_use = 0;
	ids->seq = 0;
	ids->seq_max = 65535;
	__init_anon_rwsem(&ids->rw_mutex, "&ids->rw_mutex", nullptr);
	idr_init(&ids->ipcs_idr);
}

int sysv_ipc_add_id(struct sysv_ipc_ids *ids, struct sysv_ipc_perm *perm, int limit)
	// returns holding the new entry's lock on success
	NO_THREAD_SAFETY_ANALYSIS
{
	if (limit > SYSV_IPC_MNI)
		limit = SYSV_IPC_MNI;
	if (ids->in_use >= limit)
		return -ENOSPC;

	spin_lock_init(&perm->lock);
	perm->deleted = 0;
	spin_lock(&perm->lock);
	int index;
	int err = idr_get_new(&ids->ipcs_idr, perm, &index);
	if (err) {
		spin_unlock(&perm->lock);
		return err;
	}
	ids->in_use++;

	perm->cuid = perm->uid = current_euid();
	perm->cgid = perm->gid = current->cred->egid;

	perm->seq = ids->seq;
	if (ids->seq == ids->seq_max)
		ids->seq = 0;
	else
		ids->seq++;
	perm->id = sysv_ipc_buildid(index, perm->seq);
	return index;
}

void sysv_ipc_remove_id(struct sysv_ipc_ids *ids, struct sysv_ipc_perm *perm)
{
	idr_remove(&ids->ipcs_idr, perm->id % SYSV_IPC_SEQ_MULTIPLIER);
	ids->in_use--;
	perm->deleted = 1;
}

struct sysv_ipc_perm *sysv_ipc_lock_index(struct sysv_ipc_ids *ids, int index)
	// returns holding the lock of the entry it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	rcu_read_lock();
	auto *perm = (struct sysv_ipc_perm *)idr_find(&ids->ipcs_idr, index);
	if (!perm) {
		rcu_read_unlock();
		return (struct sysv_ipc_perm *)ERR_PTR(-EINVAL);
	}
	spin_lock(&perm->lock);
	// Removed between the lookup and the lock.
	if (perm->deleted) {
		spin_unlock(&perm->lock);
		rcu_read_unlock();
		return (struct sysv_ipc_perm *)ERR_PTR(-EINVAL);
	}
	rcu_read_unlock();
	return perm;
}

struct sysv_ipc_perm *sysv_ipc_lock_id(struct sysv_ipc_ids *ids, int id)
	// sysv_ipc_lock_index returns holding the lock of the entry it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	if (id < 0)
		return (struct sysv_ipc_perm *)ERR_PTR(-EINVAL);
	struct sysv_ipc_perm *perm = sysv_ipc_lock_index(ids, id % SYSV_IPC_SEQ_MULTIPLIER);
	if (IS_ERR(perm))
		return perm;
	if (id / SYSV_IPC_SEQ_MULTIPLIER != perm->seq) {
		spin_unlock(&perm->lock);
		return (struct sysv_ipc_perm *)ERR_PTR(-EIDRM);
	}
	return perm;
}

int sysv_ipc_perm_check(struct sysv_ipc_perm *perm, int flag)
{
	int requested = (flag | flag >> 3 | flag >> 6) & 7;
	u32 granted = perm->mode;
	uid_t euid = current_euid();
	if (euid == perm->cuid || euid == perm->uid)
		granted >>= 6;
	else if (in_group_p(perm->cgid) || in_group_p(perm->gid))
		granted >>= 3;
	if ((requested & ~granted & 7) && !capable(CAP_IPC_OWNER))
		return -1;
	return 0;
}

} // extern "C"

namespace {

// The locked object of key, or null; walks until every object in use was seen.
struct sysv_ipc_perm *find_key(struct sysv_ipc_ids *ids, s32 key)
	// returns the entry it finds locked, or null
	NO_THREAD_SAFETY_ANALYSIS
{
	int seen = 0;
	for (int index = 0; index < SYSV_IPC_MNI && seen < ids->in_use; index++) {
		auto *perm = (struct sysv_ipc_perm *)idr_find(&ids->ipcs_idr, index);
		if (!perm)
			continue;
		seen++;
		if (perm->key != key)
			continue;
		spin_lock(&perm->lock);
		return perm;
	}
	return nullptr;
}

int get_existing_or_new(struct sysv_ipc_namespace *ns, struct sysv_ipc_ids *ids,
			const struct sysv_ipc_get_ops *ops, struct sysv_ipc_params *params, bool preloaded)
	// the entry lock is taken by the lookup that returns the entry
	NO_THREAD_SAFETY_ANALYSIS
{
	int err;
	rwsem_write_guard guard(&ids->rw_mutex);
	struct sysv_ipc_perm *perm = find_key(ids, params->key);
	if (!perm) {
		if (!(params->flg & IPC_CREAT))
			return -ENOENT;
		if (!preloaded)
			return -ENOMEM;
		return ops->getnew(ns, params);
	}
	if ((params->flg & IPC_CREAT) && (params->flg & IPC_EXCL)) {
		err = -EEXIST;
	} else {
		err = 0;
		if (ops->more_checks)
			err = ops->more_checks(perm, params);
		if (!err) {
			if (sysv_ipc_perm_check(perm, params->flg & 0xffff))
				err = -EACCES;
			else
				err = ops->associate(perm, params->flg);
			if (!err)
				err = perm->id;
		}
	}
	spin_unlock(&perm->lock);
	return err;
}

} // namespace

extern "C" {

int sysv_ipc_get_by_key(struct sysv_ipc_namespace *ns, struct sysv_ipc_ids *ids,
			const struct sysv_ipc_get_ops *ops, struct sysv_ipc_params *params)
{
	int err;
	if (params->key == IPC_PRIVATE) {
		do {
			if (!idr_pre_get(&ids->ipcs_idr, GFP_KERNEL))
				return -ENOMEM;
			rwsem_write_guard guard(&ids->rw_mutex);
			err = ops->getnew(ns, params);
		} while (err == -EAGAIN);
		return err;
	}
	do {
		bool preloaded = idr_pre_get(&ids->ipcs_idr, GFP_KERNEL) != 0;
		err = get_existing_or_new(ns, ids, ops, params, preloaded);
	} while (err == -EAGAIN);
	return err;
}

struct sysv_ipc_perm *sysv_ipc_ctl_lock_owner(struct sysv_ipc_ids *ids, int id)
	// returns holding rw_mutex and the entry lock on success
	NO_THREAD_SAFETY_ANALYSIS
{
	anon_down_write(&ids->rw_mutex);
	struct sysv_ipc_perm *perm = sysv_ipc_lock_id(ids, id);
	if (IS_ERR(perm)) {
		anon_up_write(&ids->rw_mutex);
		return perm;
	}
	uid_t euid = current_euid();
	if (euid == perm->cuid || euid == perm->uid || capable(CAP_SYS_ADMIN))
		return perm;
	spin_unlock(&perm->lock);
	anon_up_write(&ids->rw_mutex);
	return (struct sysv_ipc_perm *)ERR_PTR(-EPERM);
}

int sysv_ipc_cmd_version(int *cmd)
{
	if (*cmd & IPC_64) {
		*cmd ^= IPC_64;
		return IPC_64;
	}
	return 0;
}

int sysv_ipc_max_index(struct sysv_ipc_ids *ids)
{
	if (ids->in_use == 0)
		return -1;
	if (ids->in_use == SYSV_IPC_MNI)
		return SYSV_IPC_MNI - 1;
	int seen = 0, max = -1;
	for (int index = 0; index < SYSV_IPC_MNI && seen < ids->in_use; index++) {
		if (idr_find(&ids->ipcs_idr, index)) {
			max = index;
			seen++;
		}
	}
	return max;
}

void sysv_ipc_perm_to_user64(const struct sysv_ipc_perm *in, struct sysv_ipc64_perm_user *out)
{
	out->key = (u32)in->key;
	out->uid = in->uid;
	out->gid = in->gid;
	out->cuid = in->cuid;
	out->cgid = in->cgid;
	out->mode = in->mode;
	out->seq = in->seq;
}

void sysv_ipc_perm64_to_old(const struct sysv_ipc64_perm_user *in, struct sysv_ipc_old_perm_user *out)
{
	out->key = in->key;
	out->uid = in->uid;
	out->gid = in->gid;
	out->cuid = in->cuid;
	out->cgid = in->cgid;
	out->mode = in->mode;
	out->seq = (u16)in->seq;
}

void sysv_ipc_perm_update(const struct sysv_ipc64_perm_user *in, struct sysv_ipc_perm *out)
{
	out->uid = in->uid;
	out->gid = in->gid;
	out->mode = (out->mode & ~0777u) | (in->mode & 0777u);
}

// --- Memory ---

void *sysv_ipc_alloc(size_t size)
{
	if (size > PAGE_SIZE)
		return vmalloc(size);
	return kmalloc(size, GFP_KERNEL);
}

void sysv_ipc_free(void *ptr, size_t size)
{
	if (size > PAGE_SIZE)
		vfree(ptr);
	else
		kfree(ptr);
}

} // extern "C"

namespace {

// In front of every IPC object: the reference count and where it came from.
struct ipc_rcu_hdr {
	union {
		struct rcu_callback rcu;
		struct work work;
	};
	int refcount;
	int is_large;
};

constexpr size_t HDR = (sizeof(struct ipc_rcu_hdr) + 7) & ~size_t(7);

struct ipc_rcu_hdr *hdr_of(void *ptr) { return (struct ipc_rcu_hdr *)((char *)ptr - HDR); }

void sysv_ipc_large_free_work(struct work *w)
{
	vfree(container_of(w, struct ipc_rcu_hdr, work));
}

void sysv_ipc_rcu_free_small(struct rcu_callback *head)
{
	kfree(container_of(head, struct ipc_rcu_hdr, rcu));
}

// vfree may sleep, which the RCU callback must not: hand it to a worker.
void sysv_ipc_rcu_free_large_defer(struct rcu_callback *head)
{
	struct ipc_rcu_hdr *hdr = container_of(head, struct ipc_rcu_hdr, rcu);
	INIT_WORK(&hdr->work, sysv_ipc_large_free_work);
	schedule_work(&hdr->work);
}

} // namespace

extern "C" {

void *sysv_ipc_rcu_alloc(size_t size)
{
	bool large = HDR + size > PAGE_SIZE;
	auto *hdr = (struct ipc_rcu_hdr *)(large ? vmalloc(HDR + size) : kmalloc(HDR + size, GFP_KERNEL));
	if (!hdr)
		return nullptr;
	hdr->refcount = 1;
	hdr->is_large = large;
	return (char *)hdr + HDR;
}

void sysv_ipc_rcu_ref_get(void *ptr) { hdr_of(ptr)->refcount++; }

void sysv_ipc_rcu_ref_put(void *ptr)
{
	struct ipc_rcu_hdr *hdr = hdr_of(ptr);
	if (--hdr->refcount > 0)
		return;
	if (hdr->is_large)
		call_rcu(&hdr->rcu, sysv_ipc_rcu_free_large_defer);
	else
		call_rcu(&hdr->rcu, sysv_ipc_rcu_free_small);
}

} // extern "C"

