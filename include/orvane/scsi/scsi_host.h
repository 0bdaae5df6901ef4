// include/orvane/scsi/scsi_host.h: SCSI hosts, the template a host driver
// fills in, the transport template, host states and the host life cycle.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/wait.h>
#include <orvane/device.h>
#include <orvane/workqueue.h>
#include <orvane/scsi/scsi.h>

extern "C" {

struct module;
struct task_struct;
struct completion;
struct proc_dir_entry;
struct blkdev_queue;
struct blk_tag_map;
struct bdev;
struct scsi_cmd;
struct scsi_cmd_pool;
struct scsi_device;
struct scsi_target;
struct scsi_host;

// Values of supported_mode and active_mode.
#define MODE_UNKNOWN 0x00
#define MODE_INITIATOR 0x01
#define MODE_TARGET 0x02

// Clustering of the template and the host.
#define DISABLE_CLUSTERING 0
#define ENABLE_CLUSTERING 1

// Verdicts of timed_out and eh_timed_out.
#define TIMER_NOT_HANDLED 0
#define TIMER_HANDLED 1
#define TIMER_RESET 2

struct scsi_host_methods {
	struct module *module;
	const char *name;
	int (*detect)(struct scsi_host_methods *tmpl);
	int (*release)(struct scsi_host *host);
	const char *(*info)(struct scsi_host *host);
	int (*ioctl)(struct scsi_device *dev, int cmd, void __user *arg);
	// 0 or a requeue reason.
	int (*queuecommand)(struct scsi_cmd *cmd, void (*done)(struct scsi_cmd *cmd));
	int (*transfer_response)(struct scsi_cmd *cmd, void (*done)(struct scsi_cmd *cmd));
	// The error-handling entries answer a disposition.
	int (*eh_abort)(struct scsi_cmd *cmd);
	int (*eh_device_reset)(struct scsi_cmd *cmd);
	int (*eh_target_reset)(struct scsi_cmd *cmd);
	int (*eh_bus_reset)(struct scsi_cmd *cmd);
	int (*eh_host_reset)(struct scsi_cmd *cmd);
	int (*lun_alloc)(struct scsi_device *dev);
	int (*lun_configure)(struct scsi_device *dev);
	void (*lun_destroy)(struct scsi_device *dev);
	int (*target_setup)(struct scsi_target *target);
	void (*target_teardown)(struct scsi_target *target);
	int (*scan_done_check)(struct scsi_host *host, unsigned long elapsed);
	void (*scan_begin)(struct scsi_host *host);
	int (*set_queue_depth)(struct scsi_device *dev, int depth);
	int (*set_queue_type)(struct scsi_device *dev, int tag_type);
	// geom: heads, sectors per track, cylinders.
	int (*bios_geometry)(struct scsi_device *dev, struct bdev *bdev, u64 capacity, int geom[3]);
	int (*proc_info)(struct scsi_host *host, char *buffer, char **start, long offset, int length, int write);
	int (*timed_out)(struct scsi_cmd *cmd);
	const char *proc_name;
	struct proc_dir_entry *proc_dir;
	int can_queue;
	int own_id;
	u16 sg_tablesize;
	u16 max_sectors;
	u32 segment_boundary;
	s16 cmd_per_lun;
	u8 present_count;
	u8 supported_mode : 2;
	u8 unchecked_isa_dma : 1;
	u8 clustering : 1;
	u8 emulated : 1;
	u8 skip_settle_delay : 1;
	u8 ordered_tags_allowed : 1;
	unsigned host_block_limit;
	struct device_attribute **host_attributes;
	struct device_attribute **device_attributes;
	struct list_head legacy_hosts;
	u64 vendor_id;
};

struct scsi_transport {
	unsigned target_size;
	unsigned host_size;
	unsigned create_work_queue : 1;
	void (*eh_strategy)(struct scsi_host *host);
	int (*eh_timed_out)(struct scsi_cmd *cmd);
	// Replaces the mid-layer's scan for the host "scan" attribute and /proc/scsi's
	// add-single-device command: 0 or a negative error.
	int (*user_scan)(struct scsi_host *host, unsigned channel, unsigned id, unsigned lun);
};

enum scsi_host_state : int {
	SHS_CREATED = 1,
	SHS_RUNNING,
	SHS_CANCEL,
	SHS_DEL,
	SHS_RECOVERY,
	SHS_CANCEL_RECOVERY,
	SHS_DEL_RECOVERY,
};

struct scsi_host {
	struct list_head device_list;
	struct list_head target_list;
	struct scsi_cmd_pool *command_pool;
	spinlock_t free_list_lock;
	struct list_head spare_commands;
	struct list_head starved_devices;
	spinlock_t own_lock;
	spinlock_t *host_lock;
	struct mutex scan_mutex;
	struct list_head failed_commands;
	struct task_struct *eh_thread;
	struct completion *eh_wait_done;
	struct waitqueue_head recovery_wait;
	struct scsi_host_methods *methods;
	struct scsi_transport *transport;
	struct blk_tag_map *shared_tags;
	unsigned host_busy;
	unsigned failed_count;
	unsigned eh_requests;
	unsigned host_number;
	int reset_pending;
	unsigned long last_reset_time;
	unsigned target_id_limit;
	unsigned lun_limit;
	unsigned channel_limit;
	unsigned unique_id;
	u16 max_cmd_len;
	int own_id;
	int can_queue;
	short cmd_per_lun;
	u16 sg_tablesize;
	u16 max_sectors;
	unsigned long segment_boundary;
	unsigned long next_serial;
	unsigned active_mode : 2;
	unsigned unchecked_isa_dma : 1;
	unsigned clustering : 1;
	unsigned block_layer_tags : 1;
	unsigned self_blocked : 1;
	unsigned reverse_scan_order : 1;
	unsigned ordered_tags_allowed : 1;
	unsigned task_mgmt_active : 1;
	unsigned async_scan_running : 1;
	char work_queue_name[20];
	struct workqueue *work_queue;
	unsigned host_block_count;
	unsigned host_block_limit;
	unsigned prot_capabilities;
	u8 prot_guard_type;
	struct blkdev_queue *user_request_queue;
	unsigned long io_base;
	unsigned long io_port;
	u8 io_port_count;
	u8 legacy_dma_channel;
	unsigned irq;
	enum scsi_host_state state;
	struct device bus_device;
	struct device class_device;
	struct list_head legacy_link;
	void *transport_data;
	struct device *dma_device;
	unsigned long private_area[] __aligned(sizeof(unsigned long long));
};

// Protection capabilities: 8 and up are the data-integrity-extension types.
#define HOST_DIF_TYPE1_PROTECTION 1
#define HOST_DIF_TYPE2_PROTECTION 2
#define HOST_DIF_TYPE3_PROTECTION 4
#define HOST_DIX_TYPE0_PROTECTION 8

static inline struct scsi_host *dev_to_shost(struct device *dev)
{
	return container_of(dev, struct scsi_host, bus_device);
}
static inline struct scsi_host *class_to_shost(struct device *dev)
{
	return container_of(dev, struct scsi_host, class_device);
}
static inline void *shost_priv(struct scsi_host *host) { return (void *)host->private_area; }

static inline bool scsi_host_in_recovery(const struct scsi_host *host)
{
	return host->state == SHS_RECOVERY || host->state == SHS_CANCEL_RECOVERY ||
	       host->state == SHS_DEL_RECOVERY || host->task_mgmt_active;
}

// The caller holds the host lock: 0, or -EINVAL with the state unchanged.
int scsi_host_set_state(struct scsi_host *host, enum scsi_host_state state);


struct scsi_host *scsi_host_alloc(struct scsi_host_methods *tmpl, int private_size);
[[nodiscard]] int scsi_add_host_with_dma(struct scsi_host *host, struct device *parent, struct device *dma_dev);
static inline int scsi_add_host(struct scsi_host *host, struct device *parent)
{
	return scsi_add_host_with_dma(host, parent, parent);
}
void scsi_remove_host(struct scsi_host *host);
struct scsi_host *scsi_host_get(struct scsi_host *host);
void scsi_host_put(struct scsi_host *host);
struct scsi_host *scsi_host_lookup(u16 host_number);
struct scsi_host *scsi_register(struct scsi_host_methods *tmpl, int private_size);
void scsi_unregister(struct scsi_host *host);
int scsi_queue_work(struct scsi_host *host, struct work *work);
void scsi_flush_work(struct scsi_host *host);
// Whether dev is a host's bus_device.
bool scsi_is_host_device(const struct device *dev);

// Bus scanning of a host.
void scsi_scan_host(struct scsi_host *host);
// Every channel, id or LUN in a scan request.
#define SCAN_WILD_CARD ~0u
int scsi_scan_host_selected(struct scsi_host *host, unsigned channel, unsigned id, unsigned lun, int rescan);
void scsi_scan_target(struct device *parent, unsigned channel, unsigned id, unsigned lun, int rescan);
// A referenced device or an error pointer.
struct scsi_device *__scsi_add_device(struct scsi_host *host, unsigned channel, unsigned id, unsigned lun,
				      void *hostdata);
int scsi_add_device(struct scsi_host *host, unsigned channel, unsigned target, unsigned lun);
struct scsi_device *scsi_get_host_dev(struct scsi_host *host);
void scsi_free_host_dev(struct scsi_device *dev);
int scsi_complete_async_scans(void);

// Blocking of a whole host.
void scsi_block_requests(struct scsi_host *host);
void scsi_unblock_requests(struct scsi_host *host);

// Recovery reports; the caller holds the host lock.
void scsi_report_bus_reset(struct scsi_host *host, int channel);
void scsi_report_device_reset(struct scsi_host *host, int channel, int target);

}
