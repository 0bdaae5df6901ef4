// drivers/scsi/hosts.cpp: the life of a SCSI host: allocation from its
// driver's template, adding, removal, release, references, lookup by
// number, the legacy pair and the host's work queue.
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/slab.h>
#include <orvane/atomic.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/mutex.h>
#include <orvane/wait.h>
#include <orvane/workqueue.h>
#include <orvane/vsprintf.h>
#include <orvane/platform_device.h>
#include <orvane/transport_class.h>
#include <orvane/blkdev.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_device.h>
#include "scsi_priv.h"

// Host numbers are handed out once and never reused.
static atomic_t scsi_host_next_hn = ATOMIC_INIT(0);

// The transport of hosts whose transport installs none.
static struct scsi_transport blank_transport_template;

static void scsi_host_cls_release(struct device *dev)
{
	put_device(&class_to_shost(dev)->bus_device);
}

struct device_class shost_class = {
	.name = "scsi_host",
	.dev_release = scsi_host_cls_release,
};

static void scsi_host_dev_release(struct device *dev);

const struct device_kind scsi_host_type = {
	.name = "scsi_host",
	.release = scsi_host_dev_release,
};

static void scsi_host_dev_release(struct device *dev)
{
	struct scsi_host *host = dev_to_shost(dev);
	struct device *parent = dev->parent;

	scsi_proc_hostdir_remove(host->methods);
	if (host->eh_thread)
		kthread_stop(host->eh_thread);
	if (host->work_queue)
		destroy_workqueue(host->work_queue);
	if (host->user_request_queue) {
		struct blkdev_queue *q = host->user_request_queue;
		kfree(q->queuedata);
		q->queuedata = nullptr;
		host->user_request_queue = nullptr;
		scsi_queue_release(q);
	}
	scsi_destroy_command_freelist(host);
	// Queues that outlive the host hold their own references to its map.
	if (host->shared_tags)
		(void)blk_tag_map_put(host->shared_tags);
	kfree(host->transport_data);
	// A class device that was never added still holds its first count and
	// its name; one that was added is gone by now (it held a reference).
	if (atomic_read(&host->class_device.kobj.kref.refcount) > 0)
		kfree(host->class_device.kobj.name);
	put_device(parent);
	kfree(host);
}

// A host that never became visible: nothing but its names and thread.
static void scsi_host_free_unadded(struct scsi_host *host)
{
	if (host->eh_thread)
		kthread_stop(host->eh_thread);
	kfree(host->class_device.kobj.name);
	kfree(host->bus_device.kobj.name);
	kfree(host);
}

struct scsi_host *scsi_host_alloc(struct scsi_host_methods *tmpl, int private_size)
{
	if (!tmpl || private_size < 0)
		return nullptr;
	gfp_t gfp = GFP_KERNEL;
	if (tmpl->unchecked_isa_dma && private_size)
		gfp |= __GFP_DMA;
	struct scsi_host *host = (struct scsi_host *)kzalloc(sizeof(*host) + (size_t)private_size, gfp);
	if (!host)
		return nullptr;

	spin_lock_init(&host->own_lock);
	host->host_lock = &host->own_lock;
	host->state = SHS_CREATED;
	INIT_LIST_HEAD(&host->device_list);
	INIT_LIST_HEAD(&host->target_list);
	INIT_LIST_HEAD(&host->failed_commands);
	INIT_LIST_HEAD(&host->starved_devices);
	INIT_LIST_HEAD(&host->spare_commands);
	INIT_LIST_HEAD(&host->legacy_link);
	spin_lock_init(&host->free_list_lock);
	init_waitqueue_head(&host->recovery_wait);
	mutex_init(&host->scan_mutex, "scan_mutex");

	host->host_number = (unsigned)atomic_inc_return(&scsi_host_next_hn) - 1;

