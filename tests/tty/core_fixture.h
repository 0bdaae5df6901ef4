// A loopback terminal driver, a recording line discipline and the
// records a terminal file needs, for the terminal core's tests. The boot
// task is given a signal record, a session and a process group of its own.
#pragma once
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/tty.h>
#include <orvane/tty_ldisc.h>
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include "../../drivers/char/tty_io_internal.h"

// What the loopback driver and the test discipline saw.
struct tty_record {
	std::vector<std::string> written;    // by the discipline's write, one entry a call
	std::vector<std::string> driver_out; // by the driver's write
	int ldisc_opens = 0, ldisc_closes = 0, hangups = 0, set_ldisc_calls = 0;
	int driver_opens = 0, driver_closes = 0, driver_hangups = 0;
	int write_result = -1; // the discipline's write result; -1: accept all
	int open_result = 0;   // the discipline's open result
	int break_states[8];
	int breaks = 0;
};
extern tty_record rec;

// A discipline whose calls are recorded in rec.
extern struct tty_ldisc_methods test_ldisc;
// A second one, numbered by the test.
extern struct tty_ldisc_methods other_ldisc;

// A terminal file on a fake inode of the given number.
struct tty_file {
	struct inode inode {};
	struct dentry dentry {};
	struct file file {};
	explicit tty_file(u32 dev, u32 flags = 0);
	int open();
	int release() { return tty_release_dev(&file); }
	struct tty *tty() { return file_tty(&file); }
};

class TtyCore : public ::testing::Test {
protected:
	struct tty_driver *drv = nullptr;
	unsigned long saved_limit = 0;
	static struct tty_driver_methods loop_ops;

	void SetUp() override;
	void TearDown() override;
	// A registered loopback driver of lines lines at major 200.
	struct tty_driver *make_driver(int lines, int flags = 0, int major = 200);
	void drop_driver(struct tty_driver *d);
	static void run_work();
};
