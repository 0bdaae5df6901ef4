// System V message queues: typed messages kept in order, handed straight
// to a waiting receiver when one wants them; a namespace's queue limits and
// their start-up (msgmni follows the amount of low memory).
#include <orvane/msg.h>
#include <orvane/ipc_calls.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/uaccess.h>
#include <orvane/capability.h>
#include <orvane/seq_file.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "util.h"

namespace {

// Moves typed messages between tasks, with sysv_msg_send and sysv_msg_receive at the centre and
// the syscall functions as wrappers that handle the user memory layout. A sender copies its text
// in before it takes the queue lock, then gives the message to a sleeping receiver or appends it
// to q_messages. A receiver scans that list first and otherwise sleeps on q_receivers, while
// senders facing a full queue sleep on q_senders. Sleepers' list entries live on their own stacks,
// so wakers must post results in a strict order. Byte and message counts are kept both per queue
// and per namespace.
struct sysv_msg_queue *msq_of(struct sysv_ipc_perm *p) { return container_of(p, struct sysv_msg_queue, q_perm); }
struct sysv_ipc_ids *msg_ids(struct sysv_ipc_namespace *ns) { return &ns->ids[SYSV_IPC_MSG_IDS]; }

int sysv_msg_queue_create(struct sysv_ipc_namespace *ns, struct sysv_ipc_params *params)
{
	auto *msq = (struct sysv_msg_queue *)sysv_ipc_rcu_alloc(sizeof(struct sysv_msg_queue));
	if (!msq)
		return -ENOMEM;
	msq->q_perm.key = params->key;
	msq->q_perm.mode = (u32)params->flg & 0777;
	msq->q_perm.security = nullptr;
	// On success the entry comes back locked. Its id can be found from here on, but the lock keeps
	// others out until the fields below are set.
	int index = sysv_ipc_add_id(msg_ids(ns), &msq->q_perm, ns->msg_ctlmni);
	if (index < 0) {
		sysv_ipc_rcu_ref_put(msq);
		return index;
	}
	msq->q_stime = msq->q_rtime = 0;
	msq->q_ctime = ipc_now();
	msq->q_cbytes = msq->q_qnum = 0;
	msq->q_qbytes = (u32)ns->msg_ctlmnb;
	msq->q_lspid = msq->q_lrpid = 0;
	INIT_LIST_HEAD(&msq->q_messages);
	INIT_LIST_HEAD(&msq->q_receivers);
	INIT_LIST_HEAD(&msq->q_senders);
	// The id is read before the unlock, because another task may remove the queue as soon as the
	// lock is free.
	int id = msq->q_perm.id;
	sysv_ipc_unlock(&msq->q_perm);
	return id;
}

int sysv_msg_associate(struct sysv_ipc_perm *, int) { return 0; }

const struct sysv_ipc_get_ops msg_get_ops = {
	.getnew = sysv_msg_queue_create,
	.associate = sysv_msg_associate,
	.more_checks = nullptr,
};

// Shared by the receiver's scan and the sender's direct hand-over, so both apply the same rule.
// The type was already made positive by sysv_msg_receive: type 5 with SYSV_MSG_LESSEQUAL takes
// messages of type 3 or 5, but not 6.
bool sysv_msg_selects(struct sysv_msg_segment *msg, long type, int mode)
{
	switch (mode) {
	case SYSV_MSG_ANY:
		return true;
	case SYSV_MSG_LESSEQUAL:
		return msg->m_type <= type;
	case SYSV_MSG_EQUAL:
		return msg->m_type == type;
	case SYSV_MSG_NOTEQUAL:
		return msg->m_type != type;
	}
	return false;
}

// Every waiting sender retries; with kill set they see the queue gone.
void sysv_msg_wake_senders(struct sysv_msg_queue *msq)
{
	struct sysv_msg_sender *s, *t;
	list_for_each_entry_safe (s, t, &msq->q_senders, list) {
		// The entry is left linked to itself, so the woken sender's list_empty test shows that it
		// has already been taken off.
		list_del_init(&s->list);
		wake_up_process(s->tsk);
	}
}

// The error decides what the sleepers do next: -EIDRM ends their call, while -EAGAIN sends them
// round the receive loop again.
void sysv_msg_wake_receivers(struct sysv_msg_queue *msq, int res)
{
	struct sysv_msg_receiver *r, *t;
	list_for_each_entry_safe (r, t, &msq->q_receivers, r_list) {
		list_del_init(&r->r_list);
		// Null makes a receiver that runs early spin until the result is there.
		r->r_msg = nullptr;
		wake_up_process(r->r_tsk);
		smp_mb();
		// This must be the last access to r. Once the result is no longer null the receiver may
		// return, and r disappears with its stack frame; that is why the wake-up, which needs
		// r_tsk, comes first.
		r->r_msg = (struct sysv_msg_segment *)ERR_PTR(res);
	}
}

// Hands msg to the first waiting receiver it suits: true when delivered.
bool sysv_msg_pipelined_send(struct sysv_msg_queue *msq, struct sysv_msg_segment *msg)
{
	struct sysv_msg_receiver *r, *t;
	list_for_each_entry_safe (r, t, &msq->q_receivers, r_list) {
		if (!sysv_msg_selects(msg, r->r_msgtype, r->r_mode))
			continue;
		list_del_init(&r->r_list);
		// The type fits but the text does not: with r_maxsize 100 and m_ts 200 this receiver gets
		// -E2BIG, and the message is offered to the next one.
		if (r->r_maxsize < (long)msg->m_ts) {
			r->r_msg = nullptr;
			wake_up_process(r->r_tsk);
			smp_mb();
			r->r_msg = (struct sysv_msg_segment *)ERR_PTR(-E2BIG);
			continue;
		}
		r->r_msg = nullptr;
		// A receiver served this way leaves without taking the queue lock again, so its pid and
		// time are recorded on its behalf.
		msq->q_lrpid = ipc_tgid(r->r_tsk);
		msq->q_rtime = ipc_now();
		wake_up_process(r->r_tsk);
		smp_mb();
		// Ownership of msg passes here. The receiver may free it at once, so the sender must not
		// touch it after a true return.
		r->r_msg = msg;
		return true;
	}
	return false;
}

void sysv_msg_freeque(struct sysv_ipc_namespace *ns, struct sysv_msg_queue *msq)
{
	// Entered with the queue lock held and left with it released. Woken senders need that lock
	// before they can look at the queue, so they find it already removed.
	sysv_msg_wake_receivers(msq, -EIDRM);
	sysv_msg_wake_senders(msq);
	sysv_ipc_remove_id(msg_ids(ns), &msq->q_perm);
	sysv_ipc_unlock(&msq->q_perm);
	struct sysv_msg_segment *m, *t;
	// With the id removed and the waiters sent off, the message list can be freed without the
	// lock.
	list_for_each_entry_safe (m, t, &msq->q_messages, m_list) {
		atomic_dec(&ns->msg_hdrs);
		sysv_msg_free(m);
	}
	atomic_sub((int)msq->q_cbytes, &ns->msg_bytes);
	sysv_ipc_rcu_ref_put(msq);
}

} // namespace

