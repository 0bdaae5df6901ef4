// drivers/i2c/i2c-queue.cpp: the per-adapter queue of operations for
// adapters that run transfers in the background. Only the head is ever
// started; finishing it starts the next. A poll timer drives non-blocking
// submissions; synchronous callers poll their own operation while waiting.
#include "i2c-core-internal.h"
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/jiffies.h>

extern "C" {

static struct i2c_queued_op *queue_head(struct i2c_adapter *adap)
{
	return list_empty(&adap->op_queue) ? nullptr : list_first_entry(&adap->op_queue, struct i2c_queued_op, queue);
}

// With q_lock held.
static void arm_poll_timer(struct i2c_adapter *adap, struct i2c_queued_op *op)
{
	struct i2c_poll_timer *t = adap->timer;
	if (!t)
		return;
	u32 period = i2c_poll_period(op->timeout);
	spin_irqsave_guard g(&t->lock);
	if (t->stop || t->armed)
		return;
	t->timer.expiry = jiffies + period;
	t->budget = period * 1000;
	t->armed = 1;
	add_timer(&t->timer);
}

// With q_lock held; the start operations must not sleep.
static int start_op(struct i2c_adapter *adap, struct i2c_queued_op *op)
{
	const struct i2c_algo_ops *algo = adap->algo;
	op->state = I2C_OP_STARTED;
	int res;
	if (op->kind == I2C_OP_MSGS)
		res = algo->start_msgs ? algo->start_msgs(adap, op) : -ENOSYS;
	else if (op->kind == I2C_OP_SMBUS)
		res = algo->start_smbus ? algo->start_smbus(adap, op) : -ENOSYS;
	else
		res = -EINVAL;
	if (res == 0 && op->timed)
		arm_poll_timer(adap, op);
	return res;
}

// Drops one reference of op with q_lock held (flags saved by the caller).
// The last one takes op off the queue and runs its callbacks without the
// lock; then the next waiting head is started, and one whose start fails
// is finished the same way.
static void completion_chain(struct i2c_adapter *adap, struct i2c_queued_op *op, u32 *flags)
	REQUIRES(adap->q_lock)
{
	for (;;) {
		if (--op->refs > 0)
			return;
		list_del_init(&op->queue);
		spin_unlock_irqrestore(&adap->q_lock, *flags);
		if (op->complete)
			op->complete(adap, op);
		if (op->release)
			op->release(op);
		spin_lock_irqsave(&adap->q_lock, *flags);
		struct i2c_queued_op *head = queue_head(adap);
		if (!head || head->state != I2C_OP_QUEUED)
			return;
		int res = start_op(adap, head);
		head->result = res;
		if (head->waiter)
			complete(head->waiter);
		if (res == 0)
			return;
		op = head;
	}
}

// The operation at the head of the queue, with a reference for the
// caller, once it has been started; null otherwise.
static struct i2c_queued_op *started_head_get(struct i2c_adapter *adap)
{
	u32 flags;
	spin_lock_irqsave(&adap->q_lock, flags);
	struct i2c_queued_op *head = queue_head(adap);
	if (head && head->state == I2C_OP_STARTED)
		head->refs++;
	else
		head = nullptr;
	spin_unlock_irqrestore(&adap->q_lock, flags);
	return head;
}

static void poll_timer_fn(unsigned long data)
{
	auto *t = (struct i2c_poll_timer *)data;
	struct i2c_adapter *adap = t->adap;
	{
		spin_irqsave_guard g(&t->lock);
		t->armed = 0;
	}
	struct i2c_queued_op *head = started_head_get(adap);
	if (!head)
		return;
	if (adap->algo->poll)
		adap->algo->poll(adap, head, t->budget);
	u32 flags;
	spin_lock_irqsave(&adap->q_lock, flags);
	if (head->timed)
		arm_poll_timer(adap, head);
	completion_chain(adap, head, &flags);
	spin_unlock_irqrestore(&adap->q_lock, flags);
}

int i2c_queue_timer_init(struct i2c_adapter *adap)
{
	auto *t = (struct i2c_poll_timer *)kzalloc(sizeof(struct i2c_poll_timer), GFP_KERNEL);
	if (!t)
		return -ENOMEM;
	spin_lock_init(&t->lock);
	setup_timer(&t->timer, poll_timer_fn, (unsigned long)t);
	t->adap = adap;
	adap->timer = t;
	return 0;
}

void i2c_queue_timer_remove(struct i2c_adapter *adap)
{
	struct i2c_poll_timer *t = adap->timer;
	if (!t)
		return;
	{
		spin_irqsave_guard g(&t->lock);
		t->stop = 1;
	}
	(void)del_timer_sync(&t->timer);
	adap->timer = nullptr;
	kfree(t);
}

int i2c_non_blocking_op(struct i2c_client *client, struct i2c_queued_op *op)
{
	struct i2c_adapter *adap = client->adapter;
	const struct i2c_algo_ops *algo = adap->algo;
	if (!algo || !algo->poll)
		return -ENOSYS;
	if ((op->kind == I2C_OP_MSGS && !algo->start_msgs) ||
	    (op->kind == I2C_OP_SMBUS && !algo->start_smbus && !algo->start_msgs))
		return -ENOSYS;
	op->addr = client->addr;
	op->flags = client->flags;
	if (op->kind == I2C_OP_SMBUS && !algo->start_smbus && i2c_smbus_build_msgs(adap, op))
		return -EINVAL;
	op->driver_word = 0;
	op->waiter = nullptr;
	op->state = I2C_OP_QUEUED;
	op->result = 0;
	op->refs = 1;
	op->timed = 1;

	u32 flags;
	spin_lock_irqsave(&adap->q_lock, flags);
	list_add_tail(&op->queue, &adap->op_queue);
	int res = 0;
	if (list_is_singular(&adap->op_queue)) {
		res = start_op(adap, op);
		if (res)
			list_del_init(&op->queue);
	}
	spin_unlock_irqrestore(&adap->q_lock, flags);
	return res;
}
EXPORT_SYMBOL(i2c_non_blocking_op);

void i2c_op_done(struct i2c_adapter *adap, struct i2c_queued_op *op)
{
	u32 flags;
	spin_lock_irqsave(&adap->q_lock, flags);
	if (op->state != I2C_OP_DONE) {
		op->state = I2C_OP_DONE;
		completion_chain(adap, op, &flags);
	}
	spin_unlock_irqrestore(&adap->q_lock, flags);
}
EXPORT_SYMBOL(i2c_op_done);

void i2c_entry_put(struct i2c_adapter *adap, struct i2c_queued_op *op)
{
	u32 flags;
	spin_lock_irqsave(&adap->q_lock, flags);
	completion_chain(adap, op, &flags);
	spin_unlock_irqrestore(&adap->q_lock, flags);
}
EXPORT_SYMBOL(i2c_entry_put);

void i2c_poll(struct i2c_client *client, u32 budget_us)
{
	struct i2c_adapter *adap = client->adapter;
	if (!adap->algo || !adap->algo->poll)
		return;
	struct i2c_queued_op *head = started_head_get(adap);
	if (!head)
		return;
	adap->algo->poll(adap, head, budget_us);
	i2c_entry_put(adap, head);
}
EXPORT_SYMBOL(i2c_poll);

// --- The synchronous path ---

struct sync_wait {
	struct completion done;
	bool released;
};

static void sync_release(struct i2c_queued_op *op)
{
	auto *w = (struct sync_wait *)op->context;
	w->released = true;
	complete(&w->done);
}

int i2c_queue_sync(struct i2c_adapter *adap, struct i2c_queued_op *op)
{
	struct sync_wait w;
	struct completion turn;
	init_completion(&w.done);
	init_completion(&turn);
	w.released = false;
	op->waiter = nullptr;
	op->state = I2C_OP_QUEUED;
	op->result = 0;
	op->driver_word = 0;
	op->refs = 1;
	op->timed = 0;
	op->context = &w;
	op->release = sync_release;

	u32 flags;
	spin_lock_irqsave(&adap->q_lock, flags);
	list_add_tail(&op->queue, &adap->op_queue);
	if (queue_head(adap) == op) {
		int res = start_op(adap, op);
		if (res) {
			list_del_init(&op->queue);
			op->result = res;
			spin_unlock_irqrestore(&adap->q_lock, flags);
			return res;
		}
		spin_unlock_irqrestore(&adap->q_lock, flags);
	} else {
		op->waiter = &turn;
		spin_unlock_irqrestore(&adap->q_lock, flags);
		if (wait_for_completion_interruptible(&turn)) {
			spin_lock_irqsave(&adap->q_lock, flags);
			if (op->state == I2C_OP_QUEUED) {
				list_del_init(&op->queue);
				op->result = -ERESTARTSYS;
				spin_unlock_irqrestore(&adap->q_lock, flags);
				return -ERESTARTSYS;
			}
			spin_unlock_irqrestore(&adap->q_lock, flags);
		}
	}

	// The record is the caller's: it may go only once the queue has let it
	// go, even when a poller still holds it after it is done.
	u32 period = i2c_poll_period(op->timeout);
	while (!w.released) {
		(void)wait_for_completion_timeout(&w.done, period);
		if (w.released || op->state == I2C_OP_DONE)
			continue;
		if (adap->algo->poll && op->state == I2C_OP_STARTED)
			adap->algo->poll(adap, op, period * 1000);
	}
	return op->result;
}

}
