/*
 * Drives the ATA code with a port built in plain memory, whose operations record what they are
 * asked to do instead of touching hardware. The port operations and DMA callbacks carry no fixture
 * pointer, so they reach the current qc_port through qc_cur, while calls into the SCSI, block and
 * wait code land in globals. Constructing a fixture resets those globals and takes over qc_cur, so
 * only the newest one can be driven. Commands come from new_qc, go out through submit and end in
 * complete, which leads to qc_done unless the error handler takes them.
 */
#include "qc_fixture.h"
#include <cstdlib>
#include <cstring>
#include <orvane/jiffies.h>

int qc_eh_scheduled;
std::vector<struct request *> qc_aborted;
std::vector<struct scsi_cmd *> qc_eh_finished;
std::vector<unsigned long> qc_wait_timeouts;
std::function<void()> qc_wait_hook;
qc_port *qc_cur;

extern "C" {
// The linker's wrap option sends calls to a function to its __wrap_ name, which needs C linkage to
// match. Only the count is kept: no EH thread runs, so tests see the port as it was when EH was
// requested.
void __wrap_scsi_schedule_eh(struct scsi_host *) { qc_eh_scheduled++; }
// The request is only noted, so the failed command stays in its slot for the test to inspect.
void __wrap_blk_abort_request(struct request *rq) { qc_aborted.push_back(rq); }
std::vector<unsigned> qc_sleeps;
std::function<void()> qc_sleep_hook;
void __wrap_msleep(unsigned int msecs)
{
	// Recorded before the hook runs, so that a hook can tell from the size which sleep it is in.
	qc_sleeps.push_back(msecs);
	if (qc_sleep_hook)
		qc_sleep_hook();
}
void __wrap_scsi_eh_finish_cmd(struct scsi_cmd *cmd, struct list_head *) { qc_eh_finished.push_back(cmd); }
// The internal command's wait: the hook plays the interrupt that finishes
// the command; with no hook, or a hook that finishes nothing, it times out.
unsigned long __wrap_wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	qc_wait_timeouts.push_back(timeout);
	if (qc_wait_hook)
		qc_wait_hook();
	// Zero is the result that means a timeout, so a completed wait must return at least 1, even
	// for a timeout of 0.
	if (x->done_count) {
		x->done_count--;
		return timeout ? timeout : 1;
	}
	return 0;
}
}

// The port's device maps through the program's own operations.
extern "C" const struct dma_map_ops *get_dma_ops(struct device *dev) { return dev->archdata.dma_ops; }

static void op_prepare(struct ata_qc *) {}
static unsigned op_send(struct ata_qc *qc)
{
	// Recorded before the error is returned, so a refused send still counts as one entry in sent.
	qc_cur->sent.push_back(qc);
	return qc_cur->send_err;
}
// Fills in only the status and error bytes; the other result fields are left as the caller set
// them.
static bool op_read_result(struct ata_qc *qc)
{
	qc->result_taskfile.command = qc_cur->status;
	qc->result_taskfile.feature = qc_cur->error;
	return true;
}
static void op_freeze(struct ata_port *) { qc_cur->freezes++; }
static void op_thaw(struct ata_port *) { qc_cur->thaws++; }
// Does nothing when called; the code under test looks at whether eh_run is set to tell a port with
// an error handler from an old-style one.
static void op_eh(struct ata_port *) {}
static void op_after(struct ata_qc *) { qc_cur->after_internal++; }

static int dma_map(struct device *, struct sg_entry *, int nents, enum dma_data_direction, unsigned long)
{
	qc_cur->maps++;
	// A map_result of 0 plays a mapping failure; a negative one maps all nents entries.
	return qc_cur->map_result < 0 ? nents : qc_cur->map_result;
}
static void dma_unmap(struct device *, struct sg_entry *, int nents, enum dma_data_direction, unsigned long)
{
	qc_cur->unmaps++;
	qc_cur->unmapped_nents = nents;
}

// The owner's completion, as the SCSI translation does it: record, free.
static void qc_done(struct ata_qc *qc)
{
	qc_cur->done.push_back(qc);
	if (qc->scsi_done_cb)
		qc->scsi_done_cb(qc->scsicmd);
	// Comes last because releasing poisons the tag. The slot itself stays in the port, so tests
	// can still read its other fields afterwards.
	ata_qc_release(qc);
}

static void scsi_done(struct scsi_cmd *) {}

