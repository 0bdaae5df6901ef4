// port_fixture.cpp: the port, host and devices of port_fixture.h, and the
// calls of the library's other files and of the mid-layer, recorded.
#include "port_fixture.h"
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/spinlock.h>
#include <orvane/scsi/scsi.h>
#include <cstdlib>
#include <cstring>

namespace atp {
// Builds a port, a SCSI host and two devices in plain memory, and takes the place of the functions
// around the code under test through __wrap_ names, to which the linker's --wrap option sends the
// calls. The wrappers have no object of their own: those that count a call or ask a test's hook
// reach the environment through cur. The constructor sets cur last and the destructor clears it,
// so an environment must be alive whenever such a wrapper runs. With two alive, the one built
// later gets the records.
port_env *cur;

port_env::port_env()
{
	spin_lock_init(&lock);
	memset(&ops, 0, sizeof(ops));
	// ops holds a plain function pointer, so this lambda may not capture and goes through cur. The
	// pass is counted before the hook, so it counts even when a test sets none.
	ops.eh_run = [](struct ata_port *p) {
		cur->eh_runs++;
		if (cur->eh_run)
			cur->eh_run(p);
	};
	ap = (struct ata_port *)calloc(1, sizeof(*ap));
	ap->ops = &ops;
	ap->lock = &lock;
	ap->log_id = 1;
	ap->link.ap = ap;
	INIT_LIST_HEAD(&ap->eh_finished);
	init_waitqueue_head(&ap->eh_waiters);
	init_completion(&ap->park_requests);
	for (int i = 0; i < 2; i++) {
		ap->link.device[i].link = &ap->link;
		ap->link.device[i].devno = (unsigned int)i;
		ap->link.device[i].class_ = ATA_CLASS_NONE;
	}
	// The extra pointer of room behind the host is its private area; the port's address stored
	// there leads from the host back to the port.
	shost = (struct scsi_host *)calloc(1, sizeof(*shost) + sizeof(void *));
	*(struct ata_port **)shost_priv(shost) = ap;
	INIT_LIST_HEAD(&shost->failed_commands);
	shost->can_queue = 31;
	ap->scsi_host = shost;
	memset(sdev, 0, sizeof(sdev));
	for (int i = 0; i < 2; i++) {
		sdev[i].host = shost;
		sdev[i].id = (unsigned int)i;
		sdev[i].queue_depth = 1;
	}
	cur = this;
}

port_env::~port_env()
{
	free(shost);
	free(ap);
	// Clears cur even if another environment is still alive, so a wrapper that reads it may run
	// only after a new one is built.
	cur = nullptr;
}

} // namespace atp

using atp::cur;