extern "C" {

void sysv_msg_free(struct sysv_msg_segment *msg)
{
	// The link is read before its block is freed, here and in the loop. A message without further
	// segments has a null next.
	struct sysv_msg_seg_next *seg = msg->next;
	kfree(msg);
	while (seg) {
		struct sysv_msg_seg_next *next = seg->next;
		kfree(seg);
		seg = next;
	}
}

// Splits the text over a first block and a chain of segments, each allocated just large enough.
// With len equal to SYSV_MSG_FIRST_TEXT + 10, the first block is filled and one segment holds the
// last 10 bytes. Returns an ERR_PTR on failure, never null.
struct sysv_msg_segment *sysv_msg_copy_in(const void __user *src, int len)
{
	int alen = len < SYSV_MSG_FIRST_TEXT ? len : SYSV_MSG_FIRST_TEXT;
	auto *msg = (struct sysv_msg_segment *)kmalloc(sizeof(struct sysv_msg_segment) + (size_t)alen, GFP_KERNEL);
	if (!msg)
		return (struct sysv_msg_segment *)ERR_PTR(-ENOMEM);
	// Set before the first jump to out_err, since sysv_msg_free follows this pointer.
	msg->next = nullptr;
	msg->security = nullptr;
	int err = -EFAULT;
	if (copy_from_user(msg + 1, src, (unsigned long)alen))
		goto out_err;
	{
		len -= alen;
		src = (const char __user *)src + alen;
		struct sysv_msg_seg_next **pseg = &msg->next;
		while (len > 0) {
			alen = len < SYSV_MSG_SEG_TEXT ? len : SYSV_MSG_SEG_TEXT;
			auto *seg = (struct sysv_msg_seg_next *)kmalloc(sizeof(struct sysv_msg_seg_next) + (size_t)alen, GFP_KERNEL);
			if (!seg) {
				err = -ENOMEM;
				goto out_err;
			}
			// The segment joins the chain, properly ended, before its text is copied, so that a
			// failing copy frees it along with the rest.
			seg->next = nullptr;
			*pseg = seg;
			if (copy_from_user(seg + 1, src, (unsigned long)alen))
				goto out_err;
			pseg = &seg->next;
			len -= alen;
			src = (const char __user *)src + alen;
		}
	}
	return msg;
out_err:
	sysv_msg_free(msg);
	return (struct sysv_msg_segment *)ERR_PTR(err);
}

// Walks the same block sizes as sysv_msg_copy_in. A len below the stored size stops early, which
// is how a truncated receive works.
int sysv_msg_copy_out(void __user *dest, struct sysv_msg_segment *msg, int len)
{
	int alen = len < SYSV_MSG_FIRST_TEXT ? len : SYSV_MSG_FIRST_TEXT;
	if (copy_to_user(dest, msg + 1, (unsigned long)alen))
		return -1;
	len -= alen;
	dest = (char __user *)dest + alen;
	for (struct sysv_msg_seg_next *seg = msg->next; len > 0 && seg; seg = seg->next) {
		alen = len < SYSV_MSG_SEG_TEXT ? len : SYSV_MSG_SEG_TEXT;
		if (copy_to_user(dest, seg + 1, (unsigned long)alen))
			return -1;
		len -= alen;
		dest = (char __user *)dest + alen;
	}
	return 0;
}

long sysv_msg_send(int msqid, long mtype, void __user *mtext, size_t msgsz, int msgflg)
{
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	if (msgsz > (size_t)ns->msg_ctlmax || (long)msgsz < 0 || msqid < 0)
		return -EINVAL;
	if (mtype < 1)
		return -EINVAL;

	// Allocation and user copies may sleep, so they are finished before the queue lock is taken.
	struct sysv_msg_segment *msg = sysv_msg_copy_in(mtext, (int)msgsz);
	if (IS_ERR(msg))
		return PTR_ERR(msg);
	msg->m_type = (s32)mtype;
	msg->m_ts = (u32)msgsz;

	struct sysv_ipc_perm *perm = sysv_ipc_lock_id(msg_ids(ns), msqid);
	if (IS_ERR(perm)) {
		sysv_msg_free(msg);
		return PTR_ERR(perm);
	}
	struct sysv_msg_queue *msq = msq_of(perm);
	long err;
	for (;;) {
		err = -EACCES;
		// Checked again on each round, because IPC_SET may have changed the mode while this task
		// slept.
		if (sysv_ipc_perm_check(perm, 0222))
			goto out_unlock;
		// The byte limit also bounds the number of messages.
		if (msgsz + msq->q_cbytes <= msq->q_qbytes && 1 + msq->q_qnum <= msq->q_qbytes)
			break;
		if (msgflg & IPC_NOWAIT) {
			err = -EAGAIN;
			goto out_unlock;
		}
		struct sysv_msg_sender s;
		s.tsk = current;
		list_add_tail(&s.list, &msq->q_senders);
		// The state changes before the lock is dropped; a wake-up that arrives before schedule()
		// is then not lost.
		set_current_state(TASK_INTERRUPTIBLE);
		// The reference keeps the queue's memory in place while this task sleeps without the lock,
		// even if the queue is removed meanwhile.
		sysv_ipc_rcu_ref_get(msq);
		sysv_ipc_unlock(perm);
		schedule();
		sysv_ipc_lock_object(perm);
		sysv_ipc_rcu_ref_put(msq);
		if (perm->deleted) {
			sysv_ipc_unlock(perm);
			sysv_msg_free(msg);
			return -EIDRM;
		}
		// Still linked means that no waker took the entry off, as after a signal. It must leave
		// the list before s goes out of scope.
		if (!list_empty(&s.list))
			list_del(&s.list);
		if (signal_pending(current)) {
			err = -ERESTARTNOHAND;
			goto out_unlock;
		}
	}
	msq->q_lspid = ipc_tgid_current();
	msq->q_stime = ipc_now();
	// A message handed over directly never enters the queue, so it is not counted in q_cbytes,
	// q_qnum or the namespace totals.
	if (!sysv_msg_pipelined_send(msq, msg)) {
		list_add_tail(&msg->m_list, &msq->q_messages);
		msq->q_cbytes += (u32)msgsz;
		msq->q_qnum++;
		atomic_add((int)msgsz, &ns->msg_bytes);
		atomic_inc(&ns->msg_hdrs);
	}
	// The queue or the receiver owns the message now; clearing the pointer keeps the exit path
	// from freeing it.
	msg = nullptr;
	err = 0;
out_unlock:
	sysv_ipc_unlock(perm);
	if (msg)
		sysv_msg_free(msg);
	return err;
}

long sysv_msg_receive(int msqid, size_t msgsz, long msgtyp, int msgflg, long *pmtype, void __user *mtext)
{
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	if (msqid < 0 || (long)msgsz < 0)
		return -EINVAL;
	int mode;
	if (msgtyp == 0) {
		mode = SYSV_MSG_ANY;
	} else if (msgtyp < 0) {
		// A negative msgtyp sets an upper bound: -5 asks for the lowest type that is not above 5.
		mode = SYSV_MSG_LESSEQUAL;
		msgtyp = -msgtyp;
	} else {
		mode = (msgflg & MSG_EXCEPT) ? SYSV_MSG_NOTEQUAL : SYSV_MSG_EQUAL;
	}

	struct sysv_ipc_perm *perm = sysv_ipc_lock_id(msg_ids(ns), msqid);
	if (IS_ERR(perm))
		return PTR_ERR(perm);
	struct sysv_msg_queue *msq = msq_of(perm);
	struct sysv_msg_segment *msg;
	for (;;) {
		if (sysv_ipc_perm_check(perm, 0444)) {
			sysv_ipc_unlock(perm);
			return -EACCES;
		}
		struct sysv_msg_segment *found = nullptr, *m;
		list_for_each_entry (m, &msq->q_messages, m_list) {
			if (!sysv_msg_selects(m, msgtyp, mode))
				continue;
			if (mode != SYSV_MSG_LESSEQUAL) {
				found = m;
				break;
			}
			// The strict comparison keeps the oldest message among equal types: with bound 5 and
			// queued types 7, 4, 2, 2 the first 2 is taken. Type 1 ends the scan, as sysv_msg_send
			// refuses lower types.
			if (!found || m->m_type < found->m_type) {
				found = m;
				if (m->m_type == 1)
					break;
			}
		}
		if (found) {
			// The message stays queued, so the caller can try again with a larger buffer.
			if (found->m_ts > msgsz && !(msgflg & MSG_NOERROR)) {
				sysv_ipc_unlock(perm);
				return -E2BIG;
			}
			list_del(&found->m_list);
			msq->q_qnum--;
			msq->q_rtime = ipc_now();
			msq->q_lrpid = ipc_tgid_current();
			msq->q_cbytes -= found->m_ts;
			atomic_sub((int)found->m_ts, &ns->msg_bytes);
			atomic_dec(&ns->msg_hdrs);
			// Room has been made, so waiting senders test the limits again.
			sysv_msg_wake_senders(msq);
			sysv_ipc_unlock(perm);
			msg = found;
			break;
		}
		if (msgflg & IPC_NOWAIT) {
			sysv_ipc_unlock(perm);
			return -ENOMSG;
		}
		struct sysv_msg_receiver r;
		r.r_tsk = current;
		r.r_msgtype = msgtyp;
		r.r_mode = mode;
		// With MSG_NOERROR the length must not make a sender skip this receiver; the text is cut
		// to msgsz later.
		r.r_maxsize = (msgflg & MSG_NOERROR) ? 0x7fffffff : (long)msgsz;
		// -EAGAIN stands for no result yet, and also for a request to scan again.
		r.r_msg = (struct sysv_msg_segment *)ERR_PTR(-EAGAIN);
		list_add_tail(&r.r_list, &msq->q_receivers);
		set_current_state(TASK_INTERRUPTIBLE);
		sysv_ipc_unlock(perm);
		schedule();

		// A sender fills in the result after waking us, null meanwhile.
		msg = r.r_msg;
		while (!msg) {
			cpu_relax();
			msg = r.r_msg;
		}
		// A different value is final: the waker has already unlinked r, so the lock is not needed.
		if (msg != ERR_PTR(-EAGAIN))
			break;
		sysv_ipc_lock_object(perm);
		// Read again under the lock, because a sender may have delivered between the first look
		// and here. Dropping this check would lose that message.
		msg = r.r_msg;
		if (msg != ERR_PTR(-EAGAIN)) {
			sysv_ipc_unlock(perm);
			break;
		}
		// Works both for an entry still queued after a signal and for one that
		// sysv_msg_wake_receivers left linked to itself.
		list_del(&r.r_list);
		if (signal_pending(current)) {
			sysv_ipc_unlock(perm);
			return -ERESTARTNOHAND;
		}
	}
	if (IS_ERR(msg))
		return PTR_ERR(msg);

	// With msgsz 100 and a 300-byte message accepted through MSG_NOERROR, 100 bytes are copied and
	// the rest is discarded.
	int len = msgsz > msg->m_ts ? (int)msg->m_ts : (int)msgsz;
	*pmtype = msg->m_type;
	long ret = len;
	if (sysv_msg_copy_out(mtext, msg, len))
		ret = -EFAULT;
	// The message left the queue earlier, so it is freed whether or not the copy worked.
	sysv_msg_free(msg);
	return ret;
}

long syscall_msgget(s32 key, int msgflg)
{
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	struct sysv_ipc_params params = {.key = key, .flg = msgflg, .u = {}};
	return sysv_ipc_get_by_key(ns, msg_ids(ns), &msg_get_ops, &params);
}

long syscall_msgsnd(int msqid, void __user *msgp, size_t msgsz, int msgflg)
{
	s32 mtype;
	if (get_user(mtype, (s32 __user *)msgp))
		return -EFAULT;
	// The user buffer holds a 4-byte type followed directly by the text.
	return sysv_msg_send(msqid, mtype, (char __user *)msgp + 4, msgsz, msgflg);
}

long syscall_msgrcv(int msqid, void __user *msgp, size_t msgsz, long msgtyp, int msgflg)
{
	long mtype = 0;
	long ret = sysv_msg_receive(msqid, msgsz, msgtyp, msgflg, &mtype, (char __user *)msgp + 4);
	if (ret >= 0 && put_user((s32)mtype, (s32 __user *)msgp))
		return -EFAULT;
	return ret;
}

} // extern "C"

