/*
 * Plays the device behind a real block queue. The block layer calls the request function, which
 * finds the environment owning the queue and either parks each request or answers it from the
 * script. An answer records what was sent, moves the data, fills in sense and ends the request.
 * setup() must come before any request, and answering needs the queue lock, which the block layer
 * or answer_held() holds.
 */
#include "sync_env.h"
#include <cstring>
#include <orvane/slab.h>

static std::vector<sync_env *> live_envs;

static sync_env *env_of(struct blkdev_queue *q)
{
	for (auto *e : live_envs)
		if (e->dev && e->dev->queue == q)
			return e;
	return nullptr;
}

// Called with the queue lock held, as the block layer runs request functions.
static void sync_request_fn(struct blkdev_queue *q)
{
	sync_env *e = env_of(q);
	struct request *rq;
	while ((rq = blk_fetch_request(q))) {
		if (e->hold)
			e->held.push_back(rq);
		else
			e->answer(rq);
	}
}

void sync_env::answer(struct request *rq)
{
	sync_sent s;
	s.cdb.assign(rq->cmd, rq->cmd + rq->cmd_len);
	s.flags = rq->cmd_flags;
	s.len = blk_rq_bytes(rq);
	sync_reply r = fallback;
	// Each scripted reply serves one request, in order; the fallback is never used up.
	if (!script.empty()) {
		r = script.front();
		script.pop_front();
	}
	// Move data between the request's segments and the script.
	size_t pos = 0;
	for (struct bio *bio = rq->bio; bio; bio = bio->bi_next) {
		for (unsigned i = 0; i < bio->bi_vcnt; i++) {
			struct biovec *bv = &bio->bi_io_vec[i];
			u8 *p = (u8 *)page_address(bv->bv_page) + bv->bv_offset;
			if (rq->cmd_flags & REQ_WRITE) {
				s.data.insert(s.data.end(), p, p + bv->bv_len);
			} else {
				// `pos` runs on across segments. With 8 scripted bytes and a 36-byte buffer, bytes
				// 8 to 35 keep their old contents.
				for (u32 k = 0; k < bv->bv_len; k++, pos++)
					if (pos < r.data.size())
						p[k] = r.data[pos];
			}
		}
	}
	sent.push_back(s);
	// Key 0 is valid sense, so -1 marks none. The length 18 is the 8-byte header plus the 10
	// further bytes announced in byte 7.
	if (r.key >= 0 && rq->sense) {
		u8 *sb = (u8 *)rq->sense;
		memset(sb, 0, SCSI_SENSE_BUFFERSIZE);
		sb[0] = 0x70;
		sb[2] = (u8)r.key;
		sb[7] = 10;
		sb[12] = r.asc;
		sb[13] = r.ascq;
		rq->sense_len = 18;
	}
	rq->errors = r.result;
	rq->resid_len = r.resid;
	// The double-underscore form expects the queue lock to be held already.
	__blk_end_request_all(rq, r.result ? -EIO : 0);
}

void sync_env::answer_held()
{
	spin_lock_irq(dev->queue->queue_lock);
	// Walking a copy lets requests be parked during the loop without disturbing it or being lost.
	auto v = held;
	held.clear();
	for (auto *rq : v)
		answer(rq);
	spin_unlock_irq(dev->queue->queue_lock);
}

void sync_env::setup()
{
	block_boot_once();
	methods.name = "synctest";
	host = (struct scsi_host *)kzalloc(sizeof(*host), GFP_KERNEL);
	dev = (struct scsi_device *)kzalloc(sizeof(*dev), GFP_KERNEL);
	host->methods = &methods;
	// The tests expect these numbers; host 3, channel 1, id 2 and lun 5 differ so that swapped
	// fields show.
	host->host_number = 3;
	host->unique_id = 0x1234;
	host->state = SHS_RUNNING;
	init_waitqueue_head(&host->recovery_wait);
	host->own_lock = {};
	spin_lock_init(&host->own_lock);
	host->host_lock = &host->own_lock;
	INIT_LIST_HEAD(&host->device_list);
	INIT_LIST_HEAD(&host->target_list);
	INIT_LIST_HEAD(&host->starved_devices);
	dev->host = host;
	dev->channel = 1;
	dev->id = 2;
	dev->lun = 5;
	dev->state = SDS_RUNNING;
	spin_lock_init(&dev->cmd_list_lock);
	INIT_LIST_HEAD(&dev->commands);
	INIT_LIST_HEAD(&dev->events);
	INIT_LIST_HEAD(&dev->host_link);
	INIT_LIST_HEAD(&dev->target_link);
	INIT_LIST_HEAD(&dev->starved_link);
	spin_lock_init(&lock);
	dev->queue = blk_init_queue(sync_request_fn, &lock);
	// The host's heap is not in the page model: every kernel buffer goes
	// through the block layer's copy path, as unaligned ones do on the board.
	blk_queue_dma_alignment(dev->queue, PAGE_SIZE - 1);
	// What the road's queue kick finds of its device.
	dev->queue->queuedata = dev;
	target = (struct scsi_target *)kzalloc(sizeof(*target), GFP_KERNEL);
	target->channel = dev->channel;
	target->id = dev->id;
	INIT_LIST_HEAD(&target->devices);
	dev->target = target;
	live_envs.push_back(this);
}

void sync_env::teardown()
{
	// A null device means nothing is set up, so a second call does nothing.
	if (!dev)
		return;
	// Parked requests must finish before their queue goes. The environment stays listed until
	// after the cleanup, as the request function looks it up there.
	answer_held();
	blk_cleanup_queue(dev->queue);
	for (auto it = live_envs.begin(); it != live_envs.end(); ++it)
		if (*it == this) {
			live_envs.erase(it);
			break;
		}
	kfree(dev);
	kfree(target);
	kfree(host);
	dev = nullptr;
	host = nullptr;
}
