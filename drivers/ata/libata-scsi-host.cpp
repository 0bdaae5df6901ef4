// drivers/ata/libata-scsi-host.cpp: every ATA port as a SCSI host: host
// creation, configuration of the SCSI devices the mid-layer attaches, the
// legacy disk control requests, attaching and detaching SCSI devices as
// error handling finds or loses ATA devices, and the sysfs attributes.
#include <orvane/libata.h>
#include <orvane/blkdev.h>
#include <orvane/capability.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/kstrtox.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/vsprintf.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_ioctl.h>
#include <orvane/abi/capability.h>
#include <orvane/export.h>
#include "libata.h"

extern "C" {

#define ATAPI_DRAIN_SIZE (16 * 1024)
#define ATA_SCSI_HOST_IDS 16
#define ATA_IOC_GET_IO32 0x0309
#define ATA_IOC_GET_IDENTITY 0x030D
#define ATA_IOC_DRIVE_TASK 0x031E
#define ATA_IOC_DRIVE_CMD 0x031F
#define ATA_IOC_SET_IO32 0x0324
#define ATA_PT16 0x85
#define ATA_CMD_TIMEOUT_S 10
#define ATA_CMD_RETRIES 5
#define ATA_SYNC_SCAN_TRIES 5
#define ATAPI_DMA_PAD_MASK 3
#define ATA_MAX_PARK_MS 30000
#define ATA_PMP_LINKS 15

struct scsi_transport ata_scsi_transport = {
	.target_size = 0,
	.host_size = 0,
	.create_work_queue = 0,
	.eh_strategy = ata_scsi_eh_strategy,
	.eh_timed_out = ata_scsi_cmd_timed_out,
	.user_scan = ata_scsi_rescan_request,
};


// --- Hosts ---

int ata_scsi_hosts_add(struct ata_host *host, struct scsi_host_methods *sht)
{
	unsigned int i;
	int rc = -ENOMEM;

	for (i = 0; i < host->n_ports; i++) {
		struct ata_port *ap = host->ports[i];
		struct scsi_host *shost = scsi_host_alloc(sht, sizeof(struct ata_port *));
		if (!shost) {
			rc = -ENOMEM;
			goto err;
		}
		*(struct ata_port **)shost_priv(shost) = ap;
		ap->scsi_host = shost;
		shost->transport = &ata_scsi_transport;
		shost->unique_id = ap->log_id;
		shost->target_id_limit = ATA_SCSI_HOST_IDS;
		shost->lun_limit = 1;
		shost->channel_limit = 1;
		shost->max_cmd_len = 16;
		// One failed command is enough to hold the host until EH ran.
		shost->host_block_limit = 1;
		rc = scsi_add_host_with_dma(shost, ap->host->dev, ap->host->dev);
		if (rc) {
			ap->scsi_host = nullptr;
			scsi_host_put(shost);
			goto err;
		}
	}
	return 0;
err:
	while (i-- > 0) {
		struct ata_port *ap = host->ports[i];
		struct scsi_host *shost = ap->scsi_host;
		scsi_remove_host(shost);
		ap->scsi_host = nullptr;
		scsi_host_put(shost);
	}
	return rc;
}

// --- Device configuration ---

static bool ata_dev_can_unload(const struct ata_dev *dev)
{
	const u16 *id = dev->id;
	if (ata_id_major_version(id) < 7)
		return false;
	if ((id[ATA_ID_CFSSE] & 0xC000) != 0x4000)
		return false;
	return id[ATA_ID_CFSSE] & (1u << 13);
}

// The tail a packet device sends past the request lands in the drain
// buffer: only for pass-through reads the classifier cannot size.
static int atapi_drain_needed(struct request *rq)
{
	if (!blk_pc_request(rq))
		return 0;
	if (!blk_rq_bytes(rq) || rq_data_dir(rq))
		return 0;
	return atapi_cmd_type(rq->cmd[0]) == ATAPI_KIND_OTHER;
}

static unsigned int ata_ncq_depth_limit(struct scsi_device *sdev, struct ata_dev *dev)
{
	unsigned int depth = (unsigned int)sdev->host->can_queue;
	unsigned int dev_depth = (dev->id[ATA_ID_QUEUE_DEPTH] & 0x1F) + 1;
	if (dev_depth < depth)
		depth = dev_depth;
	if (depth > ATA_QUEUE_SLOTS - 1)
		depth = ATA_QUEUE_SLOTS - 1;
	return depth;
}

static void ata_scsi_sdev_settings(struct scsi_device *sdev)
{
	sdev->rw10 = 1;
	sdev->ms10 = 1;
	sdev->device_block_limit = 1;
}

static int ata_scsi_dev_config(struct scsi_device *sdev, struct ata_dev *dev)
{
	struct blkdev_queue *q = sdev->queue;

	if (!ata_dev_can_unload(dev))
		dev->flags |= ATA_DEVF_NO_UNLOAD;
	blk_queue_max_sectors(q, dev->max_sectors);
	if (dev->class_ == ATA_CLASS_ATAPI) {
		blk_queue_update_dma_pad(q, ATAPI_DMA_PAD_MASK);
		void *buf = kmalloc(ATAPI_DRAIN_SIZE, GFP_NOIO);
		if (!buf) {
			ata_dev_printk(dev, KERN_ERR, "drain buffer allocation failed\n");
			return -ENOMEM;
		}
		int rc = blk_queue_dma_drain(q, atapi_drain_needed, buf, ATAPI_DRAIN_SIZE);
		if (rc) {
			kfree(buf);
			return rc;
		}
	} else {
		sdev->manage_start_stop = 1;
		sdev->logical_block_size = ATA_SECT_SIZE;
	}
	blk_queue_update_dma_alignment(q, ATA_SECT_SIZE - 1);
	if (dev->flags & ATA_DEVF_AN)
		sdev->event_mask |= 1ul << SDEV_EVT_MEDIA_CHANGE;
	if (dev->flags & ATA_DEVF_NCQ)
		scsi_adjust_queue_depth(sdev, SCSI_SIMPLE_TAG, (int)ata_ncq_depth_limit(sdev, dev));
	return 0;
}

int ata_scsi_slave_config(struct scsi_device *sdev)
{
	struct ata_port *ap = ata_shost_to_port(sdev->host);
	ata_scsi_sdev_settings(sdev);
	struct ata_dev *dev = ata_scsi_lookup_dev(ap, sdev);
	return dev ? ata_scsi_dev_config(sdev, dev) : 0;
}

int ata_sas_slave_configure(struct scsi_device *sdev, struct ata_port *ap)
{
	ata_scsi_sdev_settings(sdev);
	return ata_scsi_dev_config(sdev, &ap->link.device[0]);
}
EXPORT_SYMBOL(ata_sas_slave_configure);

void ata_scsi_slave_destroy(struct scsi_device *sdev)
{
	struct ata_port *ap = ata_shost_to_port(sdev->host);
	struct blkdev_queue *q = sdev->queue;
	u32 flags;

	if (!ata_port_has_eh(ap))
		return;
	spin_lock_irqsave(ap->lock, flags);
	struct ata_dev *dev = ata_scsi_lookup_dev(ap, sdev);
	if (dev && dev->sdev == sdev) {
		// The SCSI side went first: EH detaches the ATA device.
		dev->sdev = nullptr;
		dev->flags |= ATA_DEVF_DETACH;
		ata_port_schedule_eh(ap);
	}
	spin_unlock_irqrestore(ap->lock, flags);
	kfree(q->dma_drain_buffer);
	q->dma_drain_buffer = nullptr;
	q->dma_drain_size = 0;
}

int ata_scsi_change_queue_depth(struct scsi_device *sdev, int queue_depth)
{
	struct ata_port *ap = ata_shost_to_port(sdev->host);
	u32 flags;

	if (queue_depth < 1 || queue_depth == sdev->queue_depth)
		return sdev->queue_depth;
	struct ata_dev *dev = ata_scsi_lookup_dev_enabled(ap, sdev);
	if (!dev || !ata_dev_enabled(dev))
		return sdev->queue_depth;

	spin_lock_irqsave(ap->lock, flags);
	dev->flags &= ~ATA_DEVF_NCQ_OFF;
	bool ncq = (dev->flags & (ATA_DEVF_NCQ | ATA_DEVF_PIO)) == ATA_DEVF_NCQ;
	if (queue_depth == 1 || !ncq) {
		dev->flags |= ATA_DEVF_NCQ_OFF;
		queue_depth = 1;
	}
	spin_unlock_irqrestore(ap->lock, flags);

	unsigned int limit = ata_ncq_depth_limit(sdev, dev);
	if ((unsigned int)queue_depth > limit)
		queue_depth = (int)limit;
	if (queue_depth == sdev->queue_depth)
		return -EINVAL;
	scsi_adjust_queue_depth(sdev, SCSI_SIMPLE_TAG, queue_depth);
	return queue_depth;
}

// --- Control requests ---

// Registers of the ATA return descriptor back to the caller: status,
// error, sector count, LBA low/mid/high, device.
static const u8 ata_ret_desc_bytes[7] = {21, 11, 13, 15, 17, 19, 20};

// Shared by the two drive requests: run the pass-through, strip what came
// only from CK_COND and copy the returned registers back (n of them).
static int ata_run_pass_through(struct scsi_device *sdev, const u8 *cdb, enum scsi_data_direction dir, void *buf,
				unsigned int len, u8 *sense, u8 *regs, unsigned int n, void __user *arg)
{
	int rc = 0;
	int result = scsi_execute(sdev, cdb, dir, buf, len, sense, ATA_CMD_TIMEOUT_S * HZ, ATA_CMD_RETRIES, 0, nullptr);

	if (driver_byte(result) == DRV_SENSE) {
		struct scsi_sense_info si;
		set_driver_byte_of(&result, DRV_OK);
		if ((result & 0xff) == SAM_STAT_CHECK_CONDITION) {
			if (scsi_normalize_sense(sense, SCSI_SENSE_BUFFERSIZE, &si) && !si.sense_key && !si.asc &&
			    !si.ascq)
				result &= ~0xff;
		}
		if (sense[0] == 0x72 && sense[8] == 0x09) {
			for (unsigned int i = 0; i < n; i++)
				regs[i] = sense[ata_ret_desc_bytes[i]];
			if (copy_to_user(arg, regs, n))
				rc = -EFAULT;
		}
	}
	if (result)
		rc = -EIO;
	return rc;
}

static int ata_task_ioctl(struct scsi_device *sdev, void __user *arg)
{
	u8 args[7], cdb[16] = {};
	if (!arg)
		return -EINVAL;
	if (copy_from_user(args, arg, sizeof(args)))
		return -EFAULT;
	u8 *sense = (u8 *)kzalloc(SCSI_SENSE_BUFFERSIZE, GFP_NOIO);
	if (!sense)
		return -ENOMEM;
	cdb[0] = ATA_PT16;
	cdb[1] = 3 << 1; // no data
	cdb[2] = 0x20; // CK_COND: the registers come back in the sense
	cdb[4] = args[1];
	cdb[6] = args[2];
	cdb[8] = args[3];
	cdb[10] = args[4];
	cdb[12] = args[5];
	cdb[13] = args[6] & 0x4F;
	cdb[14] = args[0];
	int rc = ata_run_pass_through(sdev, cdb, DIR_NONE, nullptr, 0, sense, args, 7, arg);
	kfree(sense);
	return rc;
}

static int ata_cmd_ioctl(struct scsi_device *sdev, void __user *arg)
{
	u8 args[4], cdb[16] = {};
	u8 *buf = nullptr;
	unsigned int len = 0;
	enum scsi_data_direction dir = DIR_NONE;
	int rc;

	if (!arg)
		return -EINVAL;
	if (copy_from_user(args, arg, sizeof(args)))
		return -EFAULT;
	u8 *sense = (u8 *)kzalloc(SCSI_SENSE_BUFFERSIZE, GFP_NOIO);
	if (!sense)
		return -ENOMEM;
	cdb[0] = ATA_PT16;
	if (args[3]) {
		len = ATA_SECT_SIZE * args[3];
		buf = (u8 *)kzalloc(len, GFP_NOIO);
		if (!buf) {
			rc = -ENOMEM;
			goto out;
		}
		cdb[1] = 4 << 1; // PIO data-in
		cdb[2] = 0x0E; // T_DIR in, blocks, length in the sector count
		dir = DIR_FROM_DEVICE;
	} else {
		cdb[1] = 3 << 1;
		cdb[2] = 0x20;
	}
	cdb[4] = args[2];
	if (args[0] == ATA_CMD_SMART) {
		cdb[6] = args[3];
		cdb[8] = args[1];
		cdb[10] = 0x4F;
		cdb[12] = 0xC2;
	} else {
		cdb[6] = args[1];
	}
	cdb[14] = args[0];
	// The fourth register byte goes back as the caller gave it.
	rc = ata_run_pass_through(sdev, cdb, dir, buf, len, sense, args, 3, arg);
	if (!rc && buf && copy_to_user((u8 __user *)arg + sizeof(args), buf, len))
		rc = -EFAULT;
out:
	kfree(buf);
	kfree(sense);
	return rc;
}

static int ata_get_identity(struct ata_port *ap, struct scsi_device *sdev, void __user *arg)
{
	struct ata_dev *dev = ata_scsi_lookup_dev_enabled(ap, sdev);
	unsigned char buf[40];

	if (!dev)
		return -ENOMSG;
	u8 __user *dst = (u8 __user *)arg;
	if (copy_to_user(dst, dev->id, ATA_ID_WORDS * 2))
		return -EFAULT;
	ata_id_string(dev->id, buf, ATA_ID_PROD, ATA_ID_PROD_LEN);
	if (copy_to_user(dst + ATA_ID_PROD * 2, buf, ATA_ID_PROD_LEN))
		return -EFAULT;
	ata_id_string(dev->id, buf, ATA_ID_FW_REV, ATA_ID_FW_REV_LEN);
	if (copy_to_user(dst + ATA_ID_FW_REV * 2, buf, ATA_ID_FW_REV_LEN))
		return -EFAULT;
	ata_id_string(dev->id, buf, ATA_ID_SERNO, ATA_ID_SERNO_LEN);
	if (copy_to_user(dst + ATA_ID_SERNO * 2, buf, ATA_ID_SERNO_LEN))
		return -EFAULT;
	return 0;
}

int ata_sas_scsi_ioctl(struct ata_port *ap, struct scsi_device *sdev, int cmd, void __user *arg)
{
	unsigned long val;
	u32 flags;

	switch (cmd) {
	case ATA_IOC_GET_IO32: {
		spin_lock_irqsave(ap->lock, flags);
		u8 v = (ap->flags & ATA_PCAP_PIO_DMA) || (ap->pstate & ATA_PSTATE_PIO32) ? 1 : 0;
		spin_unlock_irqrestore(ap->lock, flags);
		return copy_to_user(arg, &v, 1) ? -EFAULT : 0;
	}
	case ATA_IOC_SET_IO32: {
		int rc = 0;
		val = (unsigned long)arg;
		spin_lock_irqsave(ap->lock, flags);
		if (ap->pstate & ATA_PSTATE_PIO32CHANGE) {
			if (val)
				ap->pstate |= ATA_PSTATE_PIO32;
			else
				ap->pstate &= ~ATA_PSTATE_PIO32;
		} else if (!val != !(ap->pstate & ATA_PSTATE_PIO32)) {
			rc = -EINVAL;
		}
		spin_unlock_irqrestore(ap->lock, flags);
		return rc;
	}
	case ATA_IOC_GET_IDENTITY:
		return ata_get_identity(ap, sdev, arg);
	case ATA_IOC_DRIVE_TASK:
		if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
			return -EACCES;
		return ata_task_ioctl(sdev, arg);
	case ATA_IOC_DRIVE_CMD:
		if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
			return -EACCES;
		return ata_cmd_ioctl(sdev, arg);
	default:
		return -ENOTTY;
	}
}
EXPORT_SYMBOL(ata_sas_scsi_ioctl);

int ata_scsi_ioctl(struct scsi_device *sdev, int cmd, void __user *arg)
{
	return ata_sas_scsi_ioctl(ata_shost_to_port(sdev->host), sdev, cmd, arg);
}

int ata_std_bios_param(struct scsi_device *sdev, struct bdev *bdev, u64 capacity, int geom[3])
{
	(void)sdev;
	(void)bdev;
	geom[0] = 255;
	geom[1] = 63;
	geom[2] = (int)(capacity / (255 * 63));
	return 0;
}

// --- Attaching and detaching SCSI devices ---

int ata_scsi_dev_offline(struct ata_dev *dev)
{
	if (!dev->sdev)
		return 0;
	scsi_device_set_state(dev->sdev, SDS_OFFLINE);
	return 1;
}

void ata_scsi_attach_devices(struct ata_port *ap, int sync)
{
	int tries = ATA_SYNC_SCAN_TRIES;
	struct ata_dev *last_failed = nullptr;
	struct ata_link *link;
	struct ata_dev *dev;

	if (ap->flags & ATA_PCAP_DISABLED)
		return;
	for (;;) {
		ata_for_each_link(link, ap, EDGE) {
			ata_for_each_dev(dev, link, ENABLED) {
				if (dev->sdev)
					continue;
				unsigned int id = ata_is_host_link(link) ? dev->devno : (unsigned int)link->pmp;
				struct scsi_device *sdev = __scsi_add_device(ap->scsi_host, 0, id, 0, nullptr);
				if (!IS_ERR(sdev)) {
					u32 flags;
					spin_lock_irqsave(ap->lock, flags);
					dev->sdev = sdev;
					spin_unlock_irqrestore(ap->lock, flags);
					scsi_device_put(sdev);
				}
			}
		}

		// The first device still without a SCSI twin, if any.
		struct ata_dev *missing = nullptr;
		ata_for_each_link(link, ap, EDGE) {
			ata_for_each_dev(dev, link, ENABLED) {
				if (!dev->sdev) {
					missing = dev;
					break;
				}
			}
			if (missing)
				break;
		}
		if (!missing)
			return;
		if (!sync)
			break;
		// EH holds new devices back while it runs: give it time, but
		// only so many rounds that make no progress.
		if (missing == last_failed) {
			if (--tries == 0) {
				ata_port_printk(ap, KERN_ERR,
						"WARNING: synchronous SCSI scan failed without making any progress,\n"
						"                  switching to async\n");
				break;
			}
		}
		last_failed = missing;
		msleep(100);
	}
	queue_delayed_work(ata_aux_wq, &ap->hotplug_work, round_jiffies_relative(HZ));
}

static void ata_scsi_detach_one(struct ata_dev *dev)
{
	struct ata_port *ap = dev->link->ap;
	struct scsi_device *sdev;
	u32 flags;

	mutex_lock(&ap->scsi_host->scan_mutex);
	spin_lock_irqsave(ap->lock, flags);
	dev->flags &= ~ATA_DEVF_DETACHED;
	sdev = dev->sdev;
	if (sdev && scsi_device_get(sdev) == 0) {
		ata_scsi_dev_offline(dev);
	} else if (sdev) {
		ata_dev_printk(dev, KERN_WARNING, "SCSI device already going away\n");
		sdev = nullptr;
	}
	dev->sdev = nullptr;
	spin_unlock_irqrestore(ap->lock, flags);
	mutex_unlock(&ap->scsi_host->scan_mutex);

	if (sdev) {
		ata_dev_printk(dev, KERN_INFO, "detaching (SCSI %s)\n", dev_name(&sdev->bus_device));
		scsi_remove_device(sdev);
		scsi_device_put(sdev);
	}
}

static void ata_scsi_detach_link(struct ata_link *link)
{
	struct ata_dev *dev;
	ata_for_each_dev(dev, link, ALL) {
		if (dev->flags & ATA_DEVF_DETACHED)
			ata_scsi_detach_one(dev);
	}
}

void ata_scsi_hotplug_work(struct work *work)
{
	struct ata_port *ap = container_of(to_delayed_work(work), struct ata_port, hotplug_work);

	if (ap->pstate & ATA_PSTATE_UNLOADING)
		return;
	ata_scsi_detach_link(&ap->link);
	if (ap->pmp_link)
		for (int i = 0; i < ATA_PMP_LINKS; i++)
			ata_scsi_detach_link(&ap->pmp_link[i]);
	ata_scsi_attach_devices(ap, 0);
}

void ata_scsi_rescan_work(struct work *work)
{
	struct ata_port *ap = container_of(work, struct ata_port, rescan_work);
	struct ata_link *link;
	struct ata_dev *dev;
	u32 flags;

	spin_lock_irqsave(ap->lock, flags);
	ata_for_each_link(link, ap, EDGE) {
		ata_for_each_dev(dev, link, ENABLED) {
			struct scsi_device *sdev = dev->sdev;
			if (!sdev || scsi_device_get(sdev))
				continue;
			spin_unlock_irqrestore(ap->lock, flags);
			scsi_rescan_device(&sdev->bus_device);
			scsi_device_put(sdev);
			spin_lock_irqsave(ap->lock, flags);
		}
	}
	spin_unlock_irqrestore(ap->lock, flags);
}

int ata_scsi_rescan_request(struct scsi_host *shost, unsigned int channel, unsigned int id, unsigned int lun)
{
	struct ata_port *ap = ata_shost_to_port(shost);
	int rc = 0;
	u32 flags;

	if (!ata_port_has_eh(ap))
		return -EOPNOTSUPP;
	if ((channel != SCAN_WILD_CARD && channel) || (lun != SCAN_WILD_CARD && lun))
		return -EINVAL;

	spin_lock_irqsave(ap->lock, flags);
	if (id == SCAN_WILD_CARD) {
		struct ata_link *link;
		ata_for_each_link(link, ap, EDGE) {
			link->eh_request.probe_mask |= 0x3;
			link->eh_request.action |= ATA_EHACT_RESET;
		}
	} else {
		struct ata_dev *dev = id < 2 ? &ap->link.device[id] : nullptr;
		if (dev) {
			dev->link->eh_request.probe_mask |= 1u << dev->devno;
			dev->link->eh_request.action |= ATA_EHACT_RESET;
		} else {
			rc = -EINVAL;
		}
	}
	if (rc == 0)
		ata_port_schedule_eh(ap);
	spin_unlock_irqrestore(ap->lock, flags);
	if (rc == 0)
		ata_port_eh_wait(ap);
	return rc;
}

void ata_scsi_media_changed(struct ata_dev *dev)
{
	if (dev->sdev)
		sdev_evt_send_simple(dev->sdev, SDEV_EVT_MEDIA_CHANGE, GFP_ATOMIC);
}

int sata_async_notification(struct ata_port *ap)
{
	u32 sntf;

	if (!(ap->flags & ATA_PCAP_AN))
		return 0;
	if (sata_scr_read(&ap->link, ATA_SCR_NOTIFICATION, &sntf) == 0)
		sata_scr_write(&ap->link, ATA_SCR_NOTIFICATION, sntf);
	struct ata_dev *dev = &ap->link.device[0];
	if (dev->class_ == ATA_CLASS_ATAPI && (dev->flags & ATA_DEVF_AN))
		ata_scsi_media_changed(dev);
	return 0;
}
EXPORT_SYMBOL(sata_async_notification);

// --- Attributes ---

static const char *const ata_lpm_names[] = {
	"max_performance", // not available
	"min_power",
	"max_performance",
	"medium_power",
};

static ssize_t ata_lpm_show(struct device *d, struct device_attribute *attr, char *buf)
{
	(void)attr;
	struct ata_port *ap = ata_shost_to_port(class_to_shost(d));
	if (ap->pm_policy >= ARRAY_SIZE(ata_lpm_names))
		return -EINVAL;
	return snprintf(buf, 23, "%s\n", ata_lpm_names[ap->pm_policy]);
}

static ssize_t ata_lpm_store(struct device *d, struct device_attribute *attr, const char *buf, size_t count)
{
	(void)attr;
	struct ata_port *ap = ata_shost_to_port(class_to_shost(d));
	for (unsigned int p = ATA_LPM_MIN_POWER; p < ARRAY_SIZE(ata_lpm_names); p++) {
		size_t n = strlen(ata_lpm_names[p]);
		// The name must end in a newline, exactly as the table shows it.
		if (count == n + 1 && !strncmp(buf, ata_lpm_names[p], n) && buf[n] == '\n') {
			ata_lpm_request(ap, p);
			return (ssize_t)count;
		}
	}
	return -EINVAL;
}
DEVICE_ATTR(link_power_management_policy, 0644, ata_lpm_show, ata_lpm_store);
EXPORT_SYMBOL(dev_attr_link_power_management_policy);

static ssize_t ata_unload_show(struct device *d, struct device_attribute *attr, char *buf)
{
	(void)attr;
	struct scsi_device *sdev = to_scsi_device(d);
	struct ata_port *ap = ata_shost_to_port(sdev->host);
	unsigned int msecs = 0;
	ssize_t rc;
	u32 flags;

	spin_lock_irqsave(ap->lock, flags);
	struct ata_dev *dev = ata_scsi_lookup_dev(ap, sdev);
	if (!dev) {
		rc = -ENODEV;
	} else if (dev->flags & ATA_DEVF_NO_UNLOAD) {
		rc = -EOPNOTSUPP;
	} else {
		struct ata_link *link = dev->link;
		u32 now = jiffies;
		if ((ap->pstate & ATA_PSTATE_EH_IN_PROGRESS) &&
		    (link->eh_state.unloaded_mask & (1u << dev->devno)) && time_after((u32)dev->park_until, now))
			msecs = jiffies_to_msecs((u32)dev->park_until - now);
		rc = snprintf(buf, 20, "%u\n", msecs);
	}
	spin_unlock_irqrestore(ap->lock, flags);
	return rc;
}

static ssize_t ata_unload_store(struct device *d, struct device_attribute *attr, const char *buf, size_t count)
{
	(void)attr;
	struct scsi_device *sdev = to_scsi_device(d);
	struct ata_port *ap = ata_shost_to_port(sdev->host);
	char *end;
	ssize_t rc = (ssize_t)count;
	u32 flags;

	long input = simple_strtol(buf, &end, 10);
	if (end == buf || (*end && *end != '\n') || input < -2)
		return -EINVAL;
	if (input > ATA_MAX_PARK_MS) {
		rc = -EOVERFLOW;
		input = ATA_MAX_PARK_MS;
	}

	spin_lock_irqsave(ap->lock, flags);
	struct ata_dev *dev = ata_scsi_lookup_dev_enabled(ap, sdev);
	if (!dev) {
		rc = -ENODEV;
	} else if (dev->class_ != ATA_CLASS_ATA) {
		rc = -EOPNOTSUPP;
	} else if (input >= 0) {
		if (dev->flags & ATA_DEVF_NO_UNLOAD) {
			rc = -EOPNOTSUPP;
		} else {
			dev->park_until = jiffies + msecs_to_jiffies((unsigned int)input);
			dev->link->eh_request.dev_action[dev->devno] |= ATA_EHACT_PARK;
			ata_port_schedule_eh(ap);
			complete(&ap->park_requests);
		}
	} else if (input == -1) {
		dev->flags &= ~ATA_DEVF_NO_UNLOAD;
	} else {
		dev->flags |= ATA_DEVF_NO_UNLOAD;
	}
	spin_unlock_irqrestore(ap->lock, flags);
	return rc;
}
DEVICE_ATTR(unload_heads, 0644, ata_unload_show, ata_unload_store);
EXPORT_SYMBOL(dev_attr_unload_heads);

static ssize_t ata_em_show(struct device *d, struct device_attribute *attr, char *buf)
{
	(void)attr;
	struct ata_port *ap = ata_shost_to_port(class_to_shost(d));
	if (!(ap->flags & ATA_PCAP_EM) || !ap->ops->enclosure_show)
		return -EINVAL;
	return ap->ops->enclosure_show(ap, buf);
}

static ssize_t ata_em_store(struct device *d, struct device_attribute *attr, const char *buf, size_t count)
{
	(void)attr;
	struct ata_port *ap = ata_shost_to_port(class_to_shost(d));
	if (!(ap->flags & ATA_PCAP_EM) || !ap->ops->enclosure_store)
		return -EINVAL;
	return ap->ops->enclosure_store(ap, buf, count);
}
DEVICE_ATTR(em_message, 0644, ata_em_show, ata_em_store);
EXPORT_SYMBOL(dev_attr_em_message);

static ssize_t ata_em_type_show(struct device *d, struct device_attribute *attr, char *buf)
{
	(void)attr;
	struct ata_port *ap = ata_shost_to_port(class_to_shost(d));
	return snprintf(buf, 23, "%d\n", ap->em_message_type);
}
DEVICE_ATTR(em_message_type, 0444, ata_em_type_show, nullptr);
EXPORT_SYMBOL(dev_attr_em_message_type);

static ssize_t ata_activity_show(struct device *d, struct device_attribute *attr, char *buf)
{
	(void)attr;
	struct scsi_device *sdev = to_scsi_device(d);
	struct ata_port *ap = ata_shost_to_port(sdev->host);
	struct ata_dev *dev = ata_scsi_lookup_dev(ap, sdev);
	if (!dev || !(ap->flags & ATA_PCAP_SW_ACTIVITY) || !ap->ops->activity_led_show)
		return -EINVAL;
	return ap->ops->activity_led_show(dev, buf);
}

static ssize_t ata_activity_store(struct device *d, struct device_attribute *attr, const char *buf, size_t count)
{
	(void)attr;
	struct scsi_device *sdev = to_scsi_device(d);
	struct ata_port *ap = ata_shost_to_port(sdev->host);
	struct ata_dev *dev = ata_scsi_lookup_dev(ap, sdev);
	char *end;

	if (!dev || !(ap->flags & ATA_PCAP_SW_ACTIVITY) || !ap->ops->activity_led_store)
		return -EINVAL;
	long val = simple_strtol(buf, &end, 0);
	if (end == buf || (*end && *end != '\n') || val < 0 || val > 2)
		return -EINVAL;
	ssize_t rc = ap->ops->activity_led_store(dev, buf, count);
	return rc < 0 ? rc : (ssize_t)count;
}
DEVICE_ATTR(sw_activity, 0644, ata_activity_show, ata_activity_store);
EXPORT_SYMBOL(dev_attr_sw_activity);

struct device_attribute *ata_common_sdev_attrs[] = {&dev_attr_unload_heads, nullptr};
EXPORT_SYMBOL(ata_common_sdev_attrs);

// --- Embedding ports in SAS hosts ---

static unsigned int ata_sas_print_id = 1;

struct ata_port *ata_sas_port_alloc(struct ata_host *host, const struct ata_port_info *port_info,
				    struct scsi_host *shost)
{
	struct ata_port *ap = ata_port_create(host);
	if (!ap)
		return nullptr;
	ap->port_no = 0;
	ap->lock = shost->host_lock;
	ap->pio_mask = port_info->pio_mask;
	ap->mwdma_mask = port_info->mwdma_mask;
	ap->udma_mask = port_info->udma_mask;
	ap->flags |= port_info->flags;
	ap->ops = port_info->port_ops;
	ap->cable = ATA_CABLE_SATA;
	return ap;
}
EXPORT_SYMBOL(ata_sas_port_alloc);

int ata_sas_port_start(struct ata_port *ap)
{
	(void)ap;
	return 0;
}
EXPORT_SYMBOL(ata_sas_port_start);

void ata_sas_port_stop(struct ata_port *ap) { (void)ap; }
EXPORT_SYMBOL(ata_sas_port_stop);

int ata_sas_port_init(struct ata_port *ap)
{
	int rc = ap->ops->port_start ? ap->ops->port_start(ap) : 0;
	if (rc)
		return rc;
	ap->log_id = ata_sas_print_id++;
	return ata_port_probe_legacy(ap);
}
EXPORT_SYMBOL(ata_sas_port_init);

void ata_sas_port_destroy(struct ata_port *ap)
{
	if (ap->ops->port_stop)
		ap->ops->port_stop(ap);
	kfree(ap);
}
EXPORT_SYMBOL(ata_sas_port_destroy);

} // extern "C"
