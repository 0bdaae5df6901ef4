// drivers/char/vt_ioctl.cpp: the control method of the virtual-console
// terminals, console switching with its handshake with a controlling
// process, and the console events that switches, blanking and resizes post.
#include <orvane/vt_ioctl.h>
#include <orvane/vt_kern.h>
#include <orvane/vt_display.h>
#include <orvane/kbd_kern.h>
#include <orvane/vt.h>
#include <orvane/capability.h>
#include <orvane/console.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/list.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/tty.h>
#include <orvane/tty_ldisc.h>
#include <orvane/uaccess.h>
#include <orvane/wait.h>
#include <orvane/abi/capability.h>
#include <orvane/abi/kd.h>
#include <orvane/abi/vt.h>

extern "C" {

int vt_switch_locked;
// Zero-based target stored by vt_request_switch; -1 until the first request.
int vt_wanted_console = -1;
int vt_last_console;
int vt_pm_switch_disabled;

// Console events.

static DEFINE_SPINLOCK(vt_event_lock);
static LIST_HEAD(vt_event_list);
static DECLARE_WAIT_QUEUE_HEAD(vt_event_waitqueue);

// Marks each waiter whose mask includes the event and wakes the queue once, after the lock is
// dropped. Console numbers are stored one-based, so a switch from index 0 to index 1 is reported
// as oldev 1, newev 2.
void vt_event_post(unsigned int event, unsigned int old, unsigned int new_vt)
{
	bool wake = false;
	{
		spin_irqsave_guard g(&vt_event_lock);
		struct vt_event_waiter *w;
		list_for_each_entry(w, &vt_event_list, list) {
			if (!(w->event.event & event))
				continue;
			// The mask the waiter asked for is replaced by the event that occurred. Until it is
			// dequeued the waiter can be posted again, but then only for this same event, and the
			// later numbers win.
			w->event.event = event;
			w->event.oldev = old + 1;
			w->event.newev = new_vt + 1;
			w->done = 1;
			wake = true;
		}
	}
	if (wake)
		wake_up_interruptible(&vt_event_waitqueue);
}

// Clears done under the lock, so that a waiter used again does not appear posted by an earlier
// event.
static void vt_event_enqueue(struct vt_event_waiter *w)
{
	spin_irqsave_guard g(&vt_event_lock);
	w->done = 0;
	list_add(&w->list, &vt_event_list);
}

// Waiters live on their callers' stacks, so each must be off the list before its function returns;
// otherwise vt_event_post would write into a dead frame.
static void vt_event_dequeue(struct vt_event_waiter *w)
{
	spin_irqsave_guard g(&vt_event_lock);
	list_del(&w->list);
}

static bool vt_event_done(struct vt_event_waiter *w)
{
	spin_irqsave_guard g(&vt_event_lock);
	return w->done;
}

// Sleeps until the waiter is posted or a signal arrives.
static void vt_event_sleep(struct vt_event_waiter *w)
{
	DEFINE_WAIT(wait);
	for (;;) {
		// The task state is set before the test. A post that lands between the test and schedule()
		// makes the task runnable again, so the wakeup is not lost.
		prepare_to_wait(&vt_event_waitqueue, &wait, TASK_INTERRUPTIBLE);
		if (vt_event_done(w) || signal_pending(current))
			break;
		schedule();
	}
	finish_wait(&vt_event_waitqueue, &wait);
}

// The result is in w->done: zero after the return means that a signal ended the sleep, which
// callers turn into -EINTR.
void vt_event_wait(struct vt_event_waiter *w)
{
	vt_event_enqueue(w);
	vt_event_sleep(w);
	vt_event_dequeue(w);
}

// Takes a one-based console number and returns 0 once that console is in front, or -EINTR on a
// signal. A switch to some other console makes it start another round.
int vt_waitactive(int console)
{
	struct vt_event_waiter w;
	for (;;) {
		// Set again on each round, because vt_event_post overwrites this field.
		w.event.event = VTE_SWITCH;
		// On the list before looking, so a switch right after the look
		// is not missed.
		vt_event_enqueue(&w);
		if (console == fg_console + 1) {
			vt_event_dequeue(&w);
			return 0;
		}
		vt_event_sleep(&w);
		vt_event_dequeue(&w);
		if (!w.done)
			return -EINTR;
		// Compares with the number recorded in the event, not with fg_console, so a switch to the
		// target counts even if another one has followed it by now.
		if (w.event.newev == (unsigned)console)
			return 0;
	}
}

// Switching.

static struct vc_record *vt_fg_record(void) { return vc_cons[fg_console].d; }

// Takes a zero-based index, records the target and schedules the work; the switch has not happened
// when this returns 0. Callers that need it finished go on to vt_waitactive.
int vt_request_switch(int console)
{
	if (console < 0 || !vc_cons_allocated((unsigned)console) || vt_switch_locked)
		return -EINVAL;
	struct vc_record *fg = vt_fg_record();
	// A graphics console under automatic switching has no controller that could be asked to give
	// up the display, so it is not switched away from.
	if (fg && fg->swmode.mode == VT_SW_AUTO && fg->display_mode == VT_DISP_GRAPHICS)
		return -EINVAL;
	vt_wanted_console = console;
	vt_schedule_work();
	return 0;
}

// Display mode changes of a switch: leaving graphics unblanks, entering
// graphics blanks.
static void vt_switch_display(u8 old_mode, struct vc_record *vc)
{
	if (old_mode == vc->display_mode)
		return;
	if (vc->display_mode == VT_DISP_TEXT)
		do_unblank_screen(1);
	else
		do_blank_screen(1);
}

// Carries out the switch once nothing stands in its way: redraw, blank or unblank, tell the new
// console's controller, then post the event. It is reached directly from vt_change_console, or
// from vt_release_display after the old controller has agreed.
void vt_complete_change(struct vc_record *vc)
{
	unsigned old = (unsigned)fg_console;
	vt_last_console = fg_console;
	// vt_fg_record() follows fg_console, so the outgoing mode has to be read while fg_console
	// still names the outgoing console.
	u8 old_mode = vt_fg_record()->display_mode;
	redraw_screen(vc, 1);
	vt_switch_display(old_mode, vc);
	if (vc->swmode.mode == VT_SW_PROCESS && kill_pid(vc->sw_pid, vc->swmode.acqsig, 1) != 0) {
		// The controller is gone: back to automatic switching.
		vt_reset_switch_mode(vc);
		vt_switch_display(old_mode, vc);
	}
	// Posted last, so that a task woken from vt_waitactive finds the display work done.
	vt_event_post(VTE_SWITCH, old, vc->number);
}

// Starts the switch to vc. If a process controls the foreground console, this only sends it the
// release signal and leaves the target in pending_switch; vt_release_display finishes or cancels
// the change later.
void vt_change_console(struct vc_record *vc)
{
	if (!vc || vc->number == fg_console || vt_switch_locked)
		return;
	struct vc_record *fg = vt_fg_record();
	if (fg->swmode.mode == VT_SW_PROCESS) {
		// The controller answers with VT_RELDISP; a newer request
		// repeats the signal with the newer target.
		fg->pending_switch = vc->number;
		if (kill_pid(fg->sw_pid, fg->swmode.relsig, 1) == 0)
			return;
		// The signal could not be delivered, so no answer will come. The console drops back from
		// process control and the switch goes on in this same call.
		vt_reset_switch_mode(fg);
	}
	if (fg->swmode.mode == VT_SW_AUTO && fg->display_mode == VT_DISP_GRAPHICS)
		return;
	vt_complete_change(vc);
}

void pm_set_vt_switch(int allow)
{
	acquire_console_mutex();
	vt_pm_switch_disabled = !allow;
	release_console_mutex();
}

// Takes a zero-based console, waits until it is in front and returns the index of the one that was
// in front before, for a later move back. With switching disabled through pm_set_vt_switch it
// returns 0 and moves nothing.
int vt_move_to_console(unsigned int console, int alloc)
{
	acquire_console_mutex();
	if (vt_pm_switch_disabled) {
		release_console_mutex();
		return 0;
	}
	int prev = fg_console;
	if (alloc && vt_allocate(console)) {
		release_console_mutex();
		return -ENOSPC;
	}
	if (vt_request_switch((int)console)) {
		release_console_mutex();
		return -EIO;
	}
	// The mutex has to go before the wait: completing a switch needs it, so sleeping with it held
	// would block the very event awaited.
	release_console_mutex();
	// vt_waitactive counts from one, unlike the index used so far.
	if (vt_waitactive((int)console + 1))
		return -EINTR;
	return prev;
}

// Fonts.

static constexpr unsigned VT_FONT_MAX_BYTES = 65536;
static constexpr unsigned VT_FONT_MAX_GLYPHS = 512;

// Each glyph takes 32 rows whatever its height, with a row rounded up to whole bytes. Width 9 and
// 256 glyphs give 2 * 32 * 256 = 16384 bytes; the largest font accepted, width 32 with 512 glyphs,
// gives exactly VT_FONT_MAX_BYTES.
static unsigned vt_font_bytes(unsigned width, unsigned count) { return (width + 7) / 8 * 32 * count; }

// Reads the font into a kernel buffer under the console mutex, then checks it against the caller's
// limits and copies it out with the mutex released. Without a data pointer only the dimensions and
// the glyph count are reported.
static int vt_font_get(struct vc_record *vc, struct console_font_op *op)
{
	struct console_font font = {};
	int rc;
	if (op->data) {
		font.data = (u8 *)kmalloc(VT_FONT_MAX_BYTES, GFP_KERNEL);
		if (!font.data)
			return -ENOMEM;
	}
	acquire_console_mutex();
	rc = vc->drv && vc->drv->font_get ? vc->drv->font_get(vc, &font) : -ENOSYS;
	release_console_mutex();
	if (rc)
		goto out;
	// The glyph count is a limit only when there is a buffer to fill; a query for sizes alone may
	// pass any count.
	if (op->data && font.charcount > op->charcount)
		rc = -ENOSPC;
	// New-format callers state the width and height they can hold. The old format has a fixed
	// width of 8, so another width is an error, and a height of 0 there means no limit below 32.
	if (!(op->flags & KD_FONT_FLAG_OLD)) {
		if (font.width > op->width || font.height > op->height)
			rc = -ENOSPC;
	} else if (font.width != 8) {
		rc = -EIO;
	} else if ((op->height && font.height > op->height) || font.height > 32) {
		rc = -ENOSPC;
	}
	if (rc)
		goto out;
	op->height = font.height;
	op->width = font.width;
	op->charcount = font.charcount;
	if (op->data && copy_to_user((void __user *)(unsigned long)op->data, font.data,
				     vt_font_bytes(font.width, font.charcount)))
		rc = -EFAULT;
out:
	// Shared by all paths after the allocation; data is null for a size query, which kfree
	// accepts.
	kfree(font.data);
	return rc;
}

// The old format gives no height: it is the lowest row any glyph uses.
static int vt_font_guess_height(const u8 __user *data, unsigned count, u32 *height)
{
	// Scans from the bottom row up and stops at the first nonzero byte, reading glyph i's row h at
	// offset 32 * i + h - 1. If the lowest used row is the 16th, the height is 16. A font with no
	// set byte at all gives -EINVAL.
	for (unsigned h = 32; h > 0; h--)
		for (unsigned i = 0; i < count; i++) {
			u8 b;
			if (get_user(b, data + 32 * i + h - 1))
				return -EFAULT;
			if (b) {
				*height = h;
				return 0;
			}
		}
	return -EINVAL;
}

static int vt_font_set(struct vc_record *vc, struct console_font_op *op)
{
	const u8 __user *data = (const u8 __user *)(unsigned long)op->data;
	if (!data || op->charcount > VT_FONT_MAX_GLYPHS)
		return -EINVAL;
	// Height 0 asks for a guess, which only the old format allows.
	if (!op->height) {
		if (!(op->flags & KD_FONT_FLAG_OLD))
			return -EINVAL;
		int rc = vt_font_guess_height(data, op->charcount, &op->height);
		if (rc)
			return rc;
	}
	// These bounds come before the size is computed, which keeps the multiplication in
	// vt_font_bytes small enough not to overflow.
	if (op->width < 1 || op->width > 32 || op->height > 32)
		return -EINVAL;
	unsigned size = vt_font_bytes(op->width, op->charcount);
	if (size > VT_FONT_MAX_BYTES)
		return -ENOSPC;
	struct console_font font = {op->width, op->height, op->charcount, nullptr};
	font.data = (u8 *)memdup_user(data, size);
	if (IS_ERR(font.data))
		return (int)PTR_ERR(font.data);
	acquire_console_mutex();
	int rc = vc->drv && vc->drv->font_set ? vc->drv->font_set(vc, &font, op->flags) : -ENOSYS;
	release_console_mutex();
	// The buffer lasts only for the driver call; a font_set method must not hold on to the
	// pointer.
	kfree(font.data);
	return rc;
}

// A null data pointer means that no name is given, and the driver receives a null string. On
// success the driver's width and height go back into op.
static int vt_font_default(struct vc_record *vc, struct console_font_op *op)
{
	char name[32];
	char *s = nullptr;
	if (op->data) {
		if (strncpy_from_user(name, (const char __user *)(unsigned long)op->data, sizeof(name) - 1) < 0)
			return -EFAULT;
		// The copy is limited to 31 bytes and a name of that length arrives without a terminator,
		// so the last byte is set here.
		name[sizeof(name) - 1] = 0;
		s = name;
	}
	struct console_font font = {op->width, op->height, 0, nullptr};
	acquire_console_mutex();
	int rc = vc->drv && vc->drv->font_default ? vc->drv->font_default(vc, &font, s) : -ENOSYS;
	release_console_mutex();
	if (!rc) {
		op->width = font.width;
		op->height = font.height;
	}
	return rc;
}

static int vt_font_copy(struct vc_record *vc, struct console_font_op *op)
{
	// The source console travels in the height field.
	unsigned con = op->height;
	if (con >= (unsigned)MAX_NR_CONSOLES)
		return -ENOTTY;
	if (con == vc->number)
		return 0;
	acquire_console_mutex();
	int rc;
	if (!vc_cons_allocated(con))
		rc = -ENOTTY;
	else
		rc = vc->drv && vc->drv->font_copy ? vc->drv->font_copy(vc, (int)con) : -ENOSYS;
	release_console_mutex();
	return rc;
}

// Fonts can be read or changed only in text mode. Results come back through op, which the ioctl
// wrappers copy out to user space.
int vt_font_op(struct vc_record *vc, struct console_font_op *op)
{
	if (vc->display_mode != VT_DISP_TEXT)
		return -EINVAL;
	switch (op->op) {
	case KD_FONT_OP_SET:
		return vt_font_set(vc, op);
	case KD_FONT_OP_GET:
		return vt_font_get(vc, op);
	case KD_FONT_OP_SET_DEFAULT:
		return vt_font_default(vc, op);
	case KD_FONT_OP_COPY:
		return vt_font_copy(vc, op);
	}
	return -ENOSYS;
}

// The controls.

// A console's terminal is in use while it is open.
static bool vt_in_use(unsigned i)
{
	struct tty *t = vt_tty_driver && vt_tty_driver->ttys ? vt_tty_driver->ttys[i] : nullptr;
	return t && t->count;
}

// Keeps a console from being freed while it is open, in front, or holding the current selection.
static bool vt_busy(unsigned i)
{
	return vt_in_use(i) || (int)i == fg_console || (sel_console && vc_cons[i].d == sel_console);
}

// The caller's controlling terminal is this one.
static bool vt_is_ctty(struct tty *tty)
{
	struct tty *ct = get_current_tty();
	bool own = ct == tty;
	// get_current_tty() returned a reference that must be dropped. The comparison comes first, and
	// the pointer is not used afterwards.
	tty_kref_put(ct);
	return own;
}

// The permission of most set commands: the caller's own terminal, or the
// capability to configure terminals.
static bool vt_perm(struct tty *tty) { return vt_is_ctty(tty) || capable(CAP_SYS_TTY_CONFIG); }

// The first byte at arg selects the subcommand; parameters follow it. Subcommands that return a
// byte write it over that same first byte, while TIOCL_GETFGCONSOLE and TIOCL_BLANKEDSCREEN answer
// through the return value.
int vt_selection_control(struct tty *tty, unsigned long arg)
{
	const u8 __user *p = (const u8 __user *)arg;
	u8 type, data;
	if (!vt_is_ctty(tty) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (get_user(type, p))
		return -EFAULT;
	int ret = 0;
	switch (type) {
	case TIOCL_SETSEL:
		acquire_console_mutex();
		ret = vt_set_selection(p + 1, tty);
		release_console_mutex();
		return ret;
	case TIOCL_PASTESEL:
		return vt_paste_selection(tty);
	case TIOCL_UNBLANKSCREEN:
		acquire_console_mutex();
		vt_screen_unblank();
		release_console_mutex();
		return 0;
	case TIOCL_SELLOADLUT:
		return vt_load_word_chars(p);
	case TIOCL_GETSHIFTSTATE:
		data = (u8)kbd_shift_state;
		return put_user(data, (u8 __user *)p) ? -EFAULT : 0;
	case TIOCL_GETMOUSEREPORTING:
		data = (u8)vt_mouse_mode();
		return put_user(data, (u8 __user *)p) ? -EFAULT : 0;
	case TIOCL_SETVESABLANK:
		if (get_user(data, p + 1))
			return -EFAULT;
		// Levels 0 to 3 are kept; larger values turn into 0 and are not reported as an error.
		vt_vesa_level = data < 4 ? data : 0;
		return 0;
	case TIOCL_SETKMSGREDIRECT:
		// Stricter than the test at the top, which lets the owner of the terminal through without
		// a capability.
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (get_user(data, p + 1))
			return -EFAULT;
		vt_kmsg_target = data;
		return 0;
	case TIOCL_GETFGCONSOLE:
		return fg_console;
	case TIOCL_SCROLLCONSOLE: {
		s32 lines;
		// The line count starts at offset 4, not directly after the subcommand byte.
		if (copy_from_user(&lines, p + 4, sizeof(lines)))
			return -EFAULT;
		vt_scroll_forward(vt_fg_record(), lines);
		return 0;
	}
	case TIOCL_BLANKSCREEN:
		acquire_console_mutex();
		vt_ignore_poke = 1;
		do_blank_screen(0);
		release_console_mutex();
		return 0;
	case TIOCL_BLANKEDSCREEN:
		return console_blanked;
	case TIOCL_GETKMSGREDIRECT:
		data = (u8)vt_kmsg_target;
		return put_user(data, (u8 __user *)p) ? -EFAULT : 0;
	}
	return -EINVAL;
}

// Under the console lock: make the caller the console's switch controller
// with the given mode.
static void vt_take_switch_mode(struct vc_record *vc, const struct vt_mode *m)
{
	vc->swmode.mode = m->mode;
	vc->swmode.waitv = (s8)m->waitv;
	vc->swmode.relsig = m->relsig;
	vc->swmode.acqsig = m->acqsig;
	vc->swmode.frsig = 0;
	// The console owns one reference to its controller's pid: the old one is dropped and a new one
	// taken for the caller. That keeps the pid valid for the kill_pid calls during later switches.
	put_pid(vc->sw_pid);
	vc->sw_pid = get_pid(task_pid(current));
}

// The controller's answer in the handshake. With a switch pending, arg 0 refuses it and other
// values let it proceed; with none pending, only VT_ACKACQ, the acknowledgement of an acquired
// display, is accepted.
static int vt_release_display(struct vc_record *vc, unsigned long arg)
{
	if (vc->swmode.mode != VT_SW_PROCESS)
		return -EINVAL;
	int ret = 0;
	acquire_console_mutex();
	if (vc->pending_switch != -1) {
		if (arg != 0) {
			int target = vc->pending_switch;
			// Cleared before the allocation, so a failure there does not leave a stale request
			// behind.
			vc->pending_switch = -1;
			// A pending target does not count as busy, so it may have been deallocated while the
			// controller was making up its mind.
			ret = vt_allocate((unsigned)target);
			if (!ret)
				vt_complete_change(vc_cons[target].d);
		} else {
			vc->pending_switch = -1;
		}
	} else if (arg != VT_ACKACQ) {
		ret = -EINVAL;
	}
	release_console_mutex();
	return ret;
}

// The console's Unicode map goes with it; the deallocation itself leaves
// the map alone. Console lock held.
static void vt_free_console(unsigned i)
{
	// The map has to be released first, while the record that refers to it still exists.
	if (vc_cons_allocated(i))
		unimap_free(vc_cons[i].d);
	vt_deallocate(i);
}

// Argument 0 frees every console that is not busy, apart from the first. Otherwise arg is
// one-based: 3 frees index 2, or gives -EBUSY if that one is in use. Naming the first console
// frees nothing, even when it is idle.
static int vt_disallocate(unsigned long arg)
{
	if (arg > (unsigned long)MAX_NR_CONSOLES)
		return -ENXIO;
	int ret = 0;
	acquire_console_mutex();
	if (arg == 0) {
		for (unsigned i = 1; i < (unsigned)MAX_NR_CONSOLES; i++)
			if (!vt_busy(i))
				vt_free_console(i);
	} else {
		unsigned i = (unsigned)arg - 1;
		if (vt_busy(i))
			ret = -EBUSY;
		else if (i)
			vt_free_console(i);
	}
	release_console_mutex();
	return ret;
}

// Applies one size to all allocated consoles. When ext is given, its nonzero scan-line and
// character-height values are stored before vc_resize is called.
static int vt_resize_all(unsigned cols, unsigned rows, const struct vt_consize *ext)
{
	acquire_console_mutex();
	for (unsigned i = 0; i < (unsigned)MAX_NR_CONSOLES; i++) {
		struct vc_record *vc = vc_cons[i].d;
		if (!vc)
			continue;
		if (ext && ext->v_vlin)
			vc->scan_lines = ext->v_vlin;
		if (ext && ext->v_clin)
			vc->font.height = ext->v_clin;
		vc->resize_user = 1;
		(void)vc_resize(vc, cols, rows);
	}
	release_console_mutex();
	return 0;
}

// Sizes may come as rows and columns or as pixels. For 400 scan lines and 16-line characters the
// row count is 25: v_rows of 0 is filled in with 25, 25 is accepted, and 30 fails because the two
// disagree.
static int vt_resizex(struct vc_record *vc, const void __user *arg)
{
	struct vt_consize v;
	if (copy_from_user(&v, arg, sizeof(v)))
		return -EFAULT;
	// A missing scan-line count is taken from the calling console, and vt_resize_all then stores
	// it in all the others too.
	if (!v.v_vlin)
		v.v_vlin = (u16)vc->scan_lines;
	if (v.v_clin) {
		u16 rows = v.v_vlin / v.v_clin;
		if (v.v_rows != rows) {
			if (v.v_rows)
				return -EINVAL;
			v.v_rows = rows;
		}
	}
	if (v.v_vcol && v.v_ccol) {
		u16 cols = v.v_vcol / v.v_ccol;
		if (v.v_cols != cols) {
			if (v.v_cols)
				return -EINVAL;
			v.v_cols = cols;
		}
	}
	if (v.v_clin > 32)
		return -EINVAL;
	return vt_resize_all(v.v_cols, v.v_rows, &v);
}

// Uses one structure both ways: the caller's mask goes in, and the event that occurred with its
// console numbers comes out. Mask bits outside VTE_VALID_MASK are refused before sleeping.
static int vt_wait_event(const void __user *arg)
{
	struct vt_event_waiter w;
	if (copy_from_user(&w.event, arg, sizeof(w.event)))
		return -EFAULT;
	if (w.event.event & ~(u32)VTE_VALID_MASK)
		return -EINVAL;
	vt_event_wait(&w);
	if (!w.done)
		return -EINTR;
	return copy_to_user((void __user *)arg, &w.event, sizeof(w.event)) ? -EFAULT : 0;
}

static int vt_font_cmd(struct vc_record *vc, u32 op, u32 flags, u32 height, u32 count, u32 data)
{
	struct console_font_op fop = {op, flags, 8, height, count, data};
	return vt_font_op(vc, &fop);
}

static int vt_fontx(struct vc_record *fg, unsigned cmd, void __user *arg)
{
	struct consolefontdesc d;
	if (copy_from_user(&d, arg, sizeof(d)))
		return -EFAULT;
	// The descriptor carries no width, so 8 is filled in as the old format requires. For a read,
	// charheight and charcount are the caller's limits and are replaced by the actual values
	// afterwards.
	struct console_font_op op = {cmd == PIO_FONTX ? (u32)KD_FONT_OP_SET : (u32)KD_FONT_OP_GET,
				     KD_FONT_FLAG_OLD, 8, d.charheight, d.charcount, d.data};
	int rc = vt_font_op(fg, &op);
	if (rc || cmd == PIO_FONTX)
		return rc;
	d.charheight = (u16)op.height;
	d.charcount = (u16)op.charcount;
	return copy_to_user(arg, &d, sizeof(d)) ? -EFAULT : 0;
}

static int vt_kdfontop(struct vc_record *vc, bool perm, void __user *arg)
{
	struct console_font_op op;
	if (copy_from_user(&op, arg, sizeof(op)))
		return -EFAULT;
	// Reading a font is open to everyone; the other operations need the permission that the
	// dispatcher worked out.
	if (!perm && op.op != KD_FONT_OP_GET)
		return -EPERM;
	int rc = vt_font_op(vc, &op);
	if (rc)
		return rc;
	return copy_to_user(arg, &op, sizeof(op)) ? -EFAULT : 0;
}

static int vt_set_display_mode(struct vc_record *vc, unsigned long arg)
{
	u8 mode;
	switch (arg) {
	case KD_GRAPHICS:
		mode = VT_DISP_GRAPHICS;
		break;
	case KD_TEXT0:
	case KD_TEXT1:
	case KD_TEXT:
		mode = VT_DISP_TEXT;
		break;
	default:
		return -EINVAL;
	}
	acquire_console_mutex();
	// Setting the mode already in force does nothing. A background console only records its mode;
	// blanking or unblanking then happens in vt_switch_display when it comes to the front.
	if (vc->display_mode != mode) {
		vc->display_mode = mode;
		if (vc->number == fg_console) {
			if (mode == VT_DISP_TEXT)
				do_unblank_screen(1);
			else
				do_blank_screen(1);
		}
	}
	release_console_mutex();
	return 0;
}

static int vt_setmode(struct vc_record *vc, const void __user *arg)
{
	struct vt_mode m;
	if (copy_from_user(&m, arg, sizeof(m)))
		return -EFAULT;
	if (m.mode != VT_AUTO && m.mode != VT_PROCESS)
		return -EINVAL;
	acquire_console_mutex();
	vt_take_switch_mode(vc, &m);
	// A switch waiting for the previous controller's answer is dropped, since the handshake now
	// belongs to the caller.
	vc->pending_switch = -1;
	release_console_mutex();
	return 0;
}

// Takes a snapshot under the mutex and copies it out after release, so a page fault on the user
// address does not hold up the console.
static int vt_getmode(struct vc_record *vc, void __user *arg)
{
	struct vt_mode m;
	acquire_console_mutex();
	m.mode = vc->swmode.mode;
	m.waitv = (u8)vc->swmode.waitv;
	m.relsig = vc->swmode.relsig;
	m.acqsig = vc->swmode.acqsig;
	m.frsig = vc->swmode.frsig;
	release_console_mutex();
	return copy_to_user(arg, &m, sizeof(m)) ? -EFAULT : 0;
}

static int vt_getstate(void __user *arg)
{
	struct vt_stat __user *st = (struct vt_stat __user *)arg;
	u16 state = 1;
	// Bit 0 is always set and index i uses bit i + 1: with indices 0 and 2 open the state is 1 + 2
	// + 8 = 11. The field has 16 bits, so the loop ends after index 14 even if there are more
	// consoles.
	for (unsigned i = 0, mask = 2; i < (unsigned)MAX_NR_CONSOLES && mask <= 0x8000; i++, mask <<= 1)
		if (vt_in_use(i))
			state |= (u16)mask;
	// The signal field is left as the caller had it.
	if (put_user((u16)(fg_console + 1), &st->v_active) || put_user(state, &st->v_state))
		return -EFAULT;
	return 0;
}

// Takes a one-based number, makes sure that the console exists and requests the switch without
// waiting for it; VT_WAITACTIVE does the waiting.
static int vt_activate(unsigned long arg)
{
	if (arg == 0 || arg > (unsigned long)MAX_NR_CONSOLES)
		return -ENXIO;
	unsigned n = (unsigned)arg - 1;
	acquire_console_mutex();
	int ret = vt_allocate(n);
	release_console_mutex();
	if (ret)
		return ret;
	return vt_request_switch((int)n);
}

// Installs the caller as the target's controller before requesting the switch, so the mode is in
// place when vt_complete_change looks at it.
static int vt_setactivate(const void __user *arg)
{
	struct vt_setactivate sa;
	if (copy_from_user(&sa, arg, sizeof(sa)))
		return -EFAULT;
	if (sa.console == 0 || sa.console > (u32)MAX_NR_CONSOLES)
		return -ENXIO;
	unsigned n = sa.console - 1;
	acquire_console_mutex();
	int ret = vt_allocate(n);
	if (!ret)
		vt_take_switch_mode(vc_cons[n].d, &sa.mode);
	release_console_mutex();
	if (ret)
		return ret;
	(void)vt_request_switch((int)n);
	return 0;
}

static int vt_put_byte(unsigned long arg, u8 v) { return put_user(v, (u8 __user *)arg) ? -EFAULT : 0; }
static int vt_put_int(unsigned long arg, int v) { return put_user(v, (int __user *)arg) ? -EFAULT : 0; }

static int vt_keycode(unsigned cmd, void __user *arg)
{
	struct kbkeycode k;
	if (copy_from_user(&k, arg, sizeof(k)))
		return -EFAULT;
	// Shared by the two key-code commands. Setting passes both fields on; reading takes only the
	// scan code and writes back only the keycode field.
	if (cmd == KDSETKEYCODE)
		return kbd_write_keycode(k.scancode, k.keycode);
	int kc = kbd_read_keycode(k.scancode);
	if (kc < 0)
		return kc;
	k.keycode = (u32)kc;
	return put_user(k.keycode, &((struct kbkeycode __user *)arg)->keycode) ? -EFAULT : 0;
}

static int vt_kbdrep(void __user *arg)
{
	struct kbd_repeat rep;
	if (!capable(CAP_SYS_TTY_CONFIG))
		return -EPERM;
	if (copy_from_user(&rep, arg, sizeof(rep)))
		return -EFAULT;
	// Takes a pointer to rep, which is then copied back to the caller with whatever values it
	// holds after the call.
	int rc = kbd_set_repeat(&rep);
	if (rc)
		return rc;
	return copy_to_user(arg, &rep, sizeof(rep)) ? -EFAULT : 0;
}

static int vt_unimap(struct vc_record *vc, unsigned cmd, void __user *arg)
{
	if (cmd == PIO_UNIMAPCLR) {
		struct unimapinit ui;
		if (copy_from_user(&ui, arg, sizeof(ui)))
			return -EFAULT;
		return unimap_clear(vc);
	}
	struct unimapdesc d;
	if (copy_from_user(&d, arg, sizeof(d)))
		return -EFAULT;
	struct unipair __user *pairs = (struct unipair __user *)(unsigned long)d.entries;
	// The map calls take the console lock themselves.
	if (cmd == PIO_UNIMAP)
		return unimap_set(vc, d.count, pairs);
	// The address of the user's count field is handed over so that the number of entries can be
	// written there.
	return unimap_get(vc, d.count, &((struct unimapdesc __user *)arg)->count, pairs);
}

// KIOCSOUND takes a plain count and sends 0 ticks. KDMKTONE packs a duration in milliseconds into
// the upper 16 bits of arg and the count into the lower 16.
static int vt_tone(unsigned cmd, unsigned long arg)
{
	unsigned ticks = 0, count = (unsigned)arg;
	if (cmd == KDMKTONE) {
		ticks = (unsigned)((arg >> 16) & 0xffff) * HZ / 1000;
		// A duration that rounds down to zero ticks also clears the count. Otherwise the call
		// would look like KIOCSOUND, which passes 0 ticks with a nonzero pitch.
		count = ticks ? (unsigned)(arg & 0xffff) : 0;
	}
	// The test on count avoids a division by zero; a count of 0 is passed on as pitch 0.
	kd_mksound(count ? 1024000 / count : 0, ticks);
	return 0;
}

// Works in two stages. The first switch answers the commands that make their own checks or need
// none, and lets the known privileged ones through with break. After the common permission test,
// the second switch carries those out, so a new privileged command needs an entry in both.
int vt_ioctl_dispatch(struct tty *tty, struct file *, unsigned int cmd, unsigned long arg)
{
	unsigned console = (unsigned)tty->index;
	if (!vc_cons_allocated(console))
		return -ENOIOCTLCMD;
	struct vc_record *vc = vc_cons[console].d;
	void __user *up = (void __user *)arg;
	bool conf = false;

	switch (cmd) {
	// Commands open to every caller.
	case KDGETLED:
		return vt_put_byte(arg, kbd_led_state());
	case KDGKBTYPE:
		return vt_put_byte(arg, KB_101);
	case KDGETMODE:
		return vt_put_int(arg, vc->display_mode);
	case KDMAPDISP:
	case KDUNMAPDISP:
		return -EINVAL;
	case GIO_SCRNMAP:
		return vt_get_user_map_old((unsigned char __user *)up);
	case GIO_UNISCRNMAP:
		return vt_get_user_map_new((u16 __user *)up);
	case KDGKBMODE:
		return vt_put_int(arg, kbd_get_mode(console));
	case KDGKBENT:
		return kbd_ctl_key_entry(cmd, up, 0, console);
	case KDGKBSENT:
		return kbd_ctl_func_string(cmd, up, 0);
	case KDGKBDIACR:
	case KDGKBDIACRUC:
		return kbd_ctl_accents(cmd, up, 0);
	case KDGETKEYCODE:
		return vt_keycode(cmd, up);
	case GIO_FONT:
		// Font commands without a console argument act on the foreground console, not on the
		// terminal they were issued on. Here 32 rows and 256 glyphs are the largest font the
		// caller can receive.
		return vt_font_cmd(vt_fg_record(), KD_FONT_OP_GET, KD_FONT_FLAG_OLD, 32, 256, (u32)arg);
	case GIO_FONTX:
		return vt_fontx(vt_fg_record(), cmd, up);
	case KDGKBMETA:
		return vt_put_int(arg, kbd_get_meta(console));
	case KDSKBMETA:
		return kbd_set_meta(console, (unsigned)arg);
	case KDGKBLED:
		return vt_put_byte(arg, kbd_get_led_flags(console));
	case GIO_UNIMAP:
		// Reading the map of a background console needs the permission; for the foreground one it
		// is open.
		if (console != (unsigned)fg_console && !vt_perm(tty))
			return -EPERM;
		return vt_unimap(vc, cmd, up);
	case GIO_CMAP:
		return vt_get_cmap((unsigned char __user *)up);
	case KDFONTOP:
		return vt_kdfontop(vc, vt_perm(tty), up);
	case TIOCLINUX:
		return vt_selection_control(tty, arg);
	case VT_OPENQRY: {
		unsigned i = 0;
		// Finds the first console that is not open and reports it one-based, or -1 when all are in
		// use. Nothing is reserved, so another process may open it first.
		while (i < (unsigned)MAX_NR_CONSOLES && vt_in_use(i))
			i++;
		return vt_put_int(arg, i < (unsigned)MAX_NR_CONSOLES ? (int)i + 1 : -1);
	}
	case VT_GETMODE:
		return vt_getmode(vc, up);
	case VT_GETSTATE:
		return vt_getstate(up);
	case VT_DISALLOCATE:
		return vt_disallocate(arg);
	case VT_GETHIFONTMASK:
		return put_user(vc->hi_font_mask, (u16 __user *)up) ? -EFAULT : 0;
	case VT_WAITEVENT:
		return vt_wait_event(up);
	// Commands that need the terminal-configuration capability itself.
	case KDKBDREP:
		return vt_kbdrep(up);
	case VT_LOCKSWITCH:
	case VT_UNLOCKSWITCH:
		if (!capable(CAP_SYS_TTY_CONFIG))
			return -EPERM;
		// While this is set, vt_request_switch and vt_change_console both refuse to act.
		vt_switch_locked = cmd == VT_LOCKSWITCH;
		return 0;
	case KDSKBENT:
	case KDSKBSENT:
	case KDSETKEYCODE:
		// Key tables and key codes are shared settings, so owning the terminal is not enough: the
		// capability is tested as well below.
		conf = true;
		break;
	case KIOCSOUND:
	case KDMKTONE:
	case KDSETLED:
	case KDSETMODE:
	case PIO_SCRNMAP:
	case PIO_UNISCRNMAP:
	case KDSKBMODE:
	case KDSKBDIACR:
	case KDSKBDIACRUC:
	case KDSIGACCEPT:
	case PIO_FONT:
	case KDSKBLED:
	case PIO_UNIMAP:
	case PIO_UNIMAPCLR:
	case PIO_FONTX:
	case PIO_FONTRESET:
	case PIO_CMAP:
	case VT_SETMODE:
	case VT_RELDISP:
	case VT_ACTIVATE:
	case VT_WAITACTIVE:
	case VT_RESIZE:
	case VT_RESIZEX:
	case VT_SETACTIVATE:
		break;
	default:
		return -ENOIOCTLCMD;
	}

	// Everything below needs the permission.
	bool perm = vt_perm(tty);
	if (!perm || (conf && !capable(CAP_SYS_TTY_CONFIG)))
		return -EPERM;
	switch (cmd) {
	case KIOCSOUND:
	case KDMKTONE:
		return vt_tone(cmd, arg);
	case KDSETLED:
		kbd_set_led_mode(console, (unsigned)arg);
		return 0;
	case KDSETMODE:
		return vt_set_display_mode(vc, arg);
	case PIO_SCRNMAP:
		return vt_set_user_map_old((const unsigned char __user *)up);
	case PIO_UNISCRNMAP:
		return vt_set_user_map_new((const u16 __user *)up);
	case KDSKBMODE: {
		int rc = kbd_set_mode(console, (unsigned)arg);
		if (rc)
			return rc;
		// Input already queued was encoded for the old keyboard mode, so it is thrown away after
		// the change.
		tty_ldisc_flush(tty);
		return 0;
	}
	case KDSKBENT:
		return kbd_ctl_key_entry(cmd, up, perm, console);
	case KDSKBSENT:
		return kbd_ctl_func_string(cmd, up, perm);
	case KDSKBDIACR:
	case KDSKBDIACRUC:
		return kbd_ctl_accents(cmd, up, perm);
	case KDSETKEYCODE:
		return vt_keycode(cmd, up);
	case KDSIGACCEPT:
		// An extra capability, since the caller registers for a signal to be sent on a keyboard
		// event.
		if (!capable(CAP_KILL))
			return -EPERM;
		if (arg < 1 || arg > 64 || arg == SIGKILL)
			return -EINVAL;
		return kbd_spawn_register((int)arg);
	case PIO_FONT:
		// Height 0 makes vt_font_set work it out from the glyph data, as this old command has no
		// field for it.
		return vt_font_cmd(vt_fg_record(), KD_FONT_OP_SET, KD_FONT_FLAG_OLD | KD_FONT_FLAG_DONT_RECALC, 0,
				   256, (u32)arg);
	case PIO_FONTX:
		return vt_fontx(vt_fg_record(), cmd, up);
	case PIO_FONTRESET:
		return -ENOSYS;
	case KDSKBLED:
		// Bits outside the mask are rejected, not silently dropped.
		if (arg & ~0x77ul)
			return -EINVAL;
		return kbd_set_led_flags(console, (unsigned)arg);
	case PIO_UNIMAP:
	case PIO_UNIMAPCLR:
		return vt_unimap(vc, cmd, up);
	case PIO_CMAP:
		return vt_set_cmap((const unsigned char __user *)up);
	case VT_SETMODE:
		return vt_setmode(vc, up);
	case VT_RELDISP:
		return vt_release_display(vc, arg);
	case VT_ACTIVATE:
		return vt_activate(arg);
	case VT_WAITACTIVE:
		// Checked here because vt_waitactive has no range test and would sleep on for a console
		// that cannot exist.
		if (arg == 0 || arg > (unsigned long)MAX_NR_CONSOLES)
			return -ENXIO;
		return vt_waitactive((int)arg);
	case VT_RESIZE: {
		struct vt_sizes s;
		if (copy_from_user(&s, up, sizeof(s)))
			return -EFAULT;
		return vt_resize_all(s.v_cols, s.v_rows, nullptr);
	}
	case VT_RESIZEX:
		return vt_resizex(vc, up);
	case VT_SETACTIVATE:
		return vt_setactivate(up);
	}
	return -ENOIOCTLCMD;
}
}
