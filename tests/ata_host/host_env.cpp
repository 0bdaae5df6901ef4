// The PHY script, the clock and the recorders of host_env.h; the __wrap_
// functions take the calls named in LINK_WRAP_ata_host.
#include "host_env.h"
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <orvane/slab.h>
#include <orvane/irqdesc.h>
#include <orvane/pci.h>

namespace hostt {

// Points at the running test's env: the constructor sets it and the destructor puts back null.
// __wrap_msleep checks it; the other functions here that use it do not, so an env must be alive
// when they run.
env *cur;

env::env()
{
	cur = this;
	// Messages of an earlier test would otherwise still be found by log().
	fake_printk_clear();
}
env::~env() { cur = nullptr; }
bool env::called(const std::string &c) const { return count(c) > 0; }
// Compares whole strings, so "scan 1" does not count an entry "scan 10".
size_t env::count(const std::string &c) const { return std::count(calls.begin(), calls.end(), c); }

static phy &phy_of(struct ata_link *link) { return cur->phys[ata_is_slave_link(link) ? 1 : 0]; }

// fail_reg is tested first and gives -EIO, while a register the script does not know gives
// -EINVAL, so a test can tell the two apart.
static int scr_read(struct ata_link *link, unsigned int reg, u32 *val)
{
	phy &p = phy_of(link);
	if ((int)reg == p.fail_reg)
		return -EIO;
	switch (reg) {
	case ATA_SCR_STATUS:
		*val = p.sstatus_fn ? p.sstatus_fn() : p.sstatus;
		return 0;
	case ATA_SCR_ERROR:
		*val = p.serror;
		return 0;
	case ATA_SCR_CONTROL:
		*val = p.scontrol;
		return 0;
	}
	return -EINVAL;
}

static int scr_write(struct ata_link *link, unsigned int reg, u32 val)
{
	phy &p = phy_of(link);
	if ((int)reg == p.fail_reg)
		return -EIO;
	switch (reg) {
	case ATA_SCR_ERROR:
		p.serror_writes.push_back(val);
		// SError bits are cleared by writing ones: with serror 0x5, a write of 0x1 leaves 0x4.
		p.serror &= ~val;
		return 0;
	case ATA_SCR_CONTROL:
		// Logged before sticky is looked at, so a write that does not take effect still shows in
		// the list.
		p.scontrol_writes.push_back(val);
		if (p.sticky)
			p.scontrol = val;
		return 0;
	}
	return -EINVAL;
}

struct ata_port_ops sata_test_ops = [] {
	struct ata_port_ops o = {};
	o.scr_read = scr_read;
	o.scr_write = scr_write;
	return o;
}();

// One static host serves the ports of make_port, which share its lock. Only the lock is set up
// here.
static struct ata_host link_host;

struct ata_port *make_port(struct ata_port_ops *ops, unsigned int flags)
{
	spin_lock_init(&link_host.lock);
	struct ata_port *ap = ata_port_create(&link_host);
	ap->ops = ops;
	ap->flags = flags;
	ap->log_id = 7;
	return ap;
}

void free_port(struct ata_port *ap)
{
	// The second link is reachable only through the port, so it goes first.
	kfree(ap->second_link);
	kfree(ap);
}

std::string log() { return std::string(fake_printk_log, fake_printk_len); }
unsigned long ms_since(unsigned long start) { return jiffies_to_msecs(jiffies - start); }

} // namespace hostt

using hostt::cur;

