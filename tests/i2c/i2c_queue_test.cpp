// The queue of non-blocking operations over a model adapter that starts
// operations in the background and finishes them when the test says so.
#include "i2c_fixture.h"
#include "fake_sched.h"
#include "kheaders_prep.h"
#include <orvane/timer.h>
#include <orvane/jiffies.h>

namespace {

// The mark sits above the byte that tag() prints, so an operation told to fail still logs under
// its own number: 0x101 & 0xff is 1.
constexpr u32 FAIL_START = 0x100;

struct QueueBus {
	struct i2c_adapter adap {};
	struct i2c_algo_ops algo {};
	std::vector<std::string> log;
	bool finish_in_poll = false;
};

QueueBus *bus_of(struct i2c_adapter *a) { return (QueueBus *)a->algo_data; }
std::string tag(const struct i2c_queued_op *op) { return std::to_string(op->user_word & 0xff); }

// The start is logged before the answer is chosen, so a refused start leaves an entry too.
// Answering 0 only leaves the operation running: it ends when a test, or q_poll, calls
// i2c_op_done().
int q_start(struct i2c_adapter *a, struct i2c_queued_op *op)
{
	bus_of(a)->log.push_back("start:" + tag(op));
	return op->user_word & FAIL_START ? -EIO : 0;
}

// With finish_in_poll set, the operation is finished from inside the poll. "poll-end" is logged
// once i2c_op_done() has returned, so its place in the log shows whether the callbacks ran within
// the poll or after it.
void q_poll(struct i2c_adapter *a, struct i2c_queued_op *op, u32 budget)
{
	QueueBus *b = bus_of(a);
	b->log.push_back("poll:" + tag(op) + ":" + std::to_string(budget));
	if (b->finish_in_poll) {
		op->result = op->num;
		i2c_op_done(a, op);
		b->log.push_back("poll-end");
	}
}

// op_release() is handed nothing but the operation, so the callbacks reach the log through this
// pointer. SetUp() must aim it at the current fixture's log before an operation finishes.
std::vector<std::string> *cb_log;
void op_complete(struct i2c_adapter *, struct i2c_queued_op *op) { cb_log->push_back("complete:" + tag(op)); }
void op_release(struct i2c_queued_op *op) { cb_log->push_back("release:" + tag(op)); }

class I2cQueueTest : public I2cTest {
protected:
	QueueBus qb;
	struct i2c_client *client = nullptr;
	struct i2c_queued_op ops[4] {};
	u8 byte = 0;
	struct i2c_message msg = {0x21, 0, 1, &byte};

