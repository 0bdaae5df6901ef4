// The monitor's binary devices: the records of real and hand-made URBs,
// the ring's size limits, dropping and statistics, reads in pieces, the
// fetch commands, and the mapped ring with its filler records.
#include "mon_fixture.h"
#include <orvane/mm_types.h>
#include <orvane/mm.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>

namespace {

class MonBin : public Mon {
protected:
	struct usb_device *udev = nullptr;
	bin_file bf;
	void SetUp() override
	{
		Mon::SetUp();
		udev = start_with_device();
		ASSERT_NE(udev, nullptr);
		ASSERT_EQ(open_bin((unsigned)busnum(), &bf), 0);
		flush_all();
	}
	void TearDown() override
	{
		close_bin(&bf);
		Mon::TearDown();
	}
	void flush_all() { ioctl(&bf, USBMON_IOC_MFLUSH, 1000000); }
	struct usb_bus *bus() { return &usb_sim_hcd(sim)->self; }
	// GETX of the oldest record into user memory: header at 0, data at 4096.
	long getx(usbmon_event_header *h, std::vector<u8> *data = nullptr, u32 alloc = 200000)
	{
		auto *a = (usbmon_get_arg *)(u + 1024);
		a->hdr = (u32)uaddr(0);
		a->data = (u32)uaddr(4096);
		a->alloc = alloc;
		long r = ioctl(&bf, USBMON_IOC_GETX, uaddr(1024));
		if (!r) {
			std::memcpy(h, u, sizeof(*h));
			if (data)
				data->assign(u + 4096, u + 4096 + std::min(h->len_cap, alloc));
		}
		return r;
	}
};

TEST_F(MonBin, ControlOutRecords)
{
	hand_urb urb(udev, 0x00, USB_ENDPOINT_XFER_CONTROL, 8);
	u8 setup[8] = {0x40, 0x01, 0x34, 0x12, 0x00, 0x00, 0x08, 0x00};
	urb.urb->setup_packet = setup;
	urb.urb->transfer_flags |= URB_SHORT_NOT_OK;
	usbmon_hook_submit(bus(), urb.urb);
	urb.urb->actual_length = 8;
	usbmon_hook_complete(bus(), urb.urb, 0);

	usbmon_event_header h;
	std::vector<u8> data;
	ASSERT_EQ(getx(&h, &data), 0);
	EXPECT_EQ(h.id, (u64)(u32)(unsigned long)urb.urb);
	EXPECT_EQ(h.type, 'S');
	EXPECT_EQ(h.xfer_type, 2);
	EXPECT_EQ(h.epnum, 0);
	EXPECT_EQ(h.devnum, udev->devnum);
	EXPECT_EQ(h.busnum, busnum());
	EXPECT_EQ(h.flag_setup, 0);
	EXPECT_EQ(h.flag_data, 0);
	EXPECT_EQ(h.status, -EINPROGRESS);
	EXPECT_EQ(h.len_urb, 8u);
	EXPECT_EQ(h.len_cap, 8u);
	EXPECT_EQ(std::memcmp(h.s.setup, setup, 8), 0);
	EXPECT_EQ(h.xfer_flags, (u32)URB_SHORT_NOT_OK);
	EXPECT_EQ(data, std::vector<u8>({1, 2, 3, 4, 5, 6, 7, 8}));

	ASSERT_EQ(getx(&h), 0);
	EXPECT_EQ(h.type, 'C');
	EXPECT_EQ(h.flag_setup, '-');
	EXPECT_EQ(h.flag_data, '>');
	EXPECT_EQ(h.len_cap, 0u);
	EXPECT_EQ(h.status, 0);
	EXPECT_EQ(getx(&h), -EAGAIN);
}

TEST_F(MonBin, RealBulkInCompletionAndErrors)
{
	usb_sim_dev *d = usb_sim_find(sim, (unsigned)udev->devnum);
	ASSERT_NE(d, nullptr);
	usb_sim_ep_queue_in(d, 0x81, {9, 8, 7});
	u8 *buf = (u8 *)kmalloc(64, GFP_KERNEL);
	int actual = 0;
	ASSERT_EQ(usb_bulk_msg(udev, usb_rcvbulkpipe(udev, 1), buf, 64, &actual, 1000), 0);
	kfree(buf);
	usbmon_event_header h;
	std::vector<u8> data;
	ASSERT_EQ(getx(&h, &data), 0);
	EXPECT_EQ(h.type, 'S');
	EXPECT_EQ(h.epnum, 0x81);
	EXPECT_EQ(h.xfer_type, 3);
	EXPECT_EQ(h.flag_data, '<');
	EXPECT_EQ(h.len_urb, 64u);
	EXPECT_EQ(h.len_cap, 0u);
	ASSERT_EQ(getx(&h, &data), 0);
	EXPECT_EQ(h.type, 'C');
	EXPECT_EQ(h.len_urb, 3u);
	EXPECT_EQ(data, std::vector<u8>({9, 8, 7}));

	hand_urb bad(udev, 0x81, USB_ENDPOINT_XFER_INT, 4);
	usbmon_hook_error(bus(), bad.urb, -ENOSPC);
	ASSERT_EQ(getx(&h), 0);
	EXPECT_EQ(h.type, 'E');
	EXPECT_EQ(h.xfer_type, 1);
	EXPECT_EQ(h.status, -ENOSPC);
	EXPECT_EQ(h.flag_setup, '-');
	EXPECT_EQ(h.flag_data, 'E');
	EXPECT_EQ(h.ts_sec, 0);
	EXPECT_EQ(h.len_cap, 0u);
}

TEST_F(MonBin, LongDataCappedToAFifthOfTheRing)
{
	hand_urb urb(udev, 0x81, USB_ENDPOINT_XFER_BULK, 100000);
	urb.urb->actual_length = 100000;
	usbmon_hook_complete(bus(), urb.urb, 0);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_URB_LEN, 0), 61440);
	usbmon_event_header h;
	std::vector<u8> data;
	ASSERT_EQ(getx(&h, &data), 0);
	EXPECT_EQ(h.len_urb, 100000u);
	EXPECT_EQ(h.len_cap, 61440u);
	ASSERT_EQ(data.size(), 61440u);
	EXPECT_EQ(data[61439], (u8)61440);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_URB_LEN, 0), 0);
}