extern "C" {

void __wrap_msleep(unsigned int ms)
{
	// The clock moves before on_sleep runs, so the hook already sees the time after the sleep.
	jiffies += msecs_to_jiffies(ms);
	if (cur) {
		cur->slept_ms += ms;
		if (cur->on_sleep)
			cur->on_sleep();
	}
}

u32 __wrap_ioread32(const void __iomem *addr)
{
	(void)addr;
	// Reads beyond the script repeat its last value: {0x80, 0x50} answers 0x80, 0x50, 0x50. The
	// script needs at least one value, as back() has no meaning on an empty vector.
	size_t i = cur->ioread_calls++;
	return i < cur->ioread_values.size() ? cur->ioread_values[i] : cur->ioread_values.back();
}

unsigned int __wrap_ata_dev_setfeature(struct ata_dev *dev, u8 subcmd, u8 count)
{
	char b[48];
	snprintf(b, sizeof(b), "setfeature %02x %02x", subcmd, count);
	cur->calls.push_back(b);
	return 0;
}

void __wrap_ata_port_schedule_eh(struct ata_port *ap) { cur->calls.push_back("schedule_eh"); }

// Takes the place of a whole error-handler run. UNLOADED appears only if the caller had set
// UNLOADING before waiting; LOADING is dropped in either case.
void __wrap_ata_port_eh_wait(struct ata_port *ap)
{
	cur->calls.push_back("eh_wait");
	// Error handling finishes what it was asked for.
	if (ap->pstate & ATA_PSTATE_UNLOADING)
		ap->pstate |= ATA_PSTATE_UNLOADED;
	ap->pstate &= ~ATA_PSTATE_LOADING;
}

void __wrap_ata_eh_freeze_port(struct ata_port *ap)
{
	cur->calls.push_back("freeze " + std::to_string(ap->port_no));
}

int __wrap_ata_dev_read_id(struct ata_dev *dev, unsigned int *p_class, unsigned int flags, u16 *id)
{
	cur->calls.push_back("read_id " + std::to_string(dev->devno));
	// Answers go by call order, not by device, and calls past the end succeed. The id buffer is
	// cleared on success only.
	size_t i = cur->read_id_calls++;
	int rc = i < cur->read_id_rc.size() ? cur->read_id_rc[i] : 0;
	if (!rc)
		memset(id, 0, ATA_ID_WORDS * 2);
	return rc;
}

int __wrap_ata_dev_configure(struct ata_dev *dev)
{
	// Read at the time of the call, so the record shows whether PRINTINFO was set around
	// configuration.
	bool info = dev->link->eh_state.i.flags & ATA_EHIF_PRINTINFO;
	cur->calls.push_back(std::string("configure ") + std::to_string(dev->devno) + (info ? " printinfo" : ""));
	return cur->configure_rc;
}

int __wrap_ata_xfermask_lower(struct ata_dev *dev, unsigned int sel)
{
	cur->calls.push_back("xfermask_lower " + std::to_string(sel));
	return 0;
}

int __wrap_ata_eh_modes_apply(struct ata_link *link, struct ata_dev **r_failed_dev)
{
	// A failure blames device 0, whatever its state; on success r_failed_dev is left untouched.
	cur->calls.push_back("modes");
	if (cur->modes_rc)
		*r_failed_dev = &link->device[0];
	return cur->modes_rc;
}

int __wrap_ata_scsi_hosts_add(struct ata_host *host, struct scsi_host_methods *sht)
{
	cur->calls.push_back("hosts_add");
	return cur->hosts_add_rc;
}

void __wrap_ata_scsi_attach_devices(struct ata_port *ap, int sync)
{
	// Records the log number, not port_no, so scans of different hosts can be told apart.
	cur->calls.push_back("scan " + std::to_string(ap->log_id));
}

void __wrap_ata_scsi_hotplug_work(struct work *work) {}
void __wrap_ata_scsi_rescan_work(struct work *work) {}

int __wrap_devm_request_threaded_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
				     irq_handler_t thread_fn, unsigned long flags, const char *name, void *dev_id)
{
	cur->calls.push_back("request_irq " + std::to_string(irq));
	return cur->irq_rc;
}

void __wrap_devm_free_irq(struct device *dev, unsigned int irq, void *dev_id)
{
	cur->calls.push_back("free_irq " + std::to_string(irq));
}

// Config space is one dword repeated: with 0x12345678, offset 0x41 shifts by 8 and gives 0x56.
int __wrap_pci_bus_read_config_byte(struct pci_bus *bus, unsigned int devfn, int where, u8 *val)
{
	*val = cur->pci_config >> (8 * (where & 3));
	return 0;
}
// Only bit 1 of the offset counts: 0x42 shifts by 16 and gives 0x1234 from 0x12345678.
int __wrap_pci_bus_read_config_word(struct pci_bus *bus, unsigned int devfn, int where, u16 *val)
{
	*val = cur->pci_config >> (8 * (where & 2));
	return 0;
}
int __wrap_pci_bus_read_config_dword(struct pci_bus *bus, unsigned int devfn, int where, u32 *val)
{
	*val = cur->pci_config;
	return 0;
}

} // extern "C"

extern "C" {

void __wrap_scsi_host_put(struct scsi_host *host) { cur->calls.push_back("scsi_host_put"); }
void __wrap_scsi_remove_host(struct scsi_host *host) { cur->calls.push_back("scsi_remove_host"); }

} // extern "C"

extern "C" {

// Managed DMA memory: one static table, the bus address made up.
void *__wrap_dmam_alloc_coherent(struct device *dev, size_t size, u64 *dma_handle, gfp_t gfp)
{
	// Repeated calls get the same memory, and it is not cleared between them. A request above 4096
	// bytes fails just as dma_fail does, after being recorded.
	alignas(64) static u8 table[4096];
	cur->calls.push_back("dmam_alloc " + std::to_string(size));
	if (cur->dma_fail || size > sizeof(table))
		return nullptr;
	*dma_handle = 0x1000;
	return table;
}

} // extern "C"

extern "C" {

// The base tables name the standard error handler; these ports never run it.
void __wrap_ata_std_error_handler(struct ata_port *ap) { cur->calls.push_back("std_error_handler"); }

} // extern "C"

extern "C" {

void __wrap_ata_sff_poll_work(struct work *work) {}

void __wrap_ata_dev_disable(struct ata_dev *dev)
{
	cur->calls.push_back("disable " + std::to_string(dev->devno));
	// One step up turns ATA_CLASS_ATA into a class that ata_dev_enabled rejects. The check keeps a
	// second disable from moving the class further.
	if (ata_dev_enabled(dev))
		dev->class_++;
}

} // extern "C"
