/*
 * Supplies the control tests with a driver that answers from ctl_drv and a boot task whose signal,
 * handler and pid records are replaced for one test. SetUp saves the task's own records, swaps in
 * the static ones, maps user memory and brings up console 0 in front. TearDown runs leftover work
 * while the consoles still exist, then frees consoles and terminals and puts the saved records
 * back. In between, the helpers reach consoles by 0-based number, and those that allocate take the
 * console lock themselves.
 */
#include "fixture.h"
#include <cstdlib>
#include <cstring>
#include "fake_time_services.h"
#include "tty_boot.h"
#include <asm/host-user.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/interrupt.h>
#include <orvane/slab.h>
#include <orvane/tty_flip.h>

ctl_driver_state ctl_drv;

namespace {

const char *c_startup() { return "control test device"; }
void c_init(struct vc_record *vc, int)
{
	vc->cols = 80;
	vc->rows = 25;
	vc->can_do_color = 1;
}
int c_font_get(struct vc_record *, struct console_font *f)
{
	f->width = ctl_drv.font_width;
	f->height = ctl_drv.font_height;
	f->charcount = ctl_drv.font_count;
	// A null data pointer asks for the dimensions only. The copy length comes from the stored
	// vector, so changing font_width or font_count alone does not change how much is written.
	if (f->data)
		memcpy(f->data, ctl_drv.font.data(), ctl_drv.font.size());
	return 0;
}
int c_font_set(struct vc_record *, struct console_font *f, unsigned flags)
{
	ctl_drv.font_sets++;
	ctl_drv.last_set_flags = flags;
	ctl_drv.font_width = f->width;
	ctl_drv.font_height = f->height;
	ctl_drv.font_count = f->charcount;
	// Each glyph takes 32 rows whatever its height, with the width rounded up to whole bytes: 8
	// wide and 256 glyphs is 1 * 32 * 256 = 8192 bytes.
	ctl_drv.font.assign(f->data, f->data + (f->width + 7) / 8 * 32 * f->charcount);
	return 0;
}
int c_resize(struct vc_record *, unsigned, unsigned, unsigned) { return ctl_drv.resize_answer; }

struct signal_cache test_signals;
struct sighand_cache test_sighand;
struct pid test_self;
struct signal_cache *saved_signals;
struct sighand_cache *saved_handlers;
struct pid_link saved_link;

} // namespace

const struct vt_driver_ops ctl_driver_ops = {
	.owner = nullptr,
	.startup = c_startup,
	.init = c_init,
	.font_set = c_font_set,
	.font_get = c_font_get,
	.resize = c_resize,
};

void VtCtl::SetUp()
{
	tty_test_boot();
	saved_limit = host_user_top;
	umem = (u8 *)host_user_map(UMEM_SIZE);
	host_user_limit_set(~0ul); // test memory is the user's
	ctl_drv = ctl_driver_state();
	ctl_drv.font.assign(32 * 256, 0);
	fake_signal_sends.clear();
	saved_signals = init_task.group_signals;
	saved_handlers = init_task.handlers;
	saved_link = init_task.pid_links[PIDTYPE_PID];
	memset(&test_signals, 0, sizeof(test_signals));
	memset(&test_sighand, 0, sizeof(test_sighand));
	spin_lock_init(&test_sighand.siglock);
	test_sighand.action = test_sighand.own_action;
	init_task.group_signals = &test_signals;
	init_task.handlers = &test_sighand;
	memset(&test_self, 0, sizeof(test_self));
	atomic_set(&test_self.ref_count, 1000); // never freed by the tests
	test_self.numbers[0].nr = 10;
	test_self.numbers[0].ns = &init_pid_ns;
	init_task.pid_links[PIDTYPE_PID].pid = &test_self;
	init_task.pid_links[PIDTYPE_PID].node = {};
	// Links the boot task into the pid's task list, so that a lookup from test_self finds a task
	// to signal. It must follow the memset of test_self, which would wipe the list head.
	hlist_add_head(&init_task.pid_links[PIDTYPE_PID].node, &test_self.tasks[PIDTYPE_PID]);

	default_console_driver = &ctl_driver_ops;
	acquire_console_mutex();
	ASSERT_EQ(vt_allocate(0), 0);
	fg_console = 0;
	vt_display_fg = vc_cons[0].d;
	release_console_mutex();
}

void VtCtl::TearDown()
{
	signal_pending_set(false);
	run_work();
	acquire_console_mutex();
	vt_clear_selection();
	sel_console = nullptr;
	// Counts down so that console 0 goes last. The record pointer is taken before the deallocation
	// because console 0 still needs it for the kfree afterwards.
	for (unsigned i = MAX_NR_CONSOLES; i-- > 0;) {
		struct vc_record *vc = vc_cons[i].d;
		if (vc)
			unimap_free(vc); // the deallocation leaves the map alone
		vt_deallocate(i);
		if (i == 0 && vc)
			kfree(vc); // the allocation keeps console 0's record
	}
	vt_display_fg = nullptr;
	fg_console = 0;
	vt_switch_locked = 0;
	vt_wanted_console = -1;
	vt_pm_switch_disabled = 0;
	release_console_mutex();
	for (auto &t : ttys) {
		if (t) {
			tty_flip_release_all(t);
			std::free(t);
		}
		t = nullptr;
	}
	init_task.group_signals = saved_signals;
	init_task.handlers = saved_handlers;
	init_task.pid_links[PIDTYPE_PID] = saved_link;
	host_user_unmap();
	host_user_limit_set(saved_limit);
}

struct vc_record *VtCtl::con(unsigned n)
{
	acquire_console_mutex();
	int r = vt_allocate(n);
	release_console_mutex();
	EXPECT_EQ(r, 0) << "console " << n;
	return vc_cons[n].d;
}

struct tty *VtCtl::tty_of(unsigned n)
{
	// The instance is built once and keeps the record pointer of that moment. Call con(n) first
	// for a console that should exist; otherwise driver_data stays null for the rest of the test.
	if (!ttys[n]) {
		struct tty *t = (struct tty *)std::calloc(1, sizeof(struct tty));
		tty_flip_setup(t);
		t->index = (int)n;
		t->driver_data = vc_cons[n].d;
		ttys[n] = t;
	}
	return ttys[n];
}

void VtCtl::put_text(unsigned n, unsigned x, unsigned y, const std::string &s, u8 attr)
{
	struct vc_record *vc = con(n);
	u16 *row = (u16 *)vc->origin + y * vc->cols;
	// The u8 cast stops a character above 0x7f from sign-extending over the attribute byte. With
	// attribute 0x07, 'A' becomes the cell 0x0741.
	for (size_t i = 0; i < s.size(); i++)
		vt_cell_put(row + x + i, (u16)(attr << 8 | (u8)s[i]));
}

std::string VtCtl::row_text(unsigned n, unsigned y)
{
	struct vc_record *vc = vc_cons[n].d;
	std::string s;
	const u16 *row = (const u16 *)vc->origin + y * vc->cols;
	for (unsigned x = 0; x < vc->cols; x++)
		s += (char)vt_cell_get(row + x);
	return s;
}

struct pid *VtCtl::self_pid() { return &test_self; }

void VtCtl::signal_pending_set(bool on) { fake_time_signal_pending = on; }

// The keyboard's special functions reach these; no test presses them. The
// LED tasklet has no softirq to run it here.
extern "C" {
void __wrap___tasklet_schedule(struct tasklet *t) { t->state = 0; }
void __wrap_ctrl_alt_del_request(void) {}
void __wrap_mem_summary_print(void) {}
void __wrap_task_state_dump_filtered(long) {}
}
