// ata_model_host.h: the whole ATA library over the register-level SFF
// channel model (ata_sff_model.h), for host tests: a real ATA host built
// from the SFF or BMDMA port operations, started, registered and probed by
// the library, its port a SCSI host of the real mid-layer whose devices
// are added by the library's own attach, commands sent through the
// devices' request queues.
//
// One process and no threads, so the fixture is the rest of the machine.
// Every sleep (schedule) makes one step of it: the channel's interrupt
// line delivered to the handler the library registered, the block layer's
// completions, the queued work (poll task, hot-plug and rescan work), the
// SCSI error handler of a host that is ready for it (the thread's body:
// scsi_eh_run, which runs the ATA error strategy), then one tick of time
// with the expired timers (command time-outs). A sleeper that is never
// woken within AMH_STALL_TICKS of fake time fails the program.
//
// Bus addresses: the host's device has DMA operations of the fixture's
// own that hand out 32-bit bus addresses (keeping each buffer's offset in
// its 64 KB window, so boundary crossings are the memory's own) and the
// model finds the memory through them.
//
// Programs take the bundle ata_model_host with ${ATA_MODEL_HOST_SOURCES}
// (the scan tests' boot and thread queue among them) and wrap
// ${ATA_MODEL_HOST_WRAPS} (the model's accessors and the managed
// interrupt calls): cmake/ata_tests.cmake, the whole-library section.
//
// Typical use:
//	amh_host h;                        // a BMDMA channel, interrupt driven
//	ata_sff_model_disk(h.m, 0, 8192);  // devices before the start
//	ASSERT_EQ(h.start(), 0);           // probe, EH, SCSI attach
//	u8 cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
//	amh_result r = h.exec(0, cdb, 10, DIR_FROM_DEVICE, buf, 512);
//	EXPECT_EQ(r.result, 0);
//	h.m->dev[0].fault = ATA_SFF_MODEL_F_DMA_ERROR; ... h.settle();
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include "ata_sff_model.h"
#include "kheaders_prep.h"
#include <orvane/libata.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>

// Fake ticks a single sleep may wait before the program is failed.
#define AMH_STALL_TICKS (30u * 60u * HZ)
// The interrupt number the fixture's hosts ask for.
#define AMH_IRQ 14

struct amh_opts {
	bool dma = true; // BMDMA operations and engine; else the SFF table (PIO)
	bool polling = false; // PIO and no-data commands poll (ATA_PCAP_PIO_POLLING)
	bool irq = true; // an interrupt handler is registered (DMA needs it)
	unsigned pio_mask = 0x1f;
	unsigned mwdma_mask = 0x07;
	unsigned udma_mask = 0x3f;
	unsigned bsy_reads = 1; // the model's BSY time after each step
	unsigned port_flags = 0; // more ATA_PCAP_ flags
	bool cable_80 = true; // 80-wire cable (else 40: UDMA above 2 dropped)
	struct ata_port_ops *port_ops = nullptr; // the host's table instead of the one dma/cable_80 pick
	bool slave_poss = true; // ATA_PCAP_SLAVE_POSS: a second device on the channel (not on SATA)
};

struct amh_result {
	int result; // the SCSI result word
	u8 sense[SCSI_SENSE_BUFFERSIZE];
	int resid;
	// Sense key, ASC, ASCQ from fixed or descriptor sense (0 when none).
	u8 key() const;
	u8 asc() const;
	u8 ascq() const;
};

struct amh_host {
	struct ata_sff_model *m;
	struct ata_host *host = nullptr;
	struct ata_port *ap = nullptr;
	struct device *dev = nullptr;
	amh_opts opts;
	// The handler the library registered (null while polling).
	irqreturn_t (*irq_handler)(int, void *) = nullptr;
	void *irq_cookie = nullptr;
	unsigned irqs_delivered = 0;
	bool in_eh = false;
	int eh_runs = 0; // times the SCSI error handler ran for this port

	explicit amh_host(const amh_opts &o = amh_opts());
	~amh_host();
	amh_host(const amh_host &) = delete;
	amh_host &operator=(const amh_host &) = delete;

	// Allocates, starts and registers the host (ata_host_activate): the
	// probe, its error handling and the SCSI attach run before it returns.
	int start();
	struct scsi_host *shost() const { return ap ? ap->scsi_host : nullptr; }
	// The library's device record and SCSI twin of device devno (null
	// when absent).
	struct ata_dev *adev(unsigned devno) const;
	struct scsi_device *sdev(unsigned devno) const;

	// One command through the device's request queue as a pass-through
	// request: cdb of cdb_len bytes (1..16), buf/len the data (copied in
	// for DIR_TO_DEVICE, out for DIR_FROM_DEVICE), timeout in ticks.
	amh_result exec(unsigned devno, const u8 *cdb, unsigned cdb_len, enum scsi_data_direction dir, void *buf,
			unsigned len, int timeout = 30 * HZ, int retries = 0);
	// The same with a brace list for the CDB.
	amh_result exec(unsigned devno, std::initializer_list<u8> cdb, enum scsi_data_direction dir = DIR_NONE,
			void *buf = nullptr, unsigned len = 0, int timeout = 30 * HZ);

	// Steps the machine until no interrupt, work or error handling is
	// pending and neither the port nor its SCSI host is in recovery;
	// false when that takes more than max_ticks.
	bool settle(unsigned max_ticks = 120u * HZ);
	// Schedules the port's error handler with a reset and waits for it.
	void reset_port();
	// Commands of `cmd` device devno took (the model's log).
	unsigned count(unsigned devno, u8 cmd) const { return ata_sff_model_count(m, devno, cmd); }
};

// Boots the driver model, the block layer, the SCSI mid-layer and the ATA
// library once per program; amh_host's constructor calls it.
void amh_boot();
// One step of the machine (what a sleep does); true when something ran.
bool amh_step();
// Kernel messages printed since the last clear (the printk stand-in's log).
std::string amh_log();
void amh_log_clear();
