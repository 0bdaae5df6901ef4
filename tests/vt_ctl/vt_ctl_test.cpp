// The virtual-terminal controls: the permission rules, switching with and
// without a controlling process, allocation, resizes, fonts and the
// selection control's own subcommands.
#include "fixture.h"
#include "cred_scope.h"
#include <asm/host-user.h>
#include <orvane/errno.h>
#include <orvane/pid.h>
#include <orvane/abi/signal.h>

TEST_F(VtCtl, unknown_commands_and_missing_consoles_go_to_the_terminal_core)
{
	EXPECT_EQ(ioctl(0, 0x5401, 0ul), -ENOIOCTLCMD);
	EXPECT_EQ(ioctl(0, 0x4B99, 0ul), -ENOIOCTLCMD);
	// Nothing called con(5), so this instance carries a null driver_data, and even a command for
	// the virtual terminals is handed on.
	struct tty *t = tty_of(5); // console 4 was never allocated
	EXPECT_EQ(vt_ioctl_dispatch(t, nullptr, VT_OPENQRY, 0), -ENOIOCTLCMD);
}

TEST_F(VtCtl, set_commands_need_the_permission)
{
	cred_scope none(false);
	u8 buf[4096] = {};
	// A readable zeroed buffer gives the pointer commands a valid address, so -EPERM can only come
	// from the permission check and not from a failed copy.
	struct {
		unsigned cmd;
		unsigned long arg;
	} set_cmds[] = {
		{KIOCSOUND, 100}, {KDSETMODE, KD_GRAPHICS}, {KDSKBMODE, K_RAW}, {PIO_FONTRESET, 0},
		{VT_ACTIVATE, 2}, {VT_WAITACTIVE, 1}, {VT_RELDISP, 1}, {VT_SETMODE, (unsigned long)buf},
		{VT_RESIZE, (unsigned long)buf}, {VT_LOCKSWITCH, 0}, {KDKBDREP, (unsigned long)buf},
		{KDSKBLED, 0}, {PIO_CMAP, (unsigned long)buf}, {KDSIGACCEPT, 10},
	};
	for (auto &c : set_cmds)
		EXPECT_EQ(ioctl(0, c.cmd, c.arg), -EPERM) << std::hex << c.cmd;
	// Reads are open to everyone.
	int mode = -1;
	EXPECT_EQ(ioctl(0, KDGETMODE, &mode), 0);
	// Still text, which also shows that the refused KDSETMODE in the table changed nothing.
	EXPECT_EQ(mode, KD_TEXT);
	u8 type = 0;
	EXPECT_EQ(ioctl(0, KDGKBTYPE, &type), 0);
	EXPECT_EQ(type, KB_101);
	// A font get through the operation record needs no permission, a set does.
	struct console_font_op op = {KD_FONT_OP_SET, 0, 8, 16, 1, (u32)(unsigned long)buf};
	// The record holds the stack address cut to 32 bits, so this relies on the refusal coming
	// before any glyph is read. Tests that do copy font data use umem.
	EXPECT_EQ(ioctl(0, KDFONTOP, &op), -EPERM);
	EXPECT_EQ(fg_console, 0);
}

TEST_F(VtCtl, own_terminal_or_capability_grants_the_permission)
{
	cred_scope all(true);
	// Neither call succeeds; what counts is that the answer is no longer -EPERM. The same
	// PIO_FONTRESET was refused for lack of permission in the test above.
	EXPECT_EQ(ioctl(0, PIO_FONTRESET, 0ul), -ENOSYS);
	EXPECT_EQ(ioctl(0, KDMAPDISP, 0ul), -EINVAL);
}

TEST_F(VtCtl, activate_allocates_and_switches_through_the_console_work)
{
	cred_scope all(true);
	// The controls number consoles from 1, while vc_cons and fg_console count from 0: argument 2
	// means index 1, 0 names no console and 64 is out of range.
	EXPECT_EQ(ioctl(0, VT_ACTIVATE, 0ul), -ENXIO);
	EXPECT_EQ(ioctl(0, VT_ACTIVATE, 64ul), -ENXIO);
	EXPECT_EQ(ioctl(0, VT_WAITACTIVE, 64ul), -ENXIO);
	EXPECT_EQ(ioctl(0, VT_ACTIVATE, 2ul), 0);
	ASSERT_TRUE(vc_cons_allocated(1));
	EXPECT_EQ(vt_wanted_console, 1);
	EXPECT_EQ(fg_console, 0); // the switch itself is the work's
	run_work();
	EXPECT_EQ(fg_console, 1);
	EXPECT_EQ(vt_last_console, 0);
	EXPECT_EQ(ioctl(0, VT_WAITACTIVE, 2ul), 0); // already in front

	// The odd v_signal value is a marker: finding it unchanged shows that the control leaves the
	// field alone. v_active is 1-based again, so index 1 reads as 2.
	struct vt_stat st = {0, 0xbeef, 0};
	EXPECT_EQ(ioctl(0, VT_GETSTATE, &st), 0);
	EXPECT_EQ(st.v_active, 2);
	EXPECT_EQ(st.v_signal, 0xbeef);
	EXPECT_EQ(st.v_state & 1, 1);
}

