// include/orvane/scsi/scsi_device.h: targets and logical units, their
// states, references, lookups, queue depth and events.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/atomic.h>
#include <orvane/device.h>
#include <orvane/workqueue.h>
#include <orvane/gfp.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_host.h>

extern "C" {

struct blkdev_queue;
struct request;
struct scsi_cmd;
struct scsi_device;
struct scsi_target;

enum scsi_device_state : int {
	SDS_CREATED = 1,
	SDS_RUNNING,
	SDS_CANCEL,
	SDS_DEL,
	SDS_QUIESCE,
	SDS_OFFLINE,
	SDS_BLOCK,
	SDS_CREATED_BLOCK,
};

enum scsi_target_state : int {
	STGT_CREATED = 1,
	STGT_RUNNING,
	STGT_DEL,
};

// Device events (12 bits of room in event_mask).
enum scsi_event_type : u32 {
	SDEV_EVT_MEDIA_CHANGE = 1,
	SDEV_EVT_LAST = SDEV_EVT_MEDIA_CHANGE,
};

struct scsi_event {
	u32 type;
	struct list_head node;
};

// Optional per-device handler.
struct scsi_device_handler {
	const char *name;
	// A disposition, or DISP_NOT_HANDLED.
	int (*check_sense)(struct scsi_device *dev, struct scsi_sense_info *si);
	// A prepare verdict.
	int (*prep_fn)(struct scsi_device *dev, struct request *rq);
};

struct scsi_device {
	struct scsi_host *host;
	struct blkdev_queue *queue;
	struct list_head host_link;
	struct list_head target_link;
	unsigned active_count; // under the queue lock
	spinlock_t cmd_list_lock;
	struct list_head commands;
	struct list_head starved_link;
	struct scsi_cmd *current_cmd;
	u16 queue_depth;
	u16 qfull_depth;
	u16 qfull_count;
	unsigned long qfull_time; // in 16-tick periods
	unsigned id;
	unsigned lun;
	unsigned channel;
	unsigned manufacturer;
	unsigned logical_block_size;
	void *hostdata;
	u8 type;
	u8 scsi_level;
	u8 periph_qual : 3;
	u8 inquiry_length;
	u8 *inquiry_data;
	const char *vendor;
	const char *model;
	const char *rev;
	u8 current_tag;
	struct scsi_target *target;
	u32 device_info_flags;

	unsigned writable : 1;
	unsigned removable : 1;
	unsigned media_changed : 1;
	unsigned lockable : 1;
	unsigned locked : 1;
	unsigned tcq_supported : 1;
	unsigned simple_tagging : 1;
	unsigned ordered_tagging : 1;
	unsigned saw_reset : 1;
	unsigned expect_unit_attention : 1;
	unsigned bad_handshake : 1;
	unsigned inq_soft_reset : 1;
	unsigned ppr_capable : 1;
	unsigned wide_capable : 1;
	unsigned sync_capable : 1;
	unsigned rw10 : 1;
	unsigned ms10 : 1;
	unsigned skip_page_08 : 1;
	unsigned skip_page_3f : 1;
	unsigned page_3f_192 : 1;
	unsigned no_upper_driver : 1;
	unsigned select_without_atn : 1;
	unsigned allow_restart : 1;
	unsigned manage_start_stop : 1;
	unsigned power_condition_start_stop : 1;
	unsigned no_spinup_on_add : 1;
	unsigned capacity_off_by_one : 1;
	unsigned capacity_maybe_odd : 1;
	unsigned last_sectors_limited : 1;
	unsigned retry_hw_errors : 1;
	unsigned visible : 1;

	unsigned long event_mask; // bit n: event type n is reported
	struct list_head events; // under cmd_list_lock
	struct work event_work;

	unsigned device_blocked; // under the queue lock
	unsigned device_block_limit;

	atomic_t iorequest_cnt;
	atomic_t iodone_cnt;
	atomic_t ioerr_cnt;

	struct device bus_device;
	struct device class_device;
	struct execute_work release_work;
	struct work restart_work;
	struct scsi_device_handler *device_handler;
	enum scsi_device_state state;
	unsigned long transport_data[] __aligned(sizeof(unsigned long long));
};

struct scsi_target {
	struct scsi_device *single_lun_owner;
	struct list_head host_link;
	struct list_head devices;
	struct device bus_device;
	unsigned reap_refs;
	unsigned channel;
	unsigned id;
	unsigned pending_add : 1;
	unsigned one_lun_at_a_time : 1;
	unsigned pdt_1f_means_absent : 1; // set by host drivers
	unsigned active_count; // under the host lock
	unsigned can_queue;    // 0: no limit
	unsigned target_block_count;
	unsigned target_block_limit;
	u8 scsi_level;
	struct execute_work release_work;
	enum scsi_target_state state;
	void *hostdata;
	unsigned long transport_data[] __aligned(sizeof(unsigned long long));
};

static inline struct scsi_device *to_scsi_device(struct device *dev)
{
	return container_of(dev, struct scsi_device, bus_device);
}
static inline struct scsi_device *class_to_sdev(struct device *dev)
{
	return container_of(dev, struct scsi_device, class_device);
}
static inline struct scsi_target *to_scsi_target(struct device *dev)
{
	return container_of(dev, struct scsi_target, bus_device);
}
static inline struct scsi_target *scsi_target_of(struct scsi_device *dev) { return dev->target; }
static inline const char *sdev_name(const struct scsi_device *dev) { return dev_name(&dev->bus_device); }

static inline bool scsi_device_online(const struct scsi_device *dev)
{
	return dev->state != SDS_OFFLINE && dev->state != SDS_DEL;
}
static inline bool scsi_device_blocked(const struct scsi_device *dev)
{
	return dev->state == SDS_BLOCK || dev->state == SDS_CREATED_BLOCK;
}

// States: 0, or -EINVAL with the state unchanged.
int scsi_device_set_state(struct scsi_device *dev, enum scsi_device_state state);

// References and lookups.
int scsi_device_get(struct scsi_device *dev);
void scsi_device_put(struct scsi_device *dev);
struct scsi_device *__scsi_device_lookup(struct scsi_host *host, unsigned channel, unsigned id, unsigned lun);
struct scsi_device *scsi_device_lookup(struct scsi_host *host, unsigned channel, unsigned id, unsigned lun);
struct scsi_device *__scsi_device_lookup_by_target(struct scsi_target *target, unsigned lun);
struct scsi_device *scsi_device_lookup_by_target(struct scsi_target *target, unsigned lun);
struct scsi_device *__scsi_iterate_devices(struct scsi_host *host, struct scsi_device *prev);
void starget_for_each_device(struct scsi_target *target, void *data,
			     void (*fn)(struct scsi_device *dev, void *data));
void __starget_for_each_device(struct scsi_target *target, void *data,
			       void (*fn)(struct scsi_device *dev, void *data));

// Every referenced device of a host; a loop left early must put dev.
#define shost_for_each_device(dev, host) \
	for ((dev) = __scsi_iterate_devices((host), nullptr); (dev); (dev) = __scsi_iterate_devices((host), (dev)))

// Queue depth and queue-full tracking.
void scsi_adjust_queue_depth(struct scsi_device *dev, int tag_mode, int depth);
int scsi_track_queue_full(struct scsi_device *dev, int depth);

// Scanning, rescanning and removal.
void scsi_rescan_device(struct device *dev);
void scsi_remove_device(struct scsi_device *dev);
void scsi_remove_target(struct device *dev);
bool scsi_is_sdev_device(const struct device *dev);
bool scsi_is_target_device(const struct device *dev);
unsigned scsilun_to_int(const struct scsi_lun *lun);
void int_to_scsilun(unsigned lun, struct scsi_lun *out);

// Blocking, quiescing and events.
int scsi_internal_device_block(struct scsi_device *dev);
int scsi_internal_device_unblock(struct scsi_device *dev);
void scsi_target_block(struct device *dev);
void scsi_target_unblock(struct device *dev);
int scsi_device_quiesce(struct scsi_device *dev);
void scsi_device_resume(struct scsi_device *dev);
void scsi_target_quiesce(struct scsi_target *target);
void scsi_target_resume(struct scsi_target *target);
struct scsi_event *sdev_evt_alloc(u32 type, gfp_t flags);
void sdev_evt_send(struct scsi_device *dev, struct scsi_event *evt);
void sdev_evt_send_simple(struct scsi_device *dev, u32 type, gfp_t flags);
void *scsi_kmap_atomic_sg(struct sg_entry *sgl, int sg_count, size_t *offset, size_t *len);
void scsi_kunmap_atomic_sg(void *addr);

}
