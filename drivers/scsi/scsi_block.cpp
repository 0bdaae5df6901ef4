// drivers/scsi/scsi_block.cpp: stopping the flow of commands to a host, a
// device or a target for a while, draining a device, device events for
// user space, and the scatter-list page mapping of CPU-copying hosts.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/scatterlist.h>
#include <orvane/workqueue.h>
#include <orvane/kobject_uevent.h>
#include <orvane/blkdev.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include "scsi_priv.h"

// Pauses and restarts the flow of commands by a flag on the host, by stopping a device's queue, or
// by a quiesced state that waits for active commands to finish. The target calls apply the device
// calls to the devices of one target, or of the targets directly below the given device. Events
// take their own path: senders append them to a list under the device's lock and schedule work,
// and the worker sends each as a uevent and frees it. The last pair maps and unmaps one page of a
// scatter list.
extern "C" void scsi_block_requests(struct scsi_host *host)
{
	host->self_blocked = 1;
}

extern "C" void scsi_unblock_requests(struct scsi_host *host)
{
	host->self_blocked = 0;
	// Clearing the flag starts nothing by itself, so the queues are run for requests that waited
	// meanwhile.
	scsi_run_all_queues(host);
}

// If both state changes are refused, the error is returned and the queue is not stopped.
extern "C" int scsi_internal_device_block(struct scsi_device *dev)
{
	int err = scsi_device_set_state(dev, SDS_BLOCK);
	if (err) {
		// Still being scanned: it comes back to the created state.
		err = scsi_device_set_state(dev, SDS_CREATED_BLOCK);
		if (err)
			return err;
	}
	struct blkdev_queue *q = dev->queue;
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	blk_stop_queue(q);
	spin_unlock_irqrestore(q->queue_lock, flags);
	return 0;
}

// Restores the state that matches the blocked one and restarts the queue. A state not listed gives
// -EINVAL and leaves the queue as it was.
extern "C" int scsi_internal_device_unblock(struct scsi_device *dev)
{
	switch (dev->state) {
	case SDS_BLOCK:
		dev->state = SDS_RUNNING;
		break;
	case SDS_CREATED_BLOCK:
		dev->state = SDS_CREATED;
		break;
	case SDS_CANCEL:
	case SDS_OFFLINE:
		// Keeps its state; the restarted queue lets preparation reject
		// what waits instead of leaving it stuck.
		break;
	default:
		return -EINVAL;
	}
	struct blkdev_queue *q = dev->queue;
	unsigned long flags;
	spin_lock_irqsave(q->queue_lock, flags);
	blk_start_queue(q);
	spin_unlock_irqrestore(q->queue_lock, flags);
	return 0;
}

// The result is dropped, so one device that refuses does not end the walk over the others.
static void device_block(struct scsi_device *dev, void *data)
{
	(void)data;
	scsi_internal_device_block(dev);
}

static void device_unblock(struct scsi_device *dev, void *data)
{
	(void)data;
	scsi_internal_device_unblock(dev);
}

static int target_block_child(struct device *dev, void *data)
{
	if (scsi_is_target_device(dev))
		starget_for_each_device(to_scsi_target(dev), data, device_block);
	// A nonzero result would end device_for_each_child before the remaining targets were reached.
	return 0;
}

static int target_unblock_child(struct device *dev, void *data)
{
	if (scsi_is_target_device(dev))
		starget_for_each_device(to_scsi_target(dev), data, device_unblock);
	return 0;
}

extern "C" void scsi_target_block(struct device *dev)
{
	if (scsi_is_target_device(dev))
		starget_for_each_device(to_scsi_target(dev), nullptr, device_block);
	else
		device_for_each_child(dev, nullptr, target_block_child);
}

extern "C" void scsi_target_unblock(struct device *dev)
{
	if (scsi_is_target_device(dev))
		starget_for_each_device(to_scsi_target(dev), nullptr, device_unblock);
	else
		device_for_each_child(dev, nullptr, target_unblock_child);
}

// Sleeps until active_count reads zero, with no time limit, so it needs process context.
extern "C" int scsi_device_quiesce(struct scsi_device *dev)
{
	int err = scsi_device_set_state(dev, SDS_QUIESCE);
	if (err)
		return err;
	scsi_kick_queue(dev->queue);
	// The commands already sent finish; only preempt requests start.
	while (READ_ONCE(dev->active_count)) {
		msleep_interruptible(200);
		scsi_kick_queue(dev->queue);
	}
	return 0;
}

extern "C" void scsi_device_resume(struct scsi_device *dev)
{
	// A refused change leaves the queue alone.
	if (scsi_device_set_state(dev, SDS_RUNNING))
		return;
	scsi_kick_queue(dev->queue);
}

static void device_quiesce(struct scsi_device *dev, void *data)
{
	(void)data;
	scsi_device_quiesce(dev);
}

