// Terminal drivers and instances: registration and device numbers, line
// names, opens, reference counts and release, saved termios.
#include "core_fixture.h"
#include "fake_printk.h"
#include "fake_module.h"
#include <orvane/module.h>
#include <cstring>
#include <string>
#include <vector>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/device.h>

namespace {

using Drivers = TtyCore;

// Exercises driver registration, line naming and the life of a terminal instance against simulated
// drivers. A test registers a driver, opens tty_file objects by device number and reads the
// outcome from the driver's ttys table, the counters in rec, the terminal itself or the fake
// kernel log. Queued work is run before a slot is expected to be empty. A driver kept in drv is
// dropped by the fixture's TearDown, while one held in a local variable must be dropped by its
// test.
TEST_F(Drivers, dynamic_major_takes_the_region_the_allocator_gave)
{
	drv = make_driver(2, TTY_DRIVER_DYNAMIC_DEV, 0);
	EXPECT_NE(drv->major, 0);
	EXPECT_EQ(drv->minor_start, 0);
	EXPECT_TRUE(drv->flags & TTY_DRIVER_INSTALLED);
	int index = -1;
	mutex_lock(&tty_mutex);
	struct tty_driver *found = tty_driver_by_devnum(MKDEV(drv->major, 1), &index);
	struct tty_driver *beyond = tty_driver_by_devnum(MKDEV(drv->major, 2), &index);
	mutex_unlock(&tty_mutex);
	EXPECT_EQ(found, drv);
	EXPECT_EQ(index, 1);
	EXPECT_EQ(beyond, nullptr);
	// A successful lookup hands back a counted reference, which has to go before the driver is
	// dropped. The failed lookup left nothing to put.
	tty_driver_kref_put(found);

	// Unregistering gives the numbers back: the same region can be had again.
	int major = drv->major;
	// The major was copied first because drop_driver gives up the driver and sets drv to null,
	// which also keeps TearDown from dropping it twice.
	drop_driver(drv);
	// Asks for the old major by number this time. make_driver expects registration to return 0, so
	// a region still held would show up there.
	struct tty_driver *again = make_driver(2, TTY_DRIVER_DYNAMIC_DEV, major);
	drop_driver(again);
}

struct name_case {
	s16 type, subtype;
	const char *name;
	int base, index;
	const char *expect;
};
// Pty names end in a letter for each block of 16 lines and a hex digit within the block: 31 is 1 *
// 16 + 15, so "q" and "f". The letters run p to z, then a to e, hence "ef" for 255. Base 256 plus
// index 1 is 257, block 16, which wraps to "p" again. The slave rows show that the p in "ttyp" is
// not doubled. Serial names are the base name and the decimal sum, 64 + 2 giving "ttyS66".
const name_case names[] = {
	{TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, "pty", 0, 0, "ptyp0"},
	{TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, "pty", 0, 16, "ptyq0"},
	{TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, "pty", 0, 31, "ptyqf"},
	{TTY_DRIVER_TYPE_PTY, PTY_TYPE_SLAVE, "ttyp", 0, 0, "ttyp0"},
	{TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, "pty", 0, 255, "ptyef"},
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyS", 0, 2, "ttyS2"},
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyS", 64, 2, "ttyS66"},
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyS", 0, 0, "ttyS0"},
	// Numbers at each change of length, up to the largest line number.
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyS", 0, 9, "ttyS9"},
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyS", 0, 10, "ttyS10"},
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyS", 990, 9, "ttyS999"},
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyS", 990, 10, "ttyS1000"},
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyS", 999999990, 9, "ttyS999999999"},
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyS", 999999990, 10, "ttyS1000000000"},
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyS", 2147483640, 7, "ttyS2147483647"},
	// The letter wraps past 256 lines; a name too long for the short
	// buffer is formatted all the same.
	{TTY_DRIVER_TYPE_PTY, PTY_TYPE_SLAVE, "ttyp", 256, 1, "ttyp1"},
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyAVeryLongNameOfAnAdapterWithManyPortsX", 0, 123, "ttyAVeryLongNameOfAnAdapterWithManyPortsX123"},
	{TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, "ptyAVeryLongNameOfAnAdapterWithManyPortsX", 0, 17, "ptyAVeryLongNameOfAnAdapterWithManyPortsXq1"},
	// The longest base that leaves room for ten digits, and one longer.
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyABCDEFGHIJKLMNOPQRSTUVWXYZ01234567", 2147483640, 7, "ttyABCDEFGHIJKLMNOPQRSTUVWXYZ012345672147483647"},
	{TTY_DRIVER_TYPE_SERIAL, 0, "ttyABCDEFGHIJKLMNOPQRSTUVWXYZ012345678", 2147483640, 7, "ttyABCDEFGHIJKLMNOPQRSTUVWXYZ0123456782147483647"},
};

// A driver of the given kind and name scheme on a fixed major, registered.
struct tty_driver *naming_driver(struct tty_driver_methods *ops, int lines, s16 type, s16 subtype, const char *name,
				 int base, int major, u32 flags)
{
	// Name, base, type and flags are all set before registration, because a driver without
	// TTY_DRIVER_DYNAMIC_DEV has its nodes named during that call.
	struct tty_driver *d = alloc_tty_driver(lines);
	d->name = name;
	d->driver_name = "names";
	d->name_base = base;
	d->type = type;
	d->subtype = subtype;
	d->major = major;
	d->flags = flags;
	tty_set_operations(d, ops);
	// Registration answers 0 for success, so any other result becomes the null that callers assert
	// on.
	return tty_register_driver(d) ? nullptr : d;
}

TEST_F(Drivers, line_names_follow_the_driver_kind)
{
	for (const auto &c : names) {
		// With TTY_DRIVER_DYNAMIC_DEV registration makes no nodes, leaving the one made below as
		// the row's subject. The 256 lines let index 255 through.
		struct tty_driver *d = naming_driver(&loop_ops, 256, c.type, c.subtype, c.name, c.base, 201, TTY_DRIVER_DYNAMIC_DEV);
		ASSERT_NE(d, nullptr) << c.expect;
		struct device *dev = tty_register_device(d, (unsigned)c.index, nullptr);
		ASSERT_FALSE(IS_ERR_OR_NULL(dev)) << c.expect;
		EXPECT_STREQ(dev_name(dev), c.expect);
		EXPECT_EQ(dev->devt, MKDEV(201, c.index));
		// Every row uses major 201 again and several share an index, so the node and the driver
		// must both be gone before the next row.
		tty_unregister_device(d, (unsigned)c.index);
		drop_driver(d);
	}
}

// A driver that has its nodes made at registration names every line from
// one base: a shorter number after a longer one leaves nothing behind.
TEST_F(Drivers, registration_names_every_line)
{
	const struct {
		s16 type, subtype;
		const char *name;
		int base;
		std::vector<std::string> expect;
	} cases[] = {
		{TTY_DRIVER_TYPE_SERIAL, 0, "ttyR", 8, {"ttyR8", "ttyR9", "ttyR10", "ttyR11"}},
		{TTY_DRIVER_TYPE_PTY, PTY_TYPE_SLAVE, "ttyp", 14, {"ttype", "ttypf", "ttyq0", "ttyq1"}},
	};
	for (const auto &c : cases) {
		// Flags of 0 make registration create all four nodes itself. For the pty row, base 14
		// gives numbers 14 to 17, crossing from "pf" to "q0" halfway.
		struct tty_driver *d = naming_driver(&loop_ops, 4, c.type, c.subtype, c.name, c.base, 203, 0);
		ASSERT_NE(d, nullptr) << c.name;
		std::vector<std::string> seen;
		// The lambda captures nothing, so the vector travels through the data pointer. Nodes of
		// other majors in the class are skipped, and the comparison below also checks the order of
		// creation.
		class_for_each_device(tty_class, nullptr, &seen, [](struct device *dev, void *data) {
			if (MAJOR(dev->devt) == 203)
				static_cast<std::vector<std::string> *>(data)->push_back(dev_name(dev));
			return 0;
		});
		EXPECT_EQ(seen, c.expect) << c.name;
		drop_driver(d);
	}
}

TEST_F(Drivers, a_line_past_the_end_has_no_node)
{
	drv = make_driver(4, TTY_DRIVER_DYNAMIC_DEV);
	// Valid indexes are 0 to 3, so 4 is the first bad one. The refusal comes back as an error
	// pointer, not as null.
	struct device *dev = tty_register_device(drv, 4, nullptr);
	EXPECT_EQ(PTR_ERR(dev), -EINVAL);
	EXPECT_NE(strstr(fake_printk_log, "Attempt to register invalid tty line number  (4)."), nullptr);
}

TEST_F(Drivers, empty_slots_get_the_core_defaults)
{
	drv = make_driver(1);
	tty_file f(MKDEV(200, 0));
	ASSERT_EQ(f.open(), 0);
	// loop_ops fills neither write_room, chars_in_buffer nor put_char. The core answers the first
	// two with fixed values and sends a single character through the driver's write.
	EXPECT_EQ(tty_write_room(f.tty()), 2048);
	EXPECT_EQ(tty_chars_in_buffer(f.tty()), 0);
	char buf[64];
	EXPECT_STREQ(tty_name(nullptr, buf), "NULL tty");
	EXPECT_STREQ(tty_name(f.tty(), buf), "ttyL0");
	EXPECT_EQ(tty_put_char(f.tty(), 'x'), 1);
	ASSERT_EQ(rec.driver_out.size(), 1u);
	EXPECT_EQ(rec.driver_out[0], "x");
	f.release();
}

TEST_F(Drivers, opens_count_and_the_last_close_frees_the_instance)
{
	drv = make_driver(2);
	tty_file a(MKDEV(200, 1)), b(MKDEV(200, 1));
	ASSERT_EQ(a.open(), 0);
	struct tty *tty = a.tty();
	EXPECT_EQ(tty->count, 1);
	EXPECT_EQ(drv->ttys[1], tty);
	EXPECT_EQ(tty->index, 1);
	EXPECT_EQ(tty_devnum(tty), MKDEV(200, 1));
	ASSERT_EQ(b.open(), 0);
	EXPECT_EQ(b.tty(), tty);
	EXPECT_EQ(tty->count, 2);
	// The second open joins the existing instance: the discipline is opened once for the terminal,
	// the driver once for each file.
	EXPECT_EQ(rec.ldisc_opens, 1);
	EXPECT_EQ(rec.driver_opens, 2);

	b.release();
	EXPECT_EQ(tty->count, 1);
	EXPECT_EQ(drv->ttys[1], tty);
	// Closing one of two files must not touch the discipline, which closes with the last file.
	EXPECT_EQ(rec.ldisc_closes, 0);

	tty_kref_get(tty); // keeps the record readable after the close
	a.release();
	EXPECT_EQ(rec.ldisc_closes, 1);
	EXPECT_EQ(rec.driver_closes, 2);
	EXPECT_TRUE(test_bit(TTY_CLOSING, &tty->flags));
	EXPECT_EQ(tty->termios->c_line, N_TTY);
	tty_kref_put(tty);
	// The slot is checked after the test's own reference is put and the queued work has run.
	// Either one left over could keep the instance in place.
	run_work();
	EXPECT_EQ(drv->ttys[1], nullptr);
	// The driver's own reference is the only one left.
	EXPECT_EQ(atomic_read(&drv->kref.refcount), 1);
}

TEST_F(Drivers, saved_termios_survive_a_close_unless_the_driver_resets)
{
	for (int flags : {0, TTY_DRIVER_RESET_TERMIOS}) {
		struct tty_driver *d = make_driver(1, flags);
		{
			tty_file f(MKDEV(200, 0));
			ASSERT_EQ(f.open(), 0);
			f.tty()->termios->c_lflag &= ~ICANON;
			f.release();
			// The old instance has to be gone before the second open, so that the settings seen
			// then come from the driver's saved copy and not from a terminal still alive.
			run_work();
		}
		tty_file f(MKDEV(200, 0));
		ASSERT_EQ(f.open(), 0);
		// The left side is true if the cleared ICANON was kept. With flags 0 it must be kept; with
		// TTY_DRIVER_RESET_TERMIOS the bit is back from init_termios.
		EXPECT_EQ(!(f.tty()->termios->c_lflag & ICANON), !flags) << flags;
		EXPECT_EQ(f.tty()->termios->c_ospeed, 38400u);
		f.release();
		run_work();
		drop_driver(d);
	}
}

TEST_F(Drivers, unknown_numbers_and_missing_open_methods_fail)
{
	tty_file none(MKDEV(202, 0));
	EXPECT_EQ(none.open(), -ENODEV);

	static struct tty_driver_methods no_open = {.write = loop_ops.write};
	drv = make_driver(1);
	// The table is swapped after registration but before any open, so the missing open method is
	// first met by f.open().
	tty_set_operations(drv, &no_open);
	tty_file f(MKDEV(200, 0));
	EXPECT_EQ(f.open(), -ENODEV);
	run_work();
	EXPECT_EQ(drv->ttys[0], nullptr);
}

TEST_F(Drivers, a_driver_whose_module_is_going_cannot_open_a_line)
{
	static struct module mod;
	fake_module_reset();
	drv = make_driver(1);
	drv->owner = &mod;
	fake_module_set_going(&mod, true);
	tty_file f(MKDEV(200, 0));
	EXPECT_EQ(f.open(), -ENODEV);
	// The same file object is tried again, so the failed open must not have left state that spoils
	// a later one.
	fake_module_set_going(&mod, false);
	ASSERT_EQ(f.open(), 0);
	EXPECT_EQ(fake_module_refcount(&mod), 1);
	f.release();
	run_work();
	// The instance holds the module while it lives, so the count is read after the queued work has
	// run.
	EXPECT_EQ(fake_module_refcount(&mod), 0);
	// The driver was registered without an owner and goes to TearDown in the same state.
	drv->owner = nullptr;
}

TEST_F(Drivers, a_discipline_that_will_not_open_clears_the_slot)
{
	drv = make_driver(1);
	// t_open counts the call and then returns this value. SetUp replaces rec, so the failure does
	// not reach the next test.
	rec.open_result = -ENOMEM;
	tty_file f(MKDEV(200, 0));
	EXPECT_EQ(f.open(), -ENOMEM);
	EXPECT_NE(strstr(fake_printk_log, "tty_init_dev: ldisc open failed, clearing slot 0"), nullptr);
	run_work();
	EXPECT_EQ(drv->ttys[0], nullptr);
}

TEST_F(Drivers, exclusive_lines_refuse_further_opens_without_the_capability)
{
	drv = make_driver(1);
	tty_file a(MKDEV(200, 0)), b(MKDEV(200, 0));
	ASSERT_EQ(a.open(), 0);
	EXPECT_EQ(tty_ioctl(&a.file, TIOCEXCL, 0), 0);
	EXPECT_EQ(b.open(), -EBUSY);
	// The refused open must not leave a count behind, or the later closes would not balance.
	EXPECT_EQ(a.tty()->count, 1);
	EXPECT_EQ(tty_ioctl(&a.file, TIOCNXCL, 0), 0);
	EXPECT_EQ(b.open(), 0);
	b.release();
	a.release();
}

} // namespace
