// The devices list: its text over records in memory put on the bus list,
// reads in chunks and at odd positions, the tree's depth limit, the
// per-device size limit, and polling.
#include <gtest/gtest.h>
#include <string>
#include "../usb_driver/usb_records.h"
#include "kheaders_prep.h"
#include <orvane/fs.h>
#include <orvane/blkdev.h>
#include <orvane/io_buf.h>
#include <orvane/poll.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include "../../drivers/usb/core/usb_core.h"

using namespace usbrec;

namespace {

// Puts an in-memory bus of device records on the global usb_bus_list and calls the
// usb_devlist_fops handlers directly, comparing the text they copy into a mapped user area. SetUp
// links the bus and TearDown unlinks it, both under usb_bus_list_lock, so reads in between find
// it. Tests that need a tree build it from the top with root() and then add(), since a child takes
// its level from its parent, and read it through text() or read_at(). One struct file serves the
// fixture's reads, seeks and polls.
struct DevicesList : ::testing::Test {
	rec_bus bus{1};
	std::vector<std::unique_ptr<rec_device>> devs;
	struct driver_desc hub_driver = {};
	struct file file = {};

	void SetUp() override
	{
		// text() asks for this same 16 pages in one read, and the -EFAULT check reads to the first
		// address past them.
		host_user_map(16 * HOST_USER_PAGE);
		hub_driver.name = "hub";
		file.f_mode = FMODE_READ;
		mutex_lock(&usb_bus_list_lock);
		list_add_tail(&bus.bus()->bus_list, &usb_bus_list);
		mutex_unlock(&usb_bus_list_lock);
	}
	void TearDown() override
	{
		// The bus has to leave the global list before the fixture's members are destroyed, or the
		// list would keep a pointer into a dead object.
		mutex_lock(&usb_bus_list_lock);
		list_del(&bus.bus()->bus_list);
		mutex_unlock(&usb_bus_list_lock);
		// Release runs after each test, also after one that neither read nor polled, so it has to
		// accept a file that went through no open().
		usb_devlist_fops.release(nullptr, &file);
		host_user_unmap();
	}

	rec_device *add(rec_device *parent, unsigned port, const dev_spec &d, const std::vector<cfg_spec> &cfgs)
	{
		// devs.size() is taken before the push, so numbers start at 1 in the order of adding: the
		// root hub is Dev# 1, its first child Dev# 2.
		devs.push_back(std::make_unique<rec_device>(bus.bus(), parent ? parent->udev : nullptr,
							    (int)devs.size() + 1, d, cfgs));
		rec_device *r = devs.back().get();
		if (parent) {
			// port counts from 0 and is printed that way: the third port of a hub shows as
			// Port=02.
			parent->udev->children[port] = r->udev;
			r->udev->level = (u8)(parent->udev->level + 1);
		} else {
			bus.bus()->root_hub = r->udev;
		}
		return r;
	}
	// A high-speed root hub with its hub interface bound.
	rec_device *root(int nports)
	{
		dev_spec d;
		d.cls = USB_CLASS_HUB;
		d.vendor = 0x1d6b;
		d.product = 0x0002;
		d.bcddev = 0x0206;
		// The interrupt endpoint has bInterval 12, which at high speed means 2^11 x 125us = 256ms
		// in the listing.
		rec_device *r = add(nullptr, 0, d, {{1, 0xe0, 0, {{{0, 0, 9, 0, 0, {{0x81, 3, 4, 12}}}}}}});
		r->activate(0);
		// Bound by hand, without a probe; the I: line gets its Driver=hub from this name.
		r->intf(0)->dev.driver = &hub_driver;
		r->udev->maxchild = nports;
		return r;
	}

