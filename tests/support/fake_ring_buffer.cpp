// The tracing ring buffer for programs that only write and consume events
// in order: a byte budget of the requested size (an event costs its
// payload and a 4-byte header), no pages, no time stamps, no overwrite.
// fake_ring_buffer_fail makes the next reservations fail, as a full ring does.
#include "fake_ring_buffer.h"
#include <orvane/ring_buffer.h>
#include <deque>
#include <map>
#include <vector>
#include <cstdlib>
#include <cstring>

int fake_ring_buffer_fail;

namespace {
struct fake_ring {
	unsigned long capacity;
	unsigned long used = 0;
	std::deque<std::vector<u32>> events; // word 0: payload bytes
	std::vector<u32> consumed;           // the last consumed event, kept until the next
	std::vector<u32> *reserved = nullptr;
	unsigned long committed = 0, taken = 0;
};
std::map<struct ring_buffer *, fake_ring> rings;
}

extern "C" {
struct ring_buffer *__ring_buffer_alloc(unsigned long size, unsigned, struct lock_class_key *)
{
	auto *b = (struct ring_buffer *)calloc(1, sizeof(struct ring_buffer));
	rings[b].capacity = size;
	return b;
}

void ring_buffer_free(struct ring_buffer *buffer)
{
	rings.erase(buffer);
	free(buffer);
}

struct rb_event *ring_buffer_lock_reserve(struct ring_buffer *buffer, unsigned long length)
{
	fake_ring &r = rings.at(buffer);
	if (fake_ring_buffer_fail) {
		fake_ring_buffer_fail--;
		return nullptr;
	}
	unsigned long bytes = (length + 3) & ~3UL;
	if (r.used + bytes + 4 > r.capacity || bytes > RB_MAX_PAYLOAD)
		return nullptr;
	r.used += bytes + 4;
	r.events.emplace_back(1 + bytes / 4, 0u);
	r.events.back()[0] = (u32)bytes;
	r.reserved = &r.events.back();
	return (struct rb_event *)r.reserved->data();
}

void *ring_buffer_event_data(struct rb_event *event) { return (u32 *)event + 1; }

unsigned ring_buffer_event_length(struct rb_event *event) { return *(u32 *)event; }

int ring_buffer_unlock_commit(struct ring_buffer *buffer, struct rb_event *)
{
	fake_ring &r = rings.at(buffer);
	r.reserved = nullptr;
	r.committed++;
	return 0;
}

struct rb_event *ring_buffer_consume(struct ring_buffer *buffer, int cpu, u64 *ts)
{
	fake_ring &r = rings.at(buffer);
	if (cpu != 0 || r.events.empty() || r.reserved)
		return nullptr;
	r.consumed = r.events.front();
	r.events.pop_front();
	r.used -= r.consumed[0] + 4;
	r.taken++;
	if (ts)
		*ts = 0;
	return (struct rb_event *)r.consumed.data();
}

unsigned long ring_buffer_entries_cpu(struct ring_buffer *buffer, int cpu)
{
	fake_ring &r = rings.at(buffer);
	return cpu == 0 ? r.committed - r.taken : 0;
}
}
