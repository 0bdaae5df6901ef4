// System V semaphore sets: a list of operations applies to a set all at
// once or not at all, sleepers retry whenever values change, and SEM_UNDO
// operations are reversed when the process exits.
#include <orvane/sem.h>
#include <orvane/ipc_calls.h>
#include <orvane/slab.h>
#include <orvane/uaccess.h>
#include <orvane/seq_file.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/jiffies.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/timer.h>
#include "util.h"

namespace {

// Applies lists of semaphore operations atomically, under the lock of the set they belong to.
// syscall_semtimedop copies the list in and tries it with sysv_sem_try_ops; if it cannot proceed,
// the task sleeps on sem_pending with its queue entry on its own stack. Whoever changes values
// then runs sysv_sem_update_queue, which retries sleepers on their behalf and posts their results.
// Undo records sit on two lists, one per set and one per undo list shared by tasks, and are
// applied when the last sharer exits. Where both locks are needed, the set's lock is taken before
// the undo list's.
struct sysv_sem_set *sma_of(struct sysv_ipc_perm *p) { return container_of(p, struct sysv_sem_set, sem_perm); }
struct sysv_ipc_ids *sem_ids(struct sysv_ipc_namespace *ns) { return &ns->ids[SYSV_IPC_SEM_IDS]; }

constexpr int SEMMSL_FAST = 256; // GETALL/SETALL values kept on the stack
constexpr int SEMOPM_FAST = 64;  // operations kept on the stack

int sysv_sem_set_create(struct sysv_ipc_namespace *ns, struct sysv_ipc_params *params)
{
	int nsems = params->u.nsems;
	// Zero is accepted when looking up an existing set, but a new set needs at least one
	// semaphore.
	if (!nsems)
		return -EINVAL;
	// The limit covers the whole namespace: with 31900 in use and a limit of 32000, a request for
	// 200 fails.
	if (ns->used_sems + nsems > ns->sem_ctls[1])
		return -ENOSPC;
	// Header and semaphores share one block, and sem_base later points just behind the header.
	size_t size = sizeof(struct sysv_sem_set) + (size_t)nsems * sizeof(struct sysv_sem);
	auto *sma = (struct sysv_sem_set *)sysv_ipc_rcu_alloc(size);
	if (!sma)
		return -ENOMEM;
	memset(sma, 0, size);
	sma->sem_perm.key = params->key;
	sma->sem_perm.mode = (u32)params->flg & 0777;
	int index = sysv_ipc_add_id(sem_ids(ns), &sma->sem_perm, ns->sem_ctls[3]);
	if (index < 0) {
		sysv_ipc_rcu_ref_put(sma);
		return index;
	}
	// Counted after the id was obtained, so the failure path above has nothing to take back.
	ns->used_sems += nsems;
	sma->sem_base = (struct sysv_sem *)(sma + 1);
	INIT_LIST_HEAD(&sma->sem_pending);
	INIT_LIST_HEAD(&sma->list_id);
	sma->sem_nsems = nsems;
	sma->sem_ctime = ipc_now();
	int id = sma->sem_perm.id;
	sysv_ipc_unlock(&sma->sem_perm);
	return id;
}

int sysv_sem_associate(struct sysv_ipc_perm *, int) { return 0; }

int sysv_sem_more_checks(struct sysv_ipc_perm *perm, struct sysv_ipc_params *params)
{
	// An existing set may be larger than asked for, but not smaller; asking for 0 fits each set.
	return params->u.nsems > sma_of(perm)->sem_nsems ? -EINVAL : 0;
}

const struct sysv_ipc_get_ops sem_get_ops = {
	.getnew = sysv_sem_set_create,
	.associate = sysv_sem_associate,
	.more_checks = sysv_sem_more_checks,
};

void sysv_sem_undo_free_rcu(struct rcu_callback *head)
{
	// Freeing waits for RCU readers, because sem_undo_list_release looks at the first record of a
	// list without holding its lock.
	kfree(container_of(head, struct sysv_sem_undo, rcu));
}

// Wakes a sleeper with its result; 1 first so it spins instead of
// relocking while the result is on its way.
void sysv_sem_wake(struct sysv_sem_queue *q, int result)
{
	q->status = 1;
	wake_up_process(q->sleeper);
	smp_wmb();
	// Must be the last access to q: it lies on the sleeper's stack and may vanish once the final
	// status is visible.
	q->status = result;
}

} // namespace