qc_port::qc_port(bool with_eh)
{
	qc_cur = this;
	qc_eh_scheduled = 0;
	qc_aborted.clear();
	qc_eh_finished.clear();
	qc_wait_timeouts.clear();
	qc_wait_hook = nullptr;
	qc_sleeps.clear();
	qc_sleep_hook = nullptr;
	ata_probe_timeout = 0;

	// The extra room behind the struct holds the ports array.
	host = (struct ata_host *)calloc(1, sizeof(*host) + 2 * sizeof(void *));
	// The port contains a sector buffer with an alignment that calloc does not promise.
	// aligned_alloc does not clear memory, hence the memset.
	ap = (struct ata_port *)aligned_alloc(ATA_SECTOR_BUF_ALIGN, sizeof(*ap));
	memset(ap, 0, sizeof(*ap));
	// The private area behind the SCSI host holds the port pointer, which is how a SCSI command is
	// traced back to its port.
	shost = (struct scsi_host *)calloc(1, sizeof(*shost) + sizeof(void *));
	*(struct ata_port **)shost_priv(shost) = ap;
	shost->state = SHS_RUNNING;
	sdev = (struct scsi_device *)calloc(1, sizeof(*sdev));
	sdev->host = shost;
	queue = (struct blkdev_queue *)calloc(1, sizeof(*queue));
	spin_lock_init(&queue->__queue_lock);
	queue->queue_lock = &queue->__queue_lock;
	memset(&dev, 0, sizeof(dev));
	memset(&dma_ops, 0, sizeof(dma_ops));
	dma_ops.map_sg = dma_map;
	dma_ops.unmap_sg = dma_unmap;
	dev.archdata.dma_ops = &dma_ops;

	memset(&ops, 0, sizeof(ops));
	ops.qc_prepare = op_prepare;
	ops.qc_send = op_send;
	ops.qc_read_result = op_read_result;
	ops.freeze = op_freeze;
	ops.thaw = op_thaw;
	ops.internal_cmd_after = op_after;
	if (with_eh)
		ops.eh_run = op_eh;

	spin_lock_init(&host->lock);
	host->dev = &dev;
	host->n_ports = 1;
	host->ports[0] = ap;
	ap->host = host;
	ap->dev = &dev;
	// The port shares the host's lock, so holding ap->lock also holds host->lock.
	ap->lock = &host->lock;
	ap->ops = &ops;
	ap->scsi_host = shost;
	ap->log_id = 1;
	ap->ctl = 0x08;
	ap->msg_classes = ATA_MSGCLASS_DEFAULT;
	ap->link.ap = ap;
	ap->link.active_tag = ATA_POISONED_TAG;
	for (unsigned i = 0; i < 2; i++) {
		ap->link.device[i].link = &ap->link;
		ap->link.device[i].devno = i;
		ap->link.device[i].class_ = ATA_CLASS_ATA;
		ap->link.device[i].flags = ATA_DEVF_LBA | ATA_DEVF_LBA48;
	}
	// Zeroed memory would read as tag 0, which is a valid tag, so idle slots need the poison
	// value.
	for (auto &qc : ap->qc_slots)
		qc.tag = ATA_POISONED_TAG;
	init_timer_deferrable(&ap->drain_timer);
	ap->drain_timer.function = ata_eh_fastdrain_timerfn;
	ap->drain_timer.data = (unsigned long)ap;
	INIT_DELAYED_WORK(&ap->port_work, nullptr);
	INIT_LIST_HEAD(&ap->eh_finished);
	init_waitqueue_head(&ap->eh_waiters);
}

qc_port::~qc_port()
{
	// The timer function is given ap as its data, so it has to be stopped before the port is
	// freed.
	del_timer_sync(&ap->drain_timer);
	free(queue);
	free(sdev);
	free(shost);
	free(ap);
	free(host);
	qc_cur = nullptr;
	qc_wait_hook = nullptr;
}

// Returns null when the port is frozen or has no free tag. The SCSI command and request are
// indexed by tag, so commands in flight do not share them; they are cleared because tags are
// reused.
struct ata_qc *qc_port::new_qc(struct ata_dev *d, u8 command, u8 protocol)
{
	struct ata_qc *qc = ata_qc_prepare_new(d);
	if (!qc)
		return nullptr;
	struct scsi_cmd *cmd = &cmds[qc->tag];
	memset(cmd, 0, sizeof(*cmd));
	memset(&reqs[qc->tag], 0, sizeof(reqs[qc->tag]));
	reqs[qc->tag].q = queue;
	cmd->request = &reqs[qc->tag];
	cmd->device = sdev;
	cmd->allowed_retries = 5;
	qc->scsicmd = cmd;
	qc->scsi_done_cb = scsi_done;
	qc->done_fn = qc_done;
	qc->tf.command = command;
	qc->tf.protocol = protocol;
	return qc;
}

void qc_port::submit(struct ata_qc *qc)
{
	spin_irqsave_guard guard(ap->lock);
	ata_qc_submit(qc);
}

void qc_port::complete(struct ata_qc *qc)
{
	spin_irqsave_guard guard(ap->lock);
	ata_qc_complete(qc);
}
