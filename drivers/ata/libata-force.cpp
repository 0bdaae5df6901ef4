// drivers/ata/libata-force.cpp: the library's parameters, "zevuzo.force"
// parsed into the forced-settings table and applied at the points the
// other library files call, and the library's start-up.
#include "libata.h"
#include <orvane/ctype.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/kstrtox.h>
#include <orvane/moduleparam.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {

int ata_atapi_enabled = 1;
module_param_named(atapi_enabled, "zevuzo.atapi_enabled", ata_atapi_enabled, int, 0444);
int ata_atapi_dmadir = 0;
module_param_named(atapi_dmadir, "zevuzo.atapi_dmadir", ata_atapi_dmadir, int, 0444);
int ata_atapi_passthru16 = 1;
module_param_named(atapi_passthru16, "zevuzo.atapi_passthru16", ata_atapi_passthru16, int, 0444);
int ata_fua = 0;
module_param_named(fua, "zevuzo.fua", ata_fua, int, 0444);
int ata_ignore_hpa = 0;
module_param_named(ignore_hpa, "zevuzo.ignore_hpa", ata_ignore_hpa, int, 0644);
int ata_dma_mask = ATA_DMAUSE_ATA | ATA_DMAUSE_ATAPI | ATA_DMAUSE_CFA;
module_param_named(dma, "zevuzo.dma", ata_dma_mask, int, 0444);
int ata_probe_timeout = 0;
module_param_named(ata_probe_timeout, "zevuzo.ata_probe_timeout", ata_probe_timeout, int, 0444);
int ata_noacpi = 0;
module_param_named(noacpi, "zevuzo.noacpi", ata_noacpi, int, 0444);
int ata_allow_tpm = 0;
module_param_named(allow_tpm, "zevuzo.allow_tpm", ata_allow_tpm, int, 0444);
int ata_atapi_an = 0;
module_param_named(atapi_an, "zevuzo.atapi_an", ata_atapi_an, int, 0444);

struct workqueue *ata_wq;
struct workqueue *ata_aux_wq;

struct ata_force_ent *ata_force_tbl;
int ata_force_tbl_size;

} // extern "C"

