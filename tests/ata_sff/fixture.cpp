/*
 * Builds a single port over a software register model and replaces the library calls around the
 * SFF layer with versions that record, count or return fixed answers. A test creates an sff_port,
 * takes a command from qc(), hands it to the layer, then pumps run_irqs() or run_work() by hand,
 * since nothing here runs on its own. What the layer did is read back from the global calls
 * record, the model's registers and the command itself. That record is shared and is cleared by
 * each sff_port constructor, so results must be checked before another port is built.
 */
#include "fixture.h"
#include <cstring>
#include <cstdlib>
#include <orvane/errno.h>

sff_calls calls;

extern "C" {

// Text beyond 511 characters is cut off, and the result is still terminated.
static std::string vfmt(const char *fmt, va_list ap)
{
	char b[512];
	vsnprintf(b, sizeof(b), fmt, ap);
	return b;
}

// The stored text is the level, the port prefix and the message, for example "ata1: " before the
// text; tests therefore search for a part of it.
void __wrap_ata_port_printk(const struct ata_port *ap, const char *level, const char *fmt, ...)
{
	va_list a;
	va_start(a, fmt);
	calls.msgs.push_back(std::string(level) + "ata" + std::to_string(ap->log_id) + ": " + vfmt(fmt, a));
	va_end(a);
}

void __wrap_ata_link_printk(const struct ata_link *link, const char *level, const char *fmt, ...)
{
	va_list a;
	va_start(a, fmt);
	calls.msgs.push_back(std::string(level) + "ata" + std::to_string(link->ap->log_id) + ": " + vfmt(fmt, a));
	va_end(a);
}

void __wrap_ata_ehi_push_desc(struct ata_eh_request *ehi, const char *fmt, ...)
{
	va_list a;
	va_start(a, fmt);
	calls.descs.push_back(vfmt(fmt, a));
	va_end(a);
}

void __wrap_ata_port_desc(struct ata_port *ap, const char *fmt, ...)
{
	va_list a;
	va_start(a, fmt);
	calls.descs.push_back(vfmt(fmt, a));
	va_end(a);
}

// Nothing is scheduled: the delay is only logged, and the work waits until a test calls
// run_work().
void __wrap_ata_pio_queue_task(struct ata_port *ap, void *data, unsigned long delay)
{
	ap->port_work_data = data;
	calls.queued.push_back(delay);
}

// The slot is neither freed nor cleared, so a test can still read err_mask after completion.
void __wrap_ata_qc_complete(struct ata_qc *qc)
{
	qc->flags &= ~ATA_QCF_ACTIVE;
	calls.completed.push_back(qc);
}

int __wrap_ata_port_freeze(struct ata_port *ap)
{
	calls.freezes++;
	// The port's own freeze operation still runs, so its effect on the registers can be seen in
	// the model.
	ap->ops->freeze(ap);
	return 0;
}

void __wrap_ata_eh_thaw_port(struct ata_port *ap) { calls.thaws++; }
void __wrap_ata_port_disable(struct ata_port *ap) { calls.disables++; }
bool __wrap_sata_scr_valid(struct ata_link *link) { return calls.scr_valid; }
bool __wrap_ata_link_offline(struct ata_link *link) { return false; }
int __wrap_ata_std_prereset(struct ata_link *link, unsigned long deadline) { return 0; }
void __wrap_ata_std_postreset(struct ata_link *link, unsigned int *classes) {}
int __wrap_sata_std_hardreset(struct ata_link *link, unsigned int *classes, unsigned long deadline) { return 0; }
int __wrap_sata_link_hardreset(struct ata_link *link, const unsigned long *timing, unsigned long deadline,
			       bool *online, ata_ready_fn_t check_ready)
{
	*online = true;
	return 0;
}

// Neither reset is run; the chosen functions are only kept, so a test can check which ones the
// error handler offered.
void __wrap_ata_do_eh(struct ata_port *ap, ata_prereset_fn_t prereset, ata_reset_fn_t softreset,
		      ata_reset_fn_t hardreset, ata_postreset_fn_t postreset)
{
	calls.do_eh++;
	calls.eh_softreset = softreset;
	calls.eh_hardreset = hardreset;
}

// Sleeps pass at once; their total is kept.
void __wrap_msleep(unsigned int ms) { calls.slept_ms += ms; }

// The ready wait, by rounds instead of time.
int __wrap_ata_link_wait_ready(struct ata_link *link, unsigned long deadline, ata_ready_fn_t check_ready)
{
	// A positive answer means ready, a negative one ends the wait with that error, and 0 polls
	// again. The deadline is ignored, so a device that never gets ready costs 2000 rounds and
	// gives -EBUSY.
	for (int i = 0; i < 2000; i++) {
		int r = check_ready(link);
		if (r > 0)
			return 0;
		if (r < 0)
			return r;
	}
	return -EBUSY;
}

int __wrap_ata_port_start(struct ata_port *ap)
{
	// The table memory arrives through private_data, so the constructor must set that before
	// starting the port.
	ap->prd = ap->private_data;
	ap->prd_dma = 0x100000;
	return 0;
}

// The tables the layer refers to, the test's own: the library's core and
// link files (which hold them) stay out of this program.
const struct ata_port_ops ata_base_port_ops = {};
struct ata_port_ops ata_dummy_port_ops = {};
const unsigned long sata_deb_timing_normal[3] = {5, 100, 2000};
const unsigned long sata_deb_timing_hotplug[3] = {25, 500, 2000};

// Both bytes of the signature must match: 0 and 0 for ATA, 0x14 and 0xeb for ATAPI. Anything else
// is unknown.
unsigned int __wrap_ata_dev_classify(const struct ata_taskfile *tf)
{
	if (tf->lba_mid == 0 && tf->lba_high == 0)
		return ATA_CLASS_ATA;
	if (tf->lba_mid == 0x14 && tf->lba_high == 0xeb)
		return ATA_CLASS_ATAPI;
	return ATA_CLASS_UNKNOWN;
}
}

