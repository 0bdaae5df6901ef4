// drivers/sata/duzovu.h: the Marvell adapter's host-integration layer: one
// record per PCI adapter holding the core's records, one per channel as the
// private area of that channel's SCSI host, the per-command bookkeeping and
// the hot-plug work items; the layer's entry points.
//
// Lock order: the adapter lock, then a SCSI host's lock; never the other way.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>
#include <orvane/semaphore.h>
#include <orvane/atomic.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include <orvane/irqreturn.h>
#include <orvane/scsi/scsi_cmnd.h>
#include "mv_core.h"

extern "C" {

struct pci_dev;
struct pci_id_entry;
struct scsi_host;
struct scsi_host_methods;
struct pci_driver;
struct scsi_device;
struct mv_ial_host;

enum {
	MV_IAL_TIMER_TICKS = 500,
	MV_IAL_PRD_ENTRIES = 64,			// descriptors per table
	MV_IAL_PRD_TABLE_BYTES = MV_IAL_PRD_ENTRIES * MV_PRD_ENTRY_SIZE,
	MV_IAL_PRD_SLACK = 15,				// tables start on a 16-byte boundary
	MV_IAL_SENSE_BYTES = 96,
	// The most a command other than READ and WRITE moves through its bounce
	// buffer: the pass-through's 6 header bytes and one sector.
	MV_IAL_BOUNCE_BYTES = 518,
	MV_IAL_TARGET_TABLE_ORDER = 2,			// 16 KB
	MV_IAL_DEFAULT_CAN_QUEUE = 31,
	MV_IAL_CAN_QUEUE_128 = 127,
};

struct mv_ial_adapter {
	struct mv_sata_adapter core;		// first: the core's adapter pointer is this record
	u8 channel_bitmap;			// bit n: channel n has a SCSI host
	u32 channel_count;			// 4 or 8
	struct mv_ial_host *hosts[MV_MAX_CHANNELS];
	struct pci_dev *pci_device;
	// Request-queue area: one slot per channel plus one for alignment.
	void *req_area_raw;
	void *req_area;
	u64 req_area_raw_dma;
	u64 req_area_dma;
	// Response-queue area, the same way.
	void *resp_area_raw;
	void *resp_area;
	u64 resp_area_raw_dma;
	u64 resp_area_dma;
	u32 request_slot_size;
	u32 response_slot_size;
	u32 interrupt_count;
	struct mv_adapter_ext ext;
	u32 timer_stopped;
	struct timer timer;
	struct mv_target_table *targets;
	spinlock_t lock;			// the adapter lock: the whole core, done lists, hosts
	struct counting_semaphore hotplug_sem;
	atomic_t stopping;			// non-zero while probing or removing
};

struct mv_ial_host {
	struct scsi_host *host;
	u8 channel;
	struct mv_ial_adapter *adapter;
	u32 edma_mode;
	u32 switching_mode;
	u32 queue_128;
	void *prd_blocks[MV_SLOTS_127];		// raw allocations
	struct mv_prd_entry *prd_free[MV_SLOTS_127];	// aligned tables not in use, a stack
	u32 prd_free_count;
	u32 prd_block_count;			// tables the pool owns
	struct scsi_cmd *done_head;		// finished, waiting for their done callback
	struct scsi_cmd *done_tail;
	u32 blocked;
};

// Kept in the command's driver_scratch, which the mid-layer never touches.
struct mv_ial_cmd_info {
	struct scsi_cmd *cmd;
	struct mv_prd_entry *prd_table;
	u64 prd_dma;
	u32 prd_unmap_entries;
	u32 bounce;				// data passes through the request's bounce buffer
	u32 sg_mapped;				// the scatter list is mapped for the chip
	struct mv_scsi_request *request;
	struct scsi_cmd *next_done;
};
static_assert(sizeof(struct mv_ial_cmd_info) <= sizeof(struct scsi_pointer));

static inline struct mv_ial_cmd_info *mv_ial_info(struct scsi_cmd *cmd)
{
	return (struct mv_ial_cmd_info *)(void *)&cmd->driver_scratch;
}

struct mv_ial_hotplug_work {
	struct work work;
	struct mv_ial_adapter *adapter;
	u8 channel;
	u16 remove_ports;
	u16 add_ports;
};

extern struct scsi_host_methods mv_ial_template;
extern struct pci_driver mv_ial_pci_driver;

// PCI driver and lifecycle (duzovu.cpp).
int mv_ial_init(void);
void mv_ial_exit(void);
int mv_ial_probe(struct pci_dev *pdev, const struct pci_id_entry *id);
void mv_ial_remove(struct pci_dev *pdev);
int mv_ial_release_host(struct scsi_host *host);
irqreturn_t mv_ial_interrupt(int irq, void *adapter);
void mv_ial_timer(unsigned long adapter);
void mv_ial_block_if_not_ready(struct mv_ial_adapter *adapter, u32 channel);
struct scsi_cmd *mv_ial_take_done_list(struct mv_ial_adapter *adapter, u32 channel);
void mv_ial_complete_done_list(struct scsi_cmd *list);
int mv_ial_alloc_queue_areas(struct mv_ial_adapter *adapter);
void mv_ial_free_queue_areas(struct mv_ial_adapter *adapter);

// Command path (duzovu_cmd.cpp).
int mv_ial_queue_command(struct scsi_cmd *cmd, void (*done)(struct scsi_cmd *cmd));
int mv_ial_abort_command(struct scsi_cmd *cmd);
int mv_ial_reset_bus(struct scsi_cmd *cmd);
int mv_ial_configure_device(struct scsi_device *dev);
void mv_ial_request_done(struct mv_sata_adapter *adapter, struct mv_scsi_request *request);
int mv_ial_map_data(struct mv_ial_adapter *adapter, struct scsi_cmd *cmd, struct mv_ial_cmd_info *info);
int mv_ial_fill_prd(struct mv_prd_entry *table, u32 *used, u64 address, u32 length, bool last);
void mv_ial_release_command(struct mv_ial_cmd_info *info);

// Control file and hot plug (duzovu_proc.cpp).
int mv_ial_proc_info(struct scsi_host *host, char *buffer, char **start, long offset, int length, int write);
int mv_ial_adapter_event(struct mv_sata_adapter *adapter, u32 type, u32 kind, u32 channel);
void mv_ial_hotplug_work_fn(struct work *work);

}
