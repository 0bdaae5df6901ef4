// The whole ATA library over the SFF channel model (ata_model_host.h).
#include "ata_model_host.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_workqueue.h"
#include "../scsi_scan/scan_fixture.h"
#include <asm/dma-mapping.h>
#include <orvane/blkdev.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/interrupt.h>
#include <orvane/jiffies.h>
#include <orvane/mm.h>
#include <orvane/hardirq.h>
#include <orvane/scatterlist.h>
#include <orvane/slab.h>
#include <orvane/scsi/scsi_eh.h>
#include "../../drivers/ata/libata.h"
#include "../../drivers/scsi/scsi_error_priv.h"

extern "C" {
void timer_run_softirq(struct softirq_action *h);
int __real_devm_request_threaded_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
				     irq_handler_t thread_fn, unsigned long irqflags, const char *devname, void *dev_id);
void __real_devm_free_irq(struct device *dev, unsigned int irq, void *dev_id);
}

namespace {

// Hosts from the middle of start() until their destructor; amh_step and the interrupt wrappers
// find them here.
std::vector<amh_host *> live_hosts;

// ---- bus addresses ----

struct bus_map {
	u32 bus;
	u32 len;
	u8 *mem;
};
// The mappings in force now: an address the driver never mapped, or has already unmapped, is not
// found.
std::vector<bus_map> bus_maps;
u32 bus_next = 0x10000000;

// A bus address for len bytes at mem: the next free 64 KB window with the
// buffer's own offset in it.
u32 bus_assign(u8 *mem, u32 len)
{
	// Keeping the low 16 bits lets a buffer cross a 64 KB boundary on the bus exactly where it
	// does in memory. Offset 0xfe00 with 0x400 bytes gives bus 0x1000fe00 and ends at 0x10010200,
	// so the next window starts at 0x10020000.
	u32 off = (u32)((uintptr_t)mem & 0xffff);
	// The sum is done in 64 bits so that it cannot wrap before it is compared with the upper
	// limit.
	if ((u64)bus_next + off + len + 0x10000 > 0xf0000000ull)
		bus_next = 0x10000000;
	u32 bus = bus_next + off;
	bus_next = (bus + len + 0xffff) & ~0xffffu;
	bus_maps.push_back({bus, len, mem});
	return bus;
}

void bus_release(u32 bus)
{
	for (size_t i = 0; i < bus_maps.size(); i++) {
		if (bus_maps[i].bus == bus) {
			bus_maps.erase(bus_maps.begin() + (long)i);
			return;
		}
	}
}

// The model's way from a bus address to memory. The whole range has to lie inside one mapping; a
// transfer that runs even one byte past its end gets null.
u8 *bus_find(struct ata_sff_model *, u32 bus, u32 len)
{
	for (const bus_map &b : bus_maps) {
		if (bus >= b.bus && (u64)bus + len <= (u64)b.bus + b.len)
			return b.mem + (bus - b.bus);
	}
	return nullptr;
}

void *amh_alloc_coherent(struct device *, size_t size, u64 *bus_addr, gfp_t)
{
	// aligned_alloc wants a multiple of the alignment. Only the size asked for is mapped, so the
	// model cannot reach the padding.
	size_t n = (size + 4095) & ~(size_t)4095;
	void *p = aligned_alloc(4096, n);
	if (!p)
		return nullptr;
	memset(p, 0, n);
	*bus_addr = bus_assign((u8 *)p, (u32)size);
	return p;
}

void amh_free_coherent(struct device *, size_t, void *vaddr, u64 bus_addr)
{
	bus_release((u32)bus_addr);
	free(vaddr);
}

u64 amh_map_page(struct device *, struct page *page, unsigned long offset, size_t size, enum dma_data_direction,
		 unsigned long)
{
	return bus_assign((u8 *)page_address(page) + offset, (u32)size);
}

void amh_unmap_page(struct device *, u64 addr, size_t, enum dma_data_direction, unsigned long)
{
	bus_release((u32)addr);
}

int amh_map_sg(struct device *, struct sg_entry *sgl, int nents, enum dma_data_direction, unsigned long)
{
	struct sg_entry *sg = sgl;
	// Entries are not merged: each gets its own window, and so the count returned is the count
	// given.
	for (int i = 0; i < nents && sg; i++, sg = sg_next(sg)) {
		sg->dma_address = bus_assign((u8 *)page_address(sg_page(sg)) + sg->offset, sg->length);
		sg->dma_length = sg->length;
	}
	return nents;
}

void amh_unmap_sg(struct device *, struct sg_entry *sgl, int nents, enum dma_data_direction, unsigned long)
{
	struct sg_entry *sg = sgl;
	for (int i = 0; i < nents && sg; i++, sg = sg_next(sg))
		bus_release((u32)sg->dma_address);
}

int amh_dma_supported(struct device *, u64) { return 1; }

const struct dma_map_ops amh_dma_ops = {
	.alloc_coherent = amh_alloc_coherent,
	.free_coherent = amh_free_coherent,
	.map_page = amh_map_page,
	.unmap_page = amh_unmap_page,
	.map_sg = amh_map_sg,
	.unmap_sg = amh_unmap_sg,
	.dma_supported = amh_dma_supported,
};

// ---- the host's tables ----

struct ata_port_ops pio_ops_40 = {
	.cable_probe = ata_cable_40wire,
	.parent_ops = &ata_sff_port_ops,
};
// Only the cable answer differs from the library's own table; the rest is inherited through
// parent_ops.
struct ata_port_ops dma_ops_80 = {
	.cable_probe = ata_cable_80wire,
	.parent_ops = &ata_bmdma_port_ops,
};
struct ata_port_ops dma_ops_40 = {
	.cable_probe = ata_cable_40wire,
	.parent_ops = &ata_bmdma_port_ops,
};
struct ata_port_ops pio_ops_80 = {
	.cable_probe = ata_cable_80wire,
	.parent_ops = &ata_sff_port_ops,
};

constinit struct scsi_host_methods amh_sht = ata_sff_host_template("ata_model");

amh_host *host_of_cookie(void *cookie)
{
	for (amh_host *h : live_hosts)
		if (h->host == cookie)
			return h;
	return nullptr;
}

unsigned idle_steps;

// Runs whenever code under test calls schedule(), so a sleeper itself moves the simulated world on
// by one step until its wake-up comes.
void schedule_step()
{
	// The stand-in counts schedules to catch a sleeper nobody wakes; here
	// time passes instead, and the stall limit is ours.
	fake_schedules = 0;
	if (amh_step()) {
		idle_steps = 0;
	} else if (++idle_steps > AMH_STALL_TICKS) {
		fprintf(stderr, "ata model host: %u ticks passed with nothing to run\n", AMH_STALL_TICKS);
		abort();
	}
}

} // namespace