extern "C" {

// Returns 0 when the whole list was applied, 1 when the caller has to sleep, or a negative error;
// in the last two cases the values are as before. The caller holds the set's lock, has checked
// each sem_num against the set's size, and passes a record in un if an operation carries SEM_UNDO.
int sysv_sem_try_ops(struct sysv_sem_set *sma, struct sembuf *sops, int nsops, struct sysv_sem_undo *un, int pid)
{
	int result = 0;
	struct sembuf *sop;
	for (sop = sops; sop < sops + nsops; sop++) {
		struct sysv_sem *curr = sma->sem_base + sop->sem_num;
		int op = sop->sem_op;
		int value = curr->semval;
		// An operation of 0 waits for the value to become zero and changes nothing.
		if (!op && value)
			goto would_block;
		value += op;
		if (value < 0)
			goto would_block;
		if (value > SEMVMX) {
			result = -ERANGE;
			goto undo;
		}
		if (sop->sem_flg & SEM_UNDO) {
			// Just a range test. semadj is written after the whole list has passed, so the
			// rollback has to restore semval alone.
			int adj = un->semadj[sop->sem_num] - op;
			if (adj < -SEMAEM - 1 || adj > SEMAEM) {
				result = -ERANGE;
				goto undo;
			}
		}
		// Stored at once, so a later operation on the same semaphore sees the effect of an earlier
		// one.
		curr->semval = value;
	}
	// The adjustment moves against the operation: taking 1 with SEM_UNDO adds 1 to semadj, which
	// is given back at exit.
	for (sop--; sop >= sops; sop--) {
		sma->sem_base[sop->sem_num].sempid = pid;
		if (sop->sem_flg & SEM_UNDO)
			un->semadj[sop->sem_num] = (s16)(un->semadj[sop->sem_num] - sop->sem_op);
	}
	sma->sem_otime = ipc_now();
	return 0;

would_block:
	// The flag of the operation that blocks decides, not those of the others in the list.
	result = (sop->sem_flg & IPC_NOWAIT) ? -EAGAIN : 1;
undo:
	// Starts before the failing operation, which was not applied. With values 1 and 1 and
	// operations -1 and -2, the first leaves 0, the second would give -1, and the first value
	// returns to 1.
	for (sop--; sop >= sops; sop--)
		sma->sem_base[sop->sem_num].semval -= sop->sem_op;
	return result;
}

// Runs under the set's lock after values have changed. It performs the operations for the
// sleepers, so a woken task finds its work done and does not try again.
void sysv_sem_update_queue(struct sysv_sem_set *sma)
{
	struct list_head *link = sma->sem_pending.next;
	while (link != &sma->sem_pending) {
		struct sysv_sem_queue *q = list_entry(link, struct sysv_sem_queue, list);
		int error = sysv_sem_try_ops(sma, q->sops, q->nsops, q->undo, q->pid);
		// The link and the alter flag are read before the wake-up, since q may be gone afterwards.
		struct list_head *next_link = q->list.next;
		if (error > 0) {
			link = next_link;
			continue;
		}
		list_del(&q->list);
		int alter = q->alter;
		sysv_sem_wake(q, error);
		// Changed values may let anything earlier in the list go.
		if (alter)
			next_link = sma->sem_pending.next;
		link = next_link;
	}
}

} // extern "C"

