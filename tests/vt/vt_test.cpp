// Console records, driver registration and binding, allocation and resize,
// over the real terminal core, driver model and sysfs; the dummy console is
// the boot driver as on the boards.
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/vt_kern.h>
#include <orvane/vt_display.h>
#include <orvane/vgacon.h>
#include <orvane/console.h>
#include <orvane/tty.h>
#include <orvane/tty_ldisc.h>
#include <orvane/device.h>
#include <orvane/sysfs.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include "fake_printk.h"
#include "fake_workqueue.h"
#include "tty_boot.h"
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include "../../drivers/char/tty_io_internal.h"

extern "C" {
extern int fake_slab_fail_after;
extern void (*fake_slab_on_alloc)(size_t size);
}

namespace {

std::string boot_log;

// Fails every allocation from the first one of the given size on, until
// fail_none().
size_t fail_size;
void fail_from_size(size_t size)
{
	fail_size = size;
	fake_slab_on_alloc = [](size_t n) {
		if (n == fail_size)
			fake_slab_fail_after = 0;
	};
}
void fail_none()
{
	fake_slab_on_alloc = nullptr;
	fake_slab_fail_after = -1;
}

// A terminal file on a fake inode of the given number.
struct tty_file {
	struct inode inode {};
	struct dentry dentry {};
	struct file file {};
	explicit tty_file(u32 dev)
	{
		inode_init_once(&inode);
		inode.i_rdev = dev;
		dentry.d_inode = &inode;
		file.f_path.dentry = &dentry;
		file.f_op = &tty_fops;
		atomic_set(&file.f_count, 1);
		INIT_LIST_HEAD(&file.f_u.fu_list);
		spin_lock_init(&file.f_lock);
	}
	int open() { return tty_open(&inode, &file); }
	int release() { return tty_release_dev(&file); }
	struct tty *tty() { return file_tty(&file); }
};

// Console-lock scope for calls that expect it held.
struct ConsoleLock {
	ConsoleLock() { acquire_console_mutex(); }
	~ConsoleLock() { release_console_mutex(); }
};

void vt_test_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	tty_test_boot();
	tty_register_ldisc(N_TTY, &tty_ldisc_N_TTY);
	// The serial line is the preferred console, as on the boards: the
	// consoles' "tty" stays off and the recording console keeps the log.
	ASSERT_EQ(console_add_preferred("ttyS", 0, nullptr), 0);
	fake_printk_clear();
	ASSERT_EQ(vt_console_init(), 0);
	boot_log.assign(fake_printk_log, fake_printk_len);
	// The class comes later and gives the boot driver its device.
	ASSERT_EQ(vtconsole_class_init(), 0);
	vt_init(&console_fops);
}

std::string show_attr(struct device *dev, const char *name)
{
	struct sysfs_node *sd = sysfs_get_dirent(dev->kobj.sd, nullptr, name);
	if (!sd)
		return "<none>";
	auto *da = container_of(sd->s_attr, struct device_attribute, attr);
	char *buf = (char *)kzalloc(4096, GFP_KERNEL);
	ssize_t n = da->show(dev, da, buf);
	std::string s(buf, n > 0 ? (size_t)n : 0);
	kfree(buf);
	sysfs_put(sd);
	return s;
}

ssize_t store_attr(struct device *dev, const char *name, const char *text)
{
	struct sysfs_node *sd = sysfs_get_dirent(dev->kobj.sd, nullptr, name);
	if (!sd)
		return -ENOENT;
	auto *da = container_of(sd->s_attr, struct device_attribute, attr);
	ssize_t n = da->store(dev, da, text, strlen(text));
	sysfs_put(sd);
	return n;
}

// A test driver: mono, 40x10 on allocation; on rebinding it sets a new
// size without resizing the record (the core must then resize it).
struct FakeDriver {
	int inits = 0, deinits = 0, last_first = -1;
	int resize_result = 0;
	unsigned rebind_cols = 40, rebind_rows = 10;
	bool null_startup = false;
};
FakeDriver fake;

const char *fake_startup(void) { return fake.null_startup ? nullptr : "fake"; }
void fake_init(struct vc_record *vc, int first)
{
	fake.inits++;
	fake.last_first = first;
	vc->cols = first ? 40 : fake.rebind_cols;
	vc->rows = first ? 10 : fake.rebind_rows;
}
void fake_deinit(struct vc_record *) { fake.deinits++; }
int fake_resize(struct vc_record *, unsigned, unsigned, unsigned) { return fake.resize_result; }

