// DMA mapping of URBs for controllers that do DMA, and bounce buffers for
// controllers with local memory.
#include "hcd_fixture.h"
#include "fake_dmapool.h"
#include <orvane/scatterlist.h>
#include <orvane/dmapool.h>
#include <asm/dma-mapping.h>

namespace {

// The one address rec_mapping_error reports as failed. Good mappings get 0x10000, 0x20000 and so
// on, and would come to this value only at the 57005th.
constexpr u64 bad_addr = 0xdead0000;

// Counts calls and also steers the fakes. Assigning {} resets both, so a failure must be set up
// after that.
struct mapping_log {
	int maps, unmaps, sg_maps, sg_unmaps;
	int fail_at; // the nth single mapping fails (0: none)
	int sg_result; // entries map_sg reports (0: as asked)
};
mapping_log mlog;

// The call is counted before it is judged, so a failed mapping is included in maps. After a
// failure, maps and unmaps therefore differ by one.
u64 rec_map_page(struct device *, struct page *, unsigned long, size_t, enum dma_data_direction, unsigned long)
{
	++mlog.maps;
	return mlog.maps == mlog.fail_at ? bad_addr : 0x10000u * (u64)mlog.maps;
}
void rec_unmap_page(struct device *, u64, size_t, enum dma_data_direction, unsigned long) { ++mlog.unmaps; }
int rec_map_sg(struct device *, struct sg_entry *, int nents, enum dma_data_direction, unsigned long)
{
	++mlog.sg_maps;
	// Three cases: 0 returns the count asked for, a positive value is returned as the merged
	// count, and a negative one returns 0, which for map_sg means failure.
	return mlog.sg_result >= 0 ? (mlog.sg_result ? mlog.sg_result : nents) : 0;
}
void rec_unmap_sg(struct device *, struct sg_entry *, int, enum dma_data_direction, unsigned long)
{
	++mlog.sg_unmaps;
}
int rec_mapping_error(struct device *, u64 addr) { return addr == bad_addr; }

struct dma_map_ops rec_ops;

// What the driver saw when the URB reached it.
struct seen_urb {
	u32 flags;
	void *buffer;
	unsigned char *setup;
	u64 setup_dma;
	int num_sgs;
	std::vector<u8> data;
};
std::vector<seen_urb> seen;
// The simulator's own enqueue operation, saved when recording_enqueue takes its place.
int (*sim_enqueue)(struct usb_hcd *, struct urb *, gfp_t);
int enqueue_result;

// Records first, then refuses with enqueue_result or passes the URB on. Recording later would show
// an URB that may already have been completed and unmapped.
int recording_enqueue(struct usb_hcd *hcd, struct urb *urb, gfp_t gfp)
{
	seen_urb s = {urb->transfer_flags, urb->transfer_buffer, urb->setup_packet, urb->setup_dma, urb->num_sgs, {}};
	if (urb->transfer_buffer && urb->transfer_buffer_length)
		s.data.assign((u8 *)urb->transfer_buffer, (u8 *)urb->transfer_buffer + urb->transfer_buffer_length);
	seen.push_back(s);
	if (enqueue_result)
		return enqueue_result;
	return sim_enqueue(hcd, urb, gfp);
}

// The flags the core sets for itself while mapping. Flags from the caller, such as
// URB_NO_TRANSFER_DMA_MAP, are left out, so that they do not disturb the comparisons.
constexpr u32 map_flags = URB_DMA_MAP_SINGLE | URB_DMA_MAP_PAGE | URB_DMA_MAP_SG | URB_MAP_LOCAL |
			  URB_SETUP_MAP_SINGLE | URB_SETUP_MAP_LOCAL | URB_DMA_SG_COMBINED;

struct DmaMapping : HcdFixture {
	u64 mask = ~0ull;
	void before_start() override
	{
		rec_ops = dma_direct_ops;
		rec_ops.map_page = rec_map_page;
		rec_ops.unmap_page = rec_unmap_page;
		rec_ops.map_sg = rec_map_sg;
		rec_ops.unmap_sg = rec_unmap_sg;
		rec_ops.mapping_error = rec_mapping_error;
		sim->dev.dma_mask = &mask;
		sim->dev.archdata.dma_ops = &rec_ops;
		hcd()->self.uses_dma = 1;
		// Must be read before the next line replaces it; otherwise recording_enqueue would call
		// itself without end.
		sim_enqueue = sim->ops.urb_enqueue;
		sim->ops.urb_enqueue = recording_enqueue;
	}
	void SetUp() override
	{
		HcdFixture::SetUp();
		make_device();
		// Reset after the controller and device are up, so the counts cover the test's own
		// transfers.
		mlog = {};
		seen.clear();
		done.clear();
		enqueue_result = 0;
	}
	// Reads the 18-byte device descriptor. Returns the number of bytes received or a negative
	// error.
	int control_in(void *buf, u16 len)
	{
		return usb_control_msg(udev, usb_rcvctrlpipe(udev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN,
				       USB_DT_DEVICE << 8, 0, buf, len, 100);
	}
};

TEST_F(DmaMapping, pools_exist_for_a_dma_controller)
{
	for (int i = 0; i < HCD_BUFFER_POOLS; ++i)
		EXPECT_NE(hcd()->pool[i], nullptr) << i;
	EXPECT_STREQ(hcd()->pool[0]->name, "buffer-32");
	EXPECT_STREQ(hcd()->pool[3]->name, "buffer-2048");
}

TEST_F(DmaMapping, flags_by_transfer)
{
	u8 buf[18];
	// A control transfer with data needs two mappings, the setup packet and the data. With PIO for
	// control neither is made, and a bulk transfer has no setup packet, so it needs one at most.
	struct {
		const char *what;
		bool pio_control, control, no_map;
		unsigned len;
		u32 flags;
		int maps;
	} cases[] = {
		{"control with data", false, true, false, 18, URB_SETUP_MAP_SINGLE | URB_DMA_MAP_SINGLE, 2},
		{"control, PIO for control", true, true, false, 18, 0, 0},
		{"bulk", false, false, false, 8, URB_DMA_MAP_SINGLE, 1},
		{"bulk, caller mapped", false, false, true, 8, 0, 0},
		{"bulk of no bytes", false, false, false, 0, 0, 0},
	};
	for (auto &c : cases) {
		mlog = {};
		seen.clear();
		hcd()->self.uses_pio_for_control = c.pio_control;
		if (c.control) {
			EXPECT_EQ(control_in(buf, (u16)c.len), 18) << c.what;
		} else {
			struct urb *urb = bulk_urb(false, buf, c.len);
			if (c.no_map)
				urb->transfer_flags |= URB_NO_TRANSFER_DMA_MAP;
			EXPECT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0) << c.what;
			EXPECT_EQ(urb->transfer_flags & map_flags, 0u) << c.what; // cleared on give-back
			usb_free_urb(urb);
		}
		ASSERT_EQ(seen.size(), 1u) << c.what;
		EXPECT_EQ(seen[0].flags & map_flags, c.flags) << c.what;
		EXPECT_EQ(mlog.maps, c.maps) << c.what;
		// Whatever was mapped must be unmapped by now, once each.
		EXPECT_EQ(mlog.unmaps, c.maps) << c.what;
	}
	hcd()->self.uses_pio_for_control = 0;
}

TEST_F(DmaMapping, data_mapping_failure_undoes_the_setup_mapping)
{
	u8 buf[18];
	mlog.fail_at = 2; // the setup packet maps, the data does not
	EXPECT_EQ(control_in(buf, sizeof(buf)), -EAGAIN);
	EXPECT_TRUE(seen.empty());
	EXPECT_EQ(mlog.maps, 2);
	// Just the setup packet is unmapped: two mappings were tried and one succeeded.
	EXPECT_EQ(mlog.unmaps, 1);

	mlog = {};
	mlog.fail_at = 1; // the setup packet itself
	EXPECT_EQ(control_in(buf, sizeof(buf)), -EAGAIN);
	// With the very first mapping failing there is nothing to undo.
	EXPECT_EQ(mlog.unmaps, 0);

	// A driver refusing the URB gets it unmapped again.
	mlog = {};
	enqueue_result = -ENOSPC;
	struct urb *urb = bulk_urb(true, buf, 8);
	EXPECT_EQ(usb_submit_urb(urb, GFP_KERNEL), -ENOSPC);
	// Here the mapping succeeded and the driver said no, so the core has to undo it without a
	// completion.
	EXPECT_EQ(mlog.maps, 1);
	EXPECT_EQ(mlog.unmaps, 1);
	EXPECT_EQ(urb->transfer_flags & map_flags, 0u);
	usb_free_urb(urb);
}

TEST_F(DmaMapping, scatter_gather)
{
	u8 buf[64];
	struct sg_entry sg[3] = {};
	struct urb *urb = bulk_urb(false, buf, sizeof(buf));
	urb->sg = sg;

	urb->num_sgs = 3;
	mlog.sg_result = 2; // the mapping merged two entries
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	ASSERT_EQ(seen.size(), 1u);
	// Two entries for the three asked sets the combined flag as well, and the driver is given the
	// smaller count.
	EXPECT_EQ(seen[0].flags & map_flags, URB_DMA_MAP_SG | URB_DMA_SG_COMBINED);
	EXPECT_EQ(seen[0].num_sgs, 2);
	EXPECT_EQ(mlog.sg_unmaps, 1);

	// Set again because mapping writes the merged count of 2 into the URB itself.
	urb->num_sgs = 3;
	mlog.sg_result = -1; // nothing mapped
	EXPECT_EQ(usb_submit_urb(urb, GFP_KERNEL), -EAGAIN);
	// Still the one record of the first submission: the failed one did not get as far as the
	// driver.
	EXPECT_EQ(seen.size(), 1u);

	// A list without a count maps its first entry's page.
	urb->num_sgs = 0;
	mlog.sg_result = 0;
	seen.clear();
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].flags & map_flags, URB_DMA_MAP_PAGE);
	EXPECT_EQ(mlog.maps, mlog.unmaps);
	usb_free_urb(urb);
}

