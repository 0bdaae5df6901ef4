// Configuration sets as devices send them, well-formed and not: each case
// reads them through the control pipe and checks what the records hold and
// what was said. The raw buffers are heap blocks of exactly the size read,
// so a read past one is an AddressSanitizer failure.
#include "../usb_dev/usb_bench.h"
#include <initializer_list>
#include <orvane/errno.h>

namespace {

bytes cat(std::initializer_list<bytes> parts)
{
	bytes out;
	for (const bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// A configuration descriptor and its body; wTotalLength covers both unless
// given.
bytes config(u8 nintf, u8 value, const bytes &body, int total = -1, u8 len = 9)
{
	// A negative total means that the real size is filled in: a body of 18 bytes gives 27. An
	// explicit total can disagree with the buffer, as 4 or 19 do in the cases below.
	int t = total >= 0 ? total : 9 + (int)body.size();
	// The len argument changes the first byte and nothing else. The header stays nine bytes long,
	// so a len of 4 or 200 makes a descriptor that misstates its own size.
	bytes c = {len, USB_DT_CONFIG, (u8)t, (u8)(t >> 8), nintf, value, 0, 0xa0, 50};
	return cat({c, body});
}

bytes intf(u8 num, u8 alt, u8 nep, u8 cls = 0xff, u8 len = 9)
{
	bytes d = {len, USB_DT_INTERFACE, num, alt, nep, cls, 0, 0, 0};
	// The buffer is cut to the length the descriptor claims, so the next one starts where a parser
	// stepping by bLength will look. Two bytes are the least, to keep length and type.
	d.resize(len < 2 ? 2 : len);
	d[0] = len;
	return d;
}

bytes ep(u8 addr, u8 attr, u16 maxp, u8 interval, u8 len = 7)
{
	// All nine bytes of the audio form are built first. The usual length of 7 cuts off the last
	// two, and 9 keeps them as bRefresh and bSynchAddress.
	bytes d = {len, USB_DT_ENDPOINT, addr, attr, (u8)maxp, (u8)(maxp >> 8), interval, 0x11, 0x22};
	d.resize(len);
	return d;
}

bytes iad(u8 first, u8 count, u8 len = 8)
{
	bytes d = {len, USB_DT_INTERFACE_ASSOCIATION, first, count, 1, 2, 3, 0};
	// A length below 8 really shortens the bytes, so the descriptor after it stays in step.
	d.resize(len);
	return d;
}

bytes ss_comp(u8 burst, u8 attr, u16 bpi)
{
	return {6, USB_DT_SS_ENDPOINT_COMP, burst, attr, (u8)bpi, (u8)(bpi >> 8)};
}

bytes cs(u8 len, u8 type = 0x24)
{
	// Stands for a descriptor the parser does not interpret. The length must be at least 2,
	// because the first two bytes are written without a check.
	bytes d(len, 0xcc);
	d[0] = len;
	d[1] = type;
	return d;
}

// The callback gets the index from 0 to n - 1, so a run of descriptors can carry rising numbers.
bytes repeat(int n, const std::function<bytes(int)> &f)
{
	bytes out;
	for (int i = 0; i < n; i++) {
		bytes b = f(i);
		out.insert(out.end(), b.begin(), b.end());
	}
	return out;
}

// What a check gets to see after the read: the bench, the device and a copy of the log. The
// accessors do no bounds or null checks, so a case that expects no configurations looks at
// udev->config directly.
struct parsed {
	usb_bench &b;
	struct usb_device *udev;
	std::string log;
	struct usb_host_config *cfg(int i) const { return &udev->config[i]; }
	struct usb_interface_cache *cache(int c, int i) const { return udev->config[c].intf_cache[i]; }
	// The last index is the position in the array, not bAlternateSetting; the two can differ when
	// a device skips a number.
	struct usb_host_interface *alt(int c, int i, int a) const { return &cache(c, i)->altsetting[a]; }
	struct usb_endpoint_descriptor *epd(int c, int i, int a, int e) const
	{
		return &alt(c, i, a)->endpoint[e].desc;
	}
	bool said(const std::string &s) const { return log.find(s) != std::string::npos; }
	int times(const std::string &s) const
	{
		int n = 0;
		// Searching on from one byte past each hit counts every occurrence in the log.
		for (size_t p = log.find(s); p != std::string::npos; p = log.find(s, p + 1))
			n++;
		return n;
	}
};

// The members with defaults stand last, so an ordinary high-speed case can leave them out.
struct config_case {
	const char *name;
	// One answer per configuration. After the data come the error for the first nine-byte read,
	// the error for the full read, and a cap on the bytes the full read returns, as the cases with
	// -EPIPE, -EPROTO and 27 show.
	std::vector<cfg_answer> configs;
	int result;
	// Differs from the number sent when the parser cuts or drops configurations.
	int num_configs; // bNumConfigurations afterwards
	std::function<void(const parsed &)> check;
	enum usb_device_speed speed = USB_SPEED_HIGH;
	// Set apart from configs.size() where the device descriptor has to state a count of its own,
	// as with no configurations at all.
	int declared = -1; // bNumConfigurations before, -1: configs.size()
	u32 quirks = 0;
	bool unauthorized = false;
};

#define DEV "usb 1-1: "

const std::vector<config_case> &cases()
{
	// Built once at the first call. The instantiation takes its range from this vector and each
	// test indexes into it, so both see the same cases.
	static const std::vector<config_case> all = {
		{"plain set with extras at every level",
		 {{config(1, 1,
			  cat({cs(5), intf(0, 0, 2), cs(4), ep(0x81, 2, 512, 0), cs(3, 0x25), ep(0x02, 2, 512, 0)}))}},
		 0, 1,
		 [](const parsed &p) {
			 EXPECT_EQ(p.cfg(0)->desc.bNumInterfaces, 1);
			 // Unknown descriptors belong to whatever came last before them: five bytes ahead of
			 // the first interface go to the configuration, four after it to the altsetting, three
			 // after the first endpoint to that endpoint.
			 EXPECT_EQ(p.cfg(0)->extralen, 5);
			 EXPECT_EQ(p.cfg(0)->extra[1], 0x24);
			 EXPECT_EQ(p.alt(0, 0, 0)->extralen, 4);
			 EXPECT_EQ(p.alt(0, 0, 0)->desc.bNumEndpoints, 2);
			 EXPECT_EQ(p.alt(0, 0, 0)->endpoint[0].extralen, 3);
			 EXPECT_EQ(p.alt(0, 0, 0)->endpoint[1].extralen, 0);
			 EXPECT_EQ(p.epd(0, 0, 0, 1)->bEndpointAddress, 0x02);
			 EXPECT_EQ(p.cache(0, 0)->num_altsetting, 1u);
			 EXPECT_EQ(le16_to_cpu(p.cfg(0)->desc.wTotalLength), 9 + 5 + 9 + 4 + 7 + 3 + 7);
			 EXPECT_EQ(p.log, "");
		 }},
		{"nine configurations are cut to eight",
		 std::vector<cfg_answer>(9, cfg_answer{config(1, 1, intf(0, 0, 0))}), 0, 8,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "too many configurations: 9, using maximum allowed: 8\n"));
			 // Each configuration takes two requests, one for the nine-byte header and one for the
			 // whole set. Sixteen requests mean the ninth was never asked for.
			 EXPECT_EQ(p.b.cfg_request_lengths.size(), 16u);
		 }},
		{"no configurations", {}, -EINVAL, 0,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "no configurations\n"));
			 EXPECT_EQ(p.udev->config, nullptr);
		 },
		 USB_SPEED_HIGH, 0},
		{"unauthorized device reads nothing", {{config(1, 1, intf(0, 0, 0))}}, 0, 0,
		 [](const parsed &p) {
			 // The call succeeds with a count of 0, so an unauthorized device is not treated as a
			 // failed one.
			 EXPECT_TRUE(p.b.cfg_request_lengths.empty());
			 EXPECT_EQ(p.udev->config, nullptr);
		 },
		 USB_SPEED_HIGH, -1, 0, true},
		{"wTotalLength below 9 is read as 9", {{config(0, 1, {}, 4)}}, 0, 1,
		 [](const parsed &p) {
			 ASSERT_EQ(p.b.cfg_request_lengths.size(), 2u);
			 // The second request must still cover the header, or the parser would be handed less
			 // than a configuration descriptor.
			 EXPECT_EQ(p.b.cfg_request_lengths[1], 9);
			 EXPECT_TRUE(p.said(DEV "config 1 has no interfaces?\n"));
		 }},
		{"interfaces 0 and 2 of two", {{config(2, 1, cat({intf(0, 0, 0), intf(2, 0, 0)}))}}, 0, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "config 1 has an invalid interface number: 2 but max is 1\n"));
			 EXPECT_TRUE(p.said(DEV "config 1 has no interface number 1\n"));
			 EXPECT_EQ(p.cfg(0)->desc.bNumInterfaces, 2);
			 // Slots are filled in the order in which the numbers are met, so interface 2 sits at
			 // index 1. Code looking for an interface has to compare bInterfaceNumber instead of
			 // using it as an index.
			 EXPECT_EQ(p.alt(0, 1, 0)->desc.bInterfaceNumber, 2);
		 }},
		{"duplicate altsetting", {{config(1, 1, cat({intf(0, 0, 1), ep(0x81, 3, 8, 4), intf(0, 0, 0)}))}}, 0, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "Duplicate descriptor for config 1 interface 0 altsetting 0, skipping\n"));
			 // Both descriptors were counted when the space was sized, so a setting 1 was
			 // expected. The stored count still falls to the one setting that was filled.
			 EXPECT_TRUE(p.said(DEV "config 1 interface 0 has no altsetting 1\n"));
			 EXPECT_EQ(p.cache(0, 0)->num_altsetting, 1u);
			 // The first descriptor wins; the repeated one declared no endpoints and would have
			 // given 0.
			 EXPECT_EQ(p.alt(0, 0, 0)->desc.bNumEndpoints, 1);
		 }},
		{"bad endpoint addresses and surplus endpoints",
		 {{config(1, 1,
			  cat({intf(0, 0, 2), ep(0x80, 2, 512, 0), ep(0x10, 2, 512, 0), ep(0x81, 2, 512, 0),
			       ep(0x02, 2, 512, 0), ep(0x83, 2, 512, 0)}))}},
		 0, 1,
		 [](const parsed &p) {
			 // Address 0x80 is endpoint number 0, which belongs to the default control pipe, and
			 // 0x10 has no valid number in its low four bits.
			 EXPECT_TRUE(p.said(DEV "config 1 interface 0 altsetting 0 has an invalid endpoint with address "
						"0x80, skipping\n"));
			 EXPECT_TRUE(p.said(DEV "config 1 interface 0 altsetting 0 has an invalid endpoint with address "
						"0x10, skipping\n"));
			 EXPECT_TRUE(p.said(DEV "config 1 interface 0 altsetting 0 has 5 endpoint descriptors, different "
						"from the interface descriptor's value: 2\n"));
			 // The five in the message include the two bad ones. Space exists for the two
			 // declared, which go to the first valid addresses, 0x81 and 0x02, and 0x83 is left
			 // out.
			 EXPECT_EQ(p.alt(0, 0, 0)->desc.bNumEndpoints, 2);
			 EXPECT_EQ(p.epd(0, 0, 0, 0)->bEndpointAddress, 0x81);
			 EXPECT_EQ(p.epd(0, 0, 0, 1)->bEndpointAddress, 0x02);
		 }},
		{"duplicate endpoint addresses are both stored",
		 {{config(1, 1, cat({intf(0, 0, 2), ep(0x81, 2, 512, 0), ep(0x81, 3, 64, 4)}))}}, 0, 1,
		 [](const parsed &p) {
			 // The second 0x81 takes a slot of its own, so an address does not identify a single
			 // entry within an altsetting.
			 EXPECT_EQ(p.alt(0, 0, 0)->desc.bNumEndpoints, 2);
			 EXPECT_EQ(p.epd(0, 0, 0, 1)->bmAttributes, 3);
		 }},
		{"endpoint lengths: short skipped, audio kept",
		 {{config(1, 1, cat({intf(0, 0, 2), ep(0x81, 2, 512, 0, 5), ep(0x82, 1, 512, 4, 9), ep(0x03, 1, 512, 4, 8)}))}},
		 0, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "config 1 interface 0 altsetting 0 has an invalid endpoint descriptor of "
						"length 5, skipping\n"));
			 // The five-byte descriptor took no slot, so index 0 already holds the nine-byte one
			 // for 0x82.
			 EXPECT_EQ(p.epd(0, 0, 0, 0)->bRefresh, 0x11);
			 EXPECT_EQ(p.epd(0, 0, 0, 0)->bSynchAddress, 0x22);
			 EXPECT_EQ(p.epd(0, 0, 0, 1)->bRefresh, 0); // 8 bytes: only 7 kept
		 }},
		{"bInterval repair at high speed",
		 {{config(1, 1,
			  cat({intf(0, 0, 4), ep(0x81, 3, 64, 32), ep(0x82, 3, 64, 0), ep(0x83, 3, 64, 16),
			       ep(0x84, 1, 64, 17)}))}},
		 0, 1,
		 [](const parsed &p) {
			 // At high speed the value is an exponent from 1 to 16, giving 2^(n-1) microframes.
			 // Values 32, 0 and 17 are outside and become 9, which is 256 microframes or 32 ms.
			 EXPECT_EQ(p.epd(0, 0, 0, 0)->bInterval, 9);
			 EXPECT_EQ(p.epd(0, 0, 0, 1)->bInterval, 9);
			 EXPECT_EQ(p.epd(0, 0, 0, 2)->bInterval, 16);
			 EXPECT_EQ(p.epd(0, 0, 0, 3)->bInterval, 9);
			 EXPECT_TRUE(p.said(DEV "config 1 interface 0 altsetting 0 endpoint 0x81 has an invalid bInterval "
						"32, changing to 9\n"));
			 // Sixteen is the top of the range and must pass unchanged, so four endpoints give
			 // three messages.
			 EXPECT_EQ(p.times("invalid bInterval"), 3);
		 }},
		{"bInterval repair at full speed",
		 {{config(1, 1, cat({intf(0, 0, 3), ep(0x81, 3, 64, 0), ep(0x82, 3, 64, 255), ep(0x83, 1, 64, 0)}))}}, 0,
		 1,
		 [](const parsed &p) {
			 // A full-speed interrupt interval counts frames of 1 ms, so 32 is used as it stands
			 // and 255 is allowed. The isochronous value is an exponent, and 6 gives the same 2^5
			 // = 32 frames.
			 EXPECT_EQ(p.epd(0, 0, 0, 0)->bInterval, 32);
			 EXPECT_EQ(p.epd(0, 0, 0, 1)->bInterval, 255);
			 EXPECT_EQ(p.epd(0, 0, 0, 2)->bInterval, 6);
		 },
		 USB_SPEED_FULL},
		{"low-speed bulk becomes interrupt", {{config(1, 1, cat({intf(0, 0, 1), ep(0x81, 2, 64, 0)}))}}, 0, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "config 1 interface 0 altsetting 0 endpoint 0x81 is Bulk; changing to "
						"Interrupt\n"));
			 // Low speed has no bulk transfers. The endpoint stays usable as an interrupt one,
			 // with its zero interval raised to 1 and its packet size cut from 64 to the 8 bytes
			 // that speed allows.
			 EXPECT_EQ(p.epd(0, 0, 0, 0)->bmAttributes, USB_ENDPOINT_XFER_INT);
			 EXPECT_EQ(p.epd(0, 0, 0, 0)->bInterval, 1);
			 EXPECT_EQ(le16_to_cpu(p.epd(0, 0, 0, 0)->wMaxPacketSize), 8);
		 },
		 USB_SPEED_LOW},
		{"high-speed bulk with maxpacket 64", {{config(1, 1, cat({intf(0, 0, 1), ep(0x81, 2, 64, 0)}))}}, 0, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "config 1 interface 0 altsetting 0 bulk endpoint 0x81 has invalid "
						"maxpacket 64\n"));
			 // High-speed bulk calls for 512, but the size is reported and kept as sent, so later
			 // code cannot count on 512.
			 EXPECT_EQ(le16_to_cpu(p.epd(0, 0, 0, 0)->wMaxPacketSize), 64);
		 }},
		{"one trailing byte", {{cat({config(1, 1, intf(0, 0, 0), 19), bytes{1}})}}, 0, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "config 1 descriptor has 1 excess byte, ignoring\n"));
			 // A single byte cannot hold a length and a type. The stored total is reduced from 19
			 // to 18, so that anyone walking the set again stops before it.
			 EXPECT_EQ(le16_to_cpu(p.cfg(0)->desc.wTotalLength), 18);
		 }},
		{"descriptor of length 0 ends the set",
		 {{config(2, 1, cat({intf(0, 0, 0), bytes{0, 0x24, 1, 2}, intf(1, 0, 0)}))}}, 0, 1,
		 [](const parsed &p) {
			 // A step of 0 would keep the walk at the same place forever, so the rest is given up,
			 // including the valid interface 1 behind it.
			 EXPECT_TRUE(p.said(DEV "config 1 has an invalid descriptor of length 0, skipping remainder of the "
						"config\n"));
			 EXPECT_TRUE(p.said(DEV "config 1 has 1 interface, different from the descriptor's value: 2\n"));
			 EXPECT_EQ(p.cfg(0)->desc.bNumInterfaces, 1);
			 // The stored total ends at the last good descriptor, 9 + 9, and not at the length the
			 // device sent.
			 EXPECT_EQ(le16_to_cpu(p.cfg(0)->desc.wTotalLength), 18);
		 }},
		{"descriptor running past the set",
		 {{config(1, 1, cat({intf(0, 0, 1), ep(0x81, 2, 512, 0), bytes{40, 0x24, 1}}))}}, 0, 1,
		 [](const parsed &p) {
			 // The descriptor claims 40 bytes and 3 are left. Trusting it would carry the walk
			 // past the end of the buffer.
			 EXPECT_TRUE(p.said(DEV "config 1 has an invalid descriptor of length 40, skipping remainder of the "
						"config\n"));
			 EXPECT_EQ(p.alt(0, 0, 0)->desc.bNumEndpoints, 1);
			 // The cut happens before extras are collected, so no part of the broken descriptor is
			 // kept with the endpoint.
			 EXPECT_EQ(p.alt(0, 0, 0)->endpoint[0].extralen, 0);
		 }},
		{"short interface descriptor", {{config(1, 1, cat({intf(0, 0, 0, 0xff, 5), intf(0, 0, 0)}))}}, 0, 1,
		 [](const parsed &p) {
			 // Its own length of 5 is enough to step over it, so the well-formed interface that
			 // follows is still found.
			 EXPECT_TRUE(p.said(DEV "config 1 has an invalid interface descriptor of length 5, skipping\n"));
			 EXPECT_EQ(p.cache(0, 0)->num_altsetting, 1u);
		 }},
		{"unexpected device descriptor inside", {{config(1, 1, cat({cs(18, USB_DT_DEVICE), intf(0, 0, 0)}))}}, 0, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "config 1 contains an unexpected descriptor of type 0x1, skipping\n"));
			 // Despite the message, the 18 bytes are kept among the configuration's extras.
			 EXPECT_EQ(p.cfg(0)->extralen, 18);
		 }},
		{"too many interfaces", {{config(40, 1, repeat(33, [](int i) { return intf((u8)i, 0, 0); }))}}, 0, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "config 1 has too many interfaces: 40, using maximum allowed: 32\n"));
			 EXPECT_EQ(p.cfg(0)->desc.bNumInterfaces, 32);
			 // Numbers 0 to 31 fill the 32 slots, and the thirty-third interface sent has no
			 // place.
			 EXPECT_EQ(p.alt(0, 31, 0)->desc.bInterfaceNumber, 31);
		 }},
		{"more interfaces than declared, trusted count",
		 {{config(1, 1, cat({intf(0, 0, 0), intf(1, 0, 0)}))}}, 0, 1,
		 [](const parsed &p) {
			 // With this quirk the declared count outranks what is found. The second interface is
			 // dropped and the count of 1 stays.
			 EXPECT_TRUE(p.said(DEV "config 1 has more interface descriptors, than it declares in "
						"bNumInterfaces, ignoring interface number: 1\n"));
			 EXPECT_EQ(p.cfg(0)->desc.bNumInterfaces, 1);
		 },
		 USB_SPEED_HIGH, -1, USB_QUIRK_TRUST_NUM_INTERFACES},
		{"too many alternate settings", {{config(1, 1, repeat(130, [](int i) { return intf(0, (u8)i, 0); }))}}, 0, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "too many alternate settings for config 1 interface 0: 130, using maximum "
						"allowed: 128\n"));
			 EXPECT_EQ(p.cache(0, 0)->num_altsetting, 128u);
			 // The first 128 settings are kept in order, so the last slot holds number 127 and the
			 // two after it are lost.
			 EXPECT_EQ(p.alt(0, 0, 127)->desc.bAlternateSetting, 127);
		 }},
		{"too many endpoints",
		 {{config(1, 1, cat({intf(0, 0, 31), repeat(31, [](int i) { return ep((u8)((i % 15 + 1) | (i < 15 ? 0x80 : 0)), 2, 512, 0); })}))}},
		 0, 1,
		 [](const parsed &p) {
			 // Thirty is 15 endpoint numbers in two directions. The generator makes 0x81 to 0x8f,
			 // then 0x01 to 0x0f, and the thirty-first is 0x01 once more.
			 EXPECT_TRUE(p.said(DEV "too many endpoints for config 1 interface 0 altsetting 0: 31, using maximum "
						"allowed: 30\n"));
			 EXPECT_EQ(p.alt(0, 0, 0)->desc.bNumEndpoints, 30);
			 // The number found is compared with the 31 the device declared, not with the limit of
			 // 30, so the two agree.
			 EXPECT_FALSE(p.said("different from the interface descriptor's value"));
		 }},
		{"interface association descriptors",
		 {{config(2, 1, cat({iad(0, 2), iad(0, 1, 4), intf(0, 0, 0), intf(1, 0, 0)}))}}, 0, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "config 1 has an invalid interface association descriptor of length 4, "
						"skipping\n"));
			 ASSERT_NE(p.cfg(0)->intf_assoc[0], nullptr);
			 EXPECT_EQ(p.cfg(0)->intf_assoc[0]->bInterfaceCount, 2);
			 // The four-byte association is skipped without using a slot, so the next entry stays
			 // null.
			 EXPECT_EQ(p.cfg(0)->intf_assoc[1], nullptr);
		 }},
		{"seventeen interface association descriptors",
		 {{config(1, 1, cat({repeat(17, [](int i) { return iad((u8)i, 1); }), intf(0, 0, 0)}))}}, 0, 1,
		 [](const parsed &p) {
			 // There is room for 16 associations. The seventeenth gives one message, and the
			 // sixteen before it are kept.
			 EXPECT_EQ(p.times("found more Interface Association Descriptors than allocated for in configuration "
					   "1\n"),
				   1);
			 EXPECT_EQ(p.cfg(0)->intf_assoc[15]->bFirstInterface, 15);
		 }},
		{"full read shorter than wTotalLength",
		 {{config(1, 1, cat({intf(0, 0, 2), ep(0x81, 2, 512, 0), ep(0x02, 2, 512, 0)})), 0, 0, 27}}, 0, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "config index 0 descriptor too short (expected 32, got 27)\n"));
			 // The configuration, the interface and the first endpoint take 25 of the 27 bytes.
			 // The second endpoint claims 7 where 2 are left.
			 EXPECT_TRUE(p.said(DEV "config 1 has an invalid descriptor of length 7, skipping remainder of the "
						"config\n"));
			 EXPECT_EQ(p.alt(0, 0, 0)->desc.bNumEndpoints, 1);
			 EXPECT_EQ(le16_to_cpu(p.cfg(0)->desc.wTotalLength), 25);
		 }},
		{"full read shorter than the configuration descriptor",
		 {{config(1, 1, intf(0, 0, 0)), 0, 0, 5}}, -EINVAL, 1,
		 [](const parsed &p) {
			 // The header claims nine bytes and the transfer brought five. The claimed length is
			 // checked against what arrived, so the header is rejected before its later fields are
			 // used.
			 EXPECT_TRUE(p.said(DEV "invalid descriptor for config index 0: type = 0x2, length = 9\n"));
		 }},
		{"configuration descriptor longer than the set", {{config(0, 1, {}, 9, 200)}}, -EINVAL, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "invalid descriptor for config index 0: type = 0x2, length = 200\n"));
		 }},
		{"configuration descriptor too short", {{config(0, 1, {}, 9, 4)}, {config(1, 2, intf(0, 0, 0))}}, -EINVAL, 1,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "invalid descriptor for config index 0: type = 0x2, length = 4\n"));
			 // Two requests belong to the first configuration. A malformed one ends the whole
			 // read, and the count of 1 covers it even though it was rejected, so freeing must
			 // cope with a half-filled entry.
			 EXPECT_EQ(p.b.cfg_request_lengths.size(), 2u);
		 }},
		// Freed without looking at caches past the 32 a configuration has.
		{"bad configuration descriptor claiming 200 interfaces", {{config(200, 1, intf(0, 0, 0), -1, 4)}}, -EINVAL,
		 1, [](const parsed &p) { EXPECT_EQ(p.cfg(0)->desc.bNumInterfaces, 200); }},
		{"first read too short", {{bytes{9, 2, 18}}}, -EINVAL, 0,
		 [](const parsed &p) {
			 // The header is needed to learn the total length, so a short first read is an error
			 // and no second request can follow.
			 EXPECT_TRUE(p.said(DEV "config index 0 descriptor too short (expected 9, got 3)\n"));
		 }},
		{"full read fails", {{config(1, 1, intf(0, 0, 0)), 0, -EPROTO}}, -EPROTO, 0,
		 [](const parsed &p) {
			 EXPECT_TRUE(p.said(DEV "unable to read config index 0 descriptor/all\n"));
		 }},
		{"second configuration unreadable",
		 {{config(1, 1, intf(0, 0, 0))}, {config(1, 2, intf(0, 0, 0)), -EPIPE}}, 0, 1,
		 [](const parsed &p) {
			 // A transfer error on a later configuration keeps the good ones and returns 0; had it
			 // hit the first, nothing would be left and the call would fail as in the case before.
			 EXPECT_TRUE(p.said(DEV "unable to read config index 1 descriptor/start: -32\n"));
			 EXPECT_TRUE(p.said(DEV "chopping to 1 config(s)\n"));
			 EXPECT_EQ(p.cfg(0)->desc.bConfigurationValue, 1);
		 }},
		{"SuperSpeed companions",
		 {{config(1, 1,
			  cat({intf(0, 0, 4), ep(0x81, 2, 1024, 0), ss_comp(20, 17, 0), ep(0x82, 1, 1024, 1),
			       ss_comp(1, 5, 0xffff), ep(0x83, 3, 64, 1), ss_comp(0, 1, 200), ep(0x04, 3, 64, 1)}))}},
		 0, 1,
		 [](const parsed &p) {
			 auto *a = p.alt(0, 0, 0);
			 // The burst field counts packets beyond the first, so 15 is the most and means 16
			 // packets.
			 EXPECT_EQ(a->endpoint[0].ss_ep_comp.bMaxBurst, 15);
			 // The stream field is an exponent: 2^16 is the 65536 named in the message, and 17
			 // would be twice that.
			 EXPECT_EQ(a->endpoint[0].ss_ep_comp.bmAttributes, 16);
			 // The companion is parsed and its six bytes also stay among the endpoint's extras.
			 EXPECT_EQ(a->endpoint[0].extralen, 6);
			 EXPECT_TRUE(p.said(DEV "Endpoint with bMaxBurst = 20 in config 1 interface 0 altsetting 0 ep 129: "
						"setting to 15\n"));
			 EXPECT_TRUE(p.said(DEV "Bulk endpoint with more than 65536 streams in config 1 interface 0 "
						"altsetting 0 ep 129: setting to max\n"));
			 // The field holds the multiplier less one, so 5 means 6 and the permitted 3 is stored
			 // as 2.
			 EXPECT_EQ(a->endpoint[1].ss_ep_comp.bmAttributes, 2);
			 EXPECT_TRUE(p.said(DEV "Isoc endpoint has Mult of 6 in config 1 interface 0 altsetting 0 ep 130: "
						"setting to 3\n"));
			 // The limit follows from the corrected values: a burst of 1 means two packets, times
			 // a multiplier of 3, times 1024 bytes. The multiplier therefore has to be repaired
			 // first.
			 EXPECT_EQ(le16_to_cpu(a->endpoint[1].ss_ep_comp.wBytesPerInterval), 2 * 3 * 1024);
			 EXPECT_TRUE(p.said(DEV "Isoc endpoint with wBytesPerInterval of 65535 in config 1 interface 0 "
						"altsetting 0 ep 130: setting to 6144\n"));
			 EXPECT_TRUE(p.said(DEV "Bulk endpoint with bmAttributes = 1 in config 1 interface 0 altsetting 0 "
						"ep 131: setting to zero\n"));
			 // One packet of 64 bytes per interval is all this interrupt endpoint can move, so 200
			 // is cut to 64.
			 EXPECT_EQ(le16_to_cpu(a->endpoint[2].ss_ep_comp.wBytesPerInterval), 64);
			 EXPECT_TRUE(p.said(DEV "No SuperSpeed endpoint companion for config 1  interface 0 altsetting 0 "
						"ep 4: using minimum values\n"));
			 // A missing companion is replaced by a made-up one with its proper length of 6, so
			 // later code can read the record without asking whether the device sent it.
			 EXPECT_EQ(a->endpoint[3].ss_ep_comp.bLength, 6);
			 EXPECT_EQ(le16_to_cpu(a->endpoint[3].ss_ep_comp.wBytesPerInterval), 64);
		 },
		 USB_SPEED_SUPER},
	};
	return all;
}

