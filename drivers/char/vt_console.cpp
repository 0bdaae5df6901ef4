// drivers/char/vt_console.cpp: the kernel-message console "tty", which puts
// kernel messages on the foreground virtual console (or the one chosen as
// their target). The message layer calls it with the console lock held and
// in any context, so it never waits: a busy print lock drops the text for
// this console only.
#include <orvane/vt_display.h>
#include <orvane/console.h>
#include <orvane/spinlock.h>

namespace {

// Writes message text straight into a console's cell buffer and passes it to the display driver in
// runs rather than cell by cell. vt_console_print picks the target record under vt_print_lock,
// stores characters at pos and hands the pending run to put_run at a control character, a wrap or
// the end of the text. Until then vc->x stays at the start of the run, while pos and col move
// ahead.
DEFINE_SPINLOCK(vt_print_lock);

inline bool can_update(const struct vc_record *vc) { return vt_is_visible(vc) && !console_blanked; }

void notify(struct vc_record *vc, unsigned long event, int c)
{
	struct vt_notify_param param = {vc, c};
	atomic_notifier_call_chain(&vt_notifier_chain, event, &param);
}

void put_run(struct vc_record *vc, const u16 *start, int cnt)
{
	if (can_update(vc) && vc->drv->putcs)
		vc->drv->putcs(vc, start, cnt, (int)vc->y, (int)vc->x);
}

} // namespace

extern "C" {

void vt_console_print(struct console *con, const char *text, unsigned count)
{
	(void)con;
	if (!vt_console_ready)
		return;
	if (!spin_trylock(&vt_print_lock))
		return;
	int target = fg_console;
	// The target setting counts from one, so 3 selects index 2; zero or an unallocated console
	// falls back to the foreground.
	if (vt_kmsg_target > 0 && vc_cons_allocated((unsigned)vt_kmsg_target - 1))
		target = vt_kmsg_target - 1;
	struct vc_record *vc = vc_cons_allocated((unsigned)target) ? vc_cons[target].d : nullptr;
	if (!vc_cons_allocated((unsigned)fg_console) || !vc || vc->display_mode != VT_DISP_TEXT) {
		spin_unlock(&vt_print_lock);
		return;
	}
	// The software cursor is restored at pos, so it must go before pos moves.
	if (target == fg_console)
		vt_hide_cursor(vc);
	u16 *start = (u16 *)vc->pos;
	int cnt = 0;
	u32 col = vc->x;
	while (count--) {
		unsigned char c = (unsigned char)*text++;
		if (c == 10 || c == 13 || c == 8 || vc->need_wrap) {
			if (cnt > 0) {
				put_run(vc, start, cnt);
				vc->x += (u32)cnt;
				if (vc->need_wrap)
					vc->x--;
				cnt = 0;
			}
			if (c == 8) {
				if (vc->x) {
					vc->pos -= 2;
					vc->x--;
					vc->need_wrap = 0;
					notify(vc, VTN_WRITE, 8);
				}
				start = (u16 *)vc->pos;
				col = vc->x;
				continue;
			}
			if (c != 13)
				vt_line_feed(vc);
			vt_carriage_return(vc);
			start = (u16 *)vc->pos;
			col = vc->x;
			if (c == 10 || c == 13)
				continue;
		}
		vt_cell_put((u16 *)vc->pos, (u16)((vc->attr << 8) + c));
		notify(vc, VTN_WRITE, c);
		cnt++;
		// The last column leaves pos in place and postpones the wrap until another character
		// comes. With 80 columns and x at 78, "ab" ends as x = 80, pulled back to 79 with
		// need_wrap set.
		if (col == vc->cols - 1) {
			vc->need_wrap = 1;
			continue;
		}
		vc->pos += 2;
		col++;
	}
	if (cnt > 0) {
		put_run(vc, start, cnt);
		vc->x += (u32)cnt;
		if (vc->x == vc->cols) {
			vc->x--;
			vc->need_wrap = 1;
		}
	}
	vt_set_cursor(vc);
	notify(vc, VTN_UPDATE, 0);
	spin_unlock(&vt_print_lock);
}

struct tty_driver *vt_console_device(struct console *con, int *index)
{
	*index = con->index > 0 ? con->index - 1 : fg_console;
	return vt_tty_driver;
}

struct console vt_console = {
	.name = "tty",
	.write = vt_console_print,
	.read = nullptr,
	.device = vt_console_device,
	.unblank = vt_screen_unblank,
	.setup = nullptr,
	.early_setup = nullptr,
	.flags = CON_PRINTBUFFER,
	.index = -1,
	.cflag = 0,
	.data = nullptr,
	.next = nullptr,
};

} // extern "C"
