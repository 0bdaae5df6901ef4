// Stand-ins of the mid-layer pieces these tests reach that are not in the
// tree yet (the logging word, sense normalising and printing, waiting out
// recovery, resets); each goes when its real code is merged.
#include "sync_neighbours.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_dbg.h>

extern "C" {

// The block tests' board has no high memory.
unsigned long totalhigh_pages;

int scsi_normalize_sense(const u8 *buf, int len, struct scsi_sense_info *si)
{
	*si = {};
	if (!buf || len < 14 || (buf[0] & 0x70) != 0x70)
		return 0;
	si->response_code = buf[0] & 0x7f;
	si->sense_key = buf[2] & 0x0f;
	si->asc = buf[12];
	si->ascq = buf[13];
	return 1;
}

void scsi_print_sense_hdr(const char *name, const struct scsi_sense_info *si)
{
	printk("<6>%s: Sense Key : 0x%x\n", name, si->sense_key);
}

int scsi_block_when_processing_errors(struct scsi_device *dev)
{
	return scsi_device_online(dev);
}

int scsi_reset_provider_calls;
int scsi_reset_provider(struct scsi_device *dev, int kind)
{
	scsi_reset_provider_calls++;
	return kind == RESET_HOST ? DISP_SUCCESS : DISP_FAILED;
}
}

// The request road's queue kick: runs the queue; a test may hook it to
// finish outstanding commands meanwhile.
#include <orvane/blkdev.h>
#include <orvane/scsi/scsi_host.h>
#include "../../drivers/scsi/scsi_priv.h"
#include "sync_neighbours.h"

void (*sync_kick_hook)(struct blkdev_queue *q);
int sync_kicks, sync_run_all;

extern "C" {
void scsi_kick_queue(struct blkdev_queue *q)
{
	sync_kicks++;
	if (sync_kick_hook)
		sync_kick_hook(q);
	blk_run_queue(q);
}

void scsi_run_all_queues(struct scsi_host *host) { sync_run_all++; }

// What scanning needs of the request road and the bus code.
struct blkdev_queue *scsi_make_queue(struct scsi_device *dev) { return nullptr; }
void scsi_sysfs_init_sdev(struct scsi_device *dev) {}
int scsi_sysfs_sdev_add(struct scsi_device *dev) { return -ENODEV; }
}

// Events leave through the event sockets: recorded here.
#include <orvane/kobject_uevent.h>
std::vector<sync_uevent> sync_uevents;
extern "C" int (*fake_uevent_broadcast_hook)(struct kobject *kobj, const char *action,
					     const struct uevent_env *env);
static int record_uevent(struct kobject *kobj, const char *action, const struct uevent_env *env)
{
	sync_uevent u{action, "", {}};
	for (int i = 0; i < env->envp_idx; i++)
		u.env.push_back(env->envp[i]);
	sync_uevents.push_back(u);
	return 0;
}
void sync_record_uevents(bool on) { fake_uevent_broadcast_hook = on ? record_uevent : nullptr; }