namespace {

int count_waiters(struct sysv_sem_set *sma, int semnum, bool zero)
{
	int count = 0;
	struct sysv_sem_queue *q;
	list_for_each_entry (q, &sma->sem_pending, list) {
		// Counts operations rather than tasks: one sleeper with two decreases of semnum adds 2.
		for (int i = 0; i < q->nsops; i++) {
			struct sembuf *sop = &q->sops[i];
			if (sop->sem_num != semnum || (sop->sem_flg & IPC_NOWAIT))
				continue;
			if (zero ? sop->sem_op == 0 : sop->sem_op < 0)
				count++;
		}
	}
	return count;
}

// Removes a set: undo records lose it, sleepers learn it is gone.
void sysv_sem_freeary(struct sysv_ipc_namespace *ns, struct sysv_sem_set *sma)
{
	struct sysv_sem_undo *un, *tu;
	// The set's lock guards list_id and the undo list's lock guards list_proc, so a record is
	// unlinked from each under the right one. The semid of -1 tells a task already holding the
	// record that its set is gone.
	list_for_each_entry_safe (un, tu, &sma->list_id, list_id) {
		list_del(&un->list_id);
		spin_lock(&un->ulp->lock);
		un->semid = -1;
		__list_del_entry(&un->list_proc);
		spin_unlock(&un->ulp->lock);
		call_rcu(&un->rcu, sysv_sem_undo_free_rcu);
	}
	struct sysv_sem_queue *q, *tq;
	list_for_each_entry_safe (q, tq, &sma->sem_pending, list) {
		// Unlinked before the wake-up, because the entry disappears with the sleeper's stack
		// frame.
		list_del(&q->list);
		sysv_sem_wake(q, -EIDRM);
	}
	sysv_ipc_remove_id(sem_ids(ns), &sma->sem_perm);
	// Sleepers and undo records are already detached, so the lock can go before the set's
	// reference is dropped.
	sysv_ipc_unlock(&sma->sem_perm);
	ns->used_sems -= sma->sem_nsems;
	sysv_ipc_rcu_ref_put(sma);
}

// The caller's undo list, made on first use.
struct sysv_sem_undo_list *get_undo_list(void)
{
	struct sysv_sem_undo_list *ulp = current->sysvsem_undo_list;
	if (ulp)
		return ulp;
	ulp = (struct sysv_sem_undo_list *)kzalloc(sizeof(*ulp), GFP_KERNEL);
	if (!ulp)
		return nullptr;
	// The count is the number of tasks using the list; sysv_sem_fork_copy raises it and
	// sysv_sem_exit lowers it.
	atomic_set(&ulp->refcnt, 1);
	spin_lock_init(&ulp->lock);
	INIT_LIST_HEAD(&ulp->list_proc);
	current->sysvsem_undo_list = ulp;
	return ulp;
}

// The caller holds ulp->lock. Records of removed sets carry -1 and so do not match a valid id.
struct sysv_sem_undo *lookup_undo(struct sysv_sem_undo_list *ulp, int semid)
{
	struct sysv_sem_undo *un;
	list_for_each_entry (un, &ulp->list_proc, list_proc)
		if (un->semid == semid)
			return un;
	return nullptr;
}

// Looks first and allocates only on a miss. Allocation may sleep, so the set's lock is dropped
// around it and what was learned before has to be checked again afterwards.
struct sysv_sem_undo *find_alloc_undo(struct sysv_ipc_namespace *ns, int semid)
{
	struct sysv_sem_undo_list *ulp = get_undo_list();
	if (!ulp)
		return (struct sysv_sem_undo *)ERR_PTR(-ENOMEM);
	spin_lock(&ulp->lock);
	struct sysv_sem_undo *un = lookup_undo(ulp, semid);
	spin_unlock(&ulp->lock);
	if (un)
		return un;

	struct sysv_ipc_perm *perm = sysv_ipc_lock_id(sem_ids(ns), semid);
	if (IS_ERR(perm))
		return (struct sysv_sem_undo *)perm;
	struct sysv_sem_set *sma = sma_of(perm);
	int nsems = sma->sem_nsems;
	// Keeps the set's memory in place while it is unlocked; nsems stays correct because a set does
	// not change size after creation.
	sysv_ipc_rcu_ref_get(sma);
	sysv_ipc_unlock(perm);

	auto *fresh = (struct sysv_sem_undo *)kzalloc(sizeof(struct sysv_sem_undo) + sizeof(s16) * (size_t)nsems, GFP_KERNEL);
	if (!fresh) {
		sysv_ipc_lock_object(perm);
		sysv_ipc_rcu_ref_put(sma);
		sysv_ipc_unlock(perm);
		return (struct sysv_sem_undo *)ERR_PTR(-ENOMEM);
	}
	sysv_ipc_lock_object(perm);
	sysv_ipc_rcu_ref_put(sma);
	// The set may have been removed during the allocation, and a record must not be linked to it
	// then.
	if (perm->deleted) {
		sysv_ipc_unlock(perm);
		kfree(fresh);
		return (struct sysv_sem_undo *)ERR_PTR(-EIDRM);
	}
	spin_lock(&ulp->lock);
	// Another task sharing the list may have added a record for this set meanwhile. A second one
	// would split the adjustments, so the fresh one is dropped.
	un = lookup_undo(ulp, semid);
	if (un) {
		kfree(fresh);
	} else {
		// The adjustments lie directly behind the record and start at zero thanks to kzalloc.
		fresh->semadj = (s16 *)(fresh + 1);
		fresh->ulp = ulp;
		fresh->semid = semid;
		// The fields must be visible before the record can be reached through the lists.
		smp_wmb();
		list_add(&fresh->list_proc, &ulp->list_proc);
		list_add(&fresh->list_id, &sma->list_id);
		un = fresh;
	}
	spin_unlock(&ulp->lock);
	sysv_ipc_unlock(perm);
	return un;
}

} // namespace

