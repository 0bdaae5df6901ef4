// kernel/relay_internal.h: what the channel and file halves of the relay
// code share.
#pragma once
#include <orvane/relay.h>

extern "C" {
// The buffer's last reference: its file, area, pages and record go.
void relay_buffer_release(struct kref *kref);
}

// The bytes the sub-buffers cover; area_bytes may round past it, and no
// read position may fall in that tail.
static inline size_t relay_data_span(const struct relay_channel *chan)
{
	return chan->subbuf_bytes * chan->subbuf_count;
}

static inline size_t relay_write_subbuf_index(const struct relay_buffer *buf)
{
	return (size_t)((char *)buf->cur_subbuf - (char *)buf->area) / buf->channel->subbuf_bytes;
}