TEST_F(VtCtl, locked_switching_and_graphics_refuse_requests)
{
	cred_scope all(true);
	// Allocated up front, so the refusal of VT_ACTIVATE 3 (index 2) comes from the lock and not
	// from a missing console.
	con(2);
	EXPECT_EQ(ioctl(0, VT_LOCKSWITCH, 0ul), 0);
	EXPECT_EQ(ioctl(0, VT_ACTIVATE, 3ul), -EINVAL);
	EXPECT_EQ(ioctl(0, VT_UNLOCKSWITCH, 0ul), 0);

	EXPECT_EQ(ioctl(0, KDSETMODE, 7ul), -EINVAL);
	EXPECT_EQ(ioctl(0, KDSETMODE, (unsigned long)KD_GRAPHICS), 0);
	int mode = -1;
	EXPECT_EQ(ioctl(0, KDGETMODE, &mode), 0);
	EXPECT_EQ(mode, KD_GRAPHICS);
	// Automatic mode in graphics is not switched away from.
	EXPECT_EQ(vt_request_switch(2), -EINVAL);
	EXPECT_EQ(ioctl(0, KDSETMODE, (unsigned long)KD_TEXT1), 0);
	EXPECT_EQ(vc_cons[0].d->display_mode, VT_DISP_TEXT);
	// vt_request_switch() takes the 0-based index, so 2 here is the console that VT_ACTIVATE calls
	// 3. Returning to text is what lifts the refusal seen above.
	EXPECT_EQ(vt_request_switch(2), 0);
	EXPECT_EQ(vt_request_switch(9), -EINVAL); // not allocated
	run_work();
	EXPECT_EQ(fg_console, 2);
}

TEST_F(VtCtl, process_controlled_switch_waits_for_the_release)
{
	cred_scope all(true);
	con(1);
	struct vt_mode m = {VT_PROCESS, 0, SIGUSR1, SIGUSR2, 5};
	EXPECT_EQ(ioctl(0, VT_SETMODE, &m), 0);
	struct vt_mode got = {};
	EXPECT_EQ(ioctl(0, VT_GETMODE, &got), 0);
	EXPECT_EQ(got.mode, VT_PROCESS);
	EXPECT_EQ(got.relsig, SIGUSR1);
	EXPECT_EQ(got.frsig, 0); // never stored
	// The control records the calling task's pid, which is the one SetUp gave the boot task. The
	// release signal is later sent to it.
	EXPECT_EQ(vc_cons[0].d->sw_pid, self_pid());

	// Nothing pending: only the acquire acknowledgement is accepted.
	EXPECT_EQ(ioctl(0, VT_RELDISP, (unsigned long)VT_ACKACQ), 0);
	EXPECT_EQ(ioctl(0, VT_RELDISP, 1ul), -EINVAL);

	EXPECT_EQ(ioctl(0, VT_ACTIVATE, 2ul), 0);
	run_work();
	// The work only asks the controller to let go: it sends relsig, keeps the target index in
	// pending_switch and leaves the foreground where it was until VT_RELDISP answers.
	ASSERT_EQ(fake_signal_sends.size(), 1u);
	EXPECT_EQ(fake_signal_sends[0].sig, SIGUSR1);
	EXPECT_EQ(fg_console, 0);
	EXPECT_EQ(vc_cons[0].d->pending_switch, 1);

	// Refused: nothing moves.
	EXPECT_EQ(ioctl(0, VT_RELDISP, 0ul), 0);
	EXPECT_EQ(vc_cons[0].d->pending_switch, -1);
	EXPECT_EQ(fg_console, 0);

	// Asked again, then for another console while pending: the signal
	// repeats and the newer target wins.
	con(2);
	EXPECT_EQ(ioctl(0, VT_ACTIVATE, 3ul), 0);
	run_work();
	EXPECT_EQ(ioctl(0, VT_ACTIVATE, 2ul), 0);
	run_work();
	// One signal from the refused round and two from this one. pending_switch went from 2 to 1 as
	// the second request replaced the first.
	EXPECT_EQ(fake_signal_sends.size(), 3u);
	EXPECT_EQ(vc_cons[0].d->pending_switch, 1);
	// A nonzero answer completes the switch inside the call, so no run_work() is needed before the
	// foreground is checked.
	EXPECT_EQ(ioctl(0, VT_RELDISP, 1ul), 0);
	EXPECT_EQ(fg_console, 1);

	// Console 1 is automatic: a release there is refused.
	EXPECT_EQ(ioctl(1, VT_RELDISP, 1ul), -EINVAL);
	struct vt_mode bad = {2, 0, 0, 0, 0};
	EXPECT_EQ(ioctl(1, VT_SETMODE, &bad), -EINVAL);
}