// Treats the table as an array of ATA_PORT_OPS_SLOTS pointers. A filled slot is kept, and an empty
// one takes the value of the nearest ancestor that has it; this relies on those slots being
// pointers at the start of the structure.
void sff_resolve(ata_port_ops *ops)
{
	void **slot = (void **)ops;
	for (unsigned i = 0; i < ATA_PORT_OPS_SLOTS; i++)
		for (const ata_port_ops *p = ops->parent_ops; !slot[i] && p; p = p->parent_ops)
			slot[i] = ((void *const *)p)[i];
}

sff_port::sff_port(const ata_port_ops *base, bool bmdma)
{
	calls = sff_calls();
	m = ata_sff_model_create();
	// The extra room is for the port pointer array at the end of the host; calloc leaves the
	// unused pointers null.
	host = (ata_host *)calloc(1, sizeof(ata_host) + 3 * sizeof(ata_port *));
	ap = new ata_port();
	spin_lock_init(&host->lock);
	host->n_ports = 1;
	host->ports[0] = ap;
	// A private copy lets a test alter an operation without touching the table other ports inherit
	// from.
	ops = *base;
	sff_resolve(&ops);
	ap->ops = &ops;
	ap->host = host;
	ap->lock = &host->lock;
	ap->log_id = 1;
	ap->ctl = ATA_CTL_OBS;
	ap->ctl_shadow = 0xff;
	ap->flags = ATA_PCAP_SLAVE_POSS;
	ap->link.ap = ap;
	ap->link.active_tag = ATA_POISONED_TAG;
	for (unsigned i = 0; i < 2; i++) {
		ap->link.device[i].link = &ap->link;
		ap->link.device[i].devno = i;
		ap->link.device[i].class_ = ATA_CLASS_ATA;
		ap->link.device[i].cdb_len = 12;
	}
	ap->io_regs.cmd_base = ata_sff_model_cmd_base(m);
	ata_sff_std_ports(&ap->io_regs);
	// Alternate status and device control share one address: reads give the first, writes reach
	// the second.
	ap->io_regs.altstatus_reg = ap->io_regs.ctl_reg = ata_sff_model_ctl_addr(m);
	if (bmdma) {
		ap->io_regs.bmdma_base = ata_sff_model_bmdma_base(m);
		// The order matters: starting the port takes the table from private_data and sets prd_dma,
		// which the model then needs to map the table. Without bmdma both the engine base and the
		// table stay null.
		ap->private_data = prd;
		ata_sff_port_start(ap);
		ata_sff_model_dma_region(m, ap->prd_dma, prd, sizeof(prd));
		ata_sff_model_dma_region(m, 0x200000, buf, sizeof(buf));
	}
	host_warn_count = 0;
}

