/* The emulated board's core has no performance monitor: hardware, cache
 * and raw events fail to open with ENXIO (no event source), while a
 * software event still counts. The profiler's fall-back to the timer is
 * checked by the console ("using timer interrupt"). */
#include "rt_perf.h"
#include <orvane/abi/errno.h>

/* Work for the task clock to count. */
static volatile uint32_t spin_sink;

static void refused(const char *name, uint32_t type, uint64_t config)
{
	struct perf_event_attr a;
	perf_attr_init(&a, type, config);
	int fd = perf_event_open(&a, 0, -1, -1, 0);
	ut_case(name, fd < 0 && errno == ENXIO, "fd %d errno %d", fd, errno);
	if (fd >= 0)
		close(fd);
}

int main(void)
{
	ut_begin("pmu_absent_test");
	refused("hardware-cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES);
	refused("cache-l1d-read", PERF_TYPE_HW_CACHE, PERF_COUNT_HW_CACHE_L1D);
	refused("raw-event", PERF_TYPE_RAW, 1);

	struct perf_event_attr a;
	perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
	int fd = perf_event_open(&a, 0, -1, -1, 0);
	for (uint32_t i = 0; i < 200000; i++)
		spin_sink += i;
	uint64_t ns = 0;
	long r = fd >= 0 ? perf_read_count(fd, &ns) : -1;
	ut_case("software-event-counts", fd >= 0 && r == 0 && ns > 0, "fd %d errno %d ns %llu", fd, errno,
		(unsigned long long)ns);
	ut_finish();
}