namespace {

u16 clamp16(u32 v) { return v > 0xffff ? 0xffff : (u16)v; }

// User data is read before the locks are taken. Afterwards both branches give up the entry lock,
// and rw_mutex is released at the common end.
long sysv_msg_ctl_owner(struct sysv_ipc_namespace *ns, int msqid, int cmd, int version, void __user *buf)
	// sysv_ipc_ctl_lock_owner returns holding rw_mutex and the entry lock
	NO_THREAD_SAFETY_ANALYSIS
{
	struct sysv_msqid64_user set = {};
	if (cmd == IPC_SET) {
		if (version == IPC_64) {
			if (copy_from_user(&set, buf, sizeof(set)))
				return -EFAULT;
		} else if (version == 0) {
			struct sysv_msqid_old_user old;
			if (copy_from_user(&old, buf, sizeof(old)))
				return -EFAULT;
			set.msg_perm.uid = old.msg_perm.uid;
			set.msg_perm.gid = old.msg_perm.gid;
			set.msg_perm.mode = old.msg_perm.mode;
			// A zero in msg_qbytes means that the limit is taken from msg_lqbytes.
			set.msg_qbytes = old.msg_qbytes ? old.msg_qbytes : old.msg_lqbytes;
		} else {
			return -EINVAL;
		}
	}
	struct sysv_ipc_ids *ids = msg_ids(ns);
	struct sysv_ipc_perm *perm = sysv_ipc_ctl_lock_owner(ids, msqid);
	if (IS_ERR(perm))
		return PTR_ERR(perm);
	struct sysv_msg_queue *msq = msq_of(perm);
	long err = 0;
	if (cmd == IPC_RMID) {
		// This call releases the entry lock itself, so the branch has no unlock of its own.
		sysv_msg_freeque(ns, msq);
	} else {
		// Going above the namespace default needs the capability; a refusal leaves the queue
		// unchanged.
		if (set.msg_qbytes > (u32)ns->msg_ctlmnb && !capable(CAP_SYS_RESOURCE)) {
			err = -EPERM;
		} else {
			msq->q_qbytes = set.msg_qbytes;
			sysv_ipc_perm_update(&set.msg_perm, perm);
			msq->q_ctime = ipc_now();
			// Waiters re-check permissions and the new limit.
			sysv_msg_wake_receivers(msq, -EAGAIN);
			sysv_msg_wake_senders(msq);
		}
		sysv_ipc_unlock(perm);
	}
	anon_up_write(&ids->rw_mutex);
	return err;
}

} // namespace

