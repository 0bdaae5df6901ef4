// drivers/ata/libata-host.cpp: ATA hosts: allocation of the host and its
// ports as a managed resource of the controller, start, interrupt and
// registration, the boot probe of each port, detach and release.
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/devres.h>
#include <orvane/device.h>
#include <orvane/async.h>
#include <orvane/interrupt.h>
#include <orvane/pci.h>
#include <orvane/scsi/scsi_host.h>
#include "libata.h"

// Builds an ATA host with its ports as a device-managed resource, starts the ports, hooks up the
// interrupt, registers with SCSI and later detaches. The order is fixed: ata_host_alloc, then
// ata_host_start, then ata_host_register, which refuses a host that was not started;
// ata_host_activate does the last two with the interrupt request between them. Registration queues
// one asynchronous probe per port, and detaching waits for those probes first. Ports made here
// share the single lock in the host. Memory and the stop hooks are undone by the managed-resource
// callbacks, not by the detach path.
unsigned int ata_port_log_counter = 1;

void ata_dev_reset_record(struct ata_dev *dev)
{
	struct ata_link *link = ata_dev_phys_link(dev);
	struct ata_port *ap = link->ap;

	// Drops any temporary lowering of the link speed, such as the one ata_dev_configure makes for
	// a quirk.
	link->speed_limit = link->hw_speed_limit;
	link->link_speed = 0;
	{
		// The high flag bits record requests made from other contexts.
		spin_irqsave_guard guard(ap->lock);
		dev->flags &= ~ATA_DEVF_INIT_MASK;
		dev->horkage = 0;
	}
	// Clears the fields from n_sectors up to, but not including, err_ring. Moving a field across
	// either boundary in the struct changes whether it survives a reset.
	memset(&dev->n_sectors, 0, offsetof(struct ata_dev, err_ring) - offsetof(struct ata_dev, n_sectors));
	// All ones means no limit yet; later steps only take bits away, as the bridge limit in
	// ata_dev_configure does.
	dev->pio_mask = ~0u;
	dev->mwdma_mask = ~0u;
	dev->udma_mask = ~0u;
}

// Needs ap->lock to be set already, because resetting each device takes it. The clearing stops
// before the device array, so both callers pass freshly zeroed memory.
void ata_link_setup(struct ata_port *ap, struct ata_link *link, int pmp)
{
	memset(link, 0, offsetof(struct ata_link, device));
	link->ap = ap;
	link->pmp = pmp;
	link->active_tag = ATA_POISONED_TAG;
	// Set before the loop, since ata_dev_reset_record copies this value into the working speed
	// limit.
	link->hw_speed_limit = ~0u;
	for (unsigned int i = 0; i < ARRAY_SIZE(link->device); i++) {
		struct ata_dev *dev = &link->device[i];
		dev->link = link;
		dev->devno = i;
		ata_dev_reset_record(dev);
	}
}

// Returns a zeroed port that is marked disabled and initializing and is not yet in host->ports;
// the caller gives it a number and a slot. Returns null when memory runs out.
struct ata_port *ata_port_create(struct ata_host *host)
{
	struct ata_port *ap = (struct ata_port *)kzalloc(sizeof(*ap), GFP_KERNEL);

	if (!ap)
		return nullptr;
	ap->pstate |= ATA_PSTATE_INITIALIZING;
	ap->lock = &host->lock;
	ap->flags = ATA_PCAP_DISABLED;
	// A placeholder until ata_host_register hands out the real number.
	ap->log_id = ~0u;
	ap->ctl = ATA_CTL_OBS;
	ap->ctl_shadow = 0xFF;
	ap->host = host;
	ap->dev = host->dev;
	ap->msg_classes = ATA_MSGCLASS_DEFAULT;
	INIT_DELAYED_WORK(&ap->port_work, ata_sff_poll_work);
	INIT_DELAYED_WORK(&ap->hotplug_work, ata_scsi_hotplug_work);
	INIT_WORK(&ap->rescan_work, ata_scsi_rescan_work);
	INIT_LIST_HEAD(&ap->eh_finished);
	init_waitqueue_head(&ap->eh_waiters);
	init_completion(&ap->park_requests);
	init_timer_deferrable(&ap->drain_timer);
	ap->drain_timer.function = ata_eh_fastdrain_timerfn;
	ap->drain_timer.data = (unsigned long)ap;
	ap->cable = ATA_CABLE_NONE;
	ata_link_setup(ap, &ap->link, 0);
	return ap;
}