extern "C" {

// Interrupt lines are the fixture's: the handler is kept for the steps.
int __wrap_devm_request_threaded_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
				     irq_handler_t thread_fn, unsigned long irqflags, const char *devname, void *dev_id)
{
	// Only devices of live hosts are caught; the rest go to the real function. A threaded handler
	// is refused because amh_step calls the plain handler alone.
	for (amh_host *h : live_hosts) {
		if (h->dev == dev) {
			if (irq != AMH_IRQ || !handler || thread_fn)
				return -EINVAL;
			h->irq_handler = handler;
			h->irq_cookie = dev_id;
			return 0;
		}
	}
	return __real_devm_request_threaded_irq(dev, irq, handler, thread_fn, irqflags, devname, dev_id);
}

void __wrap_devm_free_irq(struct device *dev, unsigned int irq, void *dev_id)
{
	for (amh_host *h : live_hosts) {
		if (h->dev == dev) {
			h->irq_handler = nullptr;
			h->irq_cookie = nullptr;
			return;
		}
	}
	__real_devm_free_irq(dev, irq, dev_id);
}
}

// Sense that does not parse gives 0, as do asc() and ascq(), so 0 also stands for no sense at all.
u8 amh_result::key() const
{
	struct scsi_sense_info si = {};
	return scsi_normalize_sense(sense, SCSI_SENSE_BUFFERSIZE, &si) ? si.sense_key : 0;
}

