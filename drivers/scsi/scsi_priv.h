// drivers/scsi/scsi_priv.h: the calls the parts of the SCSI mid-layer make
// of each other; nothing outside drivers/scsi includes it.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/device.h>
#include <orvane/workqueue.h>
#include <orvane/scatterlist.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_driver.h>

extern "C" {

struct kmem_cache;
struct proc_dir_entry;
struct attribute_group;
struct blkdev_queue;
struct request;

// --- Records, states, hosts and command pools ---

// The command and sense caches of one memory kind; both live while
// users is above zero.
struct scsi_cmd_pool {
	struct kmem_cache *cmd_slab;
	struct kmem_cache *sense_slab;
	unsigned users;
	const char *cmd_name;
	const char *sense_name;
	unsigned long slab_flags;
	gfp_t gfp_mask;
};

// The "scsi_data_buffer" cache: protection data and the second direction
// of bidirectional commands.
extern struct kmem_cache *scsi_sdb_cache;
// The "scsi_host" class.
extern struct device_class shost_class;
// The device type of a host's bus_device.
extern const struct device_kind scsi_host_type;

// A chunk of nents (1..128) scatter entries from the sgpool for that size;
// none when nents is out of range or memory is short.
struct sg_entry *scsi_sg_alloc(unsigned nents, gfp_t gfp);
void scsi_sg_free(struct sg_entry *sgl, unsigned nents);
// Entries per chunk of a chained scatter list.
#define SCSI_MAX_SG_SEGMENTS 128

// The host's reserve command and its pool (0 or -ENOMEM); the freeing
// side does nothing for a host that has no pool.
int scsi_setup_command_freelist(struct scsi_host *host);
void scsi_destroy_command_freelist(struct scsi_host *host);

int scsi_io_pools_init(void);
void scsi_io_pools_exit(void);
int scsi_host_class_init(void);
void scsi_host_class_exit(void);
// The subsystem start-up call.
int scsi_mid_init(void);

// --- The request road ---

struct blkdev_queue *__scsi_alloc_queue(struct scsi_host *host, void (*request_fn)(struct blkdev_queue *q));
struct blkdev_queue *scsi_make_queue(struct scsi_device *dev);
void scsi_queue_release(struct blkdev_queue *q);
void scsi_request_fn(struct blkdev_queue *q);
int scsi_dispatch_cmnd(struct scsi_cmd *cmd);
void scsi_mid_done(struct scsi_cmd *cmd);
void scsi_complete_rq(struct request *rq);
void scsi_finish_command(struct scsi_cmd *cmd);
void scsi_finish_io(struct scsi_cmd *cmd, unsigned good_bytes);
int scsi_mlqueue_insert(struct scsi_cmd *cmd, int reason);
int scsi_mlqueue_reinsert(struct scsi_cmd *cmd, int reason, int unbusy);
void scsi_requeue(struct blkdev_queue *q, struct scsi_cmd *cmd);
void scsi_release_and_run(struct scsi_cmd *cmd);
void scsi_kick_queue(struct blkdev_queue *q);
void scsi_run_all_queues(struct scsi_host *host);
void scsi_unbusy(struct scsi_device *dev);
int scsi_queue_busy(struct blkdev_queue *q);
u64 scsi_calculate_bounce_limit(struct scsi_host *host);
void scsi_reset_cmd_state(struct scsi_cmd *cmd);
void scsi_free_data_buffers(struct scsi_cmd *cmd);
// The function of a device's restart_work: kicks its queue.
void scsi_requeue_run_queue(struct work *work);
// The road's log of a command sent and of a completion with its disposition.
void scsi_trace_send(struct scsi_cmd *cmd);
void scsi_trace_done(struct scsi_cmd *cmd, int disp);

// --- Blocking and events ---

// The work function of a device's event_work: sends its queued events.
void scsi_evt_thread(struct work *work);

// --- Error handling ---

// The "scsi_eh_%d" thread of a host; data is the host.
int scsi_eh_thread(void *data);

// --- Scanning ---

struct scsi_target *scsi_alloc_target(struct device *parent, unsigned channel, unsigned id);
struct scsi_device *scsi_alloc_sdev(struct scsi_target *target, unsigned lun, void *hostdata);
void scsi_target_drop_scan_ref(struct scsi_target *target);
// Removes every device of the host not yet in SDS_DEL.
void scsi_scan_forget_devices(struct scsi_host *host);

// --- Bus type, sysfs and upper drivers ---

extern struct bus_type scsi_bus_type;
// Attribute groups of a host's class_device.
extern const struct attribute_group *scsi_host_attr_groups[];
int scsi_sysfs_bus_register(void);
void scsi_sysfs_bus_unregister(void);
void scsi_sysfs_init_sdev(struct scsi_device *dev);
int scsi_sysfs_sdev_add(struct scsi_device *dev);
void scsi_remove_device_locked(struct scsi_device *dev);
int scsi_sysfs_host_add(struct scsi_host *host);
// Names of device and host states, or none.
const char *scsi_sdev_state_text(enum scsi_device_state state);
const char *scsi_shost_state_text(enum scsi_host_state state);

// --- /proc/scsi and the sysctl ---

extern struct proc_dir_entry *proc_scsi;
int scsi_procfs_init(void);
void scsi_procfs_exit(void);
void scsi_proc_hostdir_add(struct scsi_host_methods *tmpl);
void scsi_proc_hostdir_remove(struct scsi_host_methods *tmpl);
void scsi_proc_host_add(struct scsi_host *host);
void scsi_proc_host_remove(struct scsi_host *host);
int scsi_sysctl_init(void);
void scsi_sysctl_exit(void);
void scsi_midlayer_exit(void);

}
