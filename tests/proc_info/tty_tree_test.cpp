// /proc/tty: the tree, the driver list with its fixed lines and its
// per-major pieces, and the drivers' own files.
#include <gtest/gtest.h>
#include "fake_proc.h"
#include <orvane/proc_fs.h>
#include <orvane/tty.h>
#include <orvane/fs.h>
#include <orvane/seq_file.h>
#include <string>

namespace {

// The list begins with these lines whatever drivers are registered, so both list checks put them
// in front.
const char fixed_lines[] = "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
			   "/dev/console         /dev/console    5       1 system:console\n"
			   "/dev/ptmx            /dev/ptmx       5       2 system\n"
			   "/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n";

int serial_proc_show(struct seq_file *m, void *) { return seq_puts(m, "serinfo:1.0\n"); }
// single_open pairs with the single_release in serial_proc_fops; the two have to be changed
// together.
int serial_proc_open(struct inode *, struct file *file) { return single_open(file, serial_proc_show, nullptr); }
const struct file_operations serial_proc_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = serial_proc_open, .release = single_release};
// The two method tables differ in proc_fops alone, which decides whether proc_tty_driver_add makes
// a file.
const struct tty_driver_methods serial_ops = {.proc_fops = &serial_proc_fops};
const struct tty_driver_methods plain_ops = {};

// The driver is returned by value with its list node unlinked. The caller links it once the object
// has its final address, since a node linked here could leave the list pointing at the local.
struct tty_driver make_driver(const char *driver_name, const char *name, int major, int minor_start, int num, s16 type,
			      s16 subtype, const struct tty_driver_methods *ops)
{
	struct tty_driver d = {};
	d.driver_name = driver_name;
	d.name = name;
	d.major = major;
	d.minor_start = minor_start;
	d.num = num;
	d.type = type;
	d.subtype = subtype;
	d.ops = ops;
	return d;
}

struct TtyTree : ::testing::Test {
	// Four devices from minor 64 give the range 64-67 in the list.
	struct tty_driver serial = make_driver("serial", "ttyS", 4, 64, 4, TTY_DRIVER_TYPE_SERIAL, 0, &serial_ops);

	void SetUp() override
	{
		fake_proc_reset();
		proc_tty_tree_init();
		list_add_tail(&serial.tty_drivers, &tty_drivers);
	}
	void TearDown() override
	{
		// The node lies inside the fixture, so it must leave the global list before the fixture is
		// destroyed.
		list_del(&serial.tty_drivers);
		fake_proc_reset();
	}
};

TEST_F(TtyTree, Tree)
{
	EXPECT_TRUE(fake_proc_entries["tty"].dir);
	EXPECT_TRUE(fake_proc_entries["tty/ldisc"].dir);
	EXPECT_TRUE(fake_proc_entries["tty/driver"].dir);
	EXPECT_EQ(fake_proc_entries["tty/driver"].mode, 0500);
	EXPECT_EQ(fake_proc_entries["tty/ldiscs"].fops, &tty_ldiscs_proc_fops);
	EXPECT_EQ(fake_proc_entries["tty/drivers"].mode, 0444);
}

TEST_F(TtyTree, DriversList)
{
	EXPECT_EQ(fake_proc_read("tty/drivers"),
		  std::string(fixed_lines) + "serial               /dev/ttyS       4 64-67 serial\n");

	// One device, a driver without a name, every type; and a range that
	// runs over a major boundary gets a line per major.
	struct tty_driver more[] = {
		make_driver("pty_master", "pty", 2, 0, 1, TTY_DRIVER_TYPE_PTY, PTY_TYPE_MASTER, &plain_ops),
		make_driver(nullptr, "pts", 136, 0, 2, TTY_DRIVER_TYPE_PTY, PTY_TYPE_SLAVE, &plain_ops),
		make_driver("pty", "ttyp", 3, 0, 1, TTY_DRIVER_TYPE_PTY, 0, &plain_ops),
		make_driver("console", "cons", 7, 0, 1, TTY_DRIVER_TYPE_CONSOLE, 0, &plain_ops),
		make_driver("odd", "odd", 9, 0, 1, 7, 3, &plain_ops),
		make_driver("wide", "wide", 10, (1 << 20) - 2, 4, TTY_DRIVER_TYPE_SYSTEM, SYSTEM_TYPE_SYSCONS, &plain_ops),
	};
	// The wide driver starts at minor 1048574, two below the 1 << 20 minors of a major, and has
	// four devices. Two fit under major 10 and the other two go on as 0-1 under major 11. The odd
	// driver's type 7 and subtype 3 have no names and are printed as numbers.
	for (auto &d : more)
		list_add_tail(&d.tty_drivers, &tty_drivers);
	EXPECT_EQ(fake_proc_read("tty/drivers", 50),
		  std::string(fixed_lines) +
			  "serial               /dev/ttyS       4 64-67 serial\n"
			  "pty_master           /dev/pty        2       0 pty:master\n"
			  "unknown              /dev/pts      136 0-1 pty:slave\n"
			  "pty                  /dev/ttyp       3       0 pty\n"
			  "console              /dev/cons       7       0 console\n"
			  "odd                  /dev/odd        9       0 type:7.3\n"
			  "wide                 /dev/wide      10 1048574-1048575 system:console\n"
			  "wide                 /dev/wide      11 0-1 system:console\n");
	// The array is local, so each node is unlinked before the test returns.
	for (auto &d : more)
		list_del(&d.tty_drivers);
}

TEST_F(TtyTree, DriverFiles)
{
	proc_tty_driver_add(&serial);
	// count is used here because operator[] would itself create a missing entry.
	ASSERT_TRUE(fake_proc_entries.count("tty/driver/serial"));
	EXPECT_EQ(serial.proc_entry, fake_proc_lookup("tty/driver/serial"));
	EXPECT_EQ(fake_proc_entries["tty/driver/serial"].data, &serial);
	EXPECT_EQ(fake_proc_read("tty/driver/serial"), "serinfo:1.0\n");
	// Once only.
	proc_tty_driver_add(&serial);
	// The second add must leave the first entry in place, so the driver still points at the one
	// that a lookup finds.
	EXPECT_EQ(serial.proc_entry, fake_proc_lookup("tty/driver/serial"));
	proc_tty_driver_remove(&serial);
	EXPECT_FALSE(fake_proc_entries.count("tty/driver/serial"));
	EXPECT_EQ(serial.proc_entry, nullptr);

	// No /proc operations, or no name: no file.
	struct tty_driver plain = make_driver("plain", "pl", 20, 0, 1, TTY_DRIVER_TYPE_SERIAL, 0, &plain_ops);
	// Each of these drivers lacks just one condition: plain has a name but no proc_fops, and
	// nameless has proc_fops but no name. Either lack alone must prevent the file.
	struct tty_driver nameless = make_driver(nullptr, "nn", 21, 0, 1, TTY_DRIVER_TYPE_SERIAL, 0, &serial_ops);
	proc_tty_driver_add(&plain);
	proc_tty_driver_add(&nameless);
	EXPECT_EQ(plain.proc_entry, nullptr);
	EXPECT_EQ(nameless.proc_entry, nullptr);
	EXPECT_EQ(fake_proc_entries.count("tty/driver/plain"), 0u);
}

} // namespace