// The parameter is an index into cases(), which keeps the lambdas and byte vectors out of
// googletest's parameter printing.
class ConfigParse : public ::testing::TestWithParam<size_t> {};

TEST_P(ConfigParse, Case)
{
	const config_case &c = cases()[GetParam()];
	// Tests are named by number, so this trace ties a failure to the words that describe its case.
	SCOPED_TRACE(c.name);
	usb_bench b(c.speed);
	b.configs = c.configs;
	b.run_on_schedule();
	b.udev->quirks = c.quirks;
	b.udev->authorized = !c.unauthorized;
	b.udev->descriptor.bNumConfigurations = (u8)(c.declared >= 0 ? c.declared : (int)c.configs.size());

	int rc = usb_read_configurations(b.udev);
	// The log is taken after the read and before the checks, so each check searches the complete
	// text.
	parsed p{b, b.udev, printk_log()};
	EXPECT_EQ(rc, c.result) << p.log;
	EXPECT_EQ(b.udev->descriptor.bNumConfigurations, c.num_configs);
	c.check(p);
	// Raw descriptors are promised for a successful read. A failed one may stop before its last
	// buffer is stored, so the loop is skipped for it.
	for (int i = 0; i < b.udev->descriptor.bNumConfigurations && !c.result; i++)
		EXPECT_NE(b.udev->rawdescriptors[i], nullptr);
}

