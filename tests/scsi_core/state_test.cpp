// The host and device state machines, every pair of states.
#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <utility>
#include "core_bench.h"
#include "fake_printk.h"
#include <orvane/errno.h>

namespace {

// The legal (from, to) pairs, written out from the design's tables.
const std::set<std::pair<int, int>> host_legal = {
	{SHS_CREATED, SHS_RUNNING},	     {SHS_RECOVERY, SHS_RUNNING},
	{SHS_CREATED, SHS_CANCEL},	     {SHS_RUNNING, SHS_CANCEL},
	{SHS_CANCEL_RECOVERY, SHS_CANCEL},   {SHS_CANCEL, SHS_DEL},
	{SHS_DEL_RECOVERY, SHS_DEL},	     {SHS_RUNNING, SHS_RECOVERY},
	{SHS_CANCEL, SHS_CANCEL_RECOVERY},   {SHS_RECOVERY, SHS_CANCEL_RECOVERY},
	{SHS_CANCEL_RECOVERY, SHS_DEL_RECOVERY},
};

// Pairs with equal states are left out because the tests accept them through from == to. SDS_DEL
// appears only on the right, so a deleted device goes nowhere, and SDS_BLOCK and SDS_QUIESCE have
// no direct way to SDS_DEL: they pass through SDS_CANCEL or SDS_OFFLINE first.
const std::set<std::pair<int, int>> device_legal = {
	{SDS_CREATED_BLOCK, SDS_CREATED},
	{SDS_CREATED, SDS_RUNNING},	{SDS_QUIESCE, SDS_RUNNING},   {SDS_OFFLINE, SDS_RUNNING},
	{SDS_BLOCK, SDS_RUNNING},	{SDS_CREATED, SDS_CANCEL},    {SDS_RUNNING, SDS_CANCEL},
	{SDS_QUIESCE, SDS_CANCEL},	{SDS_OFFLINE, SDS_CANCEL},    {SDS_BLOCK, SDS_CANCEL},
	{SDS_CREATED, SDS_DEL},		{SDS_RUNNING, SDS_DEL},	      {SDS_CANCEL, SDS_DEL},
	{SDS_OFFLINE, SDS_DEL},		{SDS_RUNNING, SDS_QUIESCE},   {SDS_OFFLINE, SDS_QUIESCE},
	{SDS_CREATED, SDS_OFFLINE},	{SDS_RUNNING, SDS_OFFLINE},   {SDS_QUIESCE, SDS_OFFLINE},
	{SDS_BLOCK, SDS_OFFLINE},	{SDS_RUNNING, SDS_BLOCK},     {SDS_CREATED_BLOCK, SDS_BLOCK},
	{SDS_CREATED, SDS_CREATED_BLOCK},
};

// Value-initialises the base, so every callback and limit not set here is null or zero.
struct host_methods_named : scsi_host_methods {
	host_methods_named()
		: scsi_host_methods{}
	{
		// The refusal test matches this name at the start of its log lines, so both have to change
		// together.
		name = "statehba";
		can_queue = 1;
	}
};

TEST(ScsiStates, HostEveryPair)
{
	core_boot();
	host_methods_named t;
	struct scsi_host *h = scsi_host_alloc(&t, 0);
	ASSERT_NE(h, nullptr);
	// The bounds rely on SHS_CREATED being the lowest state and SHS_DEL_RECOVERY the highest. A
	// state numbered beyond them would go untested.
	for (int from = SHS_CREATED; from <= SHS_DEL_RECOVERY; from++) {
		for (int to = SHS_CREATED; to <= SHS_DEL_RECOVERY; to++) {
			// The start state is written directly, since reaching it through scsi_host_set_state
			// would depend on the very rules under test.
			h->state = (enum scsi_host_state)from;
			bool legal = from == to || host_legal.count({from, to});
			int err = scsi_host_set_state(h, (enum scsi_host_state)to);
			EXPECT_EQ(err, legal ? 0 : -EINVAL) << from << "->" << to;
			// A refused move must leave the state alone: created to deleted returns -EINVAL and
			// the host is still created.
			EXPECT_EQ(h->state, legal ? to : from) << from << "->" << to;
		}
	}
	// The loops leave the host in SHS_DEL_RECOVERY. It goes back to the state it was allocated in
	// before the reference is dropped.
	h->state = SHS_CREATED;
	scsi_host_put(h);
}

TEST(ScsiStates, DeviceEveryPair)
{
	core_boot();
	host_methods_named t;
	struct scsi_host *h = scsi_host_alloc(&t, 0);
	ASSERT_NE(h, nullptr);
	struct scsi_target *tg = core_make_target(h, 0, 0);
	struct scsi_device *d = core_make_device(h, tg, 0);
	for (int from = SDS_CREATED; from <= SDS_CREATED_BLOCK; from++) {
		for (int to = SDS_CREATED; to <= SDS_CREATED_BLOCK; to++) {
			d->state = (enum scsi_device_state)from;
			bool legal = from == to || device_legal.count({from, to});
			int err = scsi_device_set_state(d, (enum scsi_device_state)to);
			EXPECT_EQ(err, legal ? 0 : -EINVAL) << from << "->" << to;
			EXPECT_EQ(d->state, legal ? to : from) << from << "->" << to;
		}
	}
	d->state = SDS_RUNNING;
	EXPECT_TRUE(scsi_device_online(d));
	d->state = SDS_OFFLINE;
	EXPECT_FALSE(scsi_device_online(d));
	// A device blocked before it ever ran counts as blocked too, not just one in SDS_BLOCK.
	d->state = SDS_CREATED_BLOCK;
	EXPECT_TRUE(scsi_device_blocked(d));
	// Torn down in the reverse of the order of creation, since the device was made from both the
	// target and the host.
	core_drop_device(d);
	core_drop_target(tg);
	scsi_host_put(h);
}

TEST(ScsiStates, RefusalsAreLoggedOnlyAboveRecoveryLevelOne)
{
	core_boot();
	host_methods_named t;
	struct scsi_host *h = scsi_host_alloc(&t, 0);
	ASSERT_NE(h, nullptr);
	struct scsi_target *tg = core_make_target(h, 0, 0);
	struct scsi_device *d = core_make_device(h, tg, 0);
	ASSERT_EQ(dev_set_name(&d->bus_device, "%d:0:0:0", h->host_number), 0);

	scsi_logging_level = 1; // the recovery field at 1: quiet
	fake_printk_clear();
	// Neither move is in the legal tables, so both calls fail at any logging level; only the
	// message depends on it.
	EXPECT_EQ(scsi_host_set_state(h, SHS_DEL), -EINVAL);
	EXPECT_EQ(scsi_device_set_state(d, SDS_BLOCK), -EINVAL);
	EXPECT_EQ(fake_printk_len, 0u);

	// The value is 2 + 56 = 58, and its low three bits hold the 2 that lets the message out.
	scsi_logging_level = 2 | (7u << 3); // recovery 2; other fields do not count
	fake_printk_clear();
	EXPECT_EQ(scsi_host_set_state(h, SHS_DEL), -EINVAL);
	// The number is read from the host, so the match holds whatever number the allocation gave.
	std::string hmsg = "<3>statehba host" + std::to_string(h->host_number) +
			   ": Illegal host state transitioncreated->deleted\n";
	EXPECT_NE(strstr(fake_printk_log, hmsg.c_str()), nullptr) << fake_printk_log;
	EXPECT_EQ(scsi_device_set_state(d, SDS_BLOCK), -EINVAL);
	std::string dmsg = "<3>statehba " + std::to_string(h->host_number) +
			   ":0:0:0: Illegal state transition created->blocked\n";
	EXPECT_NE(strstr(fake_printk_log, dmsg.c_str()), nullptr) << fake_printk_log;

	// The value is 56, whose low three bits are 0: a full neighbouring field must not switch the
	// message on.
	scsi_logging_level = 7u << 3;
	fake_printk_clear();
	EXPECT_EQ(scsi_host_set_state(h, SHS_DEL), -EINVAL);
	EXPECT_EQ(fake_printk_len, 0u);
	// The level is global to the program, so it is put back for the tests that follow.
	scsi_logging_level = 0;

	core_drop_device(d);
	core_drop_target(tg);
	scsi_host_put(h);
}

} // namespace