static void device_resume(struct scsi_device *dev, void *data)
{
	(void)data;
	scsi_device_resume(dev);
}

extern "C" void scsi_target_quiesce(struct scsi_target *target)
{
	starget_for_each_device(target, nullptr, device_quiesce);
}

extern "C" void scsi_target_resume(struct scsi_target *target)
{
	starget_for_each_device(target, nullptr, device_resume);
}

extern "C" struct scsi_event *sdev_evt_alloc(u32 type, gfp_t flags)
{
	struct scsi_event *evt = (struct scsi_event *)kzalloc(sizeof(*evt), flags);
	if (!evt)
		return nullptr;
	evt->type = type;
	INIT_LIST_HEAD(&evt->node);
	return evt;
}

// Takes over evt: the worker frees it, so the caller must not touch it after this call.
extern "C" void sdev_evt_send(struct scsi_device *dev, struct scsi_event *evt)
{
	unsigned long flags;
	spin_lock_irqsave(&dev->cmd_list_lock, flags);
	list_add_tail(&evt->node, &dev->events);
	schedule_work(&dev->event_work);
	spin_unlock_irqrestore(&dev->cmd_list_lock, flags);
}

extern "C" void sdev_evt_send_simple(struct scsi_device *dev, u32 type, gfp_t flags)
{
	struct scsi_event *evt = sdev_evt_alloc(type, flags);
	if (!evt) {
		printk("<3>%s %s: event %d eaten due to OOM\n", dev->host->methods->name, sdev_name(dev),
		       (int)type);
		return;
	}
	sdev_evt_send(dev, evt);
}

static void evt_emit(struct scsi_device *dev, struct scsi_event *evt)
{
	char media_change[] = "SDEV_MEDIA_CHANGE=1";
	// The second slot stays null to end the list. Other event types send a change uevent without
	// an extra variable.
	char *envp[2] = {nullptr, nullptr};
	if (evt->type == SDEV_EVT_MEDIA_CHANGE)
		envp[0] = media_change;
	kobject_uevent_env(&dev->bus_device.kobj, KOBJ_CHANGE, envp);
}

extern "C" void scsi_evt_thread(struct work *work)
{
	struct scsi_device *dev = container_of(work, struct scsi_device, event_work);
	// Repeats until a pass finds nothing, so events added while a batch is being sent are handled
	// too.
	for (;;) {
		struct list_head pending;
		INIT_LIST_HEAD(&pending);
		unsigned long flags;
		spin_lock_irqsave(&dev->cmd_list_lock, flags);
		// The batch moves to a private list so that sending and freeing happen without the lock.
		list_splice_init(&dev->events, &pending);
		spin_unlock_irqrestore(&dev->cmd_list_lock, flags);
		if (list_empty(&pending))
			break;
		while (!list_empty(&pending)) {
			struct scsi_event *evt = list_first_entry(&pending, struct scsi_event, node);
			list_del(&evt->node);
			evt_emit(dev, evt);
			kfree(evt);
		}
	}
}

// Finds the entry holding byte *offset, then rewrites *offset and *len for the one mapped page.
// With 4096-byte pages, entries of 4096 and 8192 bytes, both at sg->offset 512, and *offset 5000,
// the second entry is chosen: 5000 - 4096 + 512 = 1416, which lies in its first page and leaves
// room for 2680 bytes.
extern "C" void *scsi_kmap_atomic_sg(struct sg_entry *sgl, int sg_count, size_t *offset, size_t *len)
{
	// The atomic slot is per CPU and also used from interrupts, so they stay off until the unmap.
	WARN_ON(!irqs_disabled());
	size_t sg_len = 0, len_complete = 0;
	struct sg_entry *sg = sgl;
	int i;
	for (i = 0; i < sg_count && sg; i++, sg = sg_next(sg)) {
		len_complete = sg_len;
		sg_len += sg->length;
		if (sg_len > *offset)
			break;
	}
	// The offset lies at or past the end of the list; nothing is mapped.
	if (i >= sg_count || !sg) {
		printk("<3>%s: Bytes in sg: %zu, requested offset %zu, elements %d\n", "scsi_kmap_atomic_sg", sg_len,
		       *offset, sg_count);
		WARN_ON(1);
		return nullptr;
	}
	// From the list's byte offset to one inside the entry's first page.
	*offset = *offset - len_complete + sg->offset;
	struct page *page = nth_page(sg_page(sg), *offset >> PAGE_SHIFT);
	*offset &= PAGE_SIZE - 1;
	size_t room = PAGE_SIZE - *offset;
	if (*len > room)
		*len = room;
	return kmap_atomic(page, KM_BIO_SRC_IRQ);
}

extern "C" void scsi_kunmap_atomic_sg(void *addr)
{
	kunmap_atomic(addr, KM_BIO_SRC_IRQ);
}