TEST_F(VtCtl, a_controller_that_is_gone_falls_back_to_automatic)
{
	cred_scope all(true);
	con(1);
	struct vt_mode m = {VT_PROCESS, 0, SIGUSR1, SIGUSR2, 0};
	EXPECT_EQ(ioctl(0, VT_SETMODE, &m), 0);
	// The controller's pid no longer has a task.
	static struct pid gone;
	// The static pid has an empty task list, so no task can be found through it. The high count
	// keeps it from being freed when the fallback drops the console's reference.
	atomic_set(&gone.ref_count, 1000);
	acquire_console_mutex();
	vc_cons[0].d->sw_pid = &gone;
	release_console_mutex();
	EXPECT_EQ(ioctl(0, VT_ACTIVATE, 2ul), 0);
	// With nobody to ask, the work resets console 0 to automatic mode, forgets the pid and
	// switches at once instead of waiting for a release.
	run_work();
	EXPECT_TRUE(fake_signal_sends.empty());
	EXPECT_EQ(fg_console, 1);
	EXPECT_EQ(vc_cons[0].d->swmode.mode, VT_AUTO);
	EXPECT_EQ(vc_cons[0].d->sw_pid, nullptr);
}

TEST_F(VtCtl, setactivate_sets_the_mode_of_the_new_console_and_switches)
{
	cred_scope all(true);
	// Console 3 is index 2 and does not exist yet, so the control has to allocate it before it can
	// store the mode.
	struct vt_setactivate sa = {3, {VT_PROCESS, 0, SIGUSR1, SIGUSR2, 9}};
	EXPECT_EQ(ioctl(0, VT_SETACTIVATE, &sa), 0);
	ASSERT_TRUE(vc_cons_allocated(2));
	EXPECT_EQ(vc_cons[2].d->swmode.mode, VT_PROCESS);
	EXPECT_EQ(vc_cons[2].d->swmode.frsig, 0);
	run_work();
	EXPECT_EQ(fg_console, 2);
	// The new console's controller gets its acquire signal.
	ASSERT_EQ(fake_signal_sends.size(), 1u);
	// Console 0 is automatic and sends no release signal, so the only send is the acquire signal
	// of the console that came to the front.
	EXPECT_EQ(fake_signal_sends[0].sig, SIGUSR2);
	sa.console = 64;
	EXPECT_EQ(ioctl(0, VT_SETACTIVATE, &sa), -ENXIO);
}

TEST_F(VtCtl, disallocate_keeps_busy_consoles)
{
	cred_scope all(true);
	con(1);
	con(2);
	con(3);
	// Own Unicode maps, which must go with their consoles (the leak check
	// of the program's end sees one left behind).
	EXPECT_EQ(ioctl(1, PIO_UNIMAPCLR, umem), 0);
	EXPECT_EQ(ioctl(3, PIO_UNIMAPCLR, umem), 0);
	EXPECT_EQ(ioctl(0, VT_DISALLOCATE, 64ul), -ENXIO);
	EXPECT_EQ(ioctl(0, VT_DISALLOCATE, 1ul), -EBUSY); // the foreground one
	// Console 2 holds the selection.
	acquire_console_mutex();
	sel_console = vc_cons[2].d;
	release_console_mutex();
	EXPECT_EQ(ioctl(0, VT_DISALLOCATE, 3ul), -EBUSY);
	EXPECT_EQ(ioctl(0, VT_DISALLOCATE, 2ul), 0);
	EXPECT_FALSE(vc_cons_allocated(1));
	// Argument 0 means every console that is not busy. Console 0 stays as the foreground one and 2
	// as the holder of the selection; only 3 goes, since 1 was freed just before.
	EXPECT_EQ(ioctl(0, VT_DISALLOCATE, 0ul), 0);
	EXPECT_TRUE(vc_cons_allocated(0));
	EXPECT_TRUE(vc_cons_allocated(2));
	EXPECT_FALSE(vc_cons_allocated(3));
	acquire_console_mutex();
	sel_console = nullptr;
	release_console_mutex();
}

