// drivers/ata/libata-core.cpp: the inheritance of port operations tables,
// the link and device walks, and the message prefixes. The base tables live
// in libata-ops.cpp, so that a user of these calls does not bring in every
// operation the tables name.
#include "libata.h"
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/export.h>

namespace {

// Slot access by index: the table is 56 pointer-sized operations then the
// parent, and the walk copies slots without knowing their types.
void *ops_slot(const struct ata_port_ops *ops, int i)
{
	void *p;
	memcpy(&p, reinterpret_cast<const char *>(ops) + i * sizeof(void *), sizeof(p));
	return p;
}

void ops_slot_set(struct ata_port_ops *ops, int i, void *p)
{
	memcpy(reinterpret_cast<char *>(ops) + i * sizeof(void *), &p, sizeof(p));
}

// One lock for all tables: two hosts may start with tables that share
// ancestors, and a table must be seen final or untouched.
DEFINE_SPINLOCK(ata_ops_resolve_lock);

} // namespace

extern "C" {

void ata_port_ops_resolve(struct ata_port_ops *ops)
{
	if (!ops || !ops->parent_ops)
		return;
	unsigned long flags;
	spin_lock_irqsave(&ata_ops_resolve_lock, flags);
	// Nearest ancestor first, so it wins every slot it fills.
	for (const struct ata_port_ops *cur = ops->parent_ops; cur; cur = cur->parent_ops)
		for (int i = 0; i < ATA_PORT_OPS_SLOTS; i++)
			if (!ops_slot(ops, i))
				ops_slot_set(ops, i, ops_slot(cur, i));
	// An error-pointer marker blocked the inheritance of its slot.
	for (int i = 0; i < ATA_PORT_OPS_SLOTS; i++)
		if (IS_ERR_VALUE(reinterpret_cast<unsigned long>(ops_slot(ops, i))))
			ops_slot_set(ops, i, nullptr);
	ops->parent_ops = nullptr;
	spin_unlock_irqrestore(&ata_ops_resolve_lock, flags);
}

struct ata_link *ata_link_next(struct ata_link *link, struct ata_port *ap, int mode)
{
	BUG_ON(mode != ATA_LINKWALK_EDGE && mode != ATA_LINKWALK_HOST_FIRST && mode != ATA_LINKWALK_PMP_FIRST);
	if (!link)
		return &ap->link;
	if (link == &ap->link) {
		if (mode == ATA_LINKWALK_EDGE)
			return nullptr;
		return ap->second_link;
	}
	if (link == ap->second_link)
		return nullptr;
	// A port-multiplier link: the next one, then the host link last.
	if (ap->pmp_link && link + 1 < ap->pmp_link + ap->pmp_link_count)
		return link + 1;
	return mode == ATA_LINKWALK_PMP_FIRST ? &ap->link : nullptr;
}
EXPORT_SYMBOL_GPL(ata_link_next);

struct ata_dev *ata_dev_next(struct ata_dev *dev, struct ata_link *link, int mode)
{
	BUG_ON(mode != ATA_DEVWALK_ENABLED && mode != ATA_DEVWALK_ENABLED_REVERSE && mode != ATA_DEVWALK_ALL &&
	       mode != ATA_DEVWALK_ALL_REVERSE);
	const int slots = (link->ap->flags & ATA_PCAP_SLAVE_POSS) ? 2 : 1;
	const bool reverse = mode == ATA_DEVWALK_ENABLED_REVERSE || mode == ATA_DEVWALK_ALL_REVERSE;
	const bool enabled_only = mode == ATA_DEVWALK_ENABLED || mode == ATA_DEVWALK_ENABLED_REVERSE;
	int i;
	if (!dev)
		i = reverse ? slots - 1 : 0;
	else
		i = (int)(dev - link->device) + (reverse ? -1 : 1);
	for (; i >= 0 && i < slots; i += reverse ? -1 : 1)
		if (!enabled_only || ata_dev_enabled(&link->device[i]))
			return &link->device[i];
	return nullptr;
}
EXPORT_SYMBOL_GPL(ata_dev_next);

struct ata_link *ata_dev_phys_link(struct ata_dev *dev)
{
	struct ata_port *ap = dev->link->ap;
	if (!ap->second_link)
		return dev->link;
	return dev->devno == 0 ? &ap->link : ap->second_link;
}

struct ata_dev *ata_dev_pair(struct ata_dev *dev)
{
	struct ata_dev *pair = &dev->link->device[1 - dev->devno];
	return ata_dev_enabled(pair) ? pair : nullptr;
}
EXPORT_SYMBOL_GPL(ata_dev_pair);

void ata_port_probe(struct ata_port *ap) { ap->flags &= ~ATA_PCAP_DISABLED; }
EXPORT_SYMBOL_GPL(ata_port_probe);

void ata_port_disable(struct ata_port *ap)
{
	ap->link.device[0].class_ = ATA_CLASS_NONE;
	ap->link.device[1].class_ = ATA_CLASS_NONE;
	ap->flags |= ATA_PCAP_DISABLED;
}
EXPORT_SYMBOL_GPL(ata_port_disable);

int ata_std_qc_defer(struct ata_qc *qc)
{
	struct ata_link *link = qc->dev->link;
	if (ata_is_ncq(qc->tf.protocol)) {
		if (!ata_tag_valid(link->active_tag))
			return 0;
	} else if (!ata_tag_valid(link->active_tag) && !link->sactive) {
		return 0;
	}
	return ATA_QDEFER_LINK;
}
EXPORT_SYMBOL_GPL(ata_std_qc_defer);

void ata_noop_qc_prep(struct ata_qc *qc) {}
EXPORT_SYMBOL_GPL(ata_noop_qc_prep);

// Messages. The text is formatted first so that the prefix and the
// message reach the log as one line.
#define ATA_MSG_MAX 256

void ata_port_printk(const struct ata_port *ap, const char *level, const char *fmt, ...)
{
	char msg[ATA_MSG_MAX];
	va_list args;
	va_start(args, fmt);
	vscnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk("%sata%u: %s", level, ap->log_id, msg);
}
EXPORT_SYMBOL(ata_port_printk);

void ata_link_printk(const struct ata_link *link, const char *level, const char *fmt, ...)
{
	char msg[ATA_MSG_MAX];
	va_list args;
	va_start(args, fmt);
	vscnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	if (link->ap->second_link)
		printk("%sata%u.%02u: %s", level, link->ap->log_id, (unsigned int)link->pmp, msg);
	else
		printk("%sata%u: %s", level, link->ap->log_id, msg);
}
EXPORT_SYMBOL(ata_link_printk);

void ata_dev_printk(const struct ata_dev *dev, const char *level, const char *fmt, ...)
{
	char msg[ATA_MSG_MAX];
	va_list args;
	va_start(args, fmt);
	vscnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk("%sata%u.%02u: %s", level, dev->link->ap->log_id, (unsigned int)dev->link->pmp + dev->devno, msg);
}
EXPORT_SYMBOL(ata_dev_printk);

} // extern "C"