namespace {

// Boot-line text only: it lives in start-up memory.
constexpr unsigned int ATA_FORCE_TEXT_MAX = 4096;
char ata_force_text[ATA_FORCE_TEXT_MAX] __initdata;
struct param_string_desc ata_force_desc = {ATA_FORCE_TEXT_MAX, ata_force_text};

constexpr unsigned int udma_bit(int n) { return 1u << (ATA_XSHIFT_UDMA + n); }
constexpr unsigned int mwdma_bit(int n) { return 1u << (ATA_XSHIFT_MWDMA + n); }
constexpr unsigned int pio_bit(int n) { return 1u << (ATA_XSHIFT_PIO + n); }

// The vocabulary, in its documented order.
constexpr struct ata_force_param force_vocab[] = {
	{"40c", ATA_CABLE_PATA40, 0, 0, 0, 0, 0},
	{"80c", ATA_CABLE_PATA80, 0, 0, 0, 0, 0},
	{"short40c", ATA_CABLE_PATA40_SHORT, 0, 0, 0, 0, 0},
	{"unk", ATA_CABLE_PATA_UNK, 0, 0, 0, 0, 0},
	{"ign", ATA_CABLE_PATA_IGN, 0, 0, 0, 0, 0},
	{"sata", ATA_CABLE_SATA, 0, 0, 0, 0, 0},
	{"1.5Gbps", 0, 1, 0, 0, 0, 0},
	{"3.0Gbps", 0, 2, 0, 0, 0, 0},
	{"noncq", 0, 0, 0, ATA_DEVQUIRK_NONCQ, 0, 0},
	{"ncq", 0, 0, 0, 0, ATA_DEVQUIRK_NONCQ, 0},
	{"pio0", 0, 0, pio_bit(0), 0, 0, 0},
	{"pio1", 0, 0, pio_bit(1), 0, 0, 0},
	{"pio2", 0, 0, pio_bit(2), 0, 0, 0},
	{"pio3", 0, 0, pio_bit(3), 0, 0, 0},
	{"pio4", 0, 0, pio_bit(4), 0, 0, 0},
	{"pio5", 0, 0, pio_bit(5), 0, 0, 0},
	{"pio6", 0, 0, pio_bit(6), 0, 0, 0},
	{"mwdma0", 0, 0, mwdma_bit(0), 0, 0, 0},
	{"mwdma1", 0, 0, mwdma_bit(1), 0, 0, 0},
	{"mwdma2", 0, 0, mwdma_bit(2), 0, 0, 0},
	{"mwdma3", 0, 0, mwdma_bit(3), 0, 0, 0},
	{"mwdma4", 0, 0, mwdma_bit(4), 0, 0, 0},
	{"udma0", 0, 0, udma_bit(0), 0, 0, 0},
	{"udma16", 0, 0, udma_bit(0), 0, 0, 0},
	{"udma/16", 0, 0, udma_bit(0), 0, 0, 0},
	{"udma1", 0, 0, udma_bit(1), 0, 0, 0},
	{"udma25", 0, 0, udma_bit(1), 0, 0, 0},
	{"udma/25", 0, 0, udma_bit(1), 0, 0, 0},
	{"udma2", 0, 0, udma_bit(2), 0, 0, 0},
	{"udma33", 0, 0, udma_bit(2), 0, 0, 0},
	{"udma/33", 0, 0, udma_bit(2), 0, 0, 0},
	{"udma3", 0, 0, udma_bit(3), 0, 0, 0},
	{"udma44", 0, 0, udma_bit(3), 0, 0, 0},
	{"udma/44", 0, 0, udma_bit(3), 0, 0, 0},
	{"udma4", 0, 0, udma_bit(4), 0, 0, 0},
	{"udma66", 0, 0, udma_bit(4), 0, 0, 0},
	{"udma/66", 0, 0, udma_bit(4), 0, 0, 0},
	{"udma5", 0, 0, udma_bit(5), 0, 0, 0},
	{"udma100", 0, 0, udma_bit(5), 0, 0, 0},
	{"udma/100", 0, 0, udma_bit(5), 0, 0, 0},
	{"udma6", 0, 0, udma_bit(6), 0, 0, 0},
	{"udma133", 0, 0, udma_bit(6), 0, 0, 0},
	{"udma/133", 0, 0, udma_bit(6), 0, 0, 0},
	{"udma7", 0, 0, udma_bit(7), 0, 0, 0},
	{"nohrst", 0, 0, 0, 0, 0, ATA_LINKF_NO_HRST},
	{"nosrst", 0, 0, 0, 0, 0, ATA_LINKF_NO_SRST},
	{"norst", 0, 0, 0, 0, 0, ATA_LINKF_NO_HRST | ATA_LINKF_NO_SRST},
};
static_assert(sizeof(force_vocab) / sizeof(force_vocab[0]) == 47);

// A decimal number that fits an int; anything else is refused so that a
// huge id cannot wrap to -1 and name every port.
bool force_number(const char *s, int *out)
{
	if (!*s)
		return false;
	for (const char *p = s; *p; p++)
		if (!isdigit((unsigned char)*p))
			return false;
	unsigned long long v;
	if (kstrtoull(s, 10, &v) || v > 0x7FFFFFFFull)
		return false;
	*out = (int)v;
	return true;
}

// One entry, cut in place. On failure *reason says why.
bool force_parse_one(char *ent, int *port, int *device, const struct ata_force_param **param, const char **reason)
{
	char *id = nullptr;
	char *val = ent;
	char *colon = strchr(ent, ':');
	if (colon) {
		*colon = '\0';
		id = strstrip(ent);
		val = colon + 1;
	}
	val = strstrip(val);

	if (id) {
		char *dot = strchr(id, '.');
		if (dot) {
			*dot = '\0';
			if (!force_number(dot + 1, device)) {
				*reason = "invalid device";
				return false;
			}
		}
		if (!force_number(id, port)) {
			*reason = "invalid port/link";
			return false;
		}
		if (!dot)
			*device = -1;
	}

	const size_t len = strlen(val);
	const struct ata_force_param *found = nullptr;
	int nr_prefix = 0;
	for (const auto &v : force_vocab) {
		if (!strcasecmp(v.name, val)) {
			found = &v;
			nr_prefix = 1;
			break;
		}
		if (!strncasecmp(v.name, val, len)) {
			if (!nr_prefix)
				found = &v;
			nr_prefix++;
		}
	}
	if (!nr_prefix) {
		*reason = "unknown value";
		return false;
	}
	if (nr_prefix > 1) {
		*reason = "ambigious value";
		return false;
	}
	*param = found;
	return true;
}

bool force_port_matches(const struct ata_force_ent *fe, const struct ata_port *ap)
{
	return fe->port == -1 || fe->port == (int)ap->log_id;
}

// A device answers to its link number plus devno, and to that plus 15.
bool force_dev_matches(const struct ata_force_ent *fe, const struct ata_dev *dev)
{
	const int devno = dev->link->pmp + (int)dev->devno;
	return fe->device == -1 || fe->device == devno || fe->device == devno + 15;
}

} // namespace