TEST_F(VtCtl, resizex_checks_the_pixel_sizes)
{
	cred_scope all(true);
	// A count of 0 is worked out from pixels over character size, and stays as it is when those
	// are 0 too. A given count must match the division. In the last case 528 / 33 is an even 16,
	// so only the height of 33 can be the cause of the refusal.
	struct resizex_case {
		struct vt_consize v;
		int result;
		unsigned rows, cols;
	} cases[] = {
		{{30, 0, 480, 16, 0, 0}, 0, 30, 80},
		{{25, 0, 480, 16, 0, 0}, -EINVAL, 25, 80},  // 480 / 16 is 30
		{{0, 0, 480, 16, 0, 0}, 0, 30, 80},         // rows computed
		{{0, 100, 0, 0, 800, 8}, 0, 25, 100},
		{{0, 90, 0, 0, 800, 8}, -EINVAL, 25, 80},   // 800 / 8 is 100
		{{0, 0, 528, 33, 0, 0}, -EINVAL, 25, 80},   // character height above 32
	};
	for (auto &c : cases) {
		// Each case starts from 80x25, so a refused one can be seen to leave the size alone and no
		// case inherits the result of the one before.
		acquire_console_mutex();
		vc_resize(vc_cons[0].d, 80, 25);
		release_console_mutex();
		EXPECT_EQ(ioctl(0, VT_RESIZEX, &c.v), c.result) << c.v.v_rows << " " << c.v.v_vlin << "/" << c.v.v_clin;
		EXPECT_EQ(vc_cons[0].d->rows, c.rows) << c.v.v_rows;
		EXPECT_EQ(vc_cons[0].d->cols, c.cols) << c.v.v_cols;
	}
	EXPECT_EQ(vc_cons[0].d->scan_lines, 480u); // stored by the first case
	struct vt_sizes s = {40, 100, 0};
	EXPECT_EQ(ioctl(0, VT_RESIZE, &s), 0);
	EXPECT_EQ(vc_cons[0].d->rows, 40u);
	EXPECT_EQ(vc_cons[0].d->cols, 100u);
}

TEST_F(VtCtl, waits_end_on_a_signal)
{
	cred_scope all(true);
	struct vt_event ev = {0x10, 0, 0, {}};
	EXPECT_EQ(ioctl(0, VT_WAITEVENT, &ev), -EINVAL);
	ev.event = VTE_SWITCH;
	// Without a pending signal these waits would sleep with nothing to wake them. With one set, a
	// wait that has to sleep returns -EINTR at once.
	signal_pending_set(true);
	EXPECT_EQ(ioctl(0, VT_WAITEVENT, &ev), -EINTR);
	// The condition is tested before the signal, so a console already in front gives 0 even with a
	// signal pending.
	EXPECT_EQ(ioctl(0, VT_WAITACTIVE, 1ul), 0); // in front: no sleep
	EXPECT_EQ(ioctl(0, VT_WAITACTIVE, 2ul), -EINTR);
	signal_pending_set(false);
}

TEST_F(VtCtl, user_copies_that_fault)
{
	cred_scope all(true);
	unsigned long bad = (unsigned long)umem + 4096;
	// Makes one page of the user memory fault. The permission is granted above, so the copy is
	// what fails, both for commands that read a record and for VT_GETSTATE, which writes one.
	host_user_set_fault(bad, 4096, 1);
	EXPECT_EQ(ioctl(0, VT_GETSTATE, bad), -EFAULT);
	EXPECT_EQ(ioctl(0, VT_SETMODE, bad), -EFAULT);
	EXPECT_EQ(ioctl(0, VT_RESIZEX, bad), -EFAULT);
	EXPECT_EQ(ioctl(0, KDFONTOP, bad), -EFAULT);
	EXPECT_EQ(ioctl(0, TIOCLINUX, bad), -EFAULT);
	host_user_set_fault(bad, 4096, 0);
}