extern "C" {

long syscall_semget(s32 key, int nsems, int semflg)
{
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	// Zero passes, for callers that want an existing set whatever its size.
	if (nsems < 0 || nsems > ns->sem_ctls[0])
		return -EINVAL;
	struct sysv_ipc_params params = {.key = key, .flg = semflg, .u = {}};
	params.u.nsems = nsems;
	return sysv_ipc_get_by_key(ns, sem_ids(ns), &sem_get_ops, &params);
}

long syscall_semtimedop(int semid, struct sembuf __user *tsops, unsigned nsops,
			const struct timespec __user *timeout)
{
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	if (nsops < 1 || semid < 0)
		return -EINVAL;
	// Checked before the size calculations below, which it keeps bounded. With the starting limit
	// of 32 the stack array is large enough; the allocation serves raised limits.
	if (nsops > (unsigned)ns->sem_ctls[2])
		return -E2BIG;

	struct sembuf fast_sops[SEMOPM_FAST];
	struct sembuf *sops = fast_sops;
	if (nsops > SEMOPM_FAST) {
		sops = (struct sembuf *)kmalloc(sizeof(*sops) * nsops, GFP_KERNEL);
		if (!sops)
			return -ENOMEM;
	}
	long error;
	long jiffies_left = 0;
	struct sysv_sem_undo *un = nullptr;
	struct sysv_ipc_perm *perm;
	struct sysv_sem_set *sma;
	int max = 0;
	bool undos = false, alter = false;

	if (copy_from_user(sops, tsops, sizeof(*sops) * nsops)) {
		error = -EFAULT;
		goto out_free;
	}
	if (timeout) {
		struct timespec ts;
		if (copy_from_user(&ts, timeout, sizeof(ts))) {
			error = -EFAULT;
			goto out_free;
		}
		if (ts.tv_sec < 0 || ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000L) {
			error = -EINVAL;
			goto out_free;
		}
		jiffies_left = (long)timespec_to_jiffies(&ts);
	}
	// One pass finds what the later checks need. Operations 0 on semaphore 2 and -1 on semaphore 5
	// give max 5 and alter true; a list of zeros alone needs just read permission.
	for (unsigned i = 0; i < nsops; i++) {
		if (sops[i].sem_num >= max)
			max = sops[i].sem_num;
		if (sops[i].sem_flg & SEM_UNDO)
			undos = true;
		if (sops[i].sem_op)
			alter = true;
	}
	if (undos) {
		// Done before the set is locked, because it may sleep and takes that same lock itself.
		un = find_alloc_undo(ns, semid);
		if (IS_ERR(un)) {
			error = PTR_ERR(un);
			goto out_free;
		}
	}

	perm = sysv_ipc_lock_id(sem_ids(ns), semid);
	if (IS_ERR(perm)) {
		error = PTR_ERR(perm);
		goto out_free;
	}
	sma = sma_of(perm);
	error = -EIDRM;
	if (un && un->semid == -1)
		goto out_unlock;
	error = -EFBIG;
	// sysv_sem_try_ops indexes the array without a check of its own, so the highest number is
	// tested here.
	if (max >= sma->sem_nsems)
		goto out_unlock;
	error = -EACCES;
	if (sysv_ipc_perm_check(perm, alter ? 0222 : 0444))
		goto out_unlock;

	error = sysv_sem_try_ops(sma, sops, (int)nsops, un, ipc_tgid_current());
	if (error <= 0) {
		// Other sleepers can gain only from changed values, so a list of zero tests skips the
		// retry.
		if (alter && !error)
			sysv_sem_update_queue(sma);
		goto out_unlock;
	}

	{
		struct sysv_sem_queue queue;
		queue.sops = sops;
		queue.nsops = (int)nsops;
		queue.undo = un;
		queue.pid = ipc_tgid_current();
		queue.alter = alter;
		// Stands for no answer from a waker yet; the tests after the sleep depend on it.
		queue.status = -EINTR;
		queue.sleeper = current;
		// Altering lists wait in order of arrival. Those that only wait for zero go to the front,
		// so they are tried before an altering one moves the value away from zero.
		if (alter)
			list_add_tail(&queue.list, &sma->sem_pending);
		else
			list_add(&queue.list, &sma->sem_pending);
		// Set while the lock is still held, so a wake-up between the unlock and the sleep is not
		// missed.
		set_current_state(TASK_INTERRUPTIBLE);
		sysv_ipc_unlock(perm);
		if (timeout)
			jiffies_left = schedule_timeout(jiffies_left);
		else
			schedule();

		error = queue.status;
		// A status of 1 means that a waker is about to write the result. Leaving now would take
		// the entry away under its hands.
		while (error == 1) {
			cpu_relax();
			error = queue.status;
		}
		// A waker has unlinked the entry and settled the result, so the set need not be locked
		// again.
		if (error != -EINTR)
			goto out_free;

		perm = sysv_ipc_lock_index(sem_ids(ns), semid % SYSV_IPC_SEQ_MULTIPLIER);
		if (IS_ERR(perm)) {
			error = -EIDRM;
			goto out_free;
		}
		// A waker may have finished between the first look and the lock. The slot may even hold
		// another set by now, but then the status is no longer -EINTR and the list is left alone.
		error = queue.status;
		if (error != -EINTR)
			goto out_unlock;
		// No time left means the timeout ran out; otherwise a signal ended the sleep and -EINTR
		// stays.
		if (timeout && jiffies_left == 0)
			error = -EAGAIN;
		// The entry is still queued and must leave the list before this stack frame ends.
		list_del(&queue.list);
	}
out_unlock:
	sysv_ipc_unlock(perm);
out_free:
	if (sops != fast_sops)
		kfree(sops);
	return error;
}

long syscall_semop(int semid, struct sembuf __user *tsops, unsigned nsops)
{
	return syscall_semtimedop(semid, tsops, nsops, nullptr);
}

} // extern "C"