// A controller with local memory: no DMA mask, buffers are bounced.
struct Bounce : DmaMapping {
	// Replaces the base version without calling it, so there is no DMA mask and the recording
	// operations are not installed. SetUp is inherited and still clears the logs.
	void before_start() override
	{
		sim->ops.flags |= HCD_LOCAL_MEM;
		sim_enqueue = sim->ops.urb_enqueue;
		sim->ops.urb_enqueue = recording_enqueue;
	}
};

TEST_F(Bounce, out_data_is_copied_in_and_the_buffer_restored)
{
	EXPECT_NE(hcd()->pool[0], nullptr); // local memory gets pools too
	u8 buf[40];
	// Forty different values: 7 is odd, so i * 7 does not repeat within 256 steps. A shifted or
	// partial copy would therefore be noticed.
	for (unsigned i = 0; i < sizeof(buf); ++i)
		buf[i] = (u8)(i * 7);
	// Counted before the submission, so the equal count afterwards shows that the bounce buffer
	// went back to its pool.
	int blocks = fake_dmapool_blocks;
	struct urb *urb = bulk_urb(false, buf, sizeof(buf));
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].flags & map_flags, URB_MAP_LOCAL);
	// The driver worked on another buffer holding the same bytes, while the URB has the caller's
	// pointer again once it is given back.
	EXPECT_NE(seen[0].buffer, (void *)buf);
	EXPECT_EQ(seen[0].data, std::vector<u8>(buf, buf + sizeof(buf)));
	EXPECT_EQ(fake_dmapool_last, hcd()->pool[1]); // 40 + 4 bytes: the 128-byte pool
	EXPECT_EQ(urb->transfer_buffer, (void *)buf);
	EXPECT_EQ(urb->transfer_dma, 0u);
	EXPECT_EQ(fake_dmapool_blocks, blocks);
	EXPECT_EQ(sdev->eps[0x02].out_data, std::vector<u8>(buf, buf + sizeof(buf)));
	usb_free_urb(urb);
}