// The two extra link pointers may be null, which kfree accepts.
static void ata_port_free(struct ata_port *ap)
{
	kfree(ap->pmp_link);
	kfree(ap->second_link);
	kfree(ap);
}

void ata_host_free(struct ata_host *host)
{
	// The slot after the last port is always empty, so this also finds
	// ports a driver hid by lowering n_ports before registration.
	for (unsigned int i = 0; host->ports[i]; i++) {
		struct ata_port *ap = host->ports[i];
		// The SCSI host exists only once registration got that far; the port drops its reference
		// before its own memory goes.
		if (ap->scsi_host)
			scsi_host_put(ap->scsi_host);
		ata_port_free(ap);
		host->ports[i] = nullptr;
	}
	// Leaves ata_pci_remove_one nothing to find once the ports are gone.
	dev_set_drvdata(host->dev, nullptr);
}

// Frees only what hangs off the host, because the managed-resource core frees the host memory
// itself after this callback.
static void ata_host_release(struct device *gendev, void *res)
{
	(void)gendev;
	ata_host_free((struct ata_host *)res);
}

struct ata_host *ata_host_alloc(struct device *dev, int max_ports)
{
	struct ata_host *host;

	if (max_ports < 1)
		return nullptr;
	// The group collects what is allocated below, so one release undoes a partly built host.
	if (!devres_open_group(dev, nullptr, GFP_KERNEL))
		return nullptr;
	// One slot more than max_ports, and the memory comes zeroed: with two ports there are three
	// slots and ports[2] stays null as the end mark that ata_host_free and ata_host_register rely
	// on.
	host = (struct ata_host *)devres_alloc(ata_host_release,
					      sizeof(*host) + (max_ports + 1) * sizeof(host->ports[0]), GFP_KERNEL);
	if (!host)
		goto fail;
	// From here the device owns the host. If creating port 1 fails, releasing the group runs
	// ata_host_release, which frees port 0.
	devres_add(dev, host);
	dev_set_drvdata(dev, host);
	spin_lock_init(&host->lock);
	host->dev = dev;
	host->n_ports = max_ports;
	for (int i = 0; i < max_ports; i++) {
		struct ata_port *ap = ata_port_create(host);
		if (!ap)
			goto fail;
		ap->port_no = i;
		host->ports[i] = ap;
	}
	// Drops only the group markers; the host stays attached to the device.
	devres_remove_group(dev, nullptr);
	return host;
fail:
	devres_release_group(dev, nullptr);
	return nullptr;
}

struct ata_host *ata_host_alloc_pinfo(struct device *dev, const struct ata_port_info *const *ppi, int n_ports)
{
	const struct ata_port_info *pi = nullptr;
	struct ata_host *host;
	int j = 0;

	// Every port needs a template; the first one cannot be missing.
	if (!ppi || !ppi[0])
		return nullptr;
	host = ata_host_alloc(dev, n_ports);
	if (!host)
		return nullptr;
	// With templates A, B, null and four ports, port 0 gets A and ports 1 to 3 get B. An array
	// with one entry per port needs no closing null.
	for (unsigned int i = 0; i < host->n_ports; i++) {
		struct ata_port *ap = host->ports[i];
		// A null entry ends the array: the last template serves the rest.
		if (ppi[j])
			pi = ppi[j++];
		ap->pio_mask = pi->pio_mask;
		ap->mwdma_mask = pi->mwdma_mask;
		ap->udma_mask = pi->udma_mask;
		ap->flags |= pi->flags;
		ap->link.flags |= pi->link_flags;
		ap->ops = pi->port_ops;
		// The first port that is not a dummy supplies the host operations; if there is none, they
		// stay null.
		if (!host->ops && pi->port_ops != &ata_dummy_port_ops)
			host->ops = pi->port_ops;
	}
	return host;
}

// Prepares a host the caller supplies; it allocates nothing and leaves the port array and n_ports
// alone.
void ata_host_init(struct ata_host *host, struct device *dev, unsigned int flags, struct ata_port_ops *ops)
{
	spin_lock_init(&host->lock);
	host->dev = dev;
	host->flags = flags;
	host->ops = ops;
}

int ata_slave_link_init(struct ata_port *ap)
{
	struct ata_link *link;

	// A second slave link would orphan the first one and its devices.
	if (WARN_ON(ap->second_link))
		return -EINVAL;
	WARN_ON(ap->flags & ATA_PCAP_PMP);
	link = (struct ata_link *)kzalloc(sizeof(*link), GFP_KERNEL);
	if (!link)
		return -ENOMEM;
	// Set up completely before the port points to it. The port then owns the link, and
	// ata_port_free releases it.
	ata_link_setup(ap, link, 1);
	ap->second_link = link;
	return 0;
}