u8 amh_result::asc() const
{
	struct scsi_sense_info si = {};
	return scsi_normalize_sense(sense, SCSI_SENSE_BUFFERSIZE, &si) ? si.asc : 0;
}

u8 amh_result::ascq() const
{
	struct scsi_sense_info si = {};
	return scsi_normalize_sense(sense, SCSI_SENSE_BUFFERSIZE, &si) ? si.ascq : 0;
}

void amh_boot()
{
	static bool booted;
	if (booted)
		return;
	// Set before the work is done, so a failed start is reported once and not tried again by the
	// next host.
	booted = true;
	scsi_scan_env::up();
	ASSERT_EQ(ata_init(), 0);
}

// One tick of the world: interrupts, block completions, work items, error handling, then the clock
// and its timers. The result tells whether a handler, work or error handling ran; completions and
// timers do not count, so a caller cannot take false to mean that nothing at all happened.
bool amh_step()
{
	bool ran = false;
	for (size_t i = 0; i < live_hosts.size(); i++) {
		amh_host *h = live_hosts[i];
		// The device's own time: a busy device settles by status reads, so
		// a sleep reads the alternate status once (INTRQ stays up).
		struct ata_sff_model_dev *d = &h->m->dev[h->m->sel];
		if (d->present && d->busy_left)
			(void)ata_sff_model_read(h->m, ATA_SFF_MODEL_ALTSTATUS);
		if (h->irq_handler && ata_sff_model_irq(h->m)) {
			unsigned long flags;
			// The handler expects to be entered with interrupts off, as from a real interrupt.
			local_irq_save(flags);
			h->irq_handler(AMH_IRQ, h->irq_cookie);
			local_irq_restore(flags);
			h->irqs_delivered++;
			ran = true;
		}
	}
	// The raised count makes the code below see itself in softirq context; the timers get the same
	// treatment.
	preempt_count_add(SOFTIRQ_OFFSET);
	blk_completion_softirq(nullptr);
	preempt_count_add(-SOFTIRQ_OFFSET);
	if (fake_workqueue_run_pending())
		ran = true;
	for (size_t i = 0; i < live_hosts.size(); i++) {
		amh_host *h = live_hosts[i];
		struct scsi_host *sh = h->shost();
		// Error handling sleeps, which leads through schedule_step back into this function; in_eh
		// keeps the nested step from starting a second run on the same host while it goes on
		// serving interrupts and timers.
		if (!sh || h->in_eh || !scsi_eh_ready_to_run(sh))
			continue;
		// The error-handler thread's body, in this sleeper's place.
		h->in_eh = true;
		scsi_eh_run(sh);
		h->in_eh = false;
		h->eh_runs++;
		ran = true;
	}
	// One tick, and the timers it expired.
	jiffies_64 = jiffies_64 + 1;
	// jiffies is the low half of the 64-bit count, and both must move before the timers are run.
	jiffies = (u32)jiffies_64;
	preempt_count_add(SOFTIRQ_OFFSET);
	timer_run_softirq(nullptr);
	preempt_count_add(-SOFTIRQ_OFFSET);
	return ran;
}

std::string amh_log() { return std::string(fake_printk_log, fake_printk_len); }
void amh_log_clear() { fake_printk_clear(); }

amh_host::amh_host(const amh_opts &o) : opts(o)
{
	amh_boot();
	m = ata_sff_model_create();
	if (!m)
		abort();
	m->bsy_reads = o.bsy_reads;
	// The model's bus-master transfers reach memory through the mappings above.
	m->dma_ptr = bus_find;
	fake_schedule_hook = schedule_step;
}

