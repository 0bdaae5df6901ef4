// fsldma.h: the SoC's DMA controllers (four channels each) as providers of
// the DMA engine core: registers, link descriptors and the driver records.
#pragma once
#include <orvane/types.h>
#include <orvane/dmaengine.h>
#include <orvane/interrupt.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

// Channel features.
#define FSL_DMA_IP_MASK 0x00000ff0u
#define FSL_DMA_IP_85XX 0x00000010u
#define FSL_DMA_IP_83XX 0x00000020u
#define FSL_DMA_BIG_ENDIAN 0x00000001u
#define FSL_DMA_CHAN_PAUSE_EXT 0x00001000u
#define FSL_DMA_CHAN_START_EXT 0x00002000u

// Mode register.
#define FSL_DMA_MR_CS 0x00000001u
#define FSL_DMA_MR_CC 0x00000002u
#define FSL_DMA_MR_CA 0x00000008u
#define FSL_DMA_MR_EIE 0x00000040u
#define FSL_DMA_MR_EOTIE 0x00000080u
#define FSL_DMA_MR_EOLNIE 0x00000100u
#define FSL_DMA_MR_EOLSIE 0x00000200u
#define FSL_DMA_MR_PRC_RM 0x00000800u
#define FSL_DMA_MR_SAHE 0x00001000u
#define FSL_DMA_MR_DAHE 0x00002000u
#define FSL_DMA_MR_SAHTS_SHIFT 14
#define FSL_DMA_MR_DAHTS_SHIFT 16
#define FSL_DMA_MR_EMS_EN 0x00040000u
#define FSL_DMA_MR_EMP_EN 0x00200000u
#define FSL_DMA_MR_BWC_MASK 0x0f000000u
#define FSL_DMA_MR_BWC_SHIFT 24

// Status register.
#define FSL_DMA_SR_TE 0x00000080u
#define FSL_DMA_SR_CH 0x00000020u
#define FSL_DMA_SR_PE 0x00000010u
#define FSL_DMA_SR_EOLNI 0x00000008u
#define FSL_DMA_SR_CB 0x00000004u
#define FSL_DMA_SR_EOCDI 0x00000002u
#define FSL_DMA_SR_EOSI 0x00000001u

// Register offsets within a channel's block.
#define FSL_DMA_MR 0x00
#define FSL_DMA_SR 0x04
#define FSL_DMA_CDAR 0x08
#define FSL_DMA_SAR 0x10
#define FSL_DMA_DAR 0x18
#define FSL_DMA_BCR 0x20
#define FSL_DMA_NDAR 0x24

#define FSL_DMA_SNEN 0x00000010u // snoop bit of descriptor addresses
#define FSL_DMA_EOL 0x00000001u
#define FSL_DMA_SATR_SREADTYPE_SNOOP_READ 0x00050000u
#define FSL_DMA_DATR_DWRITETYPE_SNOOP_WRITE 0x00050000u
#define FSL_DMA_BCR_MAX_CNT 0x03ffffffu
#define FSL_DMA_MAX_CHANS_PER_DEVICE 4

// A hardware link descriptor, words in the channel's byte order; 32-byte
// aligned in memory (the pool's alignment).
struct fsl_dma_ld_hw {
	u32 src_hi, src_lo;
	u32 dst_hi, dst_lo;
	u32 next_hi, next_lo;
	u32 count;
	u32 reserved;
};
static_assert(sizeof(struct fsl_dma_ld_hw) == 32);

struct fsl_desc_sw {
	struct fsl_dma_ld_hw hw;
	struct list_head node;    // on a channel list
	struct list_head tx_list; // the transaction's descriptors (first only)
	struct dma_tx_descriptor async_tx;
	u64 bus; // bus address of this block
};

// A device address range of a slave transfer.
struct fsl_dma_hw_addr {
	struct list_head entry;
	u64 address;
	size_t length;
};

// What the user of an exclusive channel hands in as its private data.
struct fsl_dma_slave {
	struct list_head addresses;
	unsigned int request_count;
	unsigned int src_loop_size;
	unsigned int dst_loop_size;
	u8 external_start;
	u8 external_pause;
};

struct fsldma_device;

struct fsldma_chan {
	void __iomem *regs;
	dma_cookie_t completed_cookie;
	spinlock_t desc_lock;
	struct list_head ld_pending;
	struct list_head ld_running;
	struct dma_channel common;
	struct dma_pool *desc_pool;
	struct device *dev;
	int irq;
	int id;
	struct tasklet tasklet;
	u32 feature;
	void (*toggle_ext_pause)(struct fsldma_chan *chan, int enable);
	void (*toggle_ext_start)(struct fsldma_chan *chan, int enable);
	void (*set_src_loop_size)(struct fsldma_chan *chan, int size);
	void (*set_dst_loop_size)(struct fsldma_chan *chan, int size);
	void (*set_request_count)(struct fsldma_chan *chan, int size);
	struct fsldma_device *fdev;
};

struct fsldma_device {
	void __iomem *regs;
	struct device *dev;
	struct dma_provider common;
	struct fsldma_chan *chan[FSL_DMA_MAX_CHANS_PER_DEVICE];
	u32 feature;
	int irq;
};

extern "C" {
struct sg_entry;
// The driver's start-up call.
int fsldma_init(void);
void fsldma_exit(void);
// The slave preparation and terminate-all of the provider's table.
struct dma_tx_descriptor *fsl_dma_prep_slave_sg(struct dma_channel *chan, struct sg_entry *sgl, unsigned int sg_len,
						int direction, unsigned long flags);
int fsl_dma_device_control(struct dma_channel *chan, int cmd, unsigned long arg);
}