TEST_F(MonBin, ActualLengthPastTheBufferIsNotRead)
{
	hand_urb urb(udev, 0x81, USB_ENDPOINT_XFER_BULK, 16);
	urb.urb->actual_length = 4096; // a controller's bad length
	usbmon_hook_complete(bus(), urb.urb, 0);
	usbmon_event_header h;
	std::vector<u8> data;
	ASSERT_EQ(getx(&h, &data), 0);
	EXPECT_EQ(h.len_urb, 4096u);
	EXPECT_EQ(h.len_cap, 16u);
	EXPECT_EQ(data.size(), 16u);
}

TEST_F(MonBin, IsochronousDescriptorsPrecedeTheData)
{
	hand_urb urb(udev, 0x83, USB_ENDPOINT_XFER_ISOC, 24, 3);
	urb.urb->actual_length = 24;
	urb.urb->interval = 4;
	urb.urb->start_frame = 100;
	urb.urb->error_count = 1;
	for (int i = 0; i < 3; i++)
		urb.urb->iso_frame_desc[i] = {(u32)(i * 8), 8, (u32)(i == 2 ? 0 : 8), i == 2 ? -EPROTO : 0};
	usbmon_hook_complete(bus(), urb.urb, 0);
	usbmon_event_header h;
	std::vector<u8> data;
	ASSERT_EQ(getx(&h, &data), 0);
	EXPECT_EQ(h.xfer_type, 0);
	EXPECT_EQ(h.ndesc, 3u);
	EXPECT_EQ(h.len_cap, 48u + 24u);
	EXPECT_EQ(h.s.iso.error_count, 1);
	EXPECT_EQ(h.s.iso.numdesc, 3);
	EXPECT_EQ(h.interval, 4);
	EXPECT_EQ(h.start_frame, 100);
	ASSERT_EQ(data.size(), 72u);
	auto *d = (usbmon_iso_desc *)data.data();
	EXPECT_EQ(d[1].offset, 8u);
	EXPECT_EQ(d[1].length, 8u);
	EXPECT_EQ(d[2].status, -EPROTO);
	EXPECT_EQ(d[2].length, 0u);
	EXPECT_EQ(d[2].zero, 0u);
	EXPECT_EQ(data[48], 1);
}