TEST_F(Bounce, in_data_is_copied_back)
{
	u8 buf[18] = {};
	ASSERT_EQ(control_in(buf, sizeof(buf)), 18);
	ASSERT_EQ(seen.size(), 1u);
	// The setup packet and the data are bounced separately, each with its own flag.
	EXPECT_EQ(seen[0].flags & map_flags, URB_SETUP_MAP_LOCAL | URB_MAP_LOCAL);
	EXPECT_EQ(buf[0], 18);
	EXPECT_EQ(buf[1], USB_DT_DEVICE);
	// Bytes 8 and 9 are the vendor id, low byte first: 0x11 | 0x11 << 8 is 0x1111.
	EXPECT_EQ(buf[8] | buf[9] << 8, 0x1111);

	// Bulk IN: the bounce is filled by the device and copied back.
	u8 in[8] = {};
	// Three bytes for a buffer of eight: a short transfer, which still completes with status 0.
	usb_sim_ep_queue_in(sdev, 0x81, {9, 8, 7});
	struct urb *urb = bulk_urb(true, in, sizeof(in));
	ASSERT_EQ(usb_submit_urb(urb, GFP_KERNEL), 0);
	EXPECT_EQ(done.back(), 0);
	EXPECT_EQ(in[0], 9);
	EXPECT_EQ(in[2], 7);
	EXPECT_EQ(urb->transfer_buffer, (void *)in);
	usb_free_urb(urb);
}

TEST_F(Bounce, no_source_buffer_is_refused)
{
	// A length of 8 with no buffer leaves nothing to copy from. The URB is turned down with a
	// message before the driver sees it.
	struct urb *urb = bulk_urb(false, nullptr, 8);
	fake_printk_clear();
	EXPECT_EQ(usb_submit_urb(urb, GFP_KERNEL), -EFAULT);
	EXPECT_NE(strstr(fake_printk_log, "bounce buffer"), nullptr);
	EXPECT_TRUE(seen.empty());
	usb_free_urb(urb);
}

} // namespace