	// The text read from pos in one read of count bytes; ret holds the result.
	std::string read_at(loff_t pos, size_t count, ssize_t *ret = nullptr)
	{
		// The position is a local one, so file.f_pos plays no part in these reads.
		loff_t p = pos;
		ssize_t r = usb_devlist_fops.read(&file, io_buf::user((void __user *)HOST_USER_BASE), count, &p);
		if (ret)
			*ret = r;
		// A successful read has to advance the position by exactly the bytes it returned.
		if (r > 0) {
			EXPECT_EQ(p, pos + r);
		}
		// An error and the end of the text both come back as an empty string; a caller that must
		// tell them apart passes ret.
		return r > 0 ? std::string((const char *)HOST_USER_BASE, (size_t)r) : std::string();
	}
	std::string text() { return read_at(0, 16 * HOST_USER_PAGE); }
};

TEST_F(DevicesList, text_of_a_root_hub_and_a_device)
{
	rec_device *rh = root(2);
	// A null string leaves out its S: line, so the root hub prints only a product.
	rh->strings(nullptr, "Root Hub", nullptr);
	dev_spec d;
	d.bcdusb = 0x0110;
	d.maxp0 = 8;
	d.vendor = 0x0abc;
	d.product = 0x1234;
	d.speed = USB_SPEED_FULL;
	// Power is in units of 2 mA: 50 prints as 100mA here, and 250 in the second configuration as
	// 500mA.
	cfg_spec one = {1, 0x80, 50, {{{0, 0, 8, 6, 0x50, {{0x81, 2, 64, 0}, {0x02, 2, 64, 0}}}}}};
	one.iads = {{8, 11, 0, 1, 0x0e, 1, 0, 0}};
	cfg_spec two = {2, 0x80, 250, {{{0, 0, 0xff, 0, 0, {{0x83, 3, 8, 10}}}}}};
	rec_device *dev = add(rh, 0, d, {one, two});
	dev->strings("Maker", nullptr, "42");
	// Only the first configuration becomes active, which puts the star on its C: and I: lines. Its
	// unbound interface prints (none), while the one in the inactive configuration prints nothing
	// after Driver=.
	dev->activate(0);
	// 150 of 800 us is 18.75%, printed rounded as 19%.
	bus.bus()->bandwidth_allocated = 150;
	bus.bus()->bandwidth_int_reqs = 2;
	bus.bus()->bandwidth_isoc_reqs = 1;

	EXPECT_EQ(text(), "\nT:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480  MxCh= 2\n"
			  "B:  Alloc=150/800 us (19%), #Int=  2, #Iso=  1\n"
			  "D:  Ver= 2.00 Cls=09(hub  ) Sub=00 Prot=00 MxPS=64 #Cfgs=  1\n"
			  "P:  Vendor=1d6b ProdID=0002 Rev= 2.06\n"
			  "S:  Product=Root Hub\n"
			  "C:* #Ifs= 1 Cfg#= 1 Atr=e0 MxPwr=  0mA\n"
			  "I:* If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub\n"
			  "E:  Ad=81(I) Atr=03(Int.) MxPS=   4 Ivl=256ms\n"
			  "\nT:  Bus=01 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=12   MxCh= 0\n"
			  "D:  Ver= 1.10 Cls=00(>ifc ) Sub=00 Prot=00 MxPS= 8 #Cfgs=  2\n"
			  "P:  Vendor=0abc ProdID=1234 Rev= 1.00\n"
			  "S:  Manufacturer=Maker\n"
			  "S:  SerialNumber=42\n"
			  "C:* #Ifs= 1 Cfg#= 1 Atr=80 MxPwr=100mA\n"
			  "A:  FirstIf#= 0 IfCount= 1 Cls=0e(video) Sub=01 Prot=00\n"
			  "I:* If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=(none)\n"
			  "E:  Ad=81(I) Atr=02(Bulk) MxPS=  64 Ivl=0ms\n"
			  "E:  Ad=02(O) Atr=02(Bulk) MxPS=  64 Ivl=0ms\n"
			  "C:  #Ifs= 1 Cfg#= 2 Atr=80 MxPwr=500mA\n"
			  "I:  If#= 0 Alt= 0 #EPs= 1 Cls=ff(vend.) Sub=00 Prot=00 Driver=\n"
			  "E:  Ad=83(I) Atr=03(Int.) MxPS=   8 Ivl=10ms\n");
}

TEST_F(DevicesList, endpoint_sizes_and_intervals)
{
	rec_device *rh = root(1);
	dev_spec d;
	d.speed = USB_SPEED_HIGH;
	rec_device *dev = add(rh, 0, d,
			      {{1, 0x80, 1,
				{{{0, 0, 1, 2, 0,
				   {{0x81, 1, 0x1400, 1},  // isoc, 2 extra transactions: 3 x 1024
				    {0x82, 1, 0x0a00, 4},  // isoc, 1 extra: 2 x 512, 2^3 x 125us
				    {0x03, 2, 512, 1},     // bulk OUT at high speed: NAK rate
				    {0x84, 2, 512, 1},     // bulk IN: none
				    {0x85, 3, 64, 16}}}}}}}); // interrupt: 2^15 x 125us
	dev->activate(0);
	std::string t = text();
	EXPECT_NE(t.find("E:  Ad=81(I) Atr=01(Isoc) MxPS=3072 Ivl=125us\n"), std::string::npos) << t;
	EXPECT_NE(t.find("E:  Ad=82(I) Atr=01(Isoc) MxPS=1024 Ivl=1ms\n"), std::string::npos) << t;
	EXPECT_NE(t.find("E:  Ad=03(O) Atr=02(Bulk) MxPS= 512 Ivl=125us\n"), std::string::npos) << t;
	EXPECT_NE(t.find("E:  Ad=84(I) Atr=02(Bulk) MxPS= 512 Ivl=0ms\n"), std::string::npos) << t;
	EXPECT_NE(t.find("E:  Ad=85(I) Atr=03(Int.) MxPS=  64 Ivl=4096ms\n"), std::string::npos) << t;
	EXPECT_NE(t.find("Cls=01(audio) Sub=02"), std::string::npos) << t;
	EXPECT_NE(t.find("D:  Ver= 2.00 Cls=00(>ifc )"), std::string::npos) << t;

	// At full speed the extra-transaction bits mean nothing.
	dev->udev->speed = USB_SPEED_FULL;
	// The size 0x1400 now counts as 1024 alone. bInterval 16 on the interrupt endpoint is read as
	// plain 16ms, where high speed made it 2^15 x 125us = 4096ms.
	t = text();
	EXPECT_NE(t.find("E:  Ad=81(I) Atr=01(Isoc) MxPS=1024 Ivl=1ms\n"), std::string::npos) << t;
	EXPECT_NE(t.find("E:  Ad=85(I) Atr=03(Int.) MxPS=  64 Ivl=16ms\n"), std::string::npos) << t;
}

TEST_F(DevicesList, device_without_configurations)
{
	rec_device *rh = root(1);
	rec_device *dev = add(rh, 0, dev_spec{}, {});
	dev->udev->speed = USB_SPEED_LOW;
	std::string long_name(120, 'x');
	dev->strings(nullptr, long_name.c_str(), nullptr);
	std::string t = text();
	// Of the 120 characters 100 are printed, and the line still gets its newline.
	EXPECT_NE(t.find("S:  Product=" + long_name.substr(0, 100) + "\n"), std::string::npos) << t;
	EXPECT_NE(t.find("Spd=1.5  MxCh= 0\nD:  "), std::string::npos) << t;
	EXPECT_NE(t.find("#Cfgs=  0\nP:  Vendor=1234 ProdID=5678 Rev= 1.00\n"), std::string::npos) << t;
	EXPECT_NE(t.find("x\n(null Cfg. desc.)\n"), std::string::npos) << t;
}

TEST_F(DevicesList, chunks_read_the_same_text)
{
	rec_device *rh = root(3);
	for (unsigned port = 0; port < 3; port++)
		add(rh, port, dev_spec{}, {{1, 0x80, 50, {{{0, 0, 8, 6, 0x50, {{0x81, 2, 512, 0}}}}}}})->activate(0);
	std::string whole = text();
	ASSERT_GT(whole.size(), 700u);
	// The children count among those listed: 1, 2, 3, by port.
	EXPECT_NE(whole.find("Port=02 Cnt=03 Dev#=  4"), std::string::npos) << whole;
	EXPECT_EQ(read_at(0, 200), read_at(0, 100) + read_at(100, 100));
	std::string chunks;
	// Steps of 37 split lines at odd places, so the joined pieces match only if a read can start
	// and stop anywhere in a line.
	for (loff_t pos = 0; pos < (loff_t)whole.size(); pos += 37)
		chunks += read_at(pos, 37);
	EXPECT_EQ(chunks, whole);

	// Starts at 1 so that the 0 checked below must come from the read.
	ssize_t r = 1;
	EXPECT_EQ(read_at((loff_t)whole.size(), 100, &r), "");
	EXPECT_EQ(r, 0);
	EXPECT_EQ(read_at((loff_t)whole.size() + 5000, 100, &r), "");
	EXPECT_EQ(r, 0);
	read_at(-1, 100, &r);
	EXPECT_EQ(r, -EINVAL);
	read_at(0, 0, &r);
	EXPECT_EQ(r, 0);
	loff_t p = 0;
	EXPECT_EQ(usb_devlist_fops.read(&file, io_buf::user((void __user *)(HOST_USER_BASE + 16 * HOST_USER_PAGE)),
					100, &p),
		  -EFAULT);
}

TEST_F(DevicesList, seek_origins)
{
	// Each seek works from the f_pos the last one stored: 10 + 5 = 15, then 3 from the start, then
	// 3 - 7 = -4.
	file.f_pos = 10;
	EXPECT_EQ(usb_devlist_fops.llseek(&file, 5, 1), 15);
	EXPECT_EQ(usb_devlist_fops.llseek(&file, 3, 0), 3);
	EXPECT_EQ(usb_devlist_fops.llseek(&file, -7, 1), -4); // no bounds: the read refuses it
	EXPECT_EQ(usb_devlist_fops.llseek(&file, 0, 2), -EINVAL);
}

TEST_F(DevicesList, tree_is_listed_to_level_6)
{
	rec_device *hub = root(1);
	// With the root hub this makes eight devices, levels 0 to 7, of which the seven at levels 0 to
	// 6 are listed.
	for (int level = 1; level <= 7; level++) {
		dev_spec d;
		d.cls = USB_CLASS_HUB;
		hub = add(hub, 0, d, {});
		hub->udev->maxchild = 1;
	}
	std::string t = text();
	EXPECT_NE(t.find("Lev=06"), std::string::npos) << t;
	EXPECT_EQ(t.find("Lev=07"), std::string::npos) << t;
	size_t n = 0;
	for (size_t at = t.find("\nT:"); at != std::string::npos; at = t.find("\nT:", at + 1))
		n++;
	EXPECT_EQ(n, 7u);
}

TEST_F(DevicesList, long_device_text_is_truncated_and_children_follow)
{
	rec_device *rh = root(2);
	std::vector<alt_spec> alts;
	// An altsetting prints one I: and two E: lines, about 150 characters, so 80 of them come to
	// some 12000, well past the 8192 allowed for a device.
	for (int a = 0; a < 80; a++)
		alts.push_back({0, (u8)a, 0xff, 0, 0, {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}}});
	rec_device *big = add(rh, 0, dev_spec{}, {{1, 0x80, 50, {alts}}});
	big->activate(0);
	add(rh, 1, dev_spec{}, {});
	std::string t = text();
	size_t from = t.find("Dev#=  2"), to = t.find("Dev#=  3");
	ASSERT_NE(from, std::string::npos);
	ASSERT_NE(to, std::string::npos);
	// Dev# stands in the middle of a T: line, so both ends of the device's text are found by
	// searching back to the line's start.
	std::string big_text = t.substr(t.rfind("\nT:", from), t.rfind("\nT:", to) - t.rfind("\nT:", from));
	EXPECT_LE(big_text.size(), 8192u);
	EXPECT_GT(big_text.size(), 8192u - 256);
	// The notice counts towards the 8192 characters.
	EXPECT_EQ(big_text.substr(big_text.size() - 12), "(truncated)\n");
	EXPECT_NE(t.find("(null Cfg. desc.)", to), std::string::npos);
}

TEST_F(DevicesList, polls_see_device_events)
{
	struct poll_hook *none = nullptr;
	// A poll that reports the list as readable also uses that up, so the next one returns 0 until
	// usb_devlist_event() is called.
	EXPECT_EQ(usb_devlist_fops.poll(&file, none), (unsigned)POLLIN);
	EXPECT_EQ(usb_devlist_fops.poll(&file, none), 0u);
	usb_devlist_event();
	EXPECT_EQ(usb_devlist_fops.poll(&file, none), (unsigned)POLLIN);
	EXPECT_EQ(usb_devlist_fops.poll(&file, none), 0u);

	// Another file starts readable whatever the count.
	struct file other = {};
	other.f_mode = FMODE_READ;
	// The fixture's file has used up the event by now, so what a poll has seen is kept per file.
	// This second file is released by the test itself, as TearDown covers only the fixture's.
	EXPECT_EQ(usb_devlist_fops.open(nullptr, &other), 0);
	EXPECT_EQ(usb_devlist_fops.poll(&other, none), (unsigned)POLLIN);
	EXPECT_EQ(usb_devlist_fops.release(nullptr, &other), 0);
}

} // namespace