amh_host::~amh_host()
{
	// Detaching waits for error handling, which only the steps can run, so this host must still be
	// in live_hosts here. After a failed start host is null and only the device is left to
	// unregister.
	if (host) {
			ata_host_detach(host);
		devres_release_on_detach(dev);
	}
	if (dev)
		root_device_unregister(dev);
	for (size_t i = 0; i < live_hosts.size(); i++) {
		if (live_hosts[i] == this) {
			live_hosts.erase(live_hosts.begin() + (long)i);
			break;
		}
	}
	// Work still queued may refer to the model, so it runs before the model is destroyed.
	fake_workqueue_run();
	ata_sff_model_destroy(m);
}

int amh_host::start()
{
	static unsigned serial;
	char name[32];
	// The serial number keeps device names unique when a test builds several hosts.
	snprintf(name, sizeof(name), "ata_model%u", serial++);
	dev = root_device_register(name);
	if (IS_ERR(dev)) {
		int rc = (int)PTR_ERR(dev);
		dev = nullptr;
		return rc;
	}
	dev->archdata.dma_ops = &amh_dma_ops;
	// Has to come before activation, which requests the interrupt and starts probing: both look
	// for this host in the list.
	live_hosts.push_back(this);

	struct ata_port_info pi = {};
	pi.flags = (opts.slave_poss ? ATA_PCAP_SLAVE_POSS : 0) | opts.port_flags | (opts.polling ? ATA_PCAP_PIO_POLLING : 0);
	pi.pio_mask = opts.pio_mask;
	if (opts.dma) {
		pi.mwdma_mask = opts.mwdma_mask;
		pi.udma_mask = opts.udma_mask;
		pi.port_ops = opts.cable_80 ? &dma_ops_80 : &dma_ops_40;
	} else {
		pi.port_ops = opts.cable_80 ? &pio_ops_80 : &pio_ops_40;
	}
	// A test's own operations replace the table chosen from the dma and cable options, but the
	// transfer masks set above stay.
	if (opts.port_ops)
		pi.port_ops = opts.port_ops;
	const struct ata_port_info *ppi[] = {&pi, nullptr};
	host = ata_host_alloc_pinfo(dev, ppi, 1);
	if (!host)
		return -ENOMEM;
	ap = host->ports[0];
	ap->io_regs.cmd_base = (void __iomem *)ata_sff_model_cmd_base(m);
	ap->io_regs.ctl_reg = (void __iomem *)ata_sff_model_ctl_addr(m);
	// One address serves both: reading gives the alternate status, writing goes to device control.
	ap->io_regs.altstatus_reg = ap->io_regs.ctl_reg;
	if (opts.dma)
		ap->io_regs.bmdma_base = (void __iomem *)ata_sff_model_bmdma_base(m);
	// Derives the single task-file registers from cmd_base, which therefore has to be set first.
	ata_sff_std_ports(&ap->io_regs);
	int rc;
	if (!opts.irq)
		rc = ata_host_activate(host, 0, nullptr, 0, &amh_sht);
	else
		rc = ata_host_activate(host, AMH_IRQ, ata_sff_interrupt, 0, &amh_sht);
	if (rc) {
		// The host's memory is device-managed and goes with this call, so both pointers are
		// cleared to keep the destructor from detaching it. dev stays for the destructor.
		devres_release_on_detach(dev);
		host = nullptr;
		ap = nullptr;
		return rc;
	}
	// Probing goes on after activation returns; adev() and sdev() are of use only when it has
	// finished.
	settle();
	return 0;
}

// Null for a device number above 1, before start(), and for a device that was not found or has
// been disabled.
struct ata_dev *amh_host::adev(unsigned devno) const
{
	if (!ap || devno > 1)
		return nullptr;
	struct ata_dev *d = &ap->link.device[devno];
	return ata_dev_enabled(d) ? d : nullptr;
}

struct scsi_device *amh_host::sdev(unsigned devno) const
{
	struct ata_dev *d = adev(devno);
	return d ? d->sdev : nullptr;
}

