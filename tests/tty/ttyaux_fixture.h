// A terminal instance as the core builds one, over a recording driver and
// discipline (ttyaux_recorder.cpp), for the termios, flip-buffer and port
// tests, which run over the terminal core's own calls.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <asm/host-user.h>
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_time_services.h"
#include "fake_workqueue.h"
#include "kernel_time_names.h"
#include "kheaders_prep.h"
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_port.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/sched_signal.h>
#include "ntty_tasks.h"
#include "../../drivers/char/tty_io_internal.h"

// What the driver and the discipline were told.
struct ttyaux_record {
	std::string received; // bytes handed to receive_buf
	std::string flags;    // their flags
	std::vector<int> receive_counts;
	int drv_set_termios = 0, ld_set_termios = 0;
	struct termios drv_old {}; // the old record the driver was given
	int throttles = 0, unthrottles = 0, stops = 0, starts = 0;
	int drv_flushes = 0, ld_flushes = 0, write_wakeups = 0;
	std::string written, xchars;
	int chars_in_buffer = 0;
	int wait_until_sent_calls = 0, wait_until_sent_timeout = 0;
	bool refuse_clocal = false; // set_termios clears CLOCAL
	std::function<void(struct tty *)> on_receive, on_ld_set_termios;
};
extern ttyaux_record ttyaux_rec;
extern const struct tty_driver_methods ttyaux_driver_ops;
extern struct tty_ldisc_methods ttyaux_ldisc_ops;

struct ttyaux_instance {
	struct tty_driver driver {};
	struct tty *tty = nullptr;
	struct termios pair[2] {}; // current and locked
	struct tty_ldisc ld {};

	ttyaux_instance(const struct tty_driver_methods *ops = &ttyaux_driver_ops)
	{
		driver.magic = TTY_DRIVER_MAGIC;
		driver.type = TTY_DRIVER_TYPE_SERIAL;
		driver.ops = ops;
		tty = (struct tty *)std::calloc(1, sizeof(struct tty));
		tty->magic = TTY_MAGIC;
		kref_init(&tty->kref);
		tty->driver = &driver;
		tty->ops = ops;
		mutex_init(&tty->termios_mutex, "&tty->termios_mutex");
		mutex_init(&tty->atomic_write_lock, "&tty->atomic_write_lock");
		spin_lock_init(&tty->ctrl_lock);
		init_waitqueue_head(&tty->read_wait);
		init_waitqueue_head(&tty->write_wait);
		tty_flip_setup(tty);
		pair[0] = standard();
		tty->termios = &pair[0];
		tty->termios_locked = &pair[1];
		ld.ops = &ttyaux_ldisc_ops;
		atomic_set(&ld.users, 1);
		tty->ldisc = &ld;
		set_bit(TTY_LDISC, &tty->flags);
		set_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
		tty->receive_room = 4096;
	}
	~ttyaux_instance()
	{
		cancel_delayed_work_sync(&tty->buf.work);
		tty_flip_release_all(tty);
		std::free(tty);
	}
	static struct termios standard()
	{
		struct termios t {};
		t.c_iflag = ICRNL | IXON;
		t.c_oflag = OPOST | ONLCR;
		t.c_cflag = B38400 | CS8 | CREAD | HUPCL;
		t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
		const u8 cc[NCCS] = {3, 28, 127, 21, 4, 1, 0, 0, 0, 0, 23, 18, 26, 17, 19, 22, 21, 0, 0};
		std::memcpy(t.c_cc, cc, NCCS);
		t.c_ispeed = t.c_ospeed = 38400;
		return t;
	}
};

// Resets every control and record; each test fixture calls it first.
inline void ttyaux_reset()
{
	// The caller's signal records, as the kernel gives the boot task: the
	// mode commands ask whether it is in the background.
	if (!current->group_signals)
		current->group_signals = &init_signals;
	if (!current->handlers)
		current->handlers = &init_sighand;
	ttyaux_rec = ttyaux_record{};
	fake_sched_reset();
	fake_time_signal_pending = 0;
	fake_printk_clear();
	fake_printk_count = 0;
	fake_workqueue_last_delay = 0;
	fake_workqueue_cancel_hook = nullptr;
}

// While it lives, the line is the caller's controlling terminal with
// another job in the foreground, and the caller's group has no parent
// outside it: the background check answers -EIO.
struct ttyaux_background {
	NttyTasks tasks;
	struct tty *tty;
	explicit ttyaux_background(struct tty *t) : tty(t)
	{
		tty->pgrp = tasks.fg.pid();
		current->group_signals->controlling_tty = tty;
	}
	~ttyaux_background()
	{
		current->group_signals->controlling_tty = nullptr;
		tty->pgrp = nullptr;
	}
};
