// hid_fixture.h: the HID core started over the booted driver model and
// debugfs, HID devices made from descriptors in the tests, a transport
// that records its calls, and the debug files opened as user space
// opens them.
#pragma once
#include <gtest/gtest.h>
#include "../sysfs/sysfs_fixture.h"
#include <cstring>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "model_boot.h"
#include "kheaders_prep.h"
#include <orvane/debugfs.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/io_buf.h>
#include <orvane/hid.h>
#include <orvane/input.h>
#include "../../drivers/hid/hid-internal.h"

inline void hid_test_boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	model_test_boot();
	ASSERT_EQ(debugfs_boot_init(), 0);
	// Connected devices get input devices: the input core starts first.
	ASSERT_EQ(input_init(), 0);
	ASSERT_EQ(hid_init(), 0);
}

inline unsigned logged(const char *text)
{
	unsigned n = 0;
	for (const char *p = fake_printk_log; (p = std::strstr(p, text)); p += std::strlen(text))
		n++;
	return n;
}

// A transport whose calls are counted; parse hands over the descriptor
// the test set.
struct test_transport {
	static inline std::vector<u8> rdesc;
	static inline int parse_answer = 0, start_answer = 0;
	static inline int parses, starts, stops;
	static void reset()
	{
		rdesc.clear();
		parse_answer = start_answer = 0;
		parses = starts = stops = 0;
	}
	static int parse(struct hid_device *hdev)
	{
		parses++;
		if (parse_answer)
			return parse_answer;
		return hid_parse_report(hdev, rdesc.data(), (unsigned)rdesc.size());
	}
	static int start(struct hid_device *) { return starts++, start_answer; }
	static void stop(struct hid_device *) { stops++; }
	static constexpr struct hid_transport_ops ops = {
		.start = start, .stop = stop, .open = nullptr, .close = nullptr, .power = nullptr,
		.hidinput_input_event = nullptr, .parse = parse,
	};
};

// One open debug file.
struct debug_file {
	struct inode *inode = nullptr;
	struct file file = {};
	bool open = false;
};

class Hid : public SysfsTest {
protected:
	std::vector<struct hid_device *> made;

	void SetUp() override
	{
		SysfsTest::SetUp();
		hid_test_boot();
		hid_debug = 1;
		test_transport::reset();
		fake_printk_clear();
	}
	void TearDown() override
	{
		for (struct hid_device *h : made)
			hid_destroy_device(h);
		hid_debug = 0;
		SysfsTest::TearDown();
	}
	// A device with a parsed descriptor (not added), or null when the
	// parse failed with *err.
	struct hid_device *parsed(const std::vector<u8> &d, int *err = nullptr)
	{
		struct hid_device *h = hid_allocate_device();
		EXPECT_FALSE(IS_ERR(h));
		std::vector<u8> copy = d;
		int r = hid_parse_report(h, copy.data(), (unsigned)copy.size());
		if (err)
			*err = r;
		made.push_back(h);
		return h;
	}
	struct hid_device *fresh(u16 bus, u32 vendor, u32 product)
	{
		struct hid_device *h = hid_allocate_device();
		EXPECT_FALSE(IS_ERR(h));
		h->bus = bus;
		h->vendor = vendor;
		h->product = product;
		h->transport = &test_transport::ops;
		made.push_back(h);
		return h;
	}
	void forget(struct hid_device *h) { std::erase(made, h); }

	int open_debug(struct dentry *d, debug_file *df, int flags = O_NONBLOCK)
	{
		if (!d)
			return -ENOENT;
		df->inode = d->d_inode;
		df->file.f_flags = flags;
		df->file.f_mode = FM_READ;
		df->file.f_op = df->inode->i_fop;
		int rc = df->file.f_op->open(df->inode, &df->file);
		df->open = rc == 0;
		return rc;
	}
	void close_debug(debug_file *df)
	{
		if (df->open)
			df->file.f_op->release(df->inode, &df->file);
		df->open = false;
	}
	ssize_t read_debug(debug_file *df, char *buf, size_t count)
	{
		return df->file.f_op->read(&df->file, io_buf::kernel(buf), count, &df->file.f_pos);
	}
	// All of a file, read in pieces until it ends.
	std::string read_all(debug_file *df)
	{
		std::string s;
		char buf[256];
		for (;;) {
			ssize_t r = read_debug(df, buf, sizeof(buf));
			if (r <= 0)
				break;
			s.append(buf, (size_t)r);
		}
		return s;
	}
};

// Descriptors of real devices.
// A boot keyboard: 8 modifier bits, a reserved byte, 5 LEDs out with 3
// bits of padding, and a 6-key array of usages 0-101.
inline const std::vector<u8> boot_keyboard = {
	0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01,
	0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
	0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
	0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xc0,
};

// A boot mouse: 3 buttons, 5 bits padding, relative X, Y and wheel.
inline const std::vector<u8> boot_mouse = {
	0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x01, 0xa1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
	0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01,
	0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08, 0x95, 0x03,
	0x81, 0x06, 0xc0, 0xc0,
};

// A tablet: 3 buttons and absolute 15-bit X and Y, then a wheel.
inline const std::vector<u8> tablet = {
	0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x01, 0xa1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
	0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01,
	0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xff, 0x7f, 0x35, 0x00, 0x46, 0xff, 0x7f,
	0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0x05, 0x01, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7f, 0x35, 0x00,
	0x45, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06, 0xc0, 0xc0,
};

// Consumer keys in report 2 (volume up/down, mute as bits) and a
// 16-bit consumer array in report 3.
inline const std::vector<u8> consumer = {
	0x05, 0x0c, 0x09, 0x01, 0xa1, 0x01, 0x85, 0x02, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x03,
	0x09, 0xe9, 0x09, 0xea, 0x09, 0xe2, 0x81, 0x02, 0x95, 0x05, 0x81, 0x01, 0x85, 0x03, 0x15, 0x00,
	0x26, 0xff, 0x03, 0x19, 0x00, 0x2a, 0xff, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xc0,
};