// Sends one packet command through the block queue and waits for it, so it passes the same SCSI
// and ATA layers as any other request.
amh_result amh_host::exec(unsigned devno, const u8 *cdb, unsigned cdb_len, enum scsi_data_direction dir, void *buf,
			  unsigned len, int timeout, int retries)
{
	amh_result r = {};
	// Every early return below thus reads as a driver error and not as success.
	r.result = DRV_ERROR << 24;
	struct scsi_device *sd = sdev(devno);
	if (!sd || !cdb_len || cdb_len > BLK_MAX_CDB) {
		ADD_FAILURE() << "no SCSI device " << devno << " or a CDB of " << cdb_len << " bytes";
		return r;
	}
	void *kbuf = nullptr;
	if (len) {
		kbuf = kmalloc(len, GFP_KERNEL);
		if (!kbuf)
			return r;
		// Data travels through a kmalloc buffer, so the caller's may be on the stack. For reads it
		// is filled with 0xa5, which makes bytes the device never delivered stand out.
		if (dir == DIR_TO_DEVICE)
			memcpy(kbuf, buf, len);
		else
			memset(kbuf, 0xa5, len);
	}
	struct request *req = blk_get_request(sd->queue, dir == DIR_TO_DEVICE, GFP_KERNEL);
	if (!req) {
		kfree(kbuf);
		return r;
	}
	if (len && blk_rq_map_kern(sd->queue, req, kbuf, len, GFP_KERNEL)) {
		blk_put_request(req);
		kfree(kbuf);
		return r;
	}
	req->cmd_len = (u16)cdb_len;
	memcpy(req->cmd, cdb, cdb_len);
	req->sense = r.sense;
	req->sense_len = 0;
	req->retries = retries;
	req->timeout = (u32)timeout;
	req->cmd_type = REQ_TYPE_BLOCK_PC;
	req->cmd_flags |= REQ_QUIET | REQ_PREEMPT;
	// Sleeps until completion, and through the schedule hook that sleep is what drives the model,
	// its interrupts and any timeout.
	blk_execute_rq(req->q, nullptr, req, 0);
	// The results must be taken before the request is given back.
	r.resid = (int)req->resid_len;
	r.result = req->errors;
	blk_put_request(req);
	// Copied whole even after an error or a short transfer; resid tells how much of it is data.
	if (len && dir == DIR_FROM_DEVICE)
		memcpy(buf, kbuf, len);
	kfree(kbuf);
	return r;
}

amh_result amh_host::exec(unsigned devno, std::initializer_list<u8> cdb, enum scsi_data_direction dir, void *buf,
			  unsigned len, int timeout)
{
	u8 c[BLK_MAX_CDB] = {};
	unsigned n = 0;
	for (u8 b : cdb)
		if (n < sizeof(c))
			c[n++] = b;
	return exec(devno, c, n, dir, buf, len, timeout);
}

// Steps until one step does nothing and nothing is pending, and returns false when time runs out
// first. At least one step is always made. With max_ticks 10 and no sleeping inside the steps, it
// gives up after the eleventh.
bool amh_host::settle(unsigned max_ticks)
{
	u64 end = jiffies_64 + max_ticks;
	for (;;) {
		bool busy = amh_step();
		busy |= fake_workqueue_pending() != 0;
		busy |= irq_handler && ata_sff_model_irq(m);
		if (ap) {
			// Recovery may be requested but not yet running, or be between two sleeps; either way
			// the port is not at rest.
			busy |= (ap->pstate & (ATA_PSTATE_EH_PENDING | ATA_PSTATE_EH_IN_PROGRESS)) != 0;
			busy |= shost() && scsi_host_in_recovery(shost());
		}
		if (!busy)
			return true;
		if (jiffies_64 > end)
			return false;
	}
}

void amh_host::reset_port()
{
	{
		// The port lock covers both the request and its scheduling, and is dropped at the end of
		// this block because the wait below sleeps and the error handler takes the same lock.
		spin_irqsave_guard guard(ap->lock);
		ap->link.eh_request.action |= ATA_EHACT_RESET;
		ata_port_schedule_eh(ap);
	}
	ata_port_eh_wait(ap);
	// The wait ends with error handling; what that left behind, such as queued work, is run off
	// here.
	settle();
}