struct vt_driver_ops make_ops()
{
	struct vt_driver_ops o {};
	o.startup = fake_startup;
	o.init = fake_init;
	o.deinit = fake_deinit;
	o.resize = fake_resize;
	return o;
}

struct vt_driver_ops fake_ops[MAX_NR_CON_DRIVER + 1];

struct vt_driver_slot *slot_of(const struct vt_driver_ops *drv)
{
	for (auto &s : vt_driver_slots)
		if (s.drv == drv)
			return &s;
	return nullptr;
}

class VtCore : public ::testing::Test {
protected:
	void SetUp() override
	{
		vt_test_boot();
		fake = FakeDriver();
		for (auto &o : fake_ops)
			o = make_ops();
		fake_printk_clear();
	}
	// Consoles a test allocated go back to the dummy driver and away.
	void release(std::initializer_list<unsigned> consoles)
	{
		ConsoleLock l;
		for (unsigned n : consoles) {
			vt_driver_map[n] = &dummy_con;
			vt_deallocate(n);
		}
	}
	std::string log() const { return std::string(fake_printk_log, fake_printk_len); }
};

TEST_F(VtCore, BootBindsTheDummyConsoleToEveryTerminal)
{
	EXPECT_NE(boot_log.find("Console: colour dummy device 80x25\n"), std::string::npos) << boot_log;
	struct vc_record *vc = vc_cons[0].d;
	ASSERT_NE(vc, nullptr);
	EXPECT_EQ(vc->cols, 80u);
	EXPECT_EQ(vc->rows, 25u);
	EXPECT_EQ(vt_display_fg, vc);
	EXPECT_EQ(fg_console, 0);
	// The start-up clear is the only writer of the screen's cells: every
	// one of them is an erase cell.
	EXPECT_EQ(vc->origin, (unsigned long)vc->screen_buf);
	for (unsigned i = 0; i < vc->cols * vc->rows; i++)
		ASSERT_EQ(vt_cell_get(vc->screen_buf + i), vc->erase_cell) << i;
	for (auto *d : vt_driver_map)
		EXPECT_EQ(d, &dummy_con);

	struct vt_driver_slot *s = slot_of(&dummy_con);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->flags & (VT_DRV_MODULE | VT_DRV_BIND), VT_DRV_BIND);
	ASSERT_NE(s->dev, nullptr);
	EXPECT_EQ(std::string(dev_name(s->dev)), "vtcon0");
	EXPECT_EQ(show_attr(s->dev, "bind"), "1\n");
	EXPECT_EQ(show_attr(s->dev, "name"), "(S) dummy device\n");
	// Writing to "bind" is accepted and rebinds nothing.
	EXPECT_EQ(store_attr(s->dev, "bind", "0\n"), 2);
	EXPECT_EQ(vt_driver_map[0], &dummy_con);
	EXPECT_EQ(show_attr(s->dev, "bind"), "1\n");

	EXPECT_EQ(unregister_con_driver(&dummy_con), -ENODEV);
	EXPECT_EQ(slot_of(&dummy_con), s);
}

TEST_F(VtCore, RegistrationRefusesDuplicatesAndAFullTable)
{
	EXPECT_EQ(register_con_driver(&fake_ops[0], 0, 62), 0);
	EXPECT_EQ(register_con_driver(&fake_ops[0], 0, 62), -EINVAL);
	struct vt_driver_slot *s = slot_of(&fake_ops[0]);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->flags & (VT_DRV_MODULE | VT_DRV_BIND), VT_DRV_MODULE | VT_DRV_BIND);
	ASSERT_NE(s->dev, nullptr);
	EXPECT_EQ(std::string(dev_name(s->dev)), "vtcon" + std::to_string(s->node));
	EXPECT_EQ(show_attr(s->dev, "name"), "(M) fake\n");
	EXPECT_EQ(show_attr(s->dev, "bind"), "0\n");

	// A driver without a description registers nothing.
	fake.null_startup = true;
	EXPECT_EQ(register_con_driver(&fake_ops[1], 0, 62), 0);
	EXPECT_EQ(slot_of(&fake_ops[1]), nullptr);
	fake.null_startup = false;

	// The dummy and fake_ops[0] hold two of the 16 slots.
	for (int i = 1; i < MAX_NR_CON_DRIVER - 1; i++)
		ASSERT_EQ(register_con_driver(&fake_ops[i], 0, 62), 0) << i;
	EXPECT_EQ(register_con_driver(&fake_ops[MAX_NR_CON_DRIVER - 1], 0, 62), -EINVAL);

	for (int i = 0; i < MAX_NR_CON_DRIVER - 1; i++)
		EXPECT_EQ(unregister_con_driver(&fake_ops[i]), 0) << i;
	for (int i = 0; i <= MAX_NR_CON_DRIVER; i++)
		EXPECT_EQ(slot_of(&fake_ops[i]), nullptr);
	EXPECT_EQ(unregister_con_driver(&fake_ops[0]), -ENODEV);
}