__module_param_call(force, "zevuzo.force", param_set_copystring, param_get_string, &ata_force_desc, 0, 0);

extern "C" {

int __init ata_force_parse(char *text)
{
	ata_force_free();
	if (!text || !*text)
		return 0;

	int commas = 0;
	for (const char *p = text; *p; p++)
		commas += *p == ',';
	ata_force_tbl = (struct ata_force_ent *)kcalloc(commas + 1, sizeof(*ata_force_tbl), GFP_KERNEL);
	if (!ata_force_tbl) {
		printk(KERN_WARNING "ata: failed to extend force table, zevuzo.force ignored\n");
		return -ENOMEM;
	}

	int port = -1, device = -1;
	int n = 0;
	for (char *cur = text; cur;) {
		char *ent = cur;
		char *comma = strchr(cur, ',');
		if (comma)
			*comma = '\0';
		cur = comma ? comma + 1 : nullptr;

		int e_port = port, e_device = device;
		const struct ata_force_param *param = nullptr;
		const char *reason = nullptr;
		if (!force_parse_one(ent, &e_port, &e_device, &param, &reason)) {
			printk(KERN_WARNING "ata: failed to parse force parameter \"%s\" (%s)\n", ent, reason);
			continue;
		}
		ata_force_tbl[n].port = e_port;
		ata_force_tbl[n].device = e_device;
		ata_force_tbl[n].param = *param;
		n++;
		port = e_port;
		device = e_device;
	}
	ata_force_tbl_size = n;
	return 0;
}

void ata_force_free(void)
{
	kfree(ata_force_tbl);
	ata_force_tbl = nullptr;
	ata_force_tbl_size = 0;
}

void ata_force_apply_cable(struct ata_port *ap)
{
	for (int i = ata_force_tbl_size - 1; i >= 0; i--) {
		const struct ata_force_ent *fe = &ata_force_tbl[i];
		if (!force_port_matches(fe, ap) || !fe->param.cable)
			continue;
		ap->cable = fe->param.cable;
		ata_port_printk(ap, KERN_NOTICE, "FORCE: cable set to %s\n", fe->param.name);
		return;
	}
}

void ata_force_link_limits(struct ata_link *link)
{
	struct ata_port *ap = link->ap;
	// Only links whose SControl can be read: never a PATA port.
	u32 scontrol;
	if (!(ap->flags & ATA_PCAP_SATA) || !ap->ops || !ap->ops->scr_read ||
	    ap->ops->scr_read(link, ATA_SCR_CONTROL, &scontrol))
		return;

	const int linkno = link->pmp + 15;
	bool did_spd = false;
	for (int i = ata_force_tbl_size - 1; i >= 0; i--) {
		const struct ata_force_ent *fe = &ata_force_tbl[i];
		if (!force_port_matches(fe, ap) || (fe->device != -1 && fe->device != linkno))
			continue;
		if (!did_spd && fe->param.spd_limit) {
			link->hw_speed_limit = (1u << fe->param.spd_limit) - 1;
			ata_link_printk(link, KERN_NOTICE, "FORCE: PHY spd limit set to %s\n", fe->param.name);
			did_spd = true;
		}
		if (fe->param.lflags) {
			link->flags |= fe->param.lflags;
			ata_link_printk(link, KERN_NOTICE, "FORCE: link flag 0x%x forced -> 0x%x\n", fe->param.lflags,
					link->flags);
		}
	}
}

void ata_force_horkage(struct ata_dev *dev)
{
	for (int i = 0; i < ata_force_tbl_size; i++) {
		const struct ata_force_ent *fe = &ata_force_tbl[i];
		if (!force_port_matches(fe, dev->link->ap) || !force_dev_matches(fe, dev))
			continue;
		if (!(~dev->horkage & fe->param.horkage_add) && !(dev->horkage & fe->param.horkage_remove))
			continue;
		dev->horkage |= fe->param.horkage_add;
		dev->horkage &= ~fe->param.horkage_remove;
		ata_dev_printk(dev, KERN_NOTICE, "FORCE: horkage modified (%s)\n", fe->param.name);
	}
}

void ata_force_xfermask(struct ata_dev *dev)
{
	for (int i = ata_force_tbl_size - 1; i >= 0; i--) {
		const struct ata_force_ent *fe = &ata_force_tbl[i];
		if (!force_port_matches(fe, dev->link->ap) || !force_dev_matches(fe, dev) || !fe->param.xfer_mask)
			continue;
		const unsigned int m = fe->param.xfer_mask;
		if (m & ATA_XMASK_UDMA) {
			dev->udma_mask = (m & ATA_XMASK_UDMA) >> ATA_XSHIFT_UDMA;
		} else if (m & ATA_XMASK_MWDMA) {
			dev->udma_mask = 0;
			dev->mwdma_mask = (m & ATA_XMASK_MWDMA) >> ATA_XSHIFT_MWDMA;
		} else {
			dev->udma_mask = 0;
			dev->mwdma_mask = 0;
			dev->pio_mask = (m & ATA_XMASK_PIO) >> ATA_XSHIFT_PIO;
		}
		ata_dev_printk(dev, KERN_NOTICE, "FORCE: xfer_mask set to %s\n", fe->param.name);
		return;
	}
}

int __init ata_init(void)
{
	// A failed allocation has said so and leaves no forced settings.
	(void)ata_force_parse(ata_force_text);

	ata_wq = create_workqueue("ata");
	if (!ata_wq)
		goto fail;
	ata_aux_wq = create_singlethread_workqueue("ata_aux");
	if (!ata_aux_wq) {
		destroy_workqueue(ata_wq);
		ata_wq = nullptr;
		goto fail;
	}
	printk(KERN_DEBUG "libata version 3.00 loaded.\n");
	return 0;
fail:
	ata_force_free();
	return -ENOMEM;
}

void ata_exit(void)
{
	ata_force_free();
	if (ata_aux_wq)
		destroy_workqueue(ata_aux_wq);
	if (ata_wq)
		destroy_workqueue(ata_wq);
	ata_aux_wq = nullptr;
	ata_wq = nullptr;
}

} // extern "C"

subsys_initcall(ata_init);
