// The load weights of the nice levels, apart from the scheduler core so
// that the class tests weigh tasks with the kernel's own tables.
#include "sched.h"

extern "C" {

// nice -20..19; nice 0 weighs 1024 and each step is about 1.25 times.
constinit const u32 nice_weight_table[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548, 7620, 6100, 4904, 3906, 3121, 2501, 1991, 1586, 1277,
	1024, 820, 655, 526, 423, 335, 272, 215, 172, 137,
	110, 87, 70, 56, 45, 36, 29, 23, 18, 15,
};
// 2^32 / weight, rounded: divisions become multiplications.
constinit const u32 nice_weight_inverse_table[40] = {
	48388, 59856, 76040, 92818, 118348, 147320, 184698, 229616, 287308, 360437,
	449829, 563644, 704093, 875809, 1099582, 1376151, 1717300, 2157191, 2708050, 3363326,
	4194304, 5237765, 6557202, 8165337, 10153587, 12820798, 15790321, 19976592, 24970740, 31350126,
	39045157, 49367440, 61356676, 76695844, 95443717, 119304647, 148102320, 186737708, 238609294, 286331153,
};

}
