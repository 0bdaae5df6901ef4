// The bench of the host and command tests.
#include <gtest/gtest.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include "core_bench.h"
#include <orvane/err.h>
#include <orvane/slab.h>
#include <orvane/kthread.h>

// Stands in for the kernel's thread calls and builds the records that the host and command tests
// work on. core_boot brings up the pools, the host class and the bus, and has to run before a host
// is allocated. Targets and devices are zeroed memory linked into the host's lists, each starting
// with one reference; dropping one unlinks it and puts that reference, and the release callback
// frees it. Devices must go before their target, since unlinking a device writes to the target's
// list.
std::vector<struct task_struct *> core_stopped_threads;
std::vector<std::string> core_thread_names;
int core_thread_fail;
unsigned core_devices_released;

extern "C" {
// The error-handler threads of these tests never run: creating one
// records its name and gives a distinct stand-in task; stopping one is
// recorded so a test sees the host's release reach it.
struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt, ...)
{
	// Only the addresses of these bytes serve as handles. The first thread gets &tasks[1], and the
	// 65th gets it again, as the index wraps at 64.
	static char tasks[64];
	char name[64];
	va_list ap;
	va_start(ap, namefmt);
	vsnprintf(name, sizeof(name), namefmt, ap);
	va_end(ap);
	// A refused creation uses up one count and records no name, so a count of 1 fails just the
	// next call.
	if (core_thread_fail > 0) {
		core_thread_fail--;
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	}
	core_thread_names.push_back(name);
	return (struct task_struct *)&tasks[core_thread_names.size() % sizeof(tasks)];
}

int kthread_should_stop(void) { return 1; }
int kthread_stop(struct task_struct *k)
{
	core_stopped_threads.push_back(k);
	return 0;
}
}

void core_boot()
{
	static bool booted;
	if (booted)
		return;
	// Set before the calls, so a failed one is reported once and not repeated by the next test.
	booted = true;
	ASSERT_EQ(scsi_io_pools_init(), 0);
	ASSERT_EQ(scsi_host_class_init(), 0);
	ASSERT_EQ(scsi_sysfs_bus_register(), 0);
}

static void core_device_release(struct device *dev)
{
	core_devices_released++;
	std::free(to_scsi_device(dev));
}

static void core_target_release(struct device *dev)
{
	std::free(to_scsi_target(dev));
}

struct scsi_target *core_make_target(struct scsi_host *host, unsigned channel, unsigned id)
{
	auto *t = static_cast<struct scsi_target *>(std::calloc(1, sizeof(struct scsi_target)));
	INIT_LIST_HEAD(&t->devices);
	device_initialize(&t->bus_device);
	t->bus_device.parent = &host->bus_device;
	t->bus_device.release = core_target_release;
	t->channel = channel;
	t->id = id;
	t->state = STGT_CREATED;
	list_add_tail(&t->host_link, &host->target_list);
	return t;
}

struct scsi_device *core_make_device(struct scsi_host *host, struct scsi_target *t, unsigned lun)
{
	auto *d = static_cast<struct scsi_device *>(std::calloc(1, sizeof(struct scsi_device)));
	d->host = host;
	d->target = t;
	d->channel = t->channel;
	d->id = t->id;
	d->lun = lun;
	d->state = SDS_CREATED;
	spin_lock_init(&d->cmd_list_lock);
	INIT_LIST_HEAD(&d->commands);
	INIT_LIST_HEAD(&d->starved_link);
	device_initialize(&d->bus_device);
	d->bus_device.release = core_device_release;
	list_add_tail(&d->host_link, &host->device_list);
	list_add_tail(&d->target_link, &t->devices);
	return d;
}

void core_drop_device(struct scsi_device *dev)
{
	// Unlinked first, because the put may free the record.
	list_del(&dev->host_link);
	list_del(&dev->target_link);
	put_device(&dev->bus_device);
}

void core_drop_target(struct scsi_target *t)
{
	list_del(&t->host_link);
	put_device(&t->bus_device);
}

int core_refs(struct device *dev)
{
	return atomic_read(&dev->kobj.kref.refcount);
}