TEST_F(MonBin, RingSizeLimits)
{
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_RING_SIZE, 0), 307200);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_SET_RING_SIZE, 4096), -EINVAL);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_SET_RING_SIZE, 2000000), -EINVAL);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_SET_RING_SIZE, 10000), 0);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_RING_SIZE, 0), 12288);
	EXPECT_EQ(ioctl(&bf, 0x20009209u, 0), -ENOTTY);
	EXPECT_EQ(ioctl(&bf, 0x20009202u, 0), -ENOTTY);
}

TEST_F(MonBin, BadArgumentsAndBuffers)
{
	hand_urb urb(udev, 0x02, USB_ENDPOINT_XFER_BULK, 16);
	usbmon_hook_submit(bus(), urb.urb);
	auto *a = (usbmon_get_arg *)(u + 1024);
	a->hdr = (u32)uaddr(0);
	a->data = (u32)uaddr(4096);
	a->alloc = 0x10000001;
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_GET, uaddr(1024)), -EINVAL);
	// Outside the user memory: the record stays queued.
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_GET, 0x100), -EFAULT);
	a->alloc = 16;
	a->data = (u32)uaddr(UPAGES * HOST_USER_PAGE - 8);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_GET, uaddr(1024)), -EFAULT);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_STATS, 0x100), -EFAULT);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_MFETCH, 0x100), -EFAULT);
	// GET copies only as much data as the buffer holds.
	a->alloc = 4;
	a->data = (u32)uaddr(4096);
	std::memset(u + 4096, 0xaa, 16);
	ASSERT_EQ(ioctl(&bf, USBMON_IOC_GET, uaddr(1024)), 0);
	EXPECT_EQ(u[4096 + 3], 4);
	EXPECT_EQ((u8)u[4096 + 4], 0xaa);
	EXPECT_EQ(read_bin(&bf, 64), -EAGAIN);
}

TEST_F(MonBin, ReadDeliversShortHeaderThenDataAcrossReads)
{
	hand_urb urb(udev, 0x02, USB_ENDPOINT_XFER_BULK, 20);
	usbmon_hook_submit(bus(), urb.urb);
	usbmon_hook_submit(bus(), urb.urb);
	EXPECT_EQ(read_bin(&bf, 10, 0), 10);
	EXPECT_EQ(read_bin(&bf, 48, 10), 48); // 38 header bytes, 10 data bytes
	EXPECT_EQ(read_bin(&bf, 100, 58), 10);
	auto *h = (usbmon_event_header *)u;
	EXPECT_EQ(h->type, 'S');
	EXPECT_EQ(h->len_cap, 20u);
	for (int i = 0; i < 20; i++)
		EXPECT_EQ((u8)u[48 + i], i + 1) << i;
	// One record per read: the second is whole in one big read.
	EXPECT_EQ(read_bin(&bf, 1000, 2000), 68);
	EXPECT_EQ(read_bin(&bf, 1000, 2000), -EAGAIN);
}

TEST_F(MonBin, FullRingDropsAndStatsReportOnce)
{
	ASSERT_EQ(ioctl(&bf, USBMON_IOC_SET_RING_SIZE, 8192), 0);
	hand_urb urb(udev, 0x02, USB_ENDPOINT_XFER_BULK, 1000); // 1088 bytes each
	for (int i = 0; i < 10; i++)
		usbmon_hook_submit(bus(), urb.urb);
	auto *st = (usbmon_stats_arg *)u;
	ASSERT_EQ(ioctl(&bf, USBMON_IOC_STATS, uaddr(0)), 0);
	EXPECT_EQ(st->queued, 7u);
	EXPECT_EQ(st->dropped, 3u);
	ASSERT_EQ(ioctl(&bf, USBMON_IOC_STATS, uaddr(0)), 0);
	EXPECT_EQ(st->queued, 7u);
	EXPECT_EQ(st->dropped, 0u);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_MFLUSH, 3), 3);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_MFLUSH, 10), 4);
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_MFLUSH, 10), 0);
}

