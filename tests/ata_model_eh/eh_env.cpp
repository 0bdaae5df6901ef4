/*
 * Keeps the helpers' state in file-level variables: one timer with one pending callback, one
 * current SATA model, and one device number for the interrupt hook. Reads and writes both go
 * through rw10, which builds the CDB and hands it to the host. The SCR operations ignore the link
 * they are given and use eh_sata_model, so eh_sata_attach has to run before the port first touches
 * an SCR.
 */
#include "eh_env.h"
#include <gtest/gtest.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>

namespace {

struct timer later_timer;
std::function<void()> later_fn;

void later_run(unsigned long)
{
	std::function<void()> fn;
	// The callback is moved out before it runs, so it may call eh_later itself without replacing
	// the function being executed.
	fn.swap(later_fn);
	if (fn)
		fn();
}

amh_result rw10(amh_host &h, bool write, u32 lba, unsigned n, void *buf, int retries, unsigned devno)
{
	// LBA and count go in high byte first: lba 0x1234 gives 00 00 12 34. The count has 16 bits, so
	// n must stay below 65536.
	u8 cdb[10] = {(u8)(write ? 0x2a : 0x28), 0, (u8)(lba >> 24), (u8)(lba >> 16), (u8)(lba >> 8), (u8)lba, 0,
		      (u8)(n >> 8), (u8)n, 0};
	return h.exec(devno, cdb, 10, write ? DIR_TO_DEVICE : DIR_FROM_DEVICE, buf, n * 512, 30 * HZ, retries);
}

int scr_read(struct ata_link *link, unsigned int reg, u32 *val)
{
	return ata_sff_model_scr_read(eh_sata_model, reg, val);
}

int scr_write(struct ata_link *link, unsigned int reg, u32 val)
{
	return ata_sff_model_scr_write(eh_sata_model, reg, val);
}

} // namespace

struct ata_sff_model *eh_sata_model;

struct ata_port_ops eh_sata_pio_ops = {
	.cable_probe = ata_cable_sata,
	.scr_read = scr_read,
	.scr_write = scr_write,
	.parent_ops = &ata_sff_port_ops,
};

struct ata_port_ops eh_sata_dma_ops = {
	.cable_probe = ata_cable_sata,
	.scr_read = scr_read,
	.scr_write = scr_write,
	.parent_ops = &ata_bmdma_port_ops,
};

struct ata_port_ops eh_sata_std_ops = {
	.cable_probe = ata_cable_sata,
	.hardreset = sata_std_hardreset,
	.scr_read = scr_read,
	.scr_write = scr_write,
	.parent_ops = &ata_bmdma_port_ops,
};

amh_result eh_read(amh_host &h, u32 lba, unsigned n, void *buf, int retries, unsigned devno)
{
	return rw10(h, false, lba, n, buf, retries, devno);
}

amh_result eh_write(amh_host &h, u32 lba, unsigned n, const void *buf, int retries, unsigned devno)
{
	return rw10(h, true, lba, n, const_cast<void *>(buf), retries, devno);
}

void eh_later(unsigned ms, std::function<void()> fn)
{
	del_timer(&later_timer);
	later_fn = std::move(fn);
	setup_timer(&later_timer, later_run, 0);
	mod_timer(&later_timer, jiffies + msecs_to_jiffies(ms));
}

void eh_later_cancel()
{
	del_timer(&later_timer);
	later_fn = nullptr;
}

unsigned eh_count(const std::string &s, const std::string &what)
{
	unsigned n = 0;
	// Moving on by one character counts overlapping matches too: "aa" is found twice in "aaa".
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
		n++;
	return n;
}

amh_opts eh_sata_opts(bool dma)
{
	amh_opts o;
	o.dma = dma;
	o.port_ops = dma ? &eh_sata_dma_ops : &eh_sata_pio_ops;
	o.port_flags = ATA_PCAP_SATA;
	o.slave_poss = false;
	return o;
}

void eh_sata_attach(amh_host &h, unsigned max_spd)
{
	eh_sata_model = h.m;
	ata_sff_model_sata_phy(h.m, max_spd);
}

namespace {
unsigned clear_devno;
void clear_fault_irq(struct ata_sff_model *m)
{
	m->dev[clear_devno].fault = 0;
	// Unhooks itself, so a fault armed after this interrupt stays set.
	m->on_irq = nullptr;
}
} // namespace

void eh_clear_fault_on_irq(struct ata_sff_model *m, unsigned devno)
{
	clear_devno = devno;
	m->on_irq = clear_fault_irq;
}
