// /proc/tty: the line disciplines, the terminal drivers, and each driver's
// own file under tty/driver.
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <orvane/tty.h>
#include <orvane/mutex.h>
#include <orvane/list.h>
#include <orvane/kernel.h>

// Device numbers: the major in the top 12 bits, the minor in the low 20.
constexpr u32 TTY_MINORBITS = 20;
// A packed number sorts by major and then by minor, so ranges can be handled with plain
// arithmetic. Major 4, minor 64 is 4 << 20 | 64 = 0x400040.
static inline u32 tty_mkdev(u32 major, u32 minor) { return major << TTY_MINORBITS | minor; }
static inline u32 tty_major(u32 dev) { return dev >> TTY_MINORBITS; }
static inline u32 tty_minor(u32 dev) { return dev & ((1u << TTY_MINORBITS) - 1); }

// Prints one line for num device numbers starting at from, which must all share one major, since
// only the major of from is printed.
static void show_tty_range(struct seq_file *m, struct tty_driver *p, u32 from, int num)
{
	seq_printf(m, "%-20s ", p->driver_name ? p->driver_name : "unknown");
	seq_printf(m, "/dev/%-8s ", p->name);
	// The choice of format rests on the size of the whole driver and not on num, so a single
	// number left over from a larger driver prints as a range such as 0-0.
	if (p->num > 1)
		seq_printf(m, "%3d %d-%d ", tty_major(from), tty_minor(from), tty_minor(from) + num - 1);
	else
		seq_printf(m, "%3d %7d ", tty_major(from), tty_minor(from));
	switch (p->type) {
	case TTY_DRIVER_TYPE_SYSTEM:
		seq_puts(m, "system");
		if (p->subtype == SYSTEM_TYPE_TTY)
			seq_puts(m, ":/dev/tty");
		else if (p->subtype == SYSTEM_TYPE_SYSCONS)
			seq_puts(m, ":console");
		else if (p->subtype == SYSTEM_TYPE_CONSOLE)
			seq_puts(m, ":vtmaster");
		break;
	case TTY_DRIVER_TYPE_CONSOLE:
		seq_puts(m, "console");
		break;
	case TTY_DRIVER_TYPE_SERIAL:
		seq_puts(m, "serial");
		break;
	case TTY_DRIVER_TYPE_PTY:
		if (p->subtype == PTY_TYPE_MASTER)
			seq_puts(m, "pty:master");
		else if (p->subtype == PTY_TYPE_SLAVE)
			seq_puts(m, "pty:slave");
		else
			seq_puts(m, "pty");
		break;
	default:
		seq_printf(m, "type:%d.%d", p->type, p->subtype);
	}
	seq_putc(m, '\n');
}

// Runs between t_start and t_stop with tty_mutex held, which keeps the driver and its place in the
// list stable.
static int show_tty_driver(struct seq_file *m, void *v) REQUIRES(tty_mutex)
{
	struct tty_driver *p = list_entry((struct list_head *)v, struct tty_driver, tty_drivers);
	u32 from = tty_mkdev((u32)p->major, (u32)p->minor_start);
	u32 to = from + (u32)p->num;

	// Only the first driver in the list brings these lines out, so they appear once per listing,
	// and not at all while no driver is registered.
	if (&p->tty_drivers == tty_drivers.next) {
		// The fixed devices of the terminal core come first.
		seq_printf(m, "%-20s /dev/%-8s ", "/dev/tty", "tty");
		seq_printf(m, "%3d %7d ", 5, 0);
		seq_puts(m, "system:/dev/tty\n");
		seq_printf(m, "%-20s /dev/%-8s ", "/dev/console", "console");
		seq_printf(m, "%3d %7d ", 5, 1);
		seq_puts(m, "system:console\n");
		seq_printf(m, "%-20s /dev/%-8s ", "/dev/ptmx", "ptmx");
		seq_printf(m, "%3d %7d ", 5, 2);
		seq_puts(m, "system\n");
		seq_printf(m, "%-20s /dev/%-8s ", "/dev/vc/0", "vc/0");
		seq_printf(m, "%3d %7d ", 4, 0);
		seq_puts(m, "system:vtmaster\n");
	}

	// One line per major the range touches.
	while (tty_major(to) > tty_major(from)) {
		// to is one past the last number. Four numbers from major 4, minor 1048574 give a line for
		// minors 1048574-1048575 of major 4 and then one for 0-1 of major 5.
		u32 next = tty_mkdev(tty_major(from) + 1, 0);
		show_tty_range(m, p, from, (int)(next - from));
		from = next;
	}
	// A range that stops exactly at the end of a major has nothing left over here, and no empty
	// line is printed.
	if (from != to)
		show_tty_range(m, p, from, (int)(to - from));
	return 0;
}

// The lock is taken even if the position is past the end and null is returned; t_stop runs in that
// case too and releases it.
static void *t_start(struct seq_file *, loff_t *pos) ACQUIRE(tty_mutex)
{
	mutex_lock(&tty_mutex);
	return seq_list_start(&tty_drivers, *pos);
}

static void *t_next(struct seq_file *, void *v, loff_t *pos) { return seq_list_next(v, &tty_drivers, pos); }

static void t_stop(struct seq_file *, void *) RELEASE(tty_mutex)
{
	mutex_unlock(&tty_mutex);
}

static constinit const struct seq_iter_ops tty_drivers_op = {
	.start = t_start,
	.stop = t_stop,
	.next = t_next,
	.show = show_tty_driver,
};

static int tty_drivers_open(struct inode *, struct file *file) { return seq_open(file, &tty_drivers_op); }

static constinit const struct file_operations proc_tty_drivers_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tty_drivers_open,
	.release = seq_release,
};

extern "C" {

// "tty/driver", made by the tree's start-up.
static struct proc_dir_entry *proc_tty_driver;

void proc_tty_driver_add(struct tty_driver *driver)
{
	// A driver that already has an entry is left alone, so a repeated call does no harm. If
	// creation fails proc_entry stays null, and proc_tty_driver_remove then does nothing.
	if (!driver->driver_name || driver->proc_entry || !driver->ops || !driver->ops->proc_fops)
		return;
	driver->proc_entry = proc_create_data(driver->driver_name, 0, proc_tty_driver, driver->ops->proc_fops, driver);
}

void proc_tty_driver_remove(struct tty_driver *driver)
{
	if (!driver->proc_entry)
		return;
	remove_proc_entry(driver->driver_name, proc_tty_driver);
	// Cleared so that the driver can be added again and a second removal is ignored.
	driver->proc_entry = nullptr;
}

void proc_tty_tree_init(void)
{
	// The parent directory has to exist before the paths below it can be made.
	if (!proc_mkdir("tty", nullptr))
		return;
	proc_mkdir("tty/ldisc", nullptr);
	// Driver files may show what only the administrator should see.
	proc_tty_driver = proc_mkdir_with_mode("tty/driver", S_IRUSR | S_IXUSR, nullptr);
	proc_create("tty/ldiscs", 0, nullptr, &tty_ldiscs_proc_fops);
	proc_create("tty/drivers", 0, nullptr, &proc_tty_drivers_operations);
}
}
