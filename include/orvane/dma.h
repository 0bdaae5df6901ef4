// include/orvane/dma.h: the ISA DMA channel registry.
#pragma once

#define MAX_DMA_CHANNELS 8

extern "C" {
struct seq_iter_ops;

// 0, -EINVAL for a channel above 7, -EBUSY when it is taken.
int request_dma(unsigned int channel, const char *device_id);
void free_dma(unsigned int channel);
// The text of /proc/dma: one line per busy channel.
extern const struct seq_iter_ops dma_seq_ops;
int dma_proc_init(void);
}