extern "C" long syscall_msgctl(int msqid, int cmd, void __user *buf)
{
	if (msqid < 0 || cmd < 0)
		return -EINVAL;
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	struct sysv_ipc_ids *ids = msg_ids(ns);
	int version = sysv_ipc_cmd_version(&cmd);
	switch (cmd) {
	case IPC_INFO:
	case MSG_INFO: {
		if (!buf)
			return -EFAULT;
		struct sysv_msginfo_user info = {};
		info.msgmni = ns->msg_ctlmni;
		info.msgmax = ns->msg_ctlmax;
		info.msgmnb = ns->msg_ctlmnb;
		info.msgssz = 16;
		info.msgseg = 0x4000;
		int max;
		{
			rwsem_read_guard guard(&ids->rw_mutex);
			// MSG_INFO reuses three fields for current usage: queues in use, messages queued and
			// bytes queued.
			if (cmd == MSG_INFO) {
				info.msgpool = ids->in_use;
				info.msgmap = atomic_read(&ns->msg_hdrs);
				info.msgtql = atomic_read(&ns->msg_bytes);
			} else {
				info.msgpool = 256;
				info.msgmap = 0x4000;
				info.msgtql = 0x4000;
			}
			max = sysv_ipc_max_index(ids);
		}
		if (copy_to_user(buf, &info, sizeof(info)))
			return -EFAULT;
		// The highest used index is returned so that callers can step through the slots with
		// MSG_STAT; an empty table gives 0.
		return max < 0 ? 0 : max;
	}
	case IPC_STAT:
	case MSG_STAT: {
		if (!buf)
			return -EFAULT;
		// MSG_STAT takes a slot index and returns the id found there, while IPC_STAT takes an id
		// and returns 0.
		struct sysv_ipc_perm *perm =
			cmd == MSG_STAT ? sysv_ipc_lock_index(ids, msqid) : sysv_ipc_lock_id(ids, msqid);
		if (IS_ERR(perm))
			return PTR_ERR(perm);
		long ret = cmd == MSG_STAT ? perm->id : 0;
		if (sysv_ipc_perm_check(perm, 0444)) {
			sysv_ipc_unlock(perm);
			return -EACCES;
		}
		struct sysv_msg_queue *msq = msq_of(perm);
		struct sysv_msqid64_user out = {};
		sysv_ipc_perm_to_user64(perm, &out.msg_perm);
		out.msg_stime = msq->q_stime;
		out.msg_rtime = msq->q_rtime;
		out.msg_ctime = msq->q_ctime;
		out.msg_cbytes = msq->q_cbytes;
		out.msg_qnum = msq->q_qnum;
		out.msg_qbytes = msq->q_qbytes;
		out.msg_lspid = msq->q_lspid;
		out.msg_lrpid = msq->q_lrpid;
		// The values were gathered under the lock; the copy to user memory may sleep and so comes
		// after it.
		sysv_ipc_unlock(perm);
		if (version == IPC_64) {
			if (copy_to_user(buf, &out, sizeof(out)))
				return -EFAULT;
		} else {
			struct sysv_msqid_old_user old = {};
			sysv_ipc_perm64_to_old(&out.msg_perm, &old.msg_perm);
			old.msg_stime = out.msg_stime;
			old.msg_rtime = out.msg_rtime;
			old.msg_ctime = out.msg_ctime;
			// The two l fields get the full counts and the others are capped: 70000 queued bytes
			// show as 65535 in msg_cbytes.
			old.msg_lcbytes = out.msg_cbytes;
			old.msg_lqbytes = out.msg_qbytes;
			old.msg_cbytes = clamp16(out.msg_cbytes);
			old.msg_qnum = clamp16(out.msg_qnum);
			old.msg_qbytes = clamp16(out.msg_qbytes);
			old.msg_lspid = clamp16((u32)out.msg_lspid);
			old.msg_lrpid = clamp16((u32)out.msg_lrpid);
			if (copy_to_user(buf, &old, sizeof(old)))
				return -EFAULT;
		}
		return ret;
	}
	case IPC_SET:
	case IPC_RMID:
		return sysv_msg_ctl_owner(ns, msqid, cmd, version, buf);
	}
	return -EINVAL;
}

