// include/orvane/abi/gen_stats.h: the statistics attributes of a traffic
// counting object as user space reads them, the older fixed record and
// the parameter of a rate estimator.
#pragma once
#include <orvane/abi/types.h>

// Attributes inside the statistics container.
#define TCA_STATS_UNSPEC 0
#define TCA_STATS_BASIC 1
#define TCA_STATS_RATE_EST 2
#define TCA_STATS_QUEUE 3
#define TCA_STATS_APP 4

struct gnet_stats_basic {
	abi_u64 bytes;
	abi_u32 packets;
	abi_u32 pad; // always 0
};
ABI_ASSERT(sizeof(struct gnet_stats_basic) == 16);

struct gnet_stats_rate_est {
	abi_u32 bps; // bytes per second
	abi_u32 pps; // packets per second
};
ABI_ASSERT(sizeof(struct gnet_stats_rate_est) == 8);

struct gnet_stats_queue {
	abi_u32 qlen;
	abi_u32 backlog;
	abi_u32 drops;
	abi_u32 requeues;
	abi_u32 overlimits;
};
ABI_ASSERT(sizeof(struct gnet_stats_queue) == 20);

// The older fixed layout, written whole at the end of a dump.
struct tc_stats {
	abi_u64 bytes;
	abi_u32 packets;
	abi_u32 drops;
	abi_u32 overlimits;
	abi_u32 bps;
	abi_u32 pps;
	abi_u32 qlen;
	abi_u32 backlog;
	abi_u32 pad; // always 0
};
ABI_ASSERT(sizeof(struct tc_stats) == 40);

// A rate estimator's parameter: interval -2..3 samples every
// 250 ms << (interval + 2); the average's weight is 2^-ewma_log.
struct gnet_estimator {
	abi_s8 interval;
	abi_u8 ewma_log;
};
ABI_ASSERT(sizeof(struct gnet_estimator) == 2);