TEST_F(VtCore, TakeOverRebindsTheRangeAndResizesTheRecords)
{
	{
		ConsoleLock l;
		for (unsigned n : {1u, 2u, 3u})
			ASSERT_EQ(vt_allocate(n), 0);
		// Text on console 1 must survive the rebinding's resize.
		struct vc_record *vc = vc_cons[1].d;
		vt_cell_put(vc->screen_buf, 0x0741);
	}
	fake_printk_clear();
	EXPECT_EQ(take_over_console(&fake_ops[0], 1, 2, 0), 0);
	EXPECT_EQ(vt_driver_map[0], &dummy_con);
	EXPECT_EQ(vt_driver_map[1], &fake_ops[0]);
	EXPECT_EQ(vt_driver_map[2], &fake_ops[0]);
	EXPECT_EQ(vt_driver_map[3], &dummy_con);
	EXPECT_EQ(fake.inits, 2);
	EXPECT_EQ(fake.last_first, 0);
	for (unsigned n : {1u, 2u}) {
		struct vc_record *vc = vc_cons[n].d;
		EXPECT_EQ(vc->drv, &fake_ops[0]);
		EXPECT_EQ(vc->cols, 40u);
		EXPECT_EQ(vc->rows, 10u);
		EXPECT_EQ(vc->buf_size, 40u * 10 * 2);
		EXPECT_EQ(vc->complement_mask, 0x0800); // mono
	}
	EXPECT_EQ(vt_cell_get(vc_cons[1].d->screen_buf) & 0xff, 0x41);
	EXPECT_EQ(vc_cons[3].d->drv, &dummy_con);
	EXPECT_NE(log().find("Console: switching consoles 2-3 to mono fake 40x10\n"), std::string::npos) << log();
	EXPECT_EQ(con_is_bound(&fake_ops[0]), 1);
	EXPECT_EQ(unregister_con_driver(&fake_ops[0]), -ENODEV);

	release({1, 2, 3});
	EXPECT_EQ(fake.deinits, 2);
	EXPECT_EQ(con_is_bound(&fake_ops[0]), 0);
	EXPECT_EQ(unregister_con_driver(&fake_ops[0]), 0);
}

TEST_F(VtCore, AllocationLimitsAndNotifierEvents)
{
	static std::vector<std::pair<unsigned long, struct vc_record *>> events;
	events.clear();
	struct notifier nb {};
	nb.notifier_call = [](struct notifier *, unsigned long ev, void *data) {
		events.emplace_back(ev, ((struct vt_notify_param *)data)->vc);
		return 0;
	};
	ASSERT_EQ(register_vt_notifier(&nb), 0);
	{
		ConsoleLock l;
		EXPECT_EQ(vt_allocate(MAX_NR_CONSOLES), -ENXIO);
		EXPECT_EQ(vt_allocate(~0u), -ENXIO);
		ASSERT_EQ(vt_allocate(5), 0);
		struct vc_record *vc = vc_cons[5].d;
		ASSERT_NE(vc, nullptr);
		EXPECT_EQ(vc->number, 5);
		EXPECT_EQ(vc->cols, 80u);
		EXPECT_EQ(vc->rows, 25u);
		EXPECT_EQ(vc->pending_switch, -1);
		EXPECT_EQ(vc->def_color, 7);
		EXPECT_EQ(vc->half_color, 8);
		EXPECT_EQ(vc->palette[3 * 1], 0xaa); // default red of colour 1
		EXPECT_EQ(vt_allocate(5), 0);        // already there: no second event
		EXPECT_EQ(vc_cons[5].d, vc);
		vt_deallocate(5);
		vt_deallocate(6); // not allocated: nothing
		EXPECT_EQ(vc_cons[5].d, nullptr);
		ASSERT_EQ(events.size(), 2u);
		EXPECT_EQ(events[0], std::make_pair(VTN_ALLOCATE, vc));
		EXPECT_EQ(events[1], std::make_pair(VTN_DEALLOCATE, vc));
	}
	EXPECT_EQ(unregister_vt_notifier(&nb), 0);

	// Without the lock the call still works, after a warning.
	fake_printk_clear();
	EXPECT_EQ(vt_allocate(5), 0);
	EXPECT_NE(log().find("called without the console lock"), std::string::npos);
	release({5});
}