// The names are plain indexes because googletest allows letters, digits and underscores, and the
// case names hold spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Sets, ConfigParse, ::testing::Range<size_t>(0, cases().size()),
			 [](const ::testing::TestParamInfo<size_t> &i) { return std::to_string(i.param); });

// Interface caches outlive the configuration while an interface holds one.
TEST(ConfigCache, SharedByReference)
{
	usb_bench b;
	b.configs = {{config(1, 1, cat({intf(0, 0, 1), ep(0x81, 3, 8, 4), intf(0, 1, 0)}))}};
	b.run_on_schedule();
	b.udev->descriptor.bNumConfigurations = 1;
	ASSERT_EQ(usb_read_configurations(b.udev), 0);
	struct usb_interface_cache *c = b.udev->config[0].intf_cache[0];
	// Stands for an interface that still uses the cache. Without this reference the next call
	// would free the memory that is read below.
	kref_get(&c->ref);
	usb_free_configurations(b.udev);
	// Both pointers are cleared, which is what lets the second free at the end of the test do
	// nothing.
	EXPECT_EQ(b.udev->config, nullptr);
	EXPECT_EQ(b.udev->rawdescriptors, nullptr);
	EXPECT_EQ(c->num_altsetting, 2u);
	// The endpoint array must survive together with the cache, since the altsetting points into
	// it.
	EXPECT_EQ(c->altsetting[0].endpoint[0].desc.bEndpointAddress, 0x81);
	// Drops the last reference, so c must not be used from here on.
	kref_put(&c->ref, usb_interface_cache_release);
	usb_free_configurations(b.udev); // nothing left: no effect
}

} // namespace