// The table is device-managed, so no stop hook has to free it.
int ata_port_start(struct ata_port *ap)
{
	ap->prd = dmam_alloc_coherent(ap->host->dev, ATA_PRD_TBL_SZ, &ap->prd_dma, GFP_KERNEL);
	return ap->prd ? 0 : -ENOMEM;
}

void ata_host_stop_ports(struct ata_host *host)
{
	WARN_ON(!(host->flags & ATA_HOSTF_STARTED));
	for (unsigned int i = 0; i < host->n_ports; i++) {
		struct ata_port *ap = host->ports[i];
		if (ap->ops->port_stop)
			ap->ops->port_stop(ap);
	}
	if (host->ops && host->ops->host_stop)
		host->ops->host_stop(host);
}

// The resource holds a pointer to the host. Resources are released newest first, so for a host
// from ata_host_alloc this runs while its ports still exist.
static void ata_host_stop_release(struct device *gendev, void *res)
{
	(void)gendev;
	ata_host_stop_ports(*(struct ata_host **)res);
}

// A second call on a started host returns 0 and does nothing.
int ata_host_start(struct ata_host *host)
{
	struct ata_host **stop_res = nullptr;
	bool have_stop = false;
	unsigned int i;
	int rc;

	if (host->flags & ATA_HOSTF_STARTED)
		return 0;

	if (host->ops)
		ata_port_ops_resolve(host->ops);
	for (i = 0; i < host->n_ports; i++) {
		struct ata_port *ap = host->ports[i];
		ata_port_ops_resolve(ap->ops);
		if (!host->ops && !ata_port_is_dummy(ap))
			host->ops = ap->ops;
		if (ap->ops->port_stop)
			have_stop = true;
	}
	if (host->ops && host->ops->host_stop)
		have_stop = true;

	if (have_stop) {
		// Allocated before any port starts, so that running out of memory cannot leave started
		// ports without a stop hook.
		stop_res = (struct ata_host **)devres_alloc(ata_host_stop_release, sizeof(*stop_res), GFP_KERNEL);
		if (!stop_res)
			return -ENOMEM;
		*stop_res = host;
	}

	for (i = 0; i < host->n_ports; i++) {
		struct ata_port *ap = host->ports[i];
		if (ap->ops->port_start) {
			rc = ap->ops->port_start(ap);
			if (rc) {
				// -ENODEV: the port is simply not there.
				if (rc != -ENODEV)
					printk("<3>%s %s: failed to start port %d (errno=%d)\n",
					       dev_driver_string(host->dev), dev_name(host->dev), i, rc);
				goto fail;
			}
		}
		// The port stays frozen until error handling brings it up during the probe.
		ata_eh_freeze_port(ap);
	}

	if (stop_res)
		devres_add(host->dev, stop_res);
	host->flags |= ATA_HOSTF_STARTED;
	return 0;
fail:
	// The index stands at the port that failed, which is skipped: a failure at port 2 stops ports
	// 1 and 0.
	while (i-- > 0) {
		struct ata_port *ap = host->ports[i];
		if (ap->ops->port_stop)
			ap->ops->port_stop(ap);
	}
	if (stop_res)
		devres_free(stop_res);
	return rc;
}