	host->legacy_dma_channel = 0xff;
	host->channel_limit = 0;
	host->target_id_limit = 8;
	host->lun_limit = 8;
	host->transport = &blank_transport_template;
	host->max_cmd_len = 12;
	host->methods = tmpl;

	host->own_id = tmpl->own_id;
	host->can_queue = tmpl->can_queue;
	host->sg_tablesize = tmpl->sg_tablesize;
	host->cmd_per_lun = tmpl->cmd_per_lun;
	host->unchecked_isa_dma = tmpl->unchecked_isa_dma;
	host->clustering = tmpl->clustering;
	host->ordered_tags_allowed = tmpl->ordered_tags_allowed;
	host->active_mode = tmpl->supported_mode ? tmpl->supported_mode : MODE_INITIATOR;
	host->host_block_limit = tmpl->host_block_limit ? tmpl->host_block_limit : 7;
	host->max_sectors = tmpl->max_sectors ? tmpl->max_sectors : 1024;
	host->segment_boundary = tmpl->segment_boundary ? tmpl->segment_boundary : 0xffffffffUL;

	device_initialize(&host->bus_device);
	host->bus_device.bus = &scsi_bus_type;
	host->bus_device.type = &scsi_host_type;
	device_initialize(&host->class_device);
	host->class_device.parent = &host->bus_device;
	host->class_device.dev_class = &shost_class;
	host->class_device.groups = scsi_host_attr_groups;
	if (dev_set_name(&host->bus_device, "host%d", host->host_number) ||
	    dev_set_name(&host->class_device, "host%d", host->host_number)) {
		scsi_host_free_unadded(host);
		return nullptr;
	}

	struct task_struct *t = kthread_create(scsi_eh_thread, host, "scsi_eh_%d", host->host_number);
	if (IS_ERR(t)) {
		printk("<3>scsi%d: error handler thread failed to spawn, error = %ld\n", host->host_number,
		       -PTR_ERR(t));
		scsi_host_free_unadded(host);
		return nullptr;
	}
	host->eh_thread = t;
	wake_up_process(t);

	scsi_proc_hostdir_add(tmpl);
	return host;
}

int scsi_add_host_with_dma(struct scsi_host *host, struct device *parent, struct device *dma_dev)
{
	struct scsi_host_methods *tmpl = host->methods;
	int error;

	printk("<6>scsi%d : %s\n", host->host_number, tmpl->info ? tmpl->info(host) : tmpl->name);
	if (!host->can_queue) {
		printk("<3>%s: can_queue = 0 no longer supported\n", tmpl->name);
		return -EINVAL;
	}
	error = scsi_setup_command_freelist(host);
	if (error)
		return error;

	bool parent_given = !host->bus_device.parent;
	if (parent_given)
		host->bus_device.parent = parent ? parent : &platform_bus;
	host->dma_device = dma_dev;

	error = device_add(&host->bus_device);
	if (error) {
		if (parent_given)
			host->bus_device.parent = nullptr;
		goto out_freelist;
	}
	{
		spin_irqsave_guard guard(host->host_lock);
		scsi_host_set_state(host, SHS_RUNNING);
	}
	get_device(host->bus_device.parent);

	error = device_add(&host->class_device);
	if (error)
		goto out_del_bus;
	get_device(&host->bus_device);

	if (host->transport->host_size) {
		host->transport_data = kzalloc(host->transport->host_size, GFP_KERNEL);
		if (!host->transport_data) {
			error = -ENOMEM;
			goto out_del_class;
		}
	}
	if (host->transport->create_work_queue) {
		snprintf(host->work_queue_name, sizeof(host->work_queue_name), "scsi_wq_%d", host->host_number);
		host->work_queue = create_singlethread_workqueue(host->work_queue_name);
		if (!host->work_queue) {
			error = -EINVAL;
			goto out_free_transport;
		}
	}
	error = scsi_sysfs_host_add(host);
	if (error)
		goto out_destroy_queue;
	scsi_proc_host_add(host);
	return 0;

out_destroy_queue:
	if (host->work_queue) {
		destroy_workqueue(host->work_queue);
		host->work_queue = nullptr;
	}
out_free_transport:
	kfree(host->transport_data);
	host->transport_data = nullptr;
out_del_class:
	// Its release drops the reference it held on the bus device.
	device_unregister(&host->class_device);
out_del_bus:
	device_del(&host->bus_device);
out_freelist:
	scsi_destroy_command_freelist(host);
	return error;
}