TEST_F(VtCore, FailedAllocationsLeaveNothingHalfMade)
{
	static int allocations;
	allocations = 0;
	struct notifier nb {};
	nb.notifier_call = [](struct notifier *, unsigned long ev, void *) {
		allocations += ev == VTN_ALLOCATE;
		return 0;
	};
	ASSERT_EQ(register_vt_notifier(&nb), 0);
	{
		ConsoleLock l;
		// The screen buffer (80 x 25 cells) cannot be had.
		fail_from_size(80 * 25 * 2);
		EXPECT_EQ(vt_allocate(10), -ENOMEM);
		fail_none();
		EXPECT_EQ(vc_cons[10].d, nullptr);
		EXPECT_EQ(allocations, 0);

		// Nor the buffer of a resize: the old one stays.
		ASSERT_EQ(vt_allocate(10), 0);
		struct vc_record *vc = vc_cons[10].d;
		u16 *buf = vc->screen_buf;
		fail_from_size(100 * 30 * 2);
		EXPECT_EQ(vc_resize(vc, 100, 30), -ENOMEM);
		fail_none();
		EXPECT_EQ(vc->screen_buf, buf);
		EXPECT_EQ(vc->cols, 80u);
		EXPECT_EQ(vc->rows, 25u);
		EXPECT_EQ(vc->buf_size, 80u * 25 * 2);
	}
	EXPECT_EQ(unregister_vt_notifier(&nb), 0);
	release({10});
}

struct vc_record *filled_console(unsigned n)
{
	ConsoleLock l;
	EXPECT_EQ(vt_allocate(n), 0);
	struct vc_record *vc = vc_cons[n].d;
	// Every cell of row r holds glyph 'A' + r, column c attribute c.
	for (u32 r = 0; r < vc->rows; r++)
		for (u32 c = 0; c < vc->cols; c++)
			vt_cell_put(vc->screen_buf + r * vc->cols + c, (u16)((c & 0x7f) << 8 | ('A' + r)));
	return vc;
}

TEST_F(VtCore, ResizeKeepsRefusesAndClips)
{
	struct vc_record *vc = filled_console(7);
	struct Case {
		unsigned cols, rows;
		int result;
		u32 want_cols, want_rows;
	} cases[] = {
		{0, 0, 0, 80, 25},            // 0 keeps the size
		{80, 25, 0, 80, 25},          // unchanged
		{40000, 25, -EINVAL, 80, 25}, // above 32767
		{80, 32768, -EINVAL, 80, 25},
		{0, 30, 0, 80, 30},           // a 0 keeps the other dimension
		{0, 25, 0, 80, 25},
	};
	for (const Case &c : cases) {
		ConsoleLock l;
		EXPECT_EQ(vc_resize(vc, c.cols, c.rows), c.result) << c.cols << "x" << c.rows;
		EXPECT_EQ(vc->cols, c.want_cols);
		EXPECT_EQ(vc->rows, c.want_rows);
		EXPECT_EQ(vc->buf_size, c.want_cols * c.want_rows * 2);
	}
	// The grown-and-shrunk rows keep their text; the rows beyond the old
	// screen came back as erase cells.
	EXPECT_EQ(vt_cell_get(vc->screen_buf + 24 * 80) & 0xff, 'A' + 24);
	{
		ConsoleLock l;
		EXPECT_EQ(vt_do_resize(nullptr, nullptr, 10, 10), -ENXIO);
	}
	release({7});
}