// Probes a port that has no error handler of its own. Each device has three tries, and any failure
// starts the whole port over from the reset.
int ata_port_probe_legacy(struct ata_port *ap)
{
	unsigned int classes[2];
	int tries[2];
	struct ata_dev *dev;
	int rc;

	ata_port_probe(ap);
	ata_for_each_dev(dev, &ap->link, ALL)
		tries[dev->devno] = 3;
retry:
	ata_for_each_dev(dev, &ap->link, ALL) {
		dev->pio_mode = ATA_XFER_PIO_0;
		if (ap->ops->pio_mode_set)
			ap->ops->pio_mode_set(ap, dev);
	}
	if (ap->ops->phy_reset)
		ap->ops->phy_reset(ap);

	// Classes are saved and cleared, so that a device gets its class back below only while it has
	// tries left.
	ata_for_each_dev(dev, &ap->link, ALL) {
		if (!(ap->flags & ATA_PCAP_DISABLED) && dev->class_ != ATA_CLASS_UNKNOWN)
			classes[dev->devno] = dev->class_;
		else
			classes[dev->devno] = ATA_CLASS_NONE;
		dev->class_ = ATA_CLASS_UNKNOWN;
	}
	ata_port_probe(ap);

	// Device 1 first: the slave must release PDIAG- before the master
	// is identified.
	ata_for_each_dev(dev, &ap->link, ALL_REVERSE) {
		if (tries[dev->devno])
			dev->class_ = classes[dev->devno];
		if (!ata_dev_enabled(dev))
			continue;
		rc = ata_dev_read_id(dev, &dev->class_, ATA_IDREAD_AFTER_RESET, dev->id);
		if (rc)
			goto fail;
	}

	if (ap->ops->cable_probe)
		ap->cable = ap->ops->cable_probe(ap);
	// Runs once IDENTIFY data is there, and before ata_dev_configure, whose bridge check depends
	// on the cable type.
	ata_for_each_dev(dev, &ap->link, ENABLED) {
		if (ata_id_is_sata(dev->id))
			ap->cable = ATA_CABLE_SATA;
	}

	ata_for_each_dev(dev, &ap->link, ENABLED) {
		ap->link.eh_state.i.flags |= ATA_EHIF_PRINTINFO;
		rc = ata_dev_configure(dev);
		ap->link.eh_state.i.flags &= ~ATA_EHIF_PRINTINFO;
		if (rc)
			goto fail;
	}

	// ata_eh_modes_apply reports the device at fault through this pointer.
	dev = nullptr;
	rc = ata_eh_modes_apply(&ap->link, &dev);
	if (rc) {
		// Without an enabled device to blame there is nothing to retry
		// with less, and retrying would never end.
		if (!dev || !ata_dev_enabled(dev)) {
			ata_port_disable(ap);
			return rc;
		}
		goto fail;
	}

	ata_for_each_dev(dev, &ap->link, ENABLED)
		return 0;
	ata_port_disable(ap);
	return -ENODEV;

fail:
	// Three -EIO failures go 3 to 2 (plain retry), 2 to 1 (lower speed and transfer mode), 1 to 0
	// (device disabled). -ENODEV jumps to the slower attempt at once, and -EINVAL gives up
	// immediately.
	tries[dev->devno]--;
	switch (rc) {
	case -EINVAL:
		tries[dev->devno] = 0;
		break;
	case -ENODEV:
		tries[dev->devno] = min(tries[dev->devno], 1);
		[[fallthrough]];
	case -EIO:
		if (tries[dev->devno] == 1) {
			sata_link_speed_down(&ap->link, 0);
			ata_xfermask_lower(dev, ATA_XFERDOWN_PIO);
		}
		break;
	}
	if (!tries[dev->devno])
		ata_dev_disable(dev);
	goto retry;
}

void ata_port_probe_async(void *data, u64 cookie)
{
	struct ata_port *ap = (struct ata_port *)data;

	// Without parallel scanning, each port but the first waits for the probes queued before it.
	if (!(ap->host->flags & ATA_HOSTF_PARALLEL_SCAN) && ap->port_no != 0)
		async_synchronize_cookie(cookie);

	if (ap->ops->eh_run) {
		struct ata_eh_request *ehi = &ap->link.eh_request;
		{
			// The request and the state change happen under one lock hold, so error handling sees
			// them together. The mask 0x3 asks for devices 0 and 1.
			spin_irqsave_guard guard(ap->lock);
			ap->flags &= ~ATA_PCAP_DISABLED;
			ehi->probe_mask |= 0x3;
			ehi->action |= ATA_EHACT_RESET | ATA_EHACT_LPM;
			ehi->flags |= ATA_EHIF_NO_AUTOPSY | ATA_EHIF_QUIET;
			ap->pstate &= ~ATA_PSTATE_INITIALIZING;
			ap->pstate |= ATA_PSTATE_LOADING;
			ata_port_schedule_eh(ap);
		}
		ata_port_eh_wait(ap);
	} else {
		ata_port_probe_legacy(ap);
	}

	// SCSI hosts are scanned in port order whatever order probes end in.
	async_synchronize_cookie(cookie);
	ata_scsi_attach_devices(ap, 1);
}