TEST_F(VtCtl, fonts_through_the_operation_record)
{
	cred_scope all(true);
	u8 *data = umem;
	u32 addr = uaddr(data);
	// The cases run in order and share the driver's font. The 32x32 set is accepted at 4 * 32 *
	// 512 = 65536 bytes and leaves 512 glyphs loaded, which is why the get after it, with room for
	// 256, fails. For a copy, the height field names the source console.
	struct font_case {
		struct console_font_op op;
		int result;
	} cases[] = {
		{{KD_FONT_OP_SET, 0, 8, 16, 513, addr}, -EINVAL}, // too many glyphs
		{{KD_FONT_OP_SET, 0, 33, 16, 256, addr}, -EINVAL},
		{{KD_FONT_OP_SET, 0, 0, 16, 256, addr}, -EINVAL},
		{{KD_FONT_OP_SET, 0, 8, 33, 256, addr}, -EINVAL},
		{{KD_FONT_OP_SET, 0, 8, 0, 256, addr}, -EINVAL},  // height guessed only for the old format
		{{KD_FONT_OP_SET, 0, 8, 16, 256, 0}, -EINVAL},    // no data
		{{KD_FONT_OP_SET, 0, 32, 32, 512, addr}, 0},      // 64 KB exactly
		{{KD_FONT_OP_GET, 0, 32, 32, 256, addr}, -ENOSPC}, // more glyphs than room for
		{{KD_FONT_OP_COPY, 0, 0, 70, 0, 0}, -ENOTTY},
		{{KD_FONT_OP_COPY, 0, 0, 0, 0, 0}, 0}, // from itself
		{{KD_FONT_OP_COPY, 0, 0, 5, 0, 0}, -ENOTTY}, // not allocated
		{{7, 0, 0, 0, 0, 0}, -ENOSYS},
	};
	for (auto &c : cases)
		EXPECT_EQ(ioctl(0, KDFONTOP, &c.op), c.result) << c.op.op << " " << c.op.width << "x" << c.op.height << " "
								   << c.op.charcount;
	// Old-format get: 8 wide only.
	ctl_drv.font_width = 9;
	EXPECT_EQ(ioctl(0, GIO_FONT, data), -EIO);
	ctl_drv.font_width = 8;
	ctl_drv.font_height = 16;
	ctl_drv.font_count = 256;
	ctl_drv.font.assign(256 * 32, 0x5a);
	EXPECT_EQ(ioctl(0, GIO_FONT, data), 0);
	// Checks the last of the 8192 bytes, so a get that stopped short would show.
	EXPECT_EQ(data[256 * 32 - 1], 0x5a);
	// Too few glyphs asked for.
	struct consolefontdesc d = {128, 16, addr};
	EXPECT_EQ(ioctl(0, GIO_FONTX, &d), -ENOSPC);
	d.charcount = 256;
	d.charheight = 8;
	EXPECT_EQ(ioctl(0, GIO_FONTX, &d), -ENOSPC); // taller than asked for
	// A height of 0 sets no limit, and the record comes back with the real height of the font, 16.
	d.charheight = 0;
	EXPECT_EQ(ioctl(0, GIO_FONTX, &d), 0);
	EXPECT_EQ(d.charheight, 16);
	// Graphics mode refuses every operation.
	vc_cons[0].d->display_mode = VT_DISP_GRAPHICS;
	EXPECT_EQ(ioctl(0, GIO_FONT, data), -EINVAL);
	vc_cons[0].d->display_mode = VT_DISP_TEXT;
}

TEST_F(VtCtl, old_format_load_guesses_the_height)
{
	cred_scope all(true);
	u8 *font = umem;
	font[65 * 32 + 13] = 0xff; // glyph 65 uses rows 0-13
	font[3 * 32 + 2] = 0x10;
	// The old format carries no height, so it is taken from the lowest row used by any glyph. Row
	// 13 of glyph 65 gives 14, and glyph 3, which ends at row 2, does not reduce it.
	EXPECT_EQ(ioctl(0, PIO_FONT, font), 0);
	EXPECT_EQ(ctl_drv.font_height, 14u);
	EXPECT_EQ(ctl_drv.font_width, 8u);
	EXPECT_EQ(ctl_drv.last_set_flags, KD_FONT_FLAG_OLD | KD_FONT_FLAG_DONT_RECALC);
	u8 *empty = umem + 256 * 32;
	// The second table is blank, so no used row exists to take a height from and the load is
	// refused.
	EXPECT_EQ(ioctl(0, PIO_FONT, empty), -EINVAL);
}