TEST_F(VtCore, ShrinkBelowTheCursorKeepsTheRowsAroundIt)
{
	struct vc_record *vc = filled_console(8);
	ConsoleLock l;
	vt_gotoxy(vc, 3, 20);
	ASSERT_EQ(vc_resize(vc, 100, 10), 0);
	// Rows 15-24 kept; each row's first 80 cells copied, the rest erased.
	for (u32 r = 0; r < 10; r++) {
		EXPECT_EQ(vt_cell_get(vc->screen_buf + r * 100) & 0xff, 'A' + 15 + r) << r;
		EXPECT_EQ(vt_cell_get(vc->screen_buf + r * 100 + 79), (u16)(79 << 8 | ('A' + 15 + r)));
		EXPECT_EQ(vt_cell_get(vc->screen_buf + r * 100 + 80), vc->erase_cell);
	}
	EXPECT_EQ(vc->y, 9u); // clamped
	EXPECT_EQ(vc->bottom, 10u);

	// Cursor in the middle of a tall screen: new rows / 2 rows above it.
	ASSERT_EQ(vc_resize(vc, 80, 40), 0);
	vt_gotoxy(vc, 0, 30);
	ASSERT_EQ(vc_resize(vc, 80, 8), 0);
	release_console_mutex();
	release({8});
	acquire_console_mutex();
}

TEST_F(VtCore, DriverRefusalLeavesTheConsoleUnchanged)
{
	struct vc_record *vc = filled_console(9);
	ConsoleLock l;
	struct vt_driver_ops refusing = make_ops();
	fake.resize_result = -EBUSY;
	const struct vt_driver_ops *saved = vc->drv;
	u16 *buf = vc->screen_buf;
	vc->drv = &refusing;
	EXPECT_EQ(vc_resize(vc, 40, 10), -EBUSY);
	vc->drv = saved;
	EXPECT_EQ(vc->cols, 80u);
	EXPECT_EQ(vc->rows, 25u);
	EXPECT_EQ(vc->screen_buf, buf);
	EXPECT_EQ(vt_cell_get(buf + 80 * 24) & 0xff, 'A' + 24);
	// A user-requested resize hands the flag to the driver once.
	vc->resize_user = 1;
	vc->drv = &refusing;
	fake.resize_result = 0;
	EXPECT_EQ(vc_resize(vc, 40, 10), 0);
	EXPECT_EQ(vc->resize_user, 0u);
	vc->drv = saved;
	release_console_mutex();
	release({9});
	acquire_console_mutex();
}

TEST_F(VtCore, OpeningATerminalCreatesItsConsole)
{
	tty_file f(MKDEV(TTY_MAJOR, 5));
	ASSERT_EQ(f.open(), 0);
	struct tty *tty = f.tty();
	struct vc_record *vc = vc_cons[4].d;
	ASSERT_NE(vc, nullptr);
	EXPECT_EQ(tty->driver_data, vc);
	EXPECT_EQ(vc->tty, tty);
	EXPECT_EQ(tty->winsize.ws_row, 25);
	EXPECT_EQ(tty->winsize.ws_col, 80);
	EXPECT_NE(tty->termios->c_iflag & IUTF8, 0u);
	EXPECT_EQ(tty->ops->write_room(tty), 32768);

	// The window-size control resizes the record, and the terminal reports it.
	struct winsize ws = {};
	ws.ws_row = 30;
	ws.ws_col = 100;
	ASSERT_EQ(tty->ops->resize(tty, &ws), 0);
	EXPECT_EQ(vc->cols, 100u);
	EXPECT_EQ(vc->rows, 30u);
	EXPECT_EQ(tty->winsize.ws_row, 30);
	EXPECT_EQ(tty->winsize.ws_col, 100);

	EXPECT_EQ(f.release(), 0);
	fake_workqueue_run(); // the instance's final release
	// Shutdown cleared the link; the console stays allocated.
	EXPECT_EQ(vc_cons[4].d, vc);
	EXPECT_EQ(vc->tty, nullptr);
	release({4});
}

TEST_F(VtCore, ScreenGlyphReadsTheVisibleCell)
{
	struct vc_record *vc = vc_cons[0].d;
	ConsoleLock l;
	u16 *p = (u16 *)vc->vis_origin + 3;
	u16 saved = vt_cell_get(p);
	vt_cell_put(p, 0x0f41);
	EXPECT_EQ(screen_glyph(vc, 6), 0x41);
	vc->hi_font_mask = 0x0800;
	EXPECT_EQ(screen_glyph(vc, 6), 0x141);
	vc->hi_font_mask = 0;
	EXPECT_EQ(screen_glyph(vc, -2), 0);
	EXPECT_EQ(screen_glyph(vc, (int)vc->buf_size), 0);
	vt_cell_put(p, saved);
}

} // namespace