extern "C" {

// The order of the values must match the heading registered in sysv_msg_boot_init.
int sysv_msg_proc_row(struct seq_file *s, void *it)
{
	struct sysv_msg_queue *msq = msq_of((struct sysv_ipc_perm *)it);
	return seq_printf(s, "%10d %10d  %4o  %10lu %10lu %5u %5u %5u %5u %5u %5u %10lu %10lu %10lu\n",
			  msq->q_perm.key, msq->q_perm.id, msq->q_perm.mode, (unsigned long)msq->q_cbytes,
			  (unsigned long)msq->q_qnum, msq->q_lspid, msq->q_lrpid, msq->q_perm.uid, msq->q_perm.gid,
			  msq->q_perm.cuid, msq->q_perm.cgid, (unsigned long)msq->q_stime,
			  (unsigned long)msq->q_rtime, (unsigned long)msq->q_ctime);
}

void sysv_msg_recompute_msgmni(struct sysv_ipc_namespace *ns)
{
	const unsigned long nr_ns = 1;
	unsigned long lowmem = totalram_pages - totalhigh_pages;
	// One queue per 16384 bytes in a 32nd of low memory: 262144 pages of 4096 bytes give 8192 *
	// 4096 / 16384 = 2048. The result is kept between 16 and 32768.
	unsigned long allowed = (lowmem / 32) * PAGE_SIZE / 16384 / nr_ns;
	if (allowed < 16) {
		ns->msg_ctlmni = 16;
		return;
	}
	unsigned long cap = 32768 / nr_ns;
	ns->msg_ctlmni = (int)(allowed < cap ? allowed : cap);
}

void sysv_msg_ns_init(struct sysv_ipc_namespace *ns)
{
	ns->msg_ctlmax = 8192;
	ns->msg_ctlmnb = 16384;
	sysv_msg_recompute_msgmni(ns);
	atomic_set(&ns->msg_bytes, 0);
	atomic_set(&ns->msg_hdrs, 0);
	sysv_ipc_ids_init(&ns->ids[SYSV_IPC_MSG_IDS]);
}

void sysv_msg_boot_init(void)
{
	// Comes first, because the message below prints the computed limit and the proc file reads the
	// id table set up here.
	sysv_msg_ns_init(&init_sysv_ipc_namespace);
	printk("<6>msgmni has been set to %d\n", init_sysv_ipc_namespace.msg_ctlmni);
	sysv_ipc_proc_register("sysvipc/msg",
			       "       key      msqid perms      cbytes       qnum lspid lrpid   uid   gid  cuid  cgid "
			       "     stime      rtime      ctime\n",
			       SYSV_IPC_MSG_IDS, sysv_msg_proc_row);
}

} // extern "C"