namespace {

long sysv_sem_ctl_info_stat(struct sysv_ipc_namespace *ns, int semid, int cmd, int version, void __user *p)
{
	struct sysv_ipc_ids *ids = sem_ids(ns);
	if (cmd == IPC_INFO || cmd == SEM_INFO) {
		struct sysv_seminfo_user info = {};
		info.semmni = ns->sem_ctls[3];
		info.semmns = ns->sem_ctls[1];
		info.semmsl = ns->sem_ctls[0];
		info.semopm = ns->sem_ctls[2];
		info.semvmx = SEMVMX;
		info.semmnu = 32000;
		info.semmap = 32000;
		info.semume = 32;
		int max;
		{
			rwsem_read_guard guard(&ids->rw_mutex);
			// SEM_INFO reuses two fields for current usage: semusz holds the number of sets and
			// semaem the number of semaphores.
			if (cmd == SEM_INFO) {
				info.semusz = ids->in_use;
				info.semaem = ns->used_sems;
			} else {
				info.semusz = 20;
				info.semaem = SEMAEM;
			}
			max = sysv_ipc_max_index(ids);
		}
		if (copy_to_user(p, &info, sizeof(info)))
			return -EFAULT;
		return max < 0 ? 0 : max;
	}
	// SEM_STAT takes a slot index and returns the id found there; IPC_STAT takes an id and returns
	// 0.
	struct sysv_ipc_perm *perm = cmd == SEM_STAT ? sysv_ipc_lock_index(ids, semid) : sysv_ipc_lock_id(ids, semid);
	if (IS_ERR(perm))
		return PTR_ERR(perm);
	long ret = cmd == SEM_STAT ? perm->id : 0;
	if (sysv_ipc_perm_check(perm, 0444)) {
		sysv_ipc_unlock(perm);
		return -EACCES;
	}
	struct sysv_sem_set *sma = sma_of(perm);
	struct sysv_semid64_user out = {};
	sysv_ipc_perm_to_user64(perm, &out.sem_perm);
	out.sem_otime = sma->sem_otime;
	out.sem_ctime = sma->sem_ctime;
	out.sem_nsems = (u32)sma->sem_nsems;
	// The snapshot is complete, and the copy to user memory may sleep, so the lock goes first.
	sysv_ipc_unlock(perm);
	if (version == IPC_64) {
		if (copy_to_user(p, &out, sizeof(out)))
			return -EFAULT;
	} else if (version == 0) {
		struct sysv_semid_old_user old = {};
		sysv_ipc_perm64_to_old(&out.sem_perm, &old.sem_perm);
		old.sem_otime = out.sem_otime;
		old.sem_ctime = out.sem_ctime;
		old.sem_nsems = (u16)out.sem_nsems;
		if (copy_to_user(p, &old, sizeof(old)))
			return -EFAULT;
	} else {
		return -EINVAL;
	}
	return ret;
}

long sysv_sem_ctl_values(struct sysv_ipc_namespace *ns, int semid, int semnum, int cmd, unsigned long arg)
{
	struct sysv_ipc_perm *perm = sysv_ipc_lock_id(sem_ids(ns), semid);
	if (IS_ERR(perm))
		return PTR_ERR(perm);
	struct sysv_sem_set *sma = sma_of(perm);
	int nsems = sma->sem_nsems;
	u16 fast[SEMMSL_FAST];
	u16 *vals = fast;
	long err;
	if (sysv_ipc_perm_check(perm, (cmd == SETVAL || cmd == SETALL) ? 0222 : 0444)) {
		err = -EACCES;
		goto out_unlock;
	}
	switch (cmd) {
	case GETALL: {
		void __user *array = (void __user *)arg;
		if (nsems > SEMMSL_FAST) {
			// Allocating may sleep, so the lock is dropped for it and a reference holds the set.
			// Its removal in that time is noticed through the deleted flag.
			sysv_ipc_rcu_ref_get(sma);
			sysv_ipc_unlock(perm);
			vals = (u16 *)sysv_ipc_alloc(sizeof(u16) * (size_t)nsems);
			sysv_ipc_lock_object(perm);
			sysv_ipc_rcu_ref_put(sma);
			if (!vals) {
				err = -ENOMEM;
				goto out_unlock;
			}
			if (perm->deleted) {
				err = -EIDRM;
				goto out_unlock;
			}
		}
		// All values are read under one hold of the lock, so they belong to the same moment.
		for (int i = 0; i < nsems; i++)
			vals[i] = (u16)sma->sem_base[i].semval;
		sysv_ipc_unlock(perm);
		err = copy_to_user(array, vals, sizeof(u16) * (size_t)nsems) ? -EFAULT : 0;
		goto out_free;
	}
	case SETALL: {
		// Reading user memory may sleep, so even a small set is unlocked here.
		sysv_ipc_rcu_ref_get(sma);
		sysv_ipc_unlock(perm);
		if (nsems > SEMMSL_FAST) {
			vals = (u16 *)sysv_ipc_alloc(sizeof(u16) * (size_t)nsems);
			if (!vals) {
				sysv_ipc_lock_object(perm);
				sysv_ipc_rcu_ref_put(sma);
				err = -ENOMEM;
				goto out_unlock;
			}
		}
		err = 0;
		if (copy_from_user(vals, (void __user *)arg, sizeof(u16) * (size_t)nsems))
			err = -EFAULT;
		// The whole array is checked before a value is stored, so a bad one leaves the set
		// untouched.
		for (int i = 0; !err && i < nsems; i++)
			if (vals[i] > SEMVMX)
				err = -ERANGE;
		sysv_ipc_lock_object(perm);
		sysv_ipc_rcu_ref_put(sma);
		if (err)
			goto out_unlock;
		if (perm->deleted) {
			err = -EIDRM;
			goto out_unlock;
		}
		for (int i = 0; i < nsems; i++)
			sma->sem_base[i].semval = vals[i];
		struct sysv_sem_undo *un;
		// The new values are absolute, so earlier adjustments no longer apply; left in place, they
		// would alter the values when their owners exit.
		list_for_each_entry (un, &sma->list_id, list_id)
			for (int i = 0; i < nsems; i++)
				un->semadj[i] = 0;
		sma->sem_ctime = ipc_now();
		sysv_sem_update_queue(sma);
		err = 0;
		goto out_unlock;
	}
	}
	err = -EINVAL;
	// GETALL and SETALL have left by now, so semnum matters just to the commands below.
	if (semnum < 0 || semnum >= nsems)
		goto out_unlock;
	switch (cmd) {
	case GETVAL:
		err = sma->sem_base[semnum].semval;
		break;
	case GETPID:
		err = sma->sem_base[semnum].sempid;
		break;
	case GETNCNT:
		err = count_waiters(sma, semnum, false);
		break;
	case GETZCNT:
		err = count_waiters(sma, semnum, true);
		break;
	case SETVAL: {
		// The unsigned type lets one comparison catch negative values too: -1 becomes 4294967295
		// and is out of range.
		unsigned val = (unsigned)arg;
		if (val > SEMVMX) {
			err = -ERANGE;
			break;
		}
		struct sysv_sem_undo *un;
		list_for_each_entry (un, &sma->list_id, list_id)
			un->semadj[semnum] = 0;
		sma->sem_base[semnum].semval = (int)val;
		sma->sem_base[semnum].sempid = ipc_tgid_current();
		sma->sem_ctime = ipc_now();
		// The new value may satisfy sleepers, so they are retried before the lock is released.
		sysv_sem_update_queue(sma);
		err = 0;
		break;
	}
	}
out_unlock:
	sysv_ipc_unlock(perm);
out_free:
	if (vals != fast)
		sysv_ipc_free(vals, sizeof(u16) * (size_t)nsems);
	return err;
}

// The request is read before locking. Both branches release the entry lock, sysv_sem_freeary doing
// so for IPC_RMID, and rw_mutex is released at the end.
long sysv_sem_ctl_owner(struct sysv_ipc_namespace *ns, int semid, int cmd, int version, unsigned long arg)
	// sysv_ipc_ctl_lock_owner returns holding rw_mutex and the entry lock
	NO_THREAD_SAFETY_ANALYSIS
{
	struct sysv_semid64_user set = {};
	if (cmd == IPC_SET) {
		void __user *p = (void __user *)arg;
		if (version == IPC_64) {
			if (copy_from_user(&set, p, sizeof(set)))
				return -EFAULT;
		} else if (version == 0) {
			struct sysv_semid_old_user old;
			if (copy_from_user(&old, p, sizeof(old)))
				return -EFAULT;
			set.sem_perm.uid = old.sem_perm.uid;
			set.sem_perm.gid = old.sem_perm.gid;
			set.sem_perm.mode = old.sem_perm.mode;
		} else {
			return -EFAULT;
		}
	}
	struct sysv_ipc_ids *ids = sem_ids(ns);
	struct sysv_ipc_perm *perm = sysv_ipc_ctl_lock_owner(ids, semid);
	if (IS_ERR(perm))
		return PTR_ERR(perm);
	struct sysv_sem_set *sma = sma_of(perm);
	long err = 0;
	if (cmd == IPC_RMID) {
		sysv_sem_freeary(ns, sma);
	} else {
		sysv_ipc_perm_update(&set.sem_perm, perm);
		sma->sem_ctime = ipc_now();
		sysv_ipc_unlock(perm);
	}
	anon_up_write(&ids->rw_mutex);
	return err;
}

} // namespace