extern "C" {

// The library's other files.
struct ata_dev *__wrap_ata_scsi_lookup_dev(struct ata_port *ap, const struct scsi_device *sdev)
{
	return sdev->id < 2 ? &ap->link.device[sdev->id] : nullptr;
}
struct ata_dev *__wrap_ata_scsi_lookup_dev_enabled(struct ata_port *ap, const struct scsi_device *sdev)
{
	struct ata_dev *dev = __wrap_ata_scsi_lookup_dev(ap, sdev);
	return dev && ata_dev_enabled(dev) ? dev : nullptr;
}
void __wrap_ata_port_schedule_eh(struct ata_port *ap)
{
	cur->schedule_eh++;
	// Only marks EH as pending. Nothing runs it from here; a test calls the strategy itself.
	ap->pstate |= ATA_PSTATE_EH_PENDING;
}
void __wrap_ata_port_eh_wait(struct ata_port *) {}
void __wrap_ata_lpm_request(struct ata_port *, unsigned int policy) { cur->lpm_policy = (int)policy; }
// Only opcode 0x28 counts as a read, which the rows of the drain buffer test rely on.
int __wrap_atapi_cmd_type(u8 opcode) { return opcode == 0x28 ? ATAPI_KIND_READ : ATAPI_KIND_OTHER; }
void __wrap_ata_id_string(const u16 *id, unsigned char *s, unsigned int ofs, unsigned int len)
{
	// Writes two bytes a round, high byte first: 0x4F52 becomes 'O', 'R'. An odd len would write
	// one byte past it.
	for (unsigned int i = 0; i < len; i += 2) {
		u16 w = id[ofs + i / 2];
		s[i] = (unsigned char)(w >> 8);
		s[i + 1] = (unsigned char)w;
	}
}
struct ata_port *__wrap_ata_port_create(struct ata_host *) { return nullptr; }
int __wrap_ata_port_probe_legacy(struct ata_port *) { return 0; }
int __wrap_sata_scr_read(struct ata_link *, int reg, u32 *val)
{
	// On failure *val stays untouched, so the caller has nothing but the return code to go by.
	if (cur->scr_rc)
		return cur->scr_rc;
	*val = reg == ATA_SCR_ERROR ? cur->serror : 0;
	return 0;
}
int __wrap_sata_scr_write(struct ata_link *, int, u32) { return 0; }
void __wrap_ata_taskfile_init(struct ata_dev *dev, struct ata_taskfile *tf)
{
	memset(tf, 0, sizeof(*tf));
	tf->device = 0xA0 | (dev->devno ? 0x10 : 0);
}
unsigned int __wrap_ata_internal_cmd(struct ata_dev *, struct ata_taskfile *tf, const u8 *, int, void *buf,
				     unsigned int buflen, unsigned long)
{
	// Without a hook, internal commands fail.
	return cur->internal_cmd ? cur->internal_cmd(tf, buf, buflen) : ATA_EMASK_OTHER;
}
void __wrap_ata_port_flush_task(struct ata_port *) {}
int __wrap_ata_port_freeze(struct ata_port *ap)
{
	cur->freezes++;
	ap->pstate |= ATA_PSTATE_FROZEN;
	return 0;
}
void __wrap_ata_eh_qc_retry(struct ata_qc *qc)
{
	cur->retried++;
	// With its flags cleared the slot is neither active nor failed any more.
	qc->flags = 0;
}
void __wrap_ata_eh_qc_complete(struct ata_qc *qc)
{
	cur->completed++;
	qc->flags = 0;
}
unsigned int __wrap_ata_eh_slow_down(struct ata_dev *, unsigned int, unsigned int) { return 0; }
void __wrap_ata_eh_action_starting(struct ata_link *, struct ata_dev *, unsigned int) {}
void __wrap_ata_eh_action_done(struct ata_link *, struct ata_dev *, unsigned int) {}
int __wrap_ata_scsi_cmd_timed_out(struct scsi_cmd *) { return 0; }

// The mid-layer and the kernel.
int __wrap_scsi_execute(struct scsi_device *, const u8 *cdb, enum scsi_data_direction, void *buffer, unsigned len,
			u8 *sense, int, int, u32, int *)
{
	return cur->execute ? cur->execute(cdb, buffer, len, sense) : 0;
}
int __wrap_capable(int) { return cur->admin; }
void __wrap_scsi_adjust_queue_depth(struct scsi_device *dev, int, int depth)
{
	cur->depth_set = depth;
	dev->queue_depth = (u16)depth;
}
struct scsi_device *__wrap___scsi_add_device(struct scsi_host *, unsigned, unsigned, unsigned, void *)
{
	cur->add_calls++;
	// Adding a device fails each time, so an attach loop never makes progress.
	return (struct scsi_device *)ERR_PTR(-EBUSY);
}
void __wrap_scsi_device_put(struct scsi_device *) {}
void __wrap_msleep(unsigned int) { cur->sleeps++; }
int __wrap_queue_delayed_work(struct workqueue *, struct delayed_work *dw, unsigned long delay)
{
	if (dw == &cur->ap->hotplug_work) {
		cur->queued_hotplug++;
		cur->hotplug_delay = delay;
	}
	return 1;
}
void __wrap_scsi_eh_flush_done_q(struct list_head *done_q)
{
	struct list_head *p, *n;
	// The safe walk is needed because list_del_init points the entry at itself; a plain walk would
	// never get past it.
	list_for_each_safe(p, n, done_q) {
		list_del_init(p);
		cur->flushed++;
	}
}
int __wrap_del_timer_sync(struct timer *) { return 0; }

} // extern "C"
