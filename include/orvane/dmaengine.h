// include/orvane/dmaengine.h: memory-to-memory DMA providers and their
// channels: shared channels by capability for general users, exclusive
// ones by request, copy helpers and the waits for their completion.
#pragma once
#include <orvane/types.h>
#include <orvane/device.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

extern "C" {
// Sets the contract between drivers of copy hardware and the code that gives them work. A driver
// fills a dma_provider with its capabilities, callbacks and channel list and registers it; users
// then obtain a channel, shared or exclusive. A provider callback prepares an operation as a
// descriptor, tx_submit turns that into a cookie, and the channel together with the cookie is what
// the status calls take. Issuing pending work is a callback of its own, separate from submission.
struct page;
struct module;

// Signed, so a negative errno fits beside real cookies, as with the -EBUSY of an unsubmitted
// descriptor.
typedef s32 dma_cookie_t;

// Capabilities of a provider (bits of dma_cap_mask_t).
enum dma_transaction_type {
	DMA_MEMCPY,
	DMA_XOR,
	DMA_PQ,
	DMA_XOR_VAL,
	DMA_PQ_VAL,
	DMA_MEMSET,
	DMA_INTERRUPT,
	DMA_PRIVATE,
	DMA_ASYNC_TX,
	DMA_SLAVE,
	// Equals 10, the number of capabilities above, and is none itself. New ones go before it and
	// must stay below the bit width of the one unsigned long in dma_cap_mask_t.
	DMA_TX_TYPE_END,
};
typedef struct {
	unsigned long bits;
} dma_cap_mask_t;

// Only ORs a bit in, so a mask on the stack needs dma_cap_zero first. DMA_PQ is 2, which sets 1ul
// << 2, or 0x4.
static inline void dma_cap_set(enum dma_transaction_type t, dma_cap_mask_t *m) { m->bits |= 1ul << t; }
static inline void dma_cap_clear(enum dma_transaction_type t, dma_cap_mask_t *m) { m->bits &= ~(1ul << t); }
static inline bool dma_has_cap(enum dma_transaction_type t, dma_cap_mask_t m) { return m.bits & (1ul << t); }
static inline void dma_cap_zero(dma_cap_mask_t *m) { m->bits = 0; }

// Flags of a prepared descriptor.
#define DMA_PREP_INTERRUPT 0x01u
// Each flag is a separate bit, so they combine with OR: with DMA_PREP_INTERRUPT this gives 0x03.
#define DMA_CTRL_ACK 0x02u
#define DMA_COMPL_SKIP_SRC_UNMAP 0x04u
#define DMA_COMPL_SKIP_DEST_UNMAP 0x08u
#define DMA_COMPL_SRC_UNMAP_SINGLE 0x10u
#define DMA_COMPL_DEST_UNMAP_SINGLE 0x20u

// Success is 0, so a plain truth test on a status holds while the work is still running as well as
// after an error.
enum dma_status {
	DMA_SUCCESS,
	DMA_IN_PROGRESS,
	DMA_ERROR,
};

struct dma_channel;
struct dma_tx_descriptor;
typedef void (*dma_async_tx_callback)(void *param);

struct dma_chan_percpu {
	unsigned long memcpy_count;
	unsigned long bytes_transferred;
};

// The class device of a channel ("dma%dchan%d").
struct dma_chan_dev {
	struct dma_channel *chan; // cleared when the channel goes
	// Embedded by value, so container_of leads from the class device back to this record; chan may
	// be null by then and has to be checked.
	struct device device;
	int dev_id;
	int *idr_ref; // shared by the provider's channel devices
};

struct dma_provider;

struct dma_channel {
	// The provider, not a struct device; the channel's class device is dev->device.
	struct dma_provider *device;
	dma_cookie_t cookie;
	int chan_id;
	struct dma_chan_dev *dev;
	struct list_head device_node;
	struct dma_chan_percpu *local;
	int client_count;
	int table_count;
	void *private_data;
};

struct dma_tx_descriptor {
	dma_cookie_t cookie; // -EBUSY until submitted
	u32 flags;
	dma_addr_t phys;
	struct dma_channel *chan;
	dma_cookie_t (*tx_submit)(struct dma_tx_descriptor *tx);
	dma_async_tx_callback callback;
	void *callback_param;
	struct dma_tx_descriptor *next;
	struct dma_tx_descriptor *parent;
	spinlock_t lock;
};

struct dma_provider {
	unsigned int chancnt;
	unsigned int privatecnt;
	// Heads the provider's channels, linked through their device_node, while global_node is the
	// provider's own link.
	struct list_head channels;
	struct list_head global_node;
	dma_cap_mask_t cap_mask;
	u32 max_xor;
	u32 max_pq;
	int dev_id;
	struct device *dev;

	int (*device_alloc_chan_resources)(struct dma_channel *chan);
	void (*device_free_chan_resources)(struct dma_channel *chan);
	struct dma_tx_descriptor *(*device_prep_dma_memcpy)(struct dma_channel *chan, dma_addr_t dest, dma_addr_t src,
							      size_t len, unsigned long flags);
	// The providers' own preparations of capabilities 1, 3, 2, 4 and 5.
	void *device_prep_dma_xor;
	// Untyped like its neighbours: C++ needs an explicit cast both to fill and to call such a
	// slot, so the compiler cannot check that the two signatures agree.
	void *device_prep_dma_xor_val;
	void *device_prep_dma_pq;
	void *device_prep_dma_pq_val;
	void *device_prep_dma_memset;
	struct dma_tx_descriptor *(*device_prep_dma_interrupt)(struct dma_channel *chan, unsigned long flags);
	void *device_prep_slave_sg;
	void *device_control;
	enum dma_status (*device_tx_status)(struct dma_channel *chan, dma_cookie_t cookie, dma_cookie_t *last,
					    dma_cookie_t *used);
	void (*device_issue_pending)(struct dma_channel *chan);
};

typedef bool (*dma_filter_fn)(struct dma_channel *chan, void *filter_param);

int dma_async_device_register(struct dma_provider *device);
void dma_async_device_unregister(struct dma_provider *device);
void dmaengine_get(void);
void dmaengine_put(void);
struct dma_channel *dma_find_channel(enum dma_transaction_type tx_type);
void dma_issue_pending_all(void);
struct dma_channel *__dma_request_channel(dma_cap_mask_t *mask, dma_filter_fn fn, void *fn_param);
void dma_release_channel(struct dma_channel *chan);
void dma_async_tx_descriptor_init(struct dma_tx_descriptor *tx, struct dma_channel *chan);
enum dma_status dma_sync_wait(struct dma_channel *chan, dma_cookie_t cookie);
// Needs no separate channel or cookie, since the descriptor carries both.
enum dma_status dma_wait_for_async_tx(struct dma_tx_descriptor *tx);
void dma_run_dependencies(struct dma_tx_descriptor *tx);
dma_cookie_t dma_async_memcpy_buf_to_buf(struct dma_channel *chan, void *dest, void *src, size_t len);
dma_cookie_t dma_async_memcpy_buf_to_pg(struct dma_channel *chan, struct page *page, unsigned int offset, void *kdata,
					size_t len);
dma_cookie_t dma_async_memcpy_pg_to_pg(struct dma_channel *chan, struct page *dest_pg, unsigned int dest_off,
				       struct page *src_pg, unsigned int src_off, size_t len);

// Takes the mask by value and passes the address of its own copy, so the caller's mask cannot
// change and a temporary will do.
static inline struct dma_channel *dma_request_channel(dma_cap_mask_t mask, dma_filter_fn fn, void *param)
{
	return __dma_request_channel(&mask, fn, param);
}

// The class "dma" and the channel table; start-up calls.
extern struct device_class dma_devclass;
int dma_bus_init(void);
int dma_channel_table_init(void);
}