	void SetUp() override
	{
		I2cTest::SetUp();
		fake_sched_reset();
		qb.algo.start_msgs = q_start;
		qb.algo.poll = q_poll;
		qb.adap.algo = &qb.algo;
		qb.adap.algo_data = &qb;
		ASSERT_EQ(i2c_add_adapter(&qb.adap), 0);
		client = i2c_new_dummy(&qb.adap, 0x21);
		ASSERT_NE(client, nullptr);
		cb_log = &qb.log;
		// All four operations share one message and one byte, which works because q_start() moves
		// no data. The index in user_word is the number the log shows.
		for (unsigned i = 0; i < 4; i++) {
			ops[i].user_word = i;
			ops[i].kind = I2C_OP_MSGS;
			ops[i].msgs = &msg;
			ops[i].num = 1;
			ops[i].timeout = 1500;
			ops[i].complete = op_complete;
			ops[i].release = op_release;
		}
	}
	void TearDown() override
	{
		// The adapter is a member of the fixture, so it has to be unregistered before the object
		// that holds it is destroyed.
		EXPECT_EQ(i2c_del_adapter(&qb.adap), 0);
		fake_sched_reset();
		I2cTest::TearDown();
	}
	// Empties the log as it reads it, so each check sees only what happened since the one before.
	std::vector<std::string> take_log()
	{
		std::vector<std::string> l;
		l.swap(qb.log);
		return l;
	}
};

using V = std::vector<std::string>;

TEST_F(I2cQueueTest, OperationsRunOneAfterAnotherInOrder)
{
	ASSERT_EQ(i2c_non_blocking_op(client, &ops[0]), 0);
	ASSERT_EQ(i2c_non_blocking_op(client, &ops[1]), 0);
	// The first submission finds the queue empty and is started within the call itself; the second
	// only joins the queue and waits for a done.
	EXPECT_EQ(ops[0].state, I2C_OP_STARTED);
	EXPECT_EQ(ops[1].state, I2C_OP_QUEUED);
	EXPECT_EQ(ops[0].addr, 0x21) << "the client's address is copied in";
	EXPECT_EQ(take_log(), V{"start:0"});

	ops[0].result = 1;
	i2c_op_done(&qb.adap, &ops[0]);
	EXPECT_EQ(take_log(), (V{"complete:0", "release:0", "start:1"}));
	EXPECT_EQ(ops[1].state, I2C_OP_STARTED);
	// ops[1] is running at this point. A late done for ops[0] must neither repeat its callbacks
	// nor be taken for the end of ops[1].
	i2c_op_done(&qb.adap, &ops[0]);
	EXPECT_TRUE(take_log().empty()) << "a second done finishes nothing";

	ops[1].result = 1;
	i2c_op_done(&qb.adap, &ops[1]);
	EXPECT_EQ(take_log(), (V{"complete:1", "release:1"}));
	EXPECT_TRUE(list_empty(&qb.adap.op_queue));
}

TEST_F(I2cQueueTest, FailedStartsFinishWithTheirError)
{
	// At submission: refused, with no callbacks, and not queued.
	ops[0].user_word |= FAIL_START;
	EXPECT_EQ(i2c_non_blocking_op(client, &ops[0]), -EIO);
	EXPECT_EQ(take_log(), V{"start:0"});
	EXPECT_TRUE(list_empty(&qb.adap.op_queue));

	// In the chain: finished with the error, and the one behind starts.
	ops[0].user_word &= ~FAIL_START;
	ops[1].user_word |= FAIL_START;
	ASSERT_EQ(i2c_non_blocking_op(client, &ops[0]), 0);
	ASSERT_EQ(i2c_non_blocking_op(client, &ops[1]), 0);
	ASSERT_EQ(i2c_non_blocking_op(client, &ops[2]), 0);
	take_log();
	// One done runs through the whole chain: 0 finishes, 1 is started and refused with -EIO, so it
	// finishes at once, and 2 starts. A failed start that did not move on would leave 2 waiting
	// for a done that never comes.
	i2c_op_done(&qb.adap, &ops[0]);
	EXPECT_EQ(take_log(), (V{"complete:0", "release:0", "start:1", "complete:1", "release:1", "start:2"}));
	EXPECT_EQ(ops[1].result, -EIO);
	// Empties the queue before TearDown() deletes the adapter.
	i2c_op_done(&qb.adap, &ops[2]);
}

TEST_F(I2cQueueTest, WithoutPollOrStartNothingIsQueued)
{
	qb.algo.poll = nullptr;
	EXPECT_EQ(i2c_non_blocking_op(client, &ops[0]), -ENOSYS);
	qb.algo.poll = q_poll;
	// The model sets no start hook besides start_msgs, so without it an SMBus operation has no way
	// to begin. The refusal must come before the operation is queued.
	ops[0].kind = I2C_OP_SMBUS;
	qb.algo.start_msgs = nullptr;
	EXPECT_EQ(i2c_non_blocking_op(client, &ops[0]), -ENOSYS);
	qb.algo.start_msgs = q_start;
	EXPECT_TRUE(list_empty(&qb.adap.op_queue));
	EXPECT_TRUE(take_log().empty());
}

TEST_F(I2cQueueTest, PollingHoldsTheOperationUntilThePollReturns)
{
	i2c_poll(client, 777);
	EXPECT_TRUE(take_log().empty()) << "an empty queue is not polled";
	ASSERT_EQ(i2c_non_blocking_op(client, &ops[0]), 0);
	take_log();
	qb.finish_in_poll = true;
	i2c_poll(client, 777);
	// The callbacks come after "poll-end" although i2c_op_done() was called inside the poll. The
	// release may free an operation, so it has to wait until the poll function is done with it.
	EXPECT_EQ(take_log(), (V{"poll:0:777", "poll-end", "complete:0", "release:0"}));
}

TEST_F(I2cQueueTest, PollTimerPeriodFollowsTheTimeout)
{
	// The timeout is rounded up to whole ticks of 1000, with one tick as the least, and the budget
	// is the same time again: 1500 gives 2 ticks and a budget of 2000.
	struct Case {
		u32 timeout, ticks, budget;
	} cases[] = {{0, 1, 1000}, {1500, 2, 2000}, {3000, 3, 3000}};
	for (const Case &c : cases) {
		ops[0].timeout = c.timeout;
		ASSERT_EQ(i2c_non_blocking_op(client, &ops[0]), 0);
		struct i2c_poll_timer *t = qb.adap.timer;
		EXPECT_TRUE(t->armed);
		EXPECT_EQ(t->timer.expiry - jiffies, c.ticks) << c.timeout;
		EXPECT_EQ(t->budget, c.budget) << c.timeout;

		// An expiry polls the head with the budget and arms again.
		ASSERT_EQ(del_timer(&t->timer), 1);
		take_log();
		t->timer.function(t->timer.data);
		EXPECT_EQ(take_log(), V{"poll:0:" + std::to_string(c.budget)});
		EXPECT_TRUE(t->armed);
		ASSERT_EQ(del_timer(&t->timer), 1);
		// Removing the timer leaves the armed mark set, so it is cleared here; the next case must
		// arm the timer afresh with its own period.
		t->armed = 0;
		i2c_op_done(&qb.adap, &ops[0]);
		take_log();
	}
}

TEST_F(I2cQueueTest, EmulatedSmbusOperationFillsTheCallersBuffer)
{
	union i2c_smbus_buffer data {};
	struct i2c_queued_op &op = ops[0];
	op.kind = I2C_OP_SMBUS;
	op.read_write = I2C_SMBUS_READ;
	op.command = 0x10;
	op.size = I2C_SMBUS_BYTE_DATA;
	op.data = &data;
	ASSERT_EQ(i2c_non_blocking_op(client, &op), 0);
	// The byte read has been turned into two messages, one that writes the command 0x10 and one
	// that reads the data byte.
	EXPECT_EQ(op.kind, (u32)I2C_OP_MSGS);
	ASSERT_EQ(op.num, 2);
	EXPECT_EQ(op.msgs[0].buf[0], 0x10);
	// The test plays the chip: it puts the answer into the read message and reports both messages
	// done, and the done then decodes the byte into data.
	op.msgs[1].buf[0] = 0x5a;
	op.result = 2;
	i2c_op_done(&qb.adap, &op);
	EXPECT_EQ(data.byte, 0x5a);
	EXPECT_EQ(take_log(), (V{"start:0", "release:0"})) << "the decoder stands in for the submitter's callback";
}

TEST_F(I2cQueueTest, SynchronousTransferWaitsForItsTurn)
{
	ASSERT_EQ(i2c_non_blocking_op(client, &ops[0]), 0);
	// The other side: each time the caller sleeps, the head finishes.
	fake_schedule_hook = [&] {
		// The caller may sleep with nothing queued, and an empty list has no first entry to take.
		if (list_empty(&qb.adap.op_queue))
			return;
		auto *head = list_first_entry(&qb.adap.op_queue, struct i2c_queued_op, queue);
		if (head->state == I2C_OP_STARTED) {
			head->result = head->num;
			i2c_op_done(&qb.adap, head);
		}
	};
	u8 b = 0;
	struct i2c_message m = {0x22, I2C_M_RD, 1, &b};
	EXPECT_EQ(i2c_transfer(&qb.adap, &m, 1), 1);
	// The last start is i2c_transfer()'s own operation, whose user word has a zero low byte. Its
	// end is not logged because it does not carry the test's callbacks.
	EXPECT_EQ(take_log(), (V{"start:0", "complete:0", "release:0", "start:0"}));
	EXPECT_TRUE(list_empty(&qb.adap.op_queue));

	// A start that fails at once is the transfer's answer.
	qb.algo.start_msgs = [](struct i2c_adapter *, struct i2c_queued_op *) { return -ENXIO; };
	EXPECT_EQ(i2c_transfer(&qb.adap, &m, 1), -ENXIO);
	EXPECT_TRUE(list_empty(&qb.adap.op_queue));
	qb.algo.start_msgs = q_start;
}

} // namespace
