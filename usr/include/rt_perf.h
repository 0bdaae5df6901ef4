/* Performance events for the guest programs: the open call, the event
 * file's requests, and a reader of the mapped sample ring, over the
 * records of <orvane/abi/perf_event.h>. */
#ifndef RT_PERF_H
#define RT_PERF_H
#include "rt.h"
#include <orvane/abi/perf_event.h>

static inline int perf_event_open(struct perf_event_attr *attr, int pid, int cpu, int group_fd, unsigned long flags)
{
	return (int)SC6(SYS_perf_event_open, attr, pid, cpu, group_fd, flags, 0);
}
static inline int perf_ioctl(int fd, unsigned long cmd, unsigned long arg) { return (int)SC3(SYS_ioctl, fd, cmd, arg); }

/* A counting attribute of the current size. */
static inline void perf_attr_init(struct perf_event_attr *a, uint32_t type, uint64_t config)
{
	memset(a, 0, sizeof(*a));
	a->type = type;
	a->size = sizeof(*a);
	a->config = config;
}

/* One 64-bit value read from a counting event without a read format; -1
 * with errno on failure. */
static inline long perf_read_count(int fd, uint64_t *value)
{
	long n = read(fd, value, sizeof(*value));
	return n == (long)sizeof(*value) ? 0 : -1;
}

/* The mapped buffer: the control page and nr data pages. */
struct perf_ring {
	struct perf_event_mmap_page *page;
	unsigned char *data;
	uint32_t size; /* bytes of data, a power of two */
	uint64_t tail;
};

static inline int perf_ring_map(struct perf_ring *r, int fd, uint32_t data_pages)
{
	size_t len = (1 + data_pages) * 4096u;
	void *p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (p == MAP_FAILED)
		return -1;
	r->page = p;
	r->data = (unsigned char *)p + 4096;
	r->size = data_pages * 4096u;
	r->tail = 0;
	return 0;
}

static inline void perf_ring_unmap(struct perf_ring *r) { munmap(r->page, 4096u + r->size); }

/* The data size is a power of two: positions wrap by mask (the runtime
 * has no 64-bit division). The next record, copied whole (it may wrap) into buf of len bytes: its
 * size, 0 when the ring is empty, -1 for a record that does not fit or a
 * header that cannot be right. The tail moves past it. */
static inline int perf_ring_next(struct perf_ring *r, void *buf, uint32_t len)
{
	uint64_t head = *(volatile uint64_t *)&r->page->data_head;
	__sync_synchronize();
	if (head == r->tail)
		return 0;
	struct perf_event_header h;
	unsigned char *out = buf;
	for (uint32_t i = 0; i < sizeof(h); i++)
		((unsigned char *)&h)[i] = r->data[(uint32_t)(r->tail + i) & (r->size - 1)];
	if (h.size < sizeof(h) || h.size > len || r->tail + h.size > head)
		return -1;
	for (uint32_t i = 0; i < h.size; i++)
		out[i] = r->data[(uint32_t)(r->tail + i) & (r->size - 1)];
	r->tail += h.size;
	__sync_synchronize();
	*(volatile uint64_t *)&r->page->data_tail = r->tail;
	return h.size;
}

static inline uint64_t perf_now_ns(void)
{
	struct timespec t;
	SC2(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
	return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

#endif