TEST_F(MonBin, MappedRingKeepsRecordsWholeBehindAFiller)
{
	ASSERT_EQ(ioctl(&bf, USBMON_IOC_SET_RING_SIZE, 8192), 0);
	struct vm_area_struct vma = {};
	ASSERT_EQ(bf.file.f_op->mmap(&bf.file, &vma), 0);
	EXPECT_TRUE(vma.vm_flags & AREA_RESERVED);

	hand_urb urb(udev, 0x02, USB_ENDPOINT_XFER_BULK, 1000);
	for (int i = 0; i < 7; i++)
		usbmon_hook_submit(bus(), urb.urb);
	auto *ma = (usbmon_mfetch_arg *)(u + 1024);
	u32 *vec = (u32 *)(u + 2048);
	ma->offvec = (u32)uaddr(2048);
	ma->nfetch = 16;
	ma->nflush = 2;
	ASSERT_EQ(ioctl(&bf, USBMON_IOC_MFETCH, uaddr(1024)), 0);
	EXPECT_EQ(ma->nflush, 2u);
	EXPECT_EQ(ma->nfetch, 5u);
	EXPECT_EQ(vec[0], 2176u);
	// The next record would cross the end: a filler covers the tail.
	usbmon_hook_submit(bus(), urb.urb);
	ma->nfetch = 16;
	ma->nflush = 0;
	ASSERT_EQ(ioctl(&bf, USBMON_IOC_MFETCH, uaddr(1024)), 0);
	ASSERT_EQ(ma->nfetch, 7u);
	EXPECT_EQ(vec[5], 7616u);
	EXPECT_EQ(vec[6], 0u);

	struct fault_request req = {};
	req.pgoff = 1; // the filler's page
	ASSERT_EQ(vma.vm_ops->fault(&vma, &req), 0u);
	auto *filler = (usbmon_event_header *)((char *)page_address(req.page) + (7616 - 4096));
	EXPECT_EQ(filler->type, USBMON_EV_FILLER);
	EXPECT_EQ(filler->len_cap, 8192u - 7616u - 64u);
	put_page(req.page);
	req.pgoff = 0;
	ASSERT_EQ(vma.vm_ops->fault(&vma, &req), 0u);
	auto *first = (usbmon_event_header *)page_address(req.page);
	EXPECT_EQ(first->type, 'S');
	EXPECT_EQ(first->len_cap, 1000u);
	put_page(req.page);
	req.pgoff = 2;
	EXPECT_EQ(vma.vm_ops->fault(&vma, &req), FAULT_SIGBUS);

	// Unmapped again, records may wrap.
	vma.vm_ops->close(&vma);
	flush_all();
	EXPECT_EQ(ioctl(&bf, USBMON_IOC_MFLUSH, 1), 0);
}

TEST_F(MonBin, BusZeroDeviceSeesEveryBus)
{
	bin_file b0;
	ASSERT_EQ(open_bin(0, &b0), 0);
	usb_sim *sim2 = usb_sim_create(1);
	EXPECT_EQ(usb_sim_start(sim2), 0);
	usb_sim_run_khubd();
	EXPECT_TRUE(usb_sim_hcd(sim2)->self.monitored);
	auto *st = (usbmon_stats_arg *)u;
	EXPECT_EQ(ioctl(&b0, USBMON_IOC_STATS, uaddr(0)), 0);
	EXPECT_GT(st->queued, 0u); // the new root hub's requests
	ioctl(&b0, USBMON_IOC_MFLUSH, 100000);
	hand_urb a(udev, 0x02, USB_ENDPOINT_XFER_BULK, 4);
	hand_urb b(usb_sim_root_hub(sim2), 0x81, USB_ENDPOINT_XFER_INT, 2);
	usbmon_hook_submit(bus(), a.urb);
	usbmon_hook_submit(&usb_sim_hcd(sim2)->self, b.urb);
	auto *h = (usbmon_event_header *)u;
	EXPECT_EQ(read_bin(&b0, 48), 48);
	EXPECT_EQ(h->busnum, busnum());
	EXPECT_EQ(read_bin(&b0, 48), 4); // the data
	EXPECT_EQ(read_bin(&b0, 48), 48);
	EXPECT_EQ(h->busnum, usb_sim_hcd(sim2)->self.busnum);
	close_bin(&b0);
	usb_sim_destroy(sim2);
}

} // namespace