void scsi_remove_host(struct scsi_host *host)
{
	mutex_lock(&host->scan_mutex);
	{
		unsigned long flags;
		spin_lock_irqsave(host->host_lock, flags);
		bool ok = !scsi_host_set_state(host, SHS_CANCEL) || !scsi_host_set_state(host, SHS_CANCEL_RECOVERY);
		spin_unlock_irqrestore(host->host_lock, flags);
		if (!ok) {
			mutex_unlock(&host->scan_mutex);
			return;
		}
	}
	scsi_scan_forget_devices(host);
	mutex_unlock(&host->scan_mutex);
	scsi_proc_host_remove(host);

	{
		spin_irqsave_guard guard(host->host_lock);
		if (scsi_host_set_state(host, SHS_DEL))
			BUG_ON(scsi_host_set_state(host, SHS_DEL_RECOVERY));
	}
	transport_remove_device(&host->bus_device);
	device_unregister(&host->class_device);
	device_del(&host->bus_device);
}

struct scsi_host *scsi_host_get(struct scsi_host *host)
{
	if (host->state == SHS_DEL || !get_device(&host->bus_device))
		return nullptr;
	return host;
}

void scsi_host_put(struct scsi_host *host)
{
	put_device(&host->bus_device);
}

static int host_number_match(struct device *dev, void *data)
{
	return class_to_shost(dev)->host_number == *(const unsigned *)data;
}

struct scsi_host *scsi_host_lookup(u16 host_number)
{
	unsigned hn = host_number;
	struct device *cdev = class_find_device(&shost_class, nullptr, &hn, host_number_match);
	if (!cdev)
		return nullptr;
	struct scsi_host *host = scsi_host_get(class_to_shost(cdev));
	put_device(cdev);
	return host;
}

struct scsi_host *scsi_register(struct scsi_host_methods *tmpl, int private_size)
{
	if (!tmpl->detect) {
		printk("<4>scsi_register() called on new-style template for driver %s\n", tmpl->name);
		dump_stack();
	}
	struct scsi_host *host = scsi_host_alloc(tmpl, private_size);
	// Templates are static records: their list starts out zeroed.
	if (host && !tmpl->legacy_hosts.next)
		INIT_LIST_HEAD(&tmpl->legacy_hosts);
	if (host)
		list_add_tail(&host->legacy_link, &tmpl->legacy_hosts);
	return host;
}

void scsi_unregister(struct scsi_host *host)
{
	list_del_init(&host->legacy_link);
	scsi_host_put(host);
}

int scsi_queue_work(struct scsi_host *host, struct work *work)
{
	if (!host->work_queue) {
		printk("<3>ERROR: Scsi host '%s' attempted to queue scsi-work, when no workqueue created.\n",
		       host->methods->name);
		dump_stack();
		return -EINVAL;
	}
	return queue_work(host->work_queue, work);
}

void scsi_flush_work(struct scsi_host *host)
{
	if (!host->work_queue) {
		printk("<3>ERROR: Scsi host '%s' attempted to flush scsi-work, when no workqueue created.\n",
		       host->methods->name);
		dump_stack();
		return;
	}
	flush_workqueue(host->work_queue);
}

int scsi_host_class_init(void)
{
	return class_register(&shost_class);
}

void scsi_host_class_exit(void)
{
	class_unregister(&shost_class);
}
