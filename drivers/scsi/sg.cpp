// SCSI generic driver: the shared state, file records, request slots and
// the release of requests and files.
#include "sg_priv.h"
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/jiffies.h>
#include <orvane/hardirq.h>
#include <orvane/module.h>
#include <orvane/bug.h>
#include <orvane/sysctl.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>

extern "C" {

// Guards each device's list of open files, which sg_add_sfp extends and sg_remove_sfp shrinks.
DEFINE_RWLOCK(sg_dev_table_lock);
// Initialised at compile time, lock included, so it is usable before any start-up code has run.
constinit struct idr sg_index_map = {nullptr, nullptr, 0, 0, __SPIN_LOCK_UNLOCKED(sg_index_map.lock)};
int allow_dio;
// A negative value means no override; from 0 upward it replaces big_buff at the next open.
int def_reserved_size = -1;
int scatter_elem_sz = SG_SCATTER_SZ;
int scatter_elem_sz_prev = SG_SCATTER_SZ;
int big_buff = SG_DEF_RESERVED_SIZE;

u32 sg_ms_now(void) { return jiffies_to_msecs(jiffies); }

void sg_device_get(struct Sg_device *sdp) { kref_get(&sdp->d_ref); }

void sg_device_put(struct Sg_device *sdp) { kref_put(&sdp->d_ref, sg_device_destroy); }

// Creates the record for one open file, with one reference held by the caller, or returns null
// when memory is short. The device reference taken here is given back in
// sg_remove_sfp_usercontext.
struct sg_file *sg_add_sfp(struct Sg_device *sdp, int minor)
{
	auto *sfp = (struct sg_file *)kzalloc(sizeof(struct sg_file), GFP_ATOMIC | __GFP_NOWARN);
	if (!sfp)
		return nullptr;
	init_waitqueue_head(&sfp->read_waitq);
	rwlock_init(&sfp->rq_list_lock);
	kref_init(&sfp->f_ref);
	sfp->timeout = SG_DEFAULT_TIMEOUT;
	sfp->user_timeout = SG_DEFAULT_USER_TIMEOUT;
	sfp->parent = sdp;
	u32 flags;
	write_lock_irqsave(&sg_dev_table_lock, flags);
	list_add_tail(&sfp->sfd_siblings, &sdp->sfds);
	write_unlock_irqrestore(&sg_dev_table_lock, flags);

	if (big_buff != def_reserved_size && def_reserved_size >= 0)
		big_buff = def_reserved_size;
	int bufflen = big_buff;
	long qmax = (long)queue_max_sectors(sdp->device->queue) * 512;
	// The reserve is limited to what the queue accepts in one request: at 128 sectors, that is
	// 65536 bytes.
	if (qmax < bufflen)
		bufflen = (int)qmax;
	sg_build_reserve(sfp, bufflen);
	(void)minor;

	sg_device_get(sdp);
	(void)try_module_get(THIS_MODULE);
	return sfp;
}

// Hands out a slot from the array inside the file record, so nothing is allocated. Returns null if
// a request is outstanding and cmd_q is off, or if each slot is taken. A slot is free while its
// parent is null.
struct sg_req *sg_req_alloc(struct sg_file *sfp)
{
	struct sg_req *srp = nullptr;
	u32 flags;
	write_lock_irqsave(&sfp->rq_list_lock, flags);
	// An empty list means that no slot is in use, so the first can be taken without a search.
	if (!sfp->head) {
		srp = &sfp->req_slots[0];
		memset(srp, 0, sizeof(*srp));
		sfp->head = srp;
	} else if (sfp->cmd_q) {
		for (auto &slot : sfp->req_slots) {
			if (!slot.parent) {
				srp = &slot;
				break;
			}
		}
		if (srp) {
			memset(srp, 0, sizeof(*srp));
			// Appended at the tail, which keeps the list in order of submission.
			struct sg_req *tail = sfp->head;
			while (tail->next)
				tail = tail->next;
			tail->next = srp;
		}
	}
	if (srp) {
		srp->parent = sfp;
		srp->next = nullptr;
		// Holds the start time in milliseconds for now.
		srp->header.duration = sg_ms_now();
	}
	write_unlock_irqrestore(&sfp->rq_list_lock, flags);
	return srp;
}

// Unlinks the request and frees its slot under one lock, so sg_req_alloc cannot see a
// half-released slot. Returns 0 if the request was not on this file's list.
int sg_req_free(struct sg_file *sfp, struct sg_req *srp)
{
	if (!sfp || !srp)
		return 0;
	int found = 0;
	u32 flags;
	write_lock_irqsave(&sfp->rq_list_lock, flags);
	for (struct sg_req **pp = &sfp->head; *pp; pp = &(*pp)->next) {
		if (*pp == srp) {
			*pp = srp->next;
			srp->parent = nullptr;
			srp->next = nullptr;
			found = 1;
			break;
		}
	}
	write_unlock_irqrestore(&sfp->rq_list_lock, flags);
	return found;
}

// The answer holds for the moment of the call, as the lock is dropped before returning.
int sg_reserve_busy(struct sg_file *sfp)
{
	int busy = 0;
	u32 flags;
	read_lock_irqsave(&sfp->rq_list_lock, flags);
	for (struct sg_req *srp = sfp->head; srp; srp = srp->next)
		if (srp->res_used) {
			busy = 1;
			break;
		}
	read_unlock_irqrestore(&sfp->rq_list_lock, flags);
	return busy;
}

// Releases what a request holds, in order: user mapping, block request, data buffer, and last the
// slot. After that the slot may be handed out again, so srp must not be touched. An unmap error is
// returned, but the release goes on regardless.
int sg_finish_rem_req(struct sg_req *srp)
{
	struct sg_file *sfp = srp->parent;
	int ret = 0;
	sg_trace(5, "sg_finish_rem_req: res_used=%d\n", (int)srp->res_used);
	if (srp->rq) {
		if (srp->bio)
			ret = blk_rq_unmap_user(srp->bio);
		blk_put_request(srp->rq);
		srp->rq = nullptr;
		srp->bio = nullptr;
	}
	// Data borrowed from the file's reserve is handed back; freeing it here would destroy a buffer
	// the file still owns.
	if (srp->res_used)
		sg_unlink_reserve(sfp, srp);
	else
		sg_remove_scat(&srp->data);
	sg_req_free(sfp, srp);
	return ret;
}

void sg_file_put(struct sg_file *sfp) { kref_put(&sfp->f_ref, sg_remove_sfp); }

// Runs in process context: finishing requests unmaps user pages and puts
// block requests.
static void sg_remove_sfp_usercontext(struct work *work)
{
	struct sg_file *sfp = container_of(work, struct sg_file, ew);
	// Saved first, because the file record is freed before the device references are dropped.
	struct Sg_device *sdp = sfp->parent;
	// Unread replies, and requests whose SG_IO caller saw the device go.
	while (sfp->head)
		sg_finish_rem_req(sfp->head);
	if (sfp->reserve.bufflen > 0) {
		sg_trace(7, "sg_remove_sfp:    bufflen=%d, k_use_sg=%d\n", (int)sfp->reserve.bufflen,
			 (int)sfp->reserve.k_use_sg);
		sg_remove_scat(&sfp->reserve);
	}
	sg_trace(7, "sg_remove_sfp: %s, sfp=0x%p\n", sdp->disk ? sdp->disk->disk_name : "sg", sfp);
	kfree(sfp);
	// Reads sdp->device, so it has to precede the put that may destroy sdp.
	scsi_device_put(sdp->device);
	sg_device_put(sdp);
	module_put(THIS_MODULE);
}

// Runs when the last reference goes. It takes the file off the device's list at once, then wakes
// those waiting for exclusive access, and leaves the rest to a method that needs process context.
void sg_remove_sfp(struct kref *kref)
{
	struct sg_file *sfp = container_of(kref, struct sg_file, f_ref);
	struct Sg_device *sdp = sfp->parent;
	u32 flags;
	write_lock_irqsave(&sg_dev_table_lock, flags);
	list_del(&sfp->sfd_siblings);
	write_unlock_irqrestore(&sg_dev_table_lock, flags);
	wake_up_interruptible(&sdp->o_excl_wait);

	INIT_WORK(&sfp->ew, sg_remove_sfp_usercontext);
	// The last reference may go in the completion softirq.
	if (in_interrupt() || irqs_disabled())
		schedule_work(&sfp->ew);
	else
		sg_remove_sfp_usercontext(&sfp->ew);
}

}

// kernel.sg-big-buff: the shared reserve size, read-only. Registered here
// so the common tables do not pull the driver into every program.
static struct sysctl_table sg_kern_table[] = {
	{.number = 29, .name = "sg-big-buff", .data = &big_buff, .maxlen = sizeof(int), .mode = 0444,
	 .handler = proc_dointvec},
	{},
};
static const struct sysctl_path_entry sg_kern_path[] = {{"kernel", 1}, {nullptr, 0}};

// Registration fails with a null return, reported here as -ENOMEM.
static int sg_sysctl_init(void)
{
	return register_sysctl_paths(sg_kern_path, sg_kern_table) ? 0 : -ENOMEM;
}
device_initcall(sg_sysctl_init);