extern "C" {

long syscall_semctl(int semid, int semnum, int cmd, unsigned long arg)
{
	if (semid < 0)
		return -EINVAL;
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	// Takes cmd by address, so the range check and the switch work on the value it leaves behind.
	int version = sysv_ipc_cmd_version(&cmd);
	if (cmd < 0 || cmd > SEM_INFO)
		return -EINVAL;
	switch (cmd) {
	case IPC_INFO:
	case SEM_INFO:
	case IPC_STAT:
	case SEM_STAT:
		return sysv_sem_ctl_info_stat(ns, semid, cmd, version, (void __user *)arg);
	case GETPID:
	case GETVAL:
	case GETALL:
	case GETNCNT:
	case GETZCNT:
	case SETVAL:
	case SETALL:
		return sysv_sem_ctl_values(ns, semid, semnum, cmd, arg);
	case IPC_RMID:
	case IPC_SET:
		return sysv_sem_ctl_owner(ns, semid, cmd, version, arg);
	}
	return -EINVAL;
}

int sysv_sem_fork_copy(unsigned long clone_flags, struct task_struct *tsk)
{
	if (clone_flags & CLONE_SYSVSEM) {
		// The parent's list is created if it has none yet, so that parent and child share one from
		// the start. Without the flag the child begins with no undo state.
		struct sysv_sem_undo_list *ulp = get_undo_list();
		if (!ulp) {
			tsk->sysvsem_undo_list = nullptr;
			return -ENOMEM;
		}
		atomic_inc(&ulp->refcnt);
		tsk->sysvsem_undo_list = ulp;
	} else {
		tsk->sysvsem_undo_list = nullptr;
	}
	return 0;
}

// The undo pass of a task's last user of ulp, out of line: its frame saves
// most registers, which a task without undo records need not pay for.
static noinline void sem_undo_list_release(struct task_struct *tsk,
							    struct sysv_sem_undo_list *ulp)
{
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	for (;;) {
		// The record is just peeked at under RCU to learn its id. The pointer is not used
		// afterwards, since the set's removal may free the record.
		rcu_read_lock();
		struct sysv_sem_undo *first = list_empty(&ulp->list_proc)
						      ? nullptr
						      : list_first_entry(&ulp->list_proc, struct sysv_sem_undo, list_proc);
		int semid = first ? first->semid : -1;
		rcu_read_unlock();
		if (!first)
			break;
		if (semid == -1) {
			// The set went away after we looked; its removal unlinks the record.
			continue;
		}
		struct sysv_ipc_perm *perm = sysv_ipc_lock_id(sem_ids(ns), semid);
		// The set was removed since the look at the list, so the loop starts over with what is
		// left.
		if (IS_ERR(perm))
			continue;
		struct sysv_sem_set *sma = sma_of(perm);
		spin_lock(&ulp->lock);
		// Looked up again now that the set's lock keeps sysv_sem_freeary from unlinking the
		// record.
		struct sysv_sem_undo *un = lookup_undo(ulp, semid);
		spin_unlock(&ulp->lock);
		if (!un) {
			sysv_ipc_unlock(perm);
			continue;
		}
		list_del(&un->list_id);
		spin_lock(&ulp->lock);
		__list_del_entry(&un->list_proc);
		spin_unlock(&ulp->lock);
		s32 tgid = ipc_tgid(tsk);
		for (int i = 0; i < sma->sem_nsems; i++) {
			struct sysv_sem *sem = &sma->sem_base[i];
			if (!un->semadj[i])
				continue;
			// The result is held between 0 and SEMVMX. If the task added 3 and others have since
			// taken 2 from a value that began at 0, then 1 - 3 gives -2, which becomes 0.
			int value = sem->semval + un->semadj[i];
			if (value < 0)
				value = 0;
			if (value > SEMVMX)
				value = SEMVMX;
			sem->semval = value;
			sem->sempid = tgid;
		}
		sma->sem_otime = ipc_now();
		// Values given back may let sleepers proceed.
		sysv_sem_update_queue(sma);
		sysv_ipc_unlock(perm);
		call_rcu(&un->rcu, sysv_sem_undo_free_rcu);
	}
	kfree(ulp);
}

void sysv_sem_exit(struct task_struct *tsk)
{
	struct sysv_sem_undo_list *ulp = tsk->sysvsem_undo_list;
	if (!ulp)
		return;
	// Cleared before the count drops, so the task does not keep a pointer to a list that may be
	// freed.
	tsk->sysvsem_undo_list = nullptr;
	// Just the last sharer applies the records: of three tasks on one list, the first two exits
	// only lower the count.
	if (atomic_dec_and_test(&ulp->refcnt))
		sem_undo_list_release(tsk, ulp);
}

// The order of the values must match the heading registered in sysv_sem_boot_init.
int sysv_sem_proc_row(struct seq_file *s, void *it)
{
	struct sysv_sem_set *sma = sma_of((struct sysv_ipc_perm *)it);
	return seq_printf(s, "%10d %10d  %4o %10lu %5u %5u %5u %5u %10lu %10lu\n", sma->sem_perm.key,
			  sma->sem_perm.id, sma->sem_perm.mode, (unsigned long)sma->sem_nsems, sma->sem_perm.uid,
			  sma->sem_perm.gid, sma->sem_perm.cuid, sma->sem_perm.cgid, (unsigned long)sma->sem_otime,
			  (unsigned long)sma->sem_ctime);
}

void sysv_sem_ns_init(struct sysv_ipc_namespace *ns)
{
	// By index: semaphores per set, semaphores in the namespace, operations per call and number of
	// sets.
	ns->sem_ctls[0] = 250;
	ns->sem_ctls[1] = 32000;
	ns->sem_ctls[2] = 32;
	ns->sem_ctls[3] = 128;
	ns->used_sems = 0;
	sysv_ipc_ids_init(sem_ids(ns));
}

void sysv_sem_boot_init(void)
{
	// The id table has to be ready before the proc file that lists it is registered.
	sysv_sem_ns_init(&init_sysv_ipc_namespace);
	sysv_ipc_proc_register("sysvipc/sem",
			       "       key      semid perms      nsems   uid   gid  cuid  cgid      otime      ctime\n",
			       SYSV_IPC_SEM_IDS, sysv_sem_proc_row);
}

} // extern "C"