// Declared outside the unnamed namespace; inside it the name would refer to a separate variable of
// this file and not to the allocator's counter.
extern "C++" int fake_slab_fail_after;

namespace {

// Every allocation of a read fails in turn: each outcome is a clean error
// or a trimmed device, and freeing the device releases all of it (the leak
// check at exit sees anything left).
TEST(ConfigParse, EveryAllocationFailure)
{
	// Two interfaces, one with two settings, all but two of the altsettings' paths with endpoints,
	// so that allocations at each level of the records come up for failure.
	const bytes set = config(2, 1,
				 cat({intf(0, 0, 1), ep(0x81, 3, 8, 4), intf(0, 1, 2), ep(0x81, 3, 64, 4), ep(0x02, 2, 512, 0),
				      intf(1, 0, 0)}));
	int failures = 0;
	// The bound of 200 is a backstop. The loop normally ends at the first n that is larger than
	// the number of allocations one read makes.
	for (int n = 0; n < 200; n++) {
		SCOPED_TRACE(n);
		usb_bench b;
		b.configs = {{set}, {set}};
		b.run_on_schedule();
		b.udev->descriptor.bNumConfigurations = 2;
		// Armed after the bench is built, so that n counts the allocations of the read and not
		// those of the set-up.
		fake_slab_fail_after = n;
		int rc = usb_read_configurations(b.udev);
		// A counter that has run down to 0 means the failure was reached. It has to be read before
		// it is reset.
		bool hit = fake_slab_fail_after == 0;
		// Disarmed at once, so that nothing after the read, the freeing of the device included,
		// runs into a failure.
		fake_slab_fail_after = -1;
		if (!hit) {
			EXPECT_EQ(rc, 0);
			EXPECT_EQ(b.udev->descriptor.bNumConfigurations, 2);
			break;
		}
		failures++;
		std::string log = printk_log();
		if (rc == -ENOMEM)
			EXPECT_NE(log.find(DEV "out of memory\n"), std::string::npos) << log;
		else
			EXPECT_EQ(rc, 0) << log; // a failed control transfer trims the device
		// A trimmed device may keep fewer configurations than it declared, but the count must
		// never grow.
		EXPECT_LE(b.udev->descriptor.bNumConfigurations, 2);
	}
	// Guards against a loop that ends at once because the counter was never used, which would pass
	// without having tested a failure.
	EXPECT_GT(failures, 5);
}

} // namespace
