// The host layer's test rig: a Marvell adapter on a PCI function of the
// configuration-space model, its registers in the adapter model, the real
// SCSI mid-layer and block layer (booted as the scan tests boot them), the
// real adapter initialisation, and a scripted stand-in for the rest of the
// core: it answers INQUIRY, TEST UNIT READY, READ CAPACITY and MODE SENSE
// at once, keeps READ and WRITE outstanding until the next interrupt, and
// then moves their data by walking the descriptor tables (or the single
// segment) through the bus addresses the host layer handed out, so a wrong
// table reads or writes the wrong bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "pci_model.h"
#include "mv_sata_model.h"
#include "kheaders_prep.h"
#include <orvane/pci.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include "../../drivers/sata/duzovu.h"

// What the scripted core does; reset by every rig.
struct core_script {
	// The whole real core over the model's links, devices and EDMA engine
	// in place of the script (the rig's third argument).
	bool real = false;
	int start_rc = 1;
	// Channel states the first pass leaves; a channel with a disk gets a
	// channel record and a present target 0.
	u32 state[MV_MAX_CHANNELS] = {};
	bool disk[MV_MAX_CHANNELS] = {};
	u32 disk_sectors = 2048;
	// Reported through mv_ial_channel_set_mode when a disk comes up.
	u32 edma_mode = MV_EDMA_MODE_NCQ, switching = 0, queue_128 = 0;
	// States the next timer pass moves channels to (-1: unchanged).
	int next_state[MV_MAX_CHANNELS] = {-1, -1, -1, -1, -1, -1, -1, -1};
	// Not -1: every READ and WRITE completes with this status instead.
	int rw_status = -1;
	u32 rw_transferred = ~0u; // bytes reported; ~0: the whole transfer
	bool hold_all = false;	   // requests wait on the pending list (bring-up)
	bool isr_claims = false;   // the interrupt is the adapter's without work
	int hard_reset_rc = 1;
	bool drop_record_on_reset = false;
	bool report_at_start = false; // the first pass reports port 0 of channel 0 added

	// What happened.
	std::vector<std::string> calls;
	std::vector<mv_scsi_request *> outstanding, pending;
	u32 ticks = 0, isr_runs = 0, deferred_runs = 0;
	std::vector<u8> mode_select_data; // what MODE SELECT saw in its buffer
	std::vector<u8> passthrough_head; // the first 6 bytes the pass-through saw
	u8 last_cdb[16] = {};
	bool table_ok = true; // every table walked ended with the end flag
	std::vector<u8> store[MV_MAX_CHANNELS];
	unsigned calls_named(const char *prefix) const;
};
extern core_script script;

// The DMA operations of the rig's PCI function: coherent areas, scatter
// entries and single mappings get 32-bit bus addresses of their own, and
// the scripted chip reaches memory only through them.
struct dma_range {
	u64 bus;
	uint8_t *host;
	size_t len;
	bool coherent;
};
extern std::vector<dma_range> dma_ranges;
extern int dma_skew; // non-zero: the next coherent area's bus address is off by this much
uint8_t *dma_host(u64 bus, size_t len);

// Failures the wrapped PCI and interrupt calls answer with.
struct pci_faults {
	int enable_rc = 0, regions_rc = 0, irq_rc = 0, revision_rc = 0, add_host_fail_at = -1;
	unsigned enables = 0, disables = 0, regions = 0, releases = 0, irqs = 0, irq_frees = 0;
	unsigned long irq_flags = 0;
	const char *irq_name = nullptr;
	int add_host_calls = 0;
	unsigned unblocks = 0, blocks = 0;
};
extern pci_faults pci;
extern "C" struct pci_driver *registered_driver;
extern "C" const char *registered_name;

struct mv_rig {
	pci_bus bus = {};
	pci_dev pdev = {};
	pci_model_fn *fn = nullptr;
	mv_sata_model *m = nullptr;
	mv_ial_adapter *a = nullptr;
	int probe_rc = 0;
	bool removed = false;
	bool probing = false;

	explicit mv_rig(u16 device_id = MV_DEV_6042, u8 revision = 2, bool real = false);
	~mv_rig();
	int probe();
	void remove();
	mv_ial_host *host(u32 c) const { return a ? a->hosts[c] : nullptr; }
	struct scsi_host *shost(u32 c) const { return host(c) ? host(c)->host : nullptr; }
	struct scsi_device *sdev(u32 c, u32 id = 0);
	// One command through the device's request queue; the result word.
	int exec(struct scsi_device *dev, std::vector<u8> cdb, enum scsi_data_direction dir, void *buf, unsigned len,
		 u8 *sense = nullptr, int retries = 0);
	// The adapter's interrupt as the line would raise it: 1 when claimed.
	int interrupt();
	bool any_blocked() const;
	void timer();
	// The control file through the mid-layer's /proc file operations.
	std::string proc_read(u32 c, size_t chunk = 4096);
	long proc_write(u32 c, const std::string &text);
};

void mv_rig_boot();