TEST_F(VtCtl, selection_control_subcommands)
{
	u8 arg[40] = {};
	{
		cred_scope none(false);
		arg[0] = TIOCL_GETFGCONSOLE;
		EXPECT_EQ(ioctl(0, TIOCLINUX, arg), -EPERM); // not the caller's terminal
	}
	cred_scope all(true);
	arg[0] = TIOCL_GETFGCONSOLE;
	EXPECT_EQ(ioctl(0, TIOCLINUX, arg), 0);
	arg[0] = 99;
	EXPECT_EQ(ioctl(0, TIOCLINUX, arg), -EINVAL);
	arg[0] = TIOCL_SETVESABLANK;
	arg[1] = 7;
	EXPECT_EQ(ioctl(0, TIOCLINUX, arg), 0);
	EXPECT_EQ(vt_vesa_level, 0); // out of range becomes 0
	arg[1] = 3;
	EXPECT_EQ(ioctl(0, TIOCLINUX, arg), 0);
	EXPECT_EQ(vt_vesa_level, 3);
	// TearDown does not reset this level, the message target or the word table, so the test puts
	// each of them back itself.
	vt_vesa_level = 0;
	arg[0] = TIOCL_SETKMSGREDIRECT;
	arg[1] = 4;
	EXPECT_EQ(ioctl(0, TIOCLINUX, arg), 0);
	arg[0] = TIOCL_GETKMSGREDIRECT;
	EXPECT_EQ(ioctl(0, TIOCLINUX, arg), 0);
	// The answer is written over the subcommand byte, so arg[0] has to be set again before the
	// next call.
	EXPECT_EQ(arg[0], 4);
	vt_kmsg_target = 0;
	// The word table sits 4 bytes after the argument.
	u32 saved[8];
	// Saves all 8 words, 32 bytes. With the 4-byte offset the control reads up to byte 36, which
	// fits the 40-byte argument.
	memcpy(saved, sel_word_chars, sizeof(saved));
	memset(arg, 0, sizeof(arg));
	arg[0] = TIOCL_SELLOADLUT;
	arg[4] = 0xff;
	EXPECT_EQ(ioctl(0, TIOCLINUX, arg), 0);
	EXPECT_EQ(sel_word_chars[0], 0xffu);
	EXPECT_EQ(sel_word_chars[1], 0u);
	memcpy(sel_word_chars, saved, sizeof(saved));
}

TEST_F(VtCtl, keyboard_argument_checks)
{
	cred_scope all(true);
	EXPECT_EQ(ioctl(0, KDSIGACCEPT, (unsigned long)SIGKILL), -EINVAL);
	// 65 and 0 lie just outside the signal range of 1 to 64, while SIGKILL is inside it and is
	// refused by name.
	EXPECT_EQ(ioctl(0, KDSIGACCEPT, 65ul), -EINVAL);
	EXPECT_EQ(ioctl(0, KDSIGACCEPT, 0ul), -EINVAL);
	EXPECT_EQ(ioctl(0, KDSKBLED, 0x08ul), -EINVAL);
	EXPECT_EQ(ioctl(0, KDSKBLED, 0x100ul), -EINVAL);
	EXPECT_EQ(ioctl(0, KDSKBMODE, 9ul), -EINVAL);
	EXPECT_EQ(ioctl(0, KDSKBMODE, (unsigned long)K_RAW), 0);
	int mode = -1;
	EXPECT_EQ(ioctl(0, KDGKBMODE, &mode), 0);
	EXPECT_EQ(mode, K_RAW);
	// The map commands take the console lock themselves.
	EXPECT_EQ(ioctl(0, PIO_UNIMAPCLR, umem), 0);
	// The map was just cleared, so loading one pair leaves exactly one entry. The same record then
	// has room for the whole map on the way back, and count stays 1.
	struct unimapdesc d = {1, 0, uaddr(umem)};
	EXPECT_EQ(ioctl(0, PIO_UNIMAP, &d), 0);
	EXPECT_EQ(ioctl(0, GIO_UNIMAP, &d), 0);
	EXPECT_EQ(d.count, 1);
}
