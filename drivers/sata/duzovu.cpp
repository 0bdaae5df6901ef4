// drivers/sata/duzovu.cpp: the Marvell adapter's PCI driver: probe and
// removal, the memory the core works in (queue areas, channel records,
// descriptor-table pools), one SCSI host per channel, the interrupt
// handler, the periodic channel-manager timer and the services the core
// calls back.
#include "duzovu.h"
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/module.h>
#include <orvane/pci.h>
#include <orvane/interrupt.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include <asm/dma-mapping.h>
#include <asm/io-map.h>
#include <asm/pci-bridge.h>
#include <asm/time.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_host.h>

extern "C" {

// Adapter ids are handed out once and never reused.
static u32 mv_ial_next_adapter_id;

// The last column repeats the channel count, but probe ignores its entry argument and asks
// mv_ial_channels_of instead. A new id therefore needs a case there too, as a count of 0 makes
// probe give up. The empty entry ends the table.
static constinit const struct pci_id_entry mv_ial_ids[] = {
	{MV_PCI_VENDOR, MV_DEV_5080, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 8},
	{MV_PCI_VENDOR, MV_DEV_5081, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 8},
	{MV_PCI_VENDOR, MV_DEV_5040, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 4},
	{MV_PCI_VENDOR, MV_DEV_5041, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 4},
	{MV_PCI_VENDOR, MV_DEV_6081, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 8},
	{MV_PCI_VENDOR, MV_DEV_6041, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 4},
	{MV_PCI_VENDOR, MV_DEV_6042, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 4},
	{MV_PCI_VENDOR, MV_DEV_7042, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 4},
	{},
};

// Shared by the hosts of all adapters; probe allocates one host per channel from it. The module
// pointer stays null until mv_ial_init fills it in, which has to happen before the driver is
// registered and a probe can run.
constinit struct scsi_host_methods mv_ial_template = {
	.module = nullptr,
	.name = "Marvell SCSI to SATA adapter",
	.release = mv_ial_release_host,
	.queuecommand = mv_ial_queue_command,
	.eh_abort = mv_ial_abort_command,
	.eh_bus_reset = mv_ial_reset_bus,
	.lun_configure = mv_ial_configure_device,
	.proc_info = mv_ial_proc_info,
	.proc_name = "duZovu",
	.can_queue = MV_IAL_DEFAULT_CAN_QUEUE,
	.own_id = 15,
	.sg_tablesize = MV_IAL_PRD_ENTRIES,
	.max_sectors = 256,
	.segment_boundary = 0,
	.cmd_per_lun = 31,
	.clustering = 1,
	.emulated = 1,
};

constinit struct pci_driver mv_ial_pci_driver = {
	.name = "duZovu",
	.id_table = mv_ial_ids,
	.probe = mv_ial_probe,
	.remove = mv_ial_remove,
};

// The way back from the core's record to the driver's. It relies on probe setting core.host before
// mv_adapter_init, since the services below depend on it once the core starts calling them.
static struct mv_ial_adapter *ial_of(struct mv_sata_adapter *core)
{
	return core ? (struct mv_ial_adapter *)core->host : nullptr;
}

static u32 mv_ial_channels_of(u16 device_id)
{
	switch (device_id) {
	case MV_DEV_5080:
	case MV_DEV_5081:
	case MV_DEV_6081:
		return 8;
	case MV_DEV_5040:
	case MV_DEV_5041:
	case MV_DEV_6041:
	case MV_DEV_6042:
	case MV_DEV_7042:
		return 4;
	}
	return 0;
}

// Depends on core.generation, which probe does not set itself, so the size is asked for only after
// mv_adapter_init has run.
static u32 mv_ial_prd_pool_size(const struct mv_ial_adapter *a)
{
	return a->core.generation >= MV_GEN2 ? MV_SLOTS_127 : MV_SLOTS_31;
}

// ---- services the core calls, adapter lock held ----

void mv_os_delay_us(void *, u32 microseconds)
{
	// The platform's busy wait is never asked for more than a millisecond.
	while (microseconds > 1000) {
		// A request for 2500 waits 1000, 1000 and then 500. Exactly 1000 skips the loop and is
		// served by the last call, and 0 does not wait at all.
		udelay(1000);
		microseconds -= 1000;
	}
	if (microseconds)
		udelay(microseconds);
}

// Gives the core a zeroed record whose queues are slices of the shared areas, so
// mv_ial_alloc_queue_areas must have succeeded first. Returns 1 on success and 0 on failure. The
// allocation is atomic because the adapter lock is held.
int mv_ial_channel_alloc(struct mv_sata_adapter *core, u32 channel)
{
	struct mv_ial_adapter *a = ial_of(core);
	if (!a || channel >= core->channel_count || channel >= MV_MAX_CHANNELS)
		return 0;
	auto *ch = (struct mv_sata_channel *)kzalloc(sizeof(struct mv_sata_channel), GFP_ATOMIC);
	if (!ch)
		return 0;
	// Stored before the checks: on failure the core frees it through
	// mv_ial_channel_free.
	core->channels[channel] = ch;
	ch->channel_number = (u8)channel;
	// With 4096-byte slots, channel 2 starts 8192 bytes into the area. The same offset is added to
	// the bus address below, so both keep naming the same slot.
	ch->req_queue = (u8 *)a->req_area + channel * a->request_slot_size;
	u64 req = a->req_area_dma + (u64)channel * a->request_slot_size;
	ch->req_bus_low = (u32)req;
	// The upper half can be zero because probe limits DMA to 32-bit addresses.
	ch->req_bus_high = 0;
	// The low ten bits must be clear, meaning 1 KB alignment; the response queue below needs 256
	// bytes. The area's start and its slot sizes are multiples of these, so the tests guard
	// against a change in either.
	if (ch->req_bus_low & 0x3ff)
		return 0;
	ch->resp_queue = (u8 *)a->resp_area + channel * a->response_slot_size;
	u64 resp = a->resp_area_dma + (u64)channel * a->response_slot_size;
	ch->resp_bus_low = (u32)resp;
	ch->resp_bus_high = 0;
	if (ch->resp_bus_low & 0xff)
		return 0;
	return 1;
}

void mv_ial_channel_free(struct mv_sata_adapter *core, u32 channel)
{
	if (!core || channel >= core->channel_count || channel >= MV_MAX_CHANNELS)
		return;
	// The queues are not freed here, as they belong to the shared areas. kfree accepts null and
	// the pointer is cleared afterwards, so a repeated call does nothing.
	kfree(core->channels[channel]);
	core->channels[channel] = nullptr;
}

// Records the mode in the channel's host, if there is one, and then programs the channel with it.
// A missing host is no error: the channel is still configured and 1 returned.
int mv_ial_channel_set_mode(struct mv_sata_adapter *core, u32 channel, u32 mode, u32 switching, u32 queue_128)
{
	struct mv_ial_adapter *a = ial_of(core);
	if (!a || channel >= MV_MAX_CHANNELS)
		return 0;
	struct mv_ial_host *h = a->hosts[channel];
	if (h) {
		h->edma_mode = mode;
		h->switching_mode = switching;
		h->queue_128 = queue_128;
	}
	mv_channel_config_edma_mode(core, channel, mode, 31);
	return 1;
}

void mv_ial_channel_changed(struct mv_sata_adapter *, u32) {}

// ---- queue areas ----

// One area for all channels, a slot each plus one that pays for aligning
// the start up to the slot size; the aligned start always skips a whole
// slot, as the chip's base registers want the slot size's alignment.
static int mv_ial_alloc_area(struct device *dev, u32 slot, u32 channels, void **raw, void **virt, u64 *raw_dma,
			     u64 *dma)
{
	// With 4 channels and 1024-byte slots this is 5120 bytes. If the block starts at bus address
	// 0x10000, the usable part starts at 0x10400 and its four slots end exactly at the block's
	// end.
	size_t size = (size_t)slot * (channels + 1);
	u64 bus = 0;
	void *p = dma_alloc_coherent(dev, size, &bus, GFP_ATOMIC);
	if (!p)
		return -1;
	// The mask works only for a slot size that is a power of two. Adding a full slot before
	// rounding down moves the start forward by 1 to slot bytes, so it never falls before the
	// block.
	uintptr_t v = ((uintptr_t)p + slot) & ~(uintptr_t)(slot - 1);
	u64 b = (bus + slot) & ~(u64)(slot - 1);
	// The core writes slots through the virtual address and hands the bus
	// address to the chip: both must name the same bytes.
	if (b - bus != (u64)(v - (uintptr_t)p)) {
		dma_free_coherent(dev, size, p, bus);
		return -1;
	}
	*raw = p;
	*virt = (void *)v;
	*raw_dma = bus;
	*dma = b;
	return 0;
}

// Leaves either both areas allocated or neither. The slot sizes are stored in the adapter because
// mv_ial_channel_alloc cuts the slices with them and mv_ial_free_queue_areas computes the sizes to
// free from them; they must not change in between.
int mv_ial_alloc_queue_areas(struct mv_ial_adapter *a)
{
	struct device *dev = &a->pci_device->dev;
	if (a->core.generation >= MV_GEN2) {
		a->request_slot_size = 4096;
		a->response_slot_size = 1024;
	} else {
		a->request_slot_size = 1024;
		a->response_slot_size = 256;
	}
	if (mv_ial_alloc_area(dev, a->request_slot_size, a->channel_count, &a->req_area_raw, &a->req_area,
			      &a->req_area_raw_dma, &a->req_area_dma))
		return -1;
	if (mv_ial_alloc_area(dev, a->response_slot_size, a->channel_count, &a->resp_area_raw, &a->resp_area,
			      &a->resp_area_raw_dma, &a->resp_area_dma)) {
		dma_free_coherent(dev, (size_t)a->request_slot_size * (a->channel_count + 1), a->req_area_raw,
				  a->req_area_raw_dma);
		// Cleared so that a later mv_ial_free_queue_areas would not free the block a second time.
		a->req_area_raw = nullptr;
		return -1;
	}
	return 0;
}

void mv_ial_free_queue_areas(struct mv_ial_adapter *a)
{
	struct device *dev = &a->pci_device->dev;
	// The raw pointers and raw bus addresses are what the allocator returned; the aligned ones
	// must not be passed here. A null pointer marks an area that is not held.
	if (a->req_area_raw)
		dma_free_coherent(dev, (size_t)a->request_slot_size * (a->channel_count + 1), a->req_area_raw,
				  a->req_area_raw_dma);
	if (a->resp_area_raw)
		dma_free_coherent(dev, (size_t)a->response_slot_size * (a->channel_count + 1), a->resp_area_raw,
				  a->resp_area_raw_dma);
	a->req_area_raw = a->resp_area_raw = nullptr;
}

// ---- descriptor-table pools ----

static int mv_ial_alloc_prd_pool(struct mv_ial_host *h, u32 count)
{
	// Both counts are raised after each block, so a failure halfway leaves a pool that
	// mv_ial_free_prd_pool can release as it stands. This function frees nothing itself.
	for (u32 i = 0; i < count; i++) {
		void *raw = kmalloc(MV_IAL_PRD_TABLE_BYTES + MV_IAL_PRD_SLACK, GFP_KERNEL);
		if (!raw)
			return -1;
		h->prd_blocks[i] = raw;
		// The table handed out is aligned to 16 bytes, while prd_blocks keeps the address kmalloc
		// returned, the only one kfree may be given.
		h->prd_free[i] = (struct mv_prd_entry *)(((uintptr_t)raw + MV_IAL_PRD_SLACK) & ~(uintptr_t)15);
		h->prd_block_count = i + 1;
		h->prd_free_count = i + 1;
	}
	return 0;
}

// Walks prd_blocks rather than prd_free, so tables currently lent to commands are freed as well.
// The chip must no longer be using them by then. With both counts at 0, a second call frees
// nothing.
static void mv_ial_free_prd_pool(struct mv_ial_host *h)
{
	for (u32 i = 0; i < h->prd_block_count; i++) {
		kfree(h->prd_blocks[i]);
		h->prd_blocks[i] = nullptr;
	}
	h->prd_block_count = 0;
	h->prd_free_count = 0;
}

// ---- done lists ----

struct scsi_cmd *mv_ial_take_done_list(struct mv_ial_adapter *a, u32 channel)
{
	if (channel >= MV_MAX_CHANNELS || !a->hosts[channel])
		return nullptr;
	struct mv_ial_host *h = a->hosts[channel];
	struct scsi_cmd *list = h->done_head;
	h->done_head = h->done_tail = nullptr;
	return list;
}

void mv_ial_complete_done_list(struct scsi_cmd *list)
{
	while (list) {
		struct mv_ial_cmd_info *info = mv_ial_info(list);
		// The link is read and cleared before done runs, because the command may be reused or gone
		// once its owner has it back.
		struct scsi_cmd *next = info->next_done;
		info->next_done = nullptr;
		list->done(list);
		list = next;
	}
}

// Each channel's list is detached under the adapter lock and completed
// under its host's lock only, so no completion runs with the core locked.
static void mv_ial_drain_done_lists(struct mv_ial_adapter *a)
{
	for (u32 c = 0; c < a->channel_count; c++) {
		unsigned long flags;
		spin_lock_irqsave(&a->lock, flags);
		// h may be null here, but then the list is null too and the loop moves on before h is
		// used.
		struct mv_ial_host *h = a->hosts[c];
		struct scsi_cmd *list = mv_ial_take_done_list(a, c);
		spin_unlock_irqrestore(&a->lock, flags);
		if (!list)
			continue;
		spin_lock_irqsave(h->host->host_lock, flags);
		mv_ial_complete_done_list(list);
		spin_unlock_irqrestore(h->host->host_lock, flags);
	}
}

// ---- blocking while a channel is brought up ----

static bool mv_ial_channel_runs(const struct mv_ial_adapter *a, u32 channel)
{
	u32 state = a->ext.channel_state[channel];
	return state == MV_CHANNEL_NO_DEVICE || state == MV_CHANNEL_READY;
}

// Called with the adapter lock held. The blocked flag makes sure that scsi_block_requests is
// called once per block; mv_ial_timer clears it and makes the matching unblock call.
void mv_ial_block_if_not_ready(struct mv_ial_adapter *a, u32 channel)
{
	if (channel >= MV_MAX_CHANNELS)
		return;
	struct mv_ial_host *h = a->hosts[channel];
	if (!h || h->blocked)
		return;
	if (mv_ial_channel_runs(a, channel)) {
		h->blocked = 0;
	} else {
		h->blocked = 1;
		scsi_block_requests(h->host);
	}
}

// ---- interrupt and timer ----

irqreturn_t mv_ial_interrupt(int, void *cookie)
{
	auto *a = (struct mv_ial_adapter *)cookie;
	unsigned long flags;
	spin_lock_irqsave(&a->lock, flags);
	// The line is shared with other devices, so an interrupt the core does not claim is reported
	// as IRQ_NONE for the other handlers to take.
	if (mv_adapter_isr(&a->core) != 1) {
		spin_unlock_irqrestore(&a->lock, flags);
		return IRQ_NONE;
	}
	a->interrupt_count++;
	mv_target_table_run_deferred(a->targets);
	spin_unlock_irqrestore(&a->lock, flags);
	// Has to come after the unlock, since draining takes the adapter lock again for each channel.
	mv_ial_drain_done_lists(a);
	return IRQ_HANDLED;
}

// Ticks the channel manager, unblocks hosts whose channels have come up, re-arms itself and
// completes whatever the tick finished. It reads timer_stopped under the adapter lock, the same
// lock mv_ial_remove sets it under.
void mv_ial_timer(unsigned long data)
{
	auto *a = (struct mv_ial_adapter *)data;
	unsigned long flags;
	spin_lock_irqsave(&a->lock, flags);
	if (!a->timer_stopped) {
		mv_adapter_timer_tick(&a->ext, a->targets);
		for (u32 c = 0; c < a->channel_count; c++) {
			struct mv_ial_host *h = a->hosts[c];
			if (!h || !h->blocked || !mv_ial_channel_runs(a, c))
				continue;
			h->blocked = 0;
			// Unblocking runs the host's queues, which may come back here
			// through queuecommand.
			spin_unlock_irqrestore(&a->lock, flags);
			scsi_unblock_requests(h->host);
			spin_lock_irqsave(&a->lock, flags);
		}
		// Asked again because the lock may have been dropped in the loop, and removal may have set
		// the flag meanwhile.
		if (!a->timer_stopped)
			mod_timer(&a->timer, jiffies + MV_IAL_TIMER_TICKS);
	}
	spin_unlock_irqrestore(&a->lock, flags);
	mv_ial_drain_done_lists(a);
}

// ---- host release ----

int mv_ial_release_host(struct scsi_host *host)
{
	auto *h = (struct mv_ial_host *)shost_priv(host);
	struct mv_ial_adapter *a = h->adapter;
	// Adapter and channel are copied out early, because h lives in the host's private area and is
	// gone with the last reference.
	u32 c = h->channel;
	unsigned long flags;
	spin_lock_irqsave(&a->lock, flags);
	a->channel_bitmap &= (u8)~(1u << c);
	if (a->core.channels[c]) {
		mv_channel_disable_edma(&a->core, c);
		mv_channel_flush_queue(&a->core, c, 0);
		mv_ial_channel_free(&a->core, c);
	}
	// Requests the channel manager still holds would otherwise outlive the
	// host: they come back BUSY onto the done list.
	mv_channel_stop(&a->ext, c, a->targets);
	struct scsi_cmd *list = mv_ial_take_done_list(a, c);
	if (list) {
		spin_lock(host->host_lock);
		mv_ial_complete_done_list(list);
		spin_unlock(host->host_lock);
	}
	// Interrupts are masked only when the last channel goes. With four channels the bitmap starts
	// as 0x0f, and releasing 0, 1 and 2 leaves 0x08, so channel 3 still gets its interrupts.
	if (!a->channel_bitmap)
		mv_adapter_mask_interrupts(&a->core);
	a->hosts[c] = nullptr;
	mv_ial_free_prd_pool(h);
	spin_unlock_irqrestore(&a->lock, flags);
	scsi_remove_host(host);
	scsi_host_put(host);
	return 0;
}

// ---- probe and removal ----

static void mv_ial_put_hosts(struct mv_ial_adapter *a)
{
	for (u32 c = 0; c < MV_MAX_CHANNELS; c++) {
		struct mv_ial_host *h = a->hosts[c];
		if (!h)
			continue;
		// The pool goes first, as its bookkeeping sits in the memory that scsi_host_put may free.
		mv_ial_free_prd_pool(h);
		a->hosts[c] = nullptr;
		scsi_host_put(h->host);
	}
	a->channel_bitmap = 0;
}

// Undoes what the core set up at start: no interrupt, no channel record.
static void mv_ial_stop_core(struct mv_ial_adapter *a)
{
	unsigned long flags;
	spin_lock_irqsave(&a->lock, flags);
	mv_adapter_mask_interrupts(&a->core);
	for (u32 c = 0; c < a->channel_count; c++) {
		if (!a->core.channels[c])
			continue;
		mv_channel_disable_edma(&a->core, c);
		mv_channel_flush_queue(&a->core, c, 0);
		mv_ial_channel_free(&a->core, c);
	}
	spin_unlock_irqrestore(&a->lock, flags);
}

// Builds the adapter in stages, and the labels at the end undo them in reverse, each falling
// through to the next. A new stage needs its undo step at the matching place. rc starts as -ENOMEM
// and is what a failure after this point returns unless changed.
int mv_ial_probe(struct pci_dev *pdev, const struct pci_id_entry *)
{
	pci_set_drvdata(pdev, nullptr);
	if (pci_enable_device(pdev))
		return -ENODEV;
	pci_set_master(pdev);
	// Descriptors, requests and queue bases carry no upper address half:
	// every buffer the chip reaches must lie below 4 GB.
	if (pci_set_dma_mask(pdev, 0xffffffffull) || pci_set_consistent_dma_mask(pdev, 0xffffffffull)) {
		pci_disable_device(pdev);
		return -ENODEV;
	}
	if (pci_request_regions(pdev, "duZovu")) {
		pci_disable_device(pdev);
		return -ENOMEM;
	}
	auto *a = (struct mv_ial_adapter *)kzalloc(sizeof(struct mv_ial_adapter), GFP_ATOMIC);
	if (!a) {
		pci_release_regions(pdev);
		pci_disable_device(pdev);
		return -ENOMEM;
	}
	int rc = -ENOMEM;
	a->channel_count = mv_ial_channels_of(pdev->device_id);
	if (!a->channel_count)
		goto free_adapter;
	for (u32 c = 0; c < a->channel_count; c++) {
		struct scsi_host *host = scsi_host_alloc(&mv_ial_template, sizeof(struct mv_ial_host));
		if (!host)
			goto put_hosts;
		auto *h = (struct mv_ial_host *)shost_priv(host);
		memset(h, 0, sizeof(*h));
		h->host = host;
		h->adapter = a;
		h->channel = (u8)c;
		a->hosts[c] = h;
		a->channel_bitmap |= (u8)(1u << c);
	}
	// Host pointer, lock and register mapping must be in place before mv_adapter_init, which runs
	// under the lock and on this record.
	a->core.host = a;
	a->pci_device = pdev;
	spin_lock_init(&a->lock);
	for (u32 c = 0; c < a->channel_count; c++)
		a->hosts[c]->host->io_base = (u32)pci_resource_start(pdev, 0);

	a->core.regs = ioremap((phys_addr_t)pci_resource_start(pdev, 0), (unsigned long)pci_resource_len(pdev, 0));
	if (!a->core.regs)
		goto put_hosts;
	a->core.adapter_id = mv_ial_next_adapter_id++;
	u8 revision;
	if (pci_read_config_byte(pdev, PCI_REVISION_ID, &revision)) {
		printk("<4>duZovu: Failed to get revision id.\n");
		goto unmap;
	}
	a->core.pci_revision = revision;
	a->core.pci_device_id = pdev->device_id;
	for (u32 hc = 0; hc < MV_MAX_HCS; hc++) {
		a->core.coal_count[hc] = MV_DEFAULT_COAL_COUNT;
		a->core.coal_time[hc] = MV_DEFAULT_COAL_TIME;
	}
	a->core.pci_command = MV_DEFAULT_PCI_COMMAND;
	a->core.pci_serr_mask = MV_DEFAULT_PCI_SERR_MASK;
	a->core.pci_irq_mask = MV_DEFAULT_PCI_IRQ_MASK;
	a->core.event = mv_ial_adapter_event;
	sema_init(&a->hotplug_sem, 1);
	// Holds 1 throughout probe and drops to 0 as its last step; mv_ial_remove raises it again.
	atomic_set(&a->stopping, 1);

	{
		unsigned long flags;
		spin_lock_irqsave(&a->lock, flags);
		int ok = mv_adapter_init(&a->core);
		spin_unlock_irqrestore(&a->lock, flags);
		if (ok != 1 || mv_ial_alloc_queue_areas(a))
			goto unmap;
	}
	// Tables already allocated when this fails are not freed at free_areas but further down, by
	// mv_ial_put_hosts.
	for (u32 c = 0; c < a->channel_count; c++)
		if (mv_ial_alloc_prd_pool(a->hosts[c], mv_ial_prd_pool_size(a)))
			goto free_areas;

	// Must exist before request_irq: the handler uses the target table, and on a shared line it
	// can be called as soon as it is registered.
	a->targets = (struct mv_target_table *)__get_free_pages(GFP_ATOMIC, MV_IAL_TARGET_TABLE_ORDER);
	if (!a->targets)
		goto free_areas;
	mv_target_table_init(a->targets, &a->core);
	// A target brought up raises only the power-on/reset unit attention.
	a->targets->ua_mask = MV_UA_RESET;

	if (request_irq(pdev->irq, mv_ial_interrupt, IRQF_SHARED_LINE | IRQF_ENTROPY | IRQF_DISABLED, "duZovu", a))
		goto free_targets;
	for (u32 c = 0; c < a->channel_count; c++) {
		struct scsi_host *host = a->hosts[c]->host;
		host->irq = pdev->irq;
		// The first generation gets one target per channel; later ones get a target for each
		// device port of a port multiplier.
		host->target_id_limit = a->core.generation == MV_GEN0 ? 1 : MV_PM_DEVICE_PORTS;
		host->lun_limit = 1;
		host->channel_limit = 0;
	}
	{
		unsigned long flags;
		spin_lock_irqsave(&a->lock, flags);
		int ok = mv_adapter_start_init(&a->core, &a->ext, a->targets);
		spin_unlock_irqrestore(&a->lock, flags);
		if (!ok)
			goto stop_core;
	}
	pci_set_drvdata(pdev, a);

	for (u32 c = 0; c < a->channel_count; c++) {
		struct scsi_host *host = a->hosts[c]->host;
		unsigned long flags;
		spin_lock_irqsave(&a->lock, flags);
		mv_ial_block_if_not_ready(a, c);
		spin_unlock_irqrestore(&a->lock, flags);
		if (scsi_add_host_with_dma(host, &pdev->dev, &pdev->dev)) {
			// Host c was not added, so only those before it are removed: a failure at 2 removes 1
			// and then 0. Their memory is released later through put_hosts.
			while (c--)
				scsi_remove_host(a->hosts[c]->host);
			pci_set_drvdata(pdev, nullptr);
			rc = -ENODEV;
			goto stop_core;
		}
	}

	a->timer_stopped = 0;
	setup_timer(&a->timer, mv_ial_timer, (unsigned long)a);
	// Runs before the scan because the timer is what unblocks hosts held back above; commands for
	// a blocked host wait until then.
	mod_timer(&a->timer, jiffies + MV_IAL_TIMER_TICKS);
	for (u32 c = 0; c < a->channel_count; c++)
		scsi_scan_host(a->hosts[c]->host);
	atomic_set(&a->stopping, 0);
	return 0;

stop_core:
	// Silences the chip before the handler is freed. The target table, queue areas and register
	// mapping are released only afterwards, as the handler works with them.
	mv_ial_stop_core(a);
	free_irq(pdev->irq, a);
free_targets:
	free_pages((unsigned long)a->targets, MV_IAL_TARGET_TABLE_ORDER);
	a->targets = nullptr;
free_areas:
	mv_ial_free_queue_areas(a);
unmap:
	iounmap(a->core.regs);
put_hosts:
	mv_ial_put_hosts(a);
free_adapter:
	kfree(a);
	pci_release_regions(pdev);
	pci_disable_device(pdev);
	return rc;
}

void mv_ial_remove(struct pci_dev *pdev)
{
	auto *a = (struct mv_ial_adapter *)pci_get_drvdata(pdev);
	// The pointer is set only by a probe that got as far as adding hosts, and cleared again if
	// that failed.
	if (!a)
		return;
	atomic_inc(&a->stopping);
	// No hot-plug work may run once the hosts start to go.
	flush_scheduled_work();
	{
		unsigned long flags;
		spin_lock_irqsave(&a->lock, flags);
		a->timer_stopped = 1;
		del_timer(&a->timer);
		spin_unlock_irqrestore(&a->lock, flags);
	}
	// A callback already running sees the flag and does not re-arm.
	del_timer_sync(&a->timer);
	for (u32 c = 0; c < a->channel_count; c++)
		if (a->hosts[c])
			mv_ial_release_host(a->hosts[c]->host);
	// From here on the handler cannot run, so the table, mapping and queue areas it depends on can
	// go. The adapter record is freed after them, since it holds their addresses and sizes.
	free_irq(pdev->irq, a);
	free_pages((unsigned long)a->targets, MV_IAL_TARGET_TABLE_ORDER);
	iounmap(a->core.regs);
	mv_ial_free_queue_areas(a);
	pci_set_drvdata(pdev, nullptr);
	kfree(a);
	pci_release_regions(pdev);
	pci_disable_device(pdev);
}

// ---- registration ----

int mv_ial_init(void)
{
	// Set before registration, because registering can probe adapters already present and allocate
	// hosts from the template at once.
	mv_ial_template.module = THIS_MODULE;
	return __pci_register_driver(&mv_ial_pci_driver, THIS_MODULE, "mvOrvaneIalHt");
}

// Unregistering calls mv_ial_remove for each adapter still bound, so nothing is torn down here
// directly.
void mv_ial_exit(void) { pci_unregister_driver(&mv_ial_pci_driver); }

} // extern "C"

module_init(mv_ial_init);
