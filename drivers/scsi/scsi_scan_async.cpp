// drivers/scsi/scsi_scan_async.cpp: whole-host scans, in the caller or in a
// "scsi_scan_%d" thread, with hosts registering their devices in the order
// their scans began.
#include <orvane/completion.h>
#include <orvane/err.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/kthread.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include "scsi_priv.h"
#include "scsi_scan_internal.h"

extern "C" {

// The buffer holds five characters and the terminating null; the descriptor below hands its size
// to the parameter setter, and mode 0444 leaves the value read-only in sysfs.
char scsi_scan_type[6] = "sync";
static struct param_string_desc scsi_scan_type_desc = {sizeof(scsi_scan_type), scsi_scan_type};
__module_param_call(scan, "scsi_mod.scan", param_set_copystring, param_get_string, &scsi_scan_type_desc, 0444, 0);

namespace {

constexpr unsigned SCAN_WILD = 0xffffffffu;

// One pending scan, or a waiter (no host). Its completion says that the
// entry before it has finished.
struct scsi_async_scan_entry {
	struct list_head link;
	struct scsi_host *host;
	struct completion prev_finished;
};

} // namespace

// Guards scsi_scanning_hosts and the links of its entries.
static DEFINE_SPINLOCK(async_scan_lock);
// A queue in order of arrival, whose head is the entry allowed to go on. With A, B and a waiter
// queued, A is completed as it joins, B when A leaves, and the waiter when B leaves.
static LIST_HEAD(scsi_scanning_hosts);

// The entry after a finished one may go on.
static void async_scan_pass_on(struct scsi_async_scan_entry *done)
{
	spin_lock(&async_scan_lock);
	list_del(&done->link);
	if (!list_empty(&scsi_scanning_hosts))
		complete(&list_first_entry(&scsi_scanning_hosts, struct scsi_async_scan_entry, link)->prev_finished);
	spin_unlock(&async_scan_lock);
}

int scsi_complete_async_scans(void)
{
	struct scsi_async_scan_entry *data;
	if (list_empty(&scsi_scanning_hosts))
		return 0;
	// The caller has nothing better to do than wait, so it waits for memory too.
	while (!(data = (struct scsi_async_scan_entry *)kmalloc(sizeof(*data), GFP_KERNEL)))
		msleep(1);
	data->host = nullptr;
	init_completion(&data->prev_finished);

	spin_lock(&async_scan_lock);
	// The allocation may have slept while the last scan finished, so the list is tested again
	// under the lock. A waiter added to an empty list would have no predecessor to complete it and
	// would sleep forever.
	if (list_empty(&scsi_scanning_hosts)) {
		spin_unlock(&async_scan_lock);
		kfree(data);
		return 0;
	}
	list_add_tail(&data->link, &scsi_scanning_hosts);
	spin_unlock(&async_scan_lock);

	printk(KERN_INFO "scsi: waiting for bus probes to complete ...\n");
	wait_for_completion(&data->prev_finished);
	// Scans may have queued behind this waiter, so it has to leave the list and wake the next
	// entry just as a scan does.
	async_scan_pass_on(data);
	kfree(data);
	return 0;
}
late_initcall(scsi_complete_async_scans);

// Queues the host and returns its entry, or returns null when the caller must scan by itself: in
// sync mode, when a scan is already marked as running, or when memory or the host reference can't
// be had.
static struct scsi_async_scan_entry *scsi_prep_async_scan(struct scsi_host *shost)
{
	if (scsi_scan_mode_is("sync"))
		return nullptr;
	if (shost->async_scan_running) {
		printk("%s called twice for host %d", "scsi_prep_async_scan", shost->host_number);
		dump_stack();
		return nullptr;
	}
	auto *data = (struct scsi_async_scan_entry *)kmalloc(sizeof(struct scsi_async_scan_entry), GFP_KERNEL);
	if (!data)
		return nullptr;
	// This reference keeps the host alive for the scan and is dropped at the end of
	// scsi_finish_async_scan.
	data->host = scsi_host_get(shost);
	if (!data->host) {
		kfree(data);
		return nullptr;
	}
	init_completion(&data->prev_finished);
	{
		mutex_guard guard(&shost->scan_mutex);
		spin_irqsave_guard lock(shost->host_lock);
		shost->async_scan_running = 1;
	}
	spin_lock(&async_scan_lock);
	// With nobody ahead, no other entry will complete this one. The test and the insertion share
	// one hold of the lock, so the predecessor can't leave between them.
	if (list_empty(&scsi_scanning_hosts))
		complete(&data->prev_finished);
	list_add_tail(&data->link, &scsi_scanning_hosts);
	spin_unlock(&async_scan_lock);
	return data;
}

// Registers what the scan found, after every earlier scan has.
static void scsi_finish_async_scan(struct scsi_async_scan_entry *data)
{
	struct scsi_host *shost = data->host;
	{
		mutex_guard guard(&shost->scan_mutex);
		if (!shost->async_scan_running) {
			printk("%s called twice for host %d", "scsi_finish_async_scan", shost->host_number);
			dump_stack();
			return;
		}
		wait_for_completion(&data->prev_finished);
		struct scsi_device *sdev;
		shost_for_each_device(sdev, shost) {
			// The state is tested first, so a host that is no longer running gets no new sysfs
			// entries and its found devices are removed.
			if (shost->state != SHS_RUNNING || scsi_sysfs_sdev_add(sdev) != 0)
				scsi_remove_device_locked(sdev);
		}
		spin_irqsave_guard lock(shost->host_lock);
		shost->async_scan_running = 0;
	}
	// Passing on only after the loop is what keeps the next host's devices behind this one's.
	async_scan_pass_on(data);
	scsi_host_put(shost);
	kfree(data);
}

static void scsi_scan_host_now(struct scsi_host *shost)
{
	if (shost->methods->scan_done_check) {
		unsigned long start = jiffies;
		if (shost->methods->scan_begin)
			shost->methods->scan_begin(shost);
		// Polls until the driver reports the end, with no time limit here; the hook gets the
		// elapsed jiffies, and the unsigned subtraction stays right when jiffies wraps.
		while (!shost->methods->scan_done_check(shost, jiffies - start))
			msleep(10);
	} else {
		scsi_scan_host_selected(shost, SCAN_WILD, SCAN_WILD, SCAN_WILD, 0);
	}
}

static int scsi_async_scan_thread(void *arg)
{
	auto *data = (struct scsi_async_scan_entry *)arg;
	scsi_scan_host_now(data->host);
	scsi_finish_async_scan(data);
	return 0;
}

void scsi_scan_host(struct scsi_host *shost)
{
	if (scsi_scan_mode_none())
		return;
	struct scsi_async_scan_entry *data = scsi_prep_async_scan(shost);
	if (!data) {
		scsi_scan_host_now(shost);
		return;
	}
	// The new thread doesn't run until wake_up_process. If creation fails, the entry is already
	// queued, so the same function runs in the caller to take it off the list and release the
	// host.
	struct task_struct *p = kthread_create(scsi_async_scan_thread, data, "scsi_scan_%d", shost->host_number);
	if (IS_ERR(p))
		scsi_async_scan_thread(data);
	else
		wake_up_process(p);
}

}
