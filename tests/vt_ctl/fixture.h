// Consoles made by the real allocation over a driver that keeps fonts and
// accepts resizes, a terminal instance per console for the controls, and
// the boot task with a pid of its own so switch signals reach it.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "fake_signal_send.h"
#include "fake_workqueue.h"
#include "kheaders_prep.h"
#include <orvane/vt_ioctl.h>
#include <orvane/vt_display.h>
#include <orvane/kbd_kern.h>
#include <orvane/tty.h>
#include <orvane/console.h>
#include <orvane/abi/kd.h>
#include <orvane/abi/vt.h>

// What the test driver holds and was asked.
struct ctl_driver_state {
	u32 font_width = 8, font_height = 16, font_count = 256;
	std::vector<u8> font; // (width + 7) / 8 * 32 bytes per glyph
	unsigned font_sets = 0, last_set_flags = 0;
	int resize_answer = 0;
};
extern ctl_driver_state ctl_drv;
extern const struct vt_driver_ops ctl_driver_ops;

class VtCtl : public ::testing::Test {
protected:
	struct tty *ttys[MAX_NR_CONSOLES] = {};
	unsigned long saved_limit = 0;
	// User memory at 32-bit addresses, for records that carry a user
	// address; the host's own memory counts as the user's too.
	u8 *umem = nullptr;
	static constexpr unsigned long UMEM_SIZE = 256 * 1024;
	u32 uaddr(const void *p) const { return (u32)(unsigned long)p; }

	void SetUp() override;
	void TearDown() override;
	// Console n (0-based), allocated on first use.
	struct vc_record *con(unsigned n);
	// A terminal instance of console n, not anyone's controlling terminal.
	struct tty *tty_of(unsigned n);
	int ioctl(unsigned n, unsigned cmd, unsigned long arg) { return vt_ioctl_dispatch(tty_of(n), nullptr, cmd, arg); }
	int ioctl(unsigned n, unsigned cmd, const void *arg) { return ioctl(n, cmd, (unsigned long)arg); }
	// Runs the console work (requested switches).
	static void run_work() { fake_workqueue_run(); }
	// Writes text at row y, column x of console n's own screen.
	void put_text(unsigned n, unsigned x, unsigned y, const std::string &s, u8 attr = 0x07);
	std::string row_text(unsigned n, unsigned y);
	// The boot task's pid, as a switch controller would hold it.
	static struct pid *self_pid();
	// Makes or clears a pending signal on the boot task.
	static void signal_pending_set(bool on);
};