sff_port::~sff_port()
{
	ata_sff_model_destroy(m);
	delete ap;
	free(host);
}

// There is one slot, so a second call wipes the command returned by the first. A len of 0 gives a
// command without scatter list or DMA mapping; len must not exceed the 128KB of buf.
ata_qc *sff_port::qc(unsigned devno, u8 protocol, u8 command, unsigned len, bool write)
{
	ata_qc *qc = &ap->qc_slots[0];
	memset(qc, 0, sizeof(*qc));
	qc->ap = ap;
	qc->dev = &ap->link.device[devno];
	qc->tag = 0;
	qc->flags = ATA_QCF_ACTIVE;
	qc->tf.protocol = protocol;
	qc->tf.command = command;
	qc->tf.ctl = ap->ctl;
	qc->tf.flags = ATA_TFF_ISADDR | ATA_TFF_DEVICE | (write ? ATA_TFF_WRITE : 0);
	qc->tf.device = ATA_DEVREG_OBS | ATA_DEVREG_LBA | (devno ? ATA_DEVREG_DEV1 : 0);
	qc->sect_size = 512;
	qc->total_bytes = len;
	qc->dma_dir = write ? ATA_DMA_TO_DEVICE : len ? ATA_DMA_FROM_DEVICE : ATA_DMA_NONE;
	if (len) {
		sg_init_one(&qc->sg_single, buf, len);
		// This is the bus address at which the constructor mapped buf into the model.
		qc->sg_single.dma_address = 0x200000;
		qc->sg_single.dma_length = len;
		qc->sg = qc->cur_sg = &qc->sg_single;
		qc->sg_count = 1;
		qc->flags |= ATA_QCF_DMAMAP;
	}
	ap->link.active_tag = 0;
	return qc;
}

unsigned sff_port::run_irqs(unsigned limit)
{
	unsigned n = 0;
	for (;;) {
		// Time passes: a busy device settles as its status is polled.
		for (int i = 0; i < 100 && !ata_sff_model_irq(m) && (ata_sff_model_read(m, ATA_SFF_MODEL_ALTSTATUS) & 0x80); i++)
			;
		if (n >= limit || !ata_sff_model_irq(m))
			break;
		// An interrupt the handler declines ends the loop uncounted; otherwise a line that stays
		// raised would spin here.
		if (ata_sff_interrupt(14, host) != IRQ_HANDLED)
			break;
		n++;
	}
	return n;
}

unsigned sff_port::run_work(unsigned limit)
{
	unsigned n = 0;
	while (n < limit && !calls.queued.empty()) {
		// Removed before the work runs, because the work may queue itself again and that new entry
		// must survive.
		calls.queued.erase(calls.queued.begin());
		ata_sff_poll_work(&ap->port_work.work);
		n++;
	}
	return n;
}

// Searches everything logged since the last port was built, so an earlier match on the same port
// also counts.
bool sff_port::msg(const char *text) const
{
	for (const std::string &s : calls.msgs)
		if (s.find(text) != std::string::npos)
			return true;
	return false;
}

bool sff_port::desc(const char *text) const
{
	for (const std::string &s : calls.descs)
		if (s.find(text) != std::string::npos)
			return true;
	return false;
}