int ata_host_register(struct ata_host *host, struct scsi_host_methods *sht)
{
	unsigned int i;
	int rc;

	if (!(host->flags & ATA_HOSTF_STARTED)) {
		printk("<3>%s %s: BUG: trying to register unstarted host\n", dev_driver_string(host->dev),
		       dev_name(host->dev));
		WARN_ON(1);
		return -EINVAL;
	}

	// A driver may have lowered n_ports after allocation.
	for (i = host->n_ports; host->ports[i]; i++) {
		ata_port_free(host->ports[i]);
		host->ports[i] = nullptr;
	}

	// Numbered after surplus ports are gone, so none is spent on them. The increment is atomic
	// because the counter is shared between hosts.
	for (i = 0; i < host->n_ports; i++)
		host->ports[i]->log_id = __atomic_fetch_add(&ata_port_log_counter, 1, __ATOMIC_RELAXED);

	rc = ata_scsi_hosts_add(host, sht);
	if (rc)
		return rc;

	for (i = 0; i < host->n_ports; i++) {
		struct ata_port *ap = host->ports[i];

		if ((ap->flags & ATA_PCAP_SATA) && ap->cable == ATA_CABLE_NONE)
			ap->cable = ATA_CABLE_SATA;
		// Ports without SCR access simply keep no limit.
		sata_link_speed_init(&ap->link);
		if (ap->second_link)
			sata_link_speed_init(ap->second_link);

		if (ata_port_is_dummy(ap)) {
			ata_port_printk(ap, "<6>", "DUMMY\n");
			continue;
		}
		unsigned int xfer_mask = ata_pack_xfermask(ap->pio_mask, ap->mwdma_mask, ap->udma_mask);
		ata_port_printk(ap, "<6>", "%cATA max %s %s\n", (ap->flags & ATA_PCAP_SATA) ? 'S' : 'P',
				ata_mode_string(xfer_mask), ap->link.eh_request.desc);
		// The text collected by ata_port_desc has been printed and must not show up in a later
		// error report.
		ata_ehi_clear_desc(&ap->link.eh_request);
	}

	// A separate loop, so no probe starts before all ports are set up. The function returns
	// without waiting for the probes.
	for (i = 0; i < host->n_ports; i++)
		async_schedule(ata_port_probe_async, host->ports[i]);
	return 0;
}

int ata_host_activate(struct ata_host *host, int irq, irqreturn_t (*handler)(int irq, void *dev_cookie),
		      unsigned long irq_flags, struct scsi_host_methods *sht)
{
	int rc = ata_host_start(host);

	if (rc)
		return rc;
	if (!irq) {
		// A polling host has no use for a handler.
		WARN_ON(handler);
		return ata_host_register(host, sht);
	}
	rc = devm_request_irq(host->dev, irq, handler, irq_flags, dev_driver_string(host->dev), host);
	if (rc)
		return rc;
	// Must come before registration, which prints this text.
	for (unsigned int i = 0; i < host->n_ports; i++)
		ata_port_desc(host->ports[i], "irq %d", irq);
	rc = ata_host_register(host, sht);
	if (rc)
		devm_free_irq(host->dev, irq, host);
	return rc;
}

// Error handling does the unloading itself; the hotplug work is cancelled after that and before
// the SCSI host goes away.
static void ata_port_detach(struct ata_port *ap)
{
	if (ap->ops->eh_run) {
		{
			spin_irqsave_guard guard(ap->lock);
			ap->pstate |= ATA_PSTATE_UNLOADING;
			ata_port_schedule_eh(ap);
		}
		ata_port_eh_wait(ap);
		WARN_ON(!(ap->pstate & ATA_PSTATE_UNLOADED));
		cancel_delayed_work_sync(&ap->hotplug_work);
	}
	if (ap->scsi_host)
		scsi_remove_host(ap->scsi_host);
}

void ata_host_detach(struct ata_host *host)
{
	// A boot probe still running would scan a port being taken apart.
	async_synchronize_full();
	for (unsigned int i = 0; i < host->n_ports; i++)
		ata_port_detach(host->ports[i]);
}

void ata_pci_remove_one(struct pci_dev *pdev)
{
	struct ata_host *host = (struct ata_host *)pci_get_drvdata(pdev);

	if (host)
		ata_host_detach(host);
}

// Returns 1 on a match, 0 on a mismatch and -EINVAL for a width other than 1, 2 or 4. With mask
// 0x80 and value 0x80, a register reading 0x91 gives 0x80 and matches.
int pci_test_config_bits(struct pci_dev *pdev, const struct pci_bits *bits)
{
	u32 tmp = 0;

	switch (bits->width) {
	case 1: {
		u8 v = 0;
		pci_read_config_byte(pdev, bits->reg, &v);
		tmp = v;
		break;
	}
	case 2: {
		u16 v = 0;
		pci_read_config_word(pdev, bits->reg, &v);
		tmp = v;
		break;
	}
	case 4:
		pci_read_config_dword(pdev, bits->reg, &tmp);
		break;
	default:
		return -EINVAL;
	}
	return (tmp & bits->mask) == bits->val;
}
