// Pseudo-terminal pairs over the real terminal core, devpts and the VFS,
// with a recording line discipline on each side: the four drivers, pairs
// made through /dev/ptmx and on the legacy numbers, the slave lock,
// writes into the other side, room, closing either side, packet flush and
// the kernel/pty entries.
#include "../fs_namei/fixture.h"
#include <map>
#include <string>
#include <vector>
#include <orvane/devpts_fs.h>
#include <orvane/device.h>
#include <orvane/tty.h>
#include <orvane/tty_flip.h>
#include <orvane/tty_ldisc.h>
#include <orvane/sysctl.h>
#include <orvane/file.h>
#include <orvane/workqueue.h>
#include "fake_printk.h"
#include "fake_workqueue.h"
#include <orvane/uaccess.h>
#include "../support/kernel_buffers.h"
#include "../../drivers/char/tty_io_internal.h"

extern "C" int ptmx_open(struct inode *inode, struct file *filp);
extern "C" int pty_init(void);
extern int fake_slab_fail_after;
extern "C" void (*fake_slab_on_alloc)(size_t size);

namespace {

// What each side's discipline saw.
std::map<struct tty *, std::string> received; // bytes handed on by the flip buffers
std::map<struct tty *, int> deliveries;       // receive calls
std::map<struct tty *, int> wakeups;          // write wake-ups
std::vector<struct tty *> hangups;
int ldisc_closes;

void reset_records()
{
	received.clear();
	deliveries.clear();
	wakeups.clear();
	hangups.clear();
	ldisc_closes = 0;
}

int rec_open(struct tty *tty)
{
	tty->receive_room = 65536;
	return 0;
}
void rec_close(struct tty *) { ldisc_closes++; }
void rec_receive(struct tty *tty, const unsigned char *cp, char *, int count)
{
	received[tty].append((const char *)cp, (size_t)count);
	deliveries[tty]++;
}
void rec_wakeup(struct tty *tty) { wakeups[tty]++; }
int rec_hangup(struct tty *tty)
{
	hangups.push_back(tty);
	return 0;
}

struct tty_ldisc_methods recording_ldisc = {
	.magic = TTY_LDISC_MAGIC,
	.name = "record",
	.open = rec_open,
	.close = rec_close,
	.hangup = rec_hangup,
	.receive_buf = rec_receive,
	.write_wakeup = rec_wakeup,
};

// Bytes committed to a side's flip buffers and not yet handed on.
std::string flip_pending(struct tty *tty)
{
	std::string s;
	for (struct tty_buffer *b = tty->buf.head; b; b = b->next)
		s.append((const char *)b->char_buf_ptr + b->read, (size_t)(b->commit - b->read));
	return s;
}

struct tty_driver *driver_named(const char *name)
{
	struct tty_driver *found = nullptr, *p;
	mutex_lock(&tty_mutex);
	list_for_each_entry(p, &tty_drivers, tty_drivers)
		if (!strcmp(p->name, name))
			found = p;
	mutex_unlock(&tty_mutex);
	return found;
}

// A file of a terminal: the release looks at its node.
struct pty_file {
	struct inode inode {};
	struct dentry dentry {};
	struct file file {};
	pty_file() { reset(); }
	void reset()
	{
		memset(&file, 0, sizeof(file));
		dentry.d_inode = &inode;
		file.f_path.dentry = &dentry;
		atomic_set(&file.f_count, 1);
		INIT_LIST_HEAD(&file.f_u.fu_list);
		spin_lock_init(&file.f_lock);
	}
};

// Allocations fail from the n-th on while it lives, but for the
// discipline records (by their size): the core panics when an instance
// cannot have one.
class failing_allocations {
	static bool restore;
	static void spare(size_t size)
	{
		if (restore) {
			fake_slab_fail_after = 0;
			restore = false;
		}
		if (fake_slab_fail_after == 0 && size == sizeof(struct tty_ldisc)) {
			fake_slab_fail_after = -1;
			restore = true;
		}
	}

public:
	explicit failing_allocations(int n)
	{
		restore = false;
		fake_slab_fail_after = n;
		fake_slab_on_alloc = spare;
	}
	~failing_allocations()
	{
		fake_slab_on_alloc = nullptr;
		fake_slab_fail_after = -1;
		restore = false;
	}
};
bool failing_allocations::restore;

class Pty : public VfsTree {
protected:
	static struct vfsmount *pts;
	static struct tty_driver *ptm, *slave98, *legacy, *legacy_slave;
	static struct sysctl_table *entries; // kernel/pty

	pty_file master_file;
	struct tty *master = nullptr;

	void SetUp() override
	{
		VfsTree::SetUp();
		static bool booted;
		if (!booted) {
			booted = true;
			sysctl_boot_init();
			driver_model_boot_init();
			tty_class = class_create(nullptr, "tty");
			ASSERT_FALSE(IS_ERR(tty_class));
			ASSERT_EQ(tty_register_ldisc(N_TTY, &recording_ldisc), 0);
			ASSERT_EQ(devpts_boot_init(), 0);
			pts = vfs_kern_mount(get_fs_type("devpts"), 0, "devpts", nullptr);
			ASSERT_FALSE(IS_ERR(pts));
			ASSERT_EQ(pty_init(), 0);
			ptm = driver_named("ptm");
			slave98 = driver_named("pts");
			legacy = driver_named("pty");
			legacy_slave = driver_named("ttyp");
			entries = find_entries();
		}
		ASSERT_TRUE(ptm && slave98 && legacy && legacy_slave && entries);
		reset_records();
		fake_printk_clear();
	}
	void TearDown() override
	{
		if (master)
			close_pair(&master_file);
		fake_workqueue_run();
		VfsTree::TearDown();
	}

	static struct sysctl_table *find_entries()
	{
		for (auto *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h)) {
			struct sysctl_table *t = h->table;
			if (t && t->name && !strcmp(t->name, "kernel") && t->child && t->child->name &&
			    !strcmp(t->child->name, "pty")) {
				sysctl_header_done(h);
				return t->child->child;
			}
		}
		return nullptr;
	}
	static struct sysctl_table *entry(const char *name)
	{
		for (struct sysctl_table *e = entries; e->name; e++)
			if (!strcmp(e->name, name))
				return e;
		return nullptr;
	}
	static int pairs() { return *(int *)entry("nr")->data; }

	// Opens /dev/ptmx into f: 0 or the error; the master in *out. Both
	// sides ask for write wake-ups, so the discipline sees them.
	static int open_ptmx(pty_file *f, struct tty **out)
	{
		f->reset();
		int err = ptmx_open(nullptr, &f->file);
		*out = err ? nullptr : file_tty(&f->file);
		if (!err) {
			set_bit(TTY_DO_WRITE_WAKEUP, &(*out)->flags);
			set_bit(TTY_DO_WRITE_WAKEUP, &(*out)->link->flags);
		}
		return err;
	}
	// The master's last close through the core's release; the pair is
	// freed once the work queue runs.
	static void close_pair(pty_file *f)
	{
		EXPECT_EQ(tty_release_dev(&f->file), 0);
		fake_workqueue_run();
	}
	static struct inode *node(const char *name)
	{
		struct dentry *root = pts->mnt_root;
		mutex_lock(&root->d_inode->i_mutex);
		struct dentry *d = lookup_one_len(name, root, (int)strlen(name));
		mutex_unlock(&root->d_inode->i_mutex);
		if (IS_ERR(d))
			return nullptr;
		struct inode *inode = d->d_inode;
		dput(d);
		return inode;
	}
	void open_master()
	{
		ASSERT_EQ(open_ptmx(&master_file, &master), 0);
	}
	// An ioctl with the test's own memory as the caller's.
	static int ioctl(struct tty_driver *d, struct tty *t, unsigned int cmd, int *arg)
	{
		test_kernel_buffers scope;
		return d->ops->ioctl(t, nullptr, cmd, (unsigned long)arg);
	}
	static int unlock(struct tty *m)
	{
		int zero = 0;
		return ioctl(m->driver, m, TIOCSPTLCK, &zero);
	}
};
struct vfsmount *Pty::pts;
struct tty_driver *Pty::ptm, *Pty::slave98, *Pty::legacy, *Pty::legacy_slave;
struct sysctl_table *Pty::entries;

TEST_F(Pty, four_drivers_paired_within_their_families)
{
	struct {
		struct tty_driver *d;
		const char *driver_name;
		int major, num, subtype, flags;
		struct tty_driver *other;
	} cases[] = {
		{legacy, "pty_master", 2, 256, PTY_TYPE_MASTER, 0x07, legacy_slave},
		{legacy_slave, "pty_slave", 3, 256, PTY_TYPE_SLAVE, 0x07, legacy},
		{ptm, "pty_master", 128, 1 << 20, PTY_TYPE_MASTER, 0x1f, slave98},
		{slave98, "pty_slave", 136, 1 << 20, PTY_TYPE_SLAVE, 0x1f, ptm},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.d->name);
		EXPECT_STREQ(c.d->driver_name, c.driver_name);
		EXPECT_EQ(c.d->major, c.major);
		EXPECT_EQ(c.d->minor_start, 0);
		EXPECT_EQ(c.d->num, c.num);
		EXPECT_EQ(c.d->type, TTY_DRIVER_TYPE_PTY);
		EXPECT_EQ(c.d->subtype, c.subtype);
		EXPECT_EQ(c.d->flags, c.flags); // with "installed" from registration
		EXPECT_EQ(c.d->other, c.other);
		const struct termios &t = c.d->init_termios;
		EXPECT_EQ(t.c_cflag, 0xb0fu);
		EXPECT_EQ(t.c_ispeed, 38400u);
		EXPECT_EQ(t.c_ospeed, 38400u);
		if (c.subtype == PTY_TYPE_MASTER) {
			EXPECT_EQ(t.c_iflag | t.c_oflag | t.c_lflag, 0u);
		} else {
			EXPECT_EQ(t.c_iflag, tty_std_termios.c_iflag);
			EXPECT_EQ(t.c_oflag, tty_std_termios.c_oflag);
			EXPECT_EQ(t.c_lflag, tty_std_termios.c_lflag);
			EXPECT_EQ(memcmp(t.c_cc, tty_std_termios.c_cc, NCCS), 0);
		}
	}
	EXPECT_NE(ptm->ops->lookup, nullptr);
	EXPECT_EQ(legacy->ops->lookup, nullptr);
	EXPECT_EQ(slave98->ops->ioctl, nullptr);
	EXPECT_EQ(slave98->ops->resize, nullptr);
}

TEST_F(Pty, ptmx_makes_a_locked_pair_with_its_slave_node)
{
	int before = pairs();
	open_master();
	ASSERT_EQ(master->index, 0);
	struct tty *slave = master->link;
	ASSERT_NE(slave, nullptr);
	EXPECT_EQ(slave->link, master);
	EXPECT_EQ(slave->driver, slave98);
	EXPECT_EQ(slave->index, 0);
	EXPECT_EQ(master->count, 1);
	EXPECT_EQ(slave->count, 1); // held open by the master
	EXPECT_TRUE(test_bit(TTY_PTY_LOCK, &master->flags));
	EXPECT_TRUE(test_bit(TTY_THROTTLED, &master->flags));
	EXPECT_EQ(file_tty(&master_file.file), master);
	EXPECT_EQ(master_file.file.f_mode & FM_LSEEK, 0u);
	EXPECT_EQ(pairs(), before + 1);
	// Each side has its own termios from its driver.
	ASSERT_NE(master->termios, slave->termios);
	EXPECT_EQ(master->termios->c_lflag, 0u);
	EXPECT_EQ(slave->termios->c_lflag, tty_std_termios.c_lflag);
	EXPECT_EQ(master->termios_locked, master->termios + 1);

	struct inode *inode = node("0");
	ASSERT_NE(inode, nullptr);
	EXPECT_EQ(inode->i_rdev, MKDEV(136, 0));
	EXPECT_EQ(slave98->ops->lookup(slave98, inode, 0), slave);
	EXPECT_EQ(ptm->ops->lookup(ptm, inode, 0), master);

	int n = -1;
	EXPECT_EQ(ioctl(ptm, master, TIOCGPTN, &n), 0);
	EXPECT_EQ(n, 0);

	// The slave opens once the master unlocked it.
	struct file sf {};
	EXPECT_EQ(slave->ops->open(slave, &sf), -EIO);
	EXPECT_EQ(unlock(master), 0);
	EXPECT_FALSE(test_bit(TTY_PTY_LOCK, &master->flags));
	EXPECT_EQ(slave->ops->open(slave, &sf), 0);
	EXPECT_TRUE(test_bit(TTY_THROTTLED, &slave->flags));

	// The next pair takes the next index.
	pty_file f2;
	struct tty *m2;
	ASSERT_EQ(open_ptmx(&f2, &m2), 0);
	EXPECT_EQ(m2->index, 1);
	EXPECT_NE(node("1"), nullptr);
	close_pair(&f2);
	EXPECT_EQ(node("1"), nullptr);
}

TEST_F(Pty, lookups_outside_devpts)
{
	struct dentry *d = mkfile("plain");
	ASSERT_NE(d, nullptr);
	// A master is never found through a node; a slave without one is -EIO.
	EXPECT_EQ(ptm->ops->lookup(ptm, d->d_inode, 0), nullptr);
	EXPECT_EQ(slave98->ops->lookup(slave98, d->d_inode, 0), ERR_PTR(-EIO));
	// Nor is a master made except through /dev/ptmx.
	EXPECT_EQ(tty_init_dev(ptm, 0, 0), ERR_PTR(-EIO));
}

TEST_F(Pty, open_refusals)
{
	open_master();
	struct tty *slave = master->link;
	ASSERT_EQ(unlock(master), 0);
	struct file sf {};

	// The master opened a second time.
	master->count = 2;
	EXPECT_EQ(slave->ops->open(slave, &sf), -EIO);
	master->count = 1;
	// The other side gone.
	set_bit(TTY_OTHER_CLOSED, &slave->flags);
	EXPECT_EQ(slave->ops->open(slave, &sf), -EIO);
	clear_bit(TTY_OTHER_CLOSED, &slave->flags);
	// Opening clears "other side closed" on the link.
	set_bit(TTY_OTHER_CLOSED, &master->flags);
	EXPECT_EQ(slave->ops->open(slave, &sf), 0);
	EXPECT_FALSE(test_bit(TTY_OTHER_CLOSED, &master->flags));

	struct tty lone;
	memset(&lone, 0, sizeof(lone));
	EXPECT_EQ(slave->ops->open(&lone, &sf), -ENODEV);
}

TEST_F(Pty, writes_land_in_the_other_sides_flip_buffers)
{
	open_master();
	struct tty *slave = master->link;

	// Stored and committed on the other side, handed on by the work queue.
	EXPECT_EQ(master->ops->write(master, (const unsigned char *)"abc", 3), 3);
	EXPECT_EQ(flip_pending(slave), "abc");
	EXPECT_EQ(received[slave], "");
	EXPECT_EQ(wakeups[master], 1);
	EXPECT_EQ(slave->ops->write(slave, (const unsigned char *)"xy", 2), 2);
	EXPECT_EQ(flip_pending(master), "xy");
	fake_workqueue_run();
	EXPECT_EQ(received[slave], "abc");
	EXPECT_EQ(deliveries[slave], 1);
	EXPECT_EQ(received[master], "xy");
	EXPECT_EQ(deliveries[master], 1);
	EXPECT_EQ(flip_pending(slave), "");

	// Nothing to store: no push, no wake-up.
	EXPECT_EQ(master->ops->write(master, (const unsigned char *)"q", 0), 0);
	EXPECT_EQ(master->ops->write(master, (const unsigned char *)"q", -1), 0);
	master->stopped = 1;
	EXPECT_EQ(master->ops->write(master, (const unsigned char *)"q", 1), 0);
	EXPECT_EQ(master->ops->write_room(master), 0);
	master->stopped = 0;
	EXPECT_EQ(fake_workqueue_pending(), 0u); // no push
	EXPECT_EQ(flip_pending(slave), "");
	fake_workqueue_run();
	EXPECT_EQ(received[slave], "abc");
	EXPECT_EQ(deliveries[slave], 1);
	EXPECT_EQ(wakeups[master], 1);
	EXPECT_EQ(master->ops->chars_in_buffer(master), 0);

	// A full flip buffer stores nothing and asks for no push.
	std::string chunk(4096, 'f');
	int stored = 0;
	for (int n; (n = master->ops->write(master, (const unsigned char *)chunk.data(), 4096)) > 0;)
		stored += n;
	// Recycled chunks and the smallest new one take single bytes still.
	for (int n; (n = master->ops->write(master, (const unsigned char *)"f", 1)) > 0;)
		stored += n;
	EXPECT_GT(stored, TTY_BUFFER_LIMIT - 4096);
	EXPECT_LE(stored, TTY_BUFFER_LIMIT);
	cancel_delayed_work_sync(&slave->buf.work);
	ASSERT_EQ(fake_workqueue_pending(), 0u);
	EXPECT_EQ(master->ops->write(master, (const unsigned char *)"q", 1), 0);
	EXPECT_EQ(fake_workqueue_pending(), 0u);
	EXPECT_EQ(flip_pending(slave).size(), (size_t)stored);
}

TEST_F(Pty, room_is_what_the_other_side_still_holds_below_8192)
{
	open_master();
	struct tty *slave = master->link;
	struct {
		int used, room;
	} cases[] = {{0, 8192}, {256, 7936}, {8191, 1}, {8192, 0}, {9000, 0}};
	for (const auto &c : cases) {
		slave->buf.memory_used = c.used;
		EXPECT_EQ(master->ops->write_room(master), c.room) << c.used;
	}
	slave->buf.memory_used = 0;
	master->buf.memory_used = 8192;
	EXPECT_EQ(slave->ops->write_room(slave), 0);
	master->buf.memory_used = 0;
}

TEST_F(Pty, unthrottle_wakes_the_writer_on_the_other_side)
{
	open_master();
	struct tty *slave = master->link;
	clear_bit(TTY_THROTTLED, &slave->flags);
	slave->ops->unthrottle(slave);
	EXPECT_EQ(wakeups[master], 1);
	EXPECT_EQ(wakeups[slave], 0);
	EXPECT_TRUE(test_bit(TTY_THROTTLED, &slave->flags));
}

TEST_F(Pty, settings_keep_eight_bits_and_the_receiver)
{
	open_master();
	struct {
		u32 in, out;
	} cases[] = {
		{CS5, CS8 | CREAD},
		{CS7 | PARENB | HUPCL, CS8 | CREAD | HUPCL},
		{CS8 | CREAD | CLOCAL | B9600, CS8 | CREAD | CLOCAL | B9600},
	};
	for (const auto &c : cases) {
		master->termios->c_cflag = c.in;
		master->ops->set_termios(master, nullptr);
		EXPECT_EQ(master->termios->c_cflag, c.out) << std::hex << c.in;
	}
}

TEST_F(Pty, a_flush_tells_a_packet_mode_reader)
{
	open_master();
	struct tty *slave = master->link;
	slave->ops->flush_buffer(slave);
	EXPECT_EQ(slave->ctrl_status, 0);
	master->packet = 1;
	slave->ctrl_status = TIOCPKT_STOP;
	slave->ops->flush_buffer(slave);
	EXPECT_EQ(slave->ctrl_status, TIOCPKT_STOP | TIOCPKT_FLUSHWRITE);
}

TEST_F(Pty, closing_the_master_hangs_up_the_slave)
{
	open_master();
	struct tty *slave = master->link;
	ASSERT_NE(node("0"), nullptr);
	master->packet = 1;
	slave->packet = 1;
	// The core's release calls the close; the pair is freed from the
	// work queue, after the checks.
	ASSERT_EQ(tty_release_dev(&master_file.file), 0);
	EXPECT_TRUE(test_bit(TTY_OTHER_CLOSED, &slave->flags));
	EXPECT_TRUE(test_bit(TTY_OTHER_CLOSED, &master->flags));
	EXPECT_EQ(master->packet, 0);
	EXPECT_EQ(slave->packet, 0);
	EXPECT_EQ(node("0"), nullptr);
	ASSERT_EQ(hangups.size(), 1u);
	EXPECT_EQ(hangups[0], slave);
	EXPECT_TRUE(test_bit(TTY_HUPPED, &slave->flags));
	EXPECT_EQ(strstr(fake_printk_log, "count"), nullptr);
	// Nor does the slave open again.
	EXPECT_EQ(slave->ops->open(slave, &master_file.file), -EIO);
	// The slave's discipline closed at the hang-up (N_TTY opened afresh),
	// then both sides' at the release.
	EXPECT_EQ(ldisc_closes, 3);
	fake_workqueue_run();
	master = nullptr;
}

TEST_F(Pty, a_master_closed_while_still_counted_warns)
{
	open_master();
	// A second file on the master: the core's release of one of them
	// closes with the count still 2.
	pty_file other;
	tty_add_file(master, &other.file);
	master->count = 2;
	ASSERT_EQ(tty_release_dev(&other.file), 0);
	EXPECT_NE(strstr(fake_printk_log, "count 2"), nullptr);
	EXPECT_EQ(master->count, 1);
	// The close already removed the slave's node: the rest of the pair's
	// release is the core's, without a second close.
	int index = master->index;
	tty_del_file(&master_file.file);
	tty_ldisc_final_close(master, master->link);
	tty_release_pair(master, index);
	devpts_index_release(nullptr, index);
	fake_workqueue_run();
	master = nullptr;
}

TEST_F(Pty, only_the_slaves_last_close_reaches_the_master)
{
	open_master();
	struct tty *slave = master->link;
	master->packet = 1;
	struct file sf {};
	// Two slave files and the master's hold.
	slave->count = 3;
	slave->ops->close(slave, &sf);
	EXPECT_FALSE(test_bit(TTY_OTHER_CLOSED, &master->flags));
	EXPECT_EQ(master->packet, 1);
	slave->count = 2;
	slave->ops->close(slave, &sf);
	EXPECT_TRUE(test_bit(TTY_OTHER_CLOSED, &master->flags));
	EXPECT_FALSE(test_bit(TTY_OTHER_CLOSED, &slave->flags));
	EXPECT_EQ(master->packet, 0);
	EXPECT_TRUE(hangups.empty());
	EXPECT_NE(node("0"), nullptr);
	slave->count = 1;
}

TEST_F(Pty, ioctls_of_the_masters)
{
	open_master();
	int one = 1, n = -1;
	struct {
		struct tty_driver *d;
		unsigned int cmd;
		int result;
	} unknown[] = {
		{ptm, TCGETS, -ENOIOCTLCMD},
		{ptm, TIOCPKT, -ENOIOCTLCMD},
		{legacy, TIOCGPTN, -ENOIOCTLCMD},
	};
	for (const auto &c : unknown)
		EXPECT_EQ(ioctl(c.d, master, c.cmd, &n), c.result) << std::hex << c.cmd;

	EXPECT_EQ(unlock(master), 0);
	EXPECT_EQ(ioctl(ptm, master, TIOCSPTLCK, &one), 0);
	EXPECT_TRUE(test_bit(TTY_PTY_LOCK, &master->flags));
	EXPECT_EQ(ioctl(legacy, master, TIOCSPTLCK, &n), 0); // -1 locks too
	EXPECT_TRUE(test_bit(TTY_PTY_LOCK, &master->flags));

	// Addresses outside the caller's memory change nothing.
	int zero = 0;
	EXPECT_EQ(ptm->ops->ioctl(master, nullptr, TIOCGPTN, (unsigned long)&n), -EFAULT);
	EXPECT_EQ(ptm->ops->ioctl(master, nullptr, TIOCSPTLCK, (unsigned long)&zero), -EFAULT);
	EXPECT_EQ(n, -1);
	EXPECT_TRUE(test_bit(TTY_PTY_LOCK, &master->flags));
}

TEST_F(Pty, a_resize_is_stored_on_both_sides)
{
	open_master();
	struct tty *slave = master->link;
	struct winsize ws = {24, 80, 0, 0};
	EXPECT_EQ(master->ops->resize(master, &ws), 0);
	EXPECT_EQ(memcmp(&master->winsize, &ws, sizeof(ws)), 0);
	EXPECT_EQ(memcmp(&slave->winsize, &ws, sizeof(ws)), 0);
	// An unchanged size leaves the other side as it was.
	slave->winsize.ws_row = 1;
	EXPECT_EQ(master->ops->resize(master, &ws), 0);
	EXPECT_EQ(slave->winsize.ws_row, 1);
}

TEST_F(Pty, the_limit_refuses_new_pairs)
{
	struct sysctl_table *max = entry("max");
	ASSERT_NE(max, nullptr);
	EXPECT_EQ(max->data, &pty_count_limit);
	EXPECT_EQ(max->mode, 0644u);
	EXPECT_EQ(entry("nr")->mode, 0444u);
	EXPECT_EQ(*(int *)max->extra1, 0);
	EXPECT_EQ(*(int *)max->extra2, 1 << 20);

	int before = pairs();
	pty_count_limit = 0;
	pty_file f;
	struct tty *m;
	EXPECT_EQ(open_ptmx(&f, &m), -EIO);
	EXPECT_EQ(pairs(), before);
	pty_count_limit = 4096;
	ASSERT_EQ(open_ptmx(&f, &m), 0);
	EXPECT_EQ(m->index, 0);
	close_pair(&f);
	EXPECT_EQ(pairs(), before);
}

TEST_F(Pty, a_pair_that_cannot_be_made_leaves_nothing)
{
	int before = pairs();
	// The instance, its peer (each with its discipline record) and the
	// two termios pairs.
	for (int n = 0; n < 6; n++) {
		{
			failing_allocations fail(n);
			EXPECT_EQ(tty_init_dev(ptm, 3, 1), ERR_PTR(-ENOMEM)) << n;
		}
		EXPECT_EQ(pairs(), before);
	}
	for (int n = 0; n < 6; n++) {
		{
			failing_allocations fail(n);
			EXPECT_EQ(tty_init_dev(legacy, 3, 0), ERR_PTR(-ENOMEM)) << n;
		}
		EXPECT_EQ(legacy->ttys[3], nullptr);
		EXPECT_EQ(legacy_slave->ttys[3], nullptr);
		EXPECT_EQ(legacy->termios[3], nullptr);
		EXPECT_EQ(legacy_slave->termios[3], nullptr);
	}
	// And an index whose pair failed is given back.
	open_master();
	EXPECT_EQ(master->index, 0);
}

TEST_F(Pty, every_failed_ptmx_open_gives_its_index_back)
{
	int before = pairs();
	// Each allocation of the open fails in turn, the slave's node last.
	int err = -1, released = 0;
	for (int n = 0; n < 64 && err; n++) {
		reset_records();
		pty_file f;
		struct tty *m;
		{
			failing_allocations fail(n);
			err = open_ptmx(&f, &m);
		}
		if (!err) {
			close_pair(&f);
			break;
		}
		fake_workqueue_run();
		EXPECT_EQ(err, -ENOMEM) << n;
		// The core's release of the master hangs up its slave.
		released += (int)hangups.size();
		EXPECT_EQ(pairs(), before) << n;
		EXPECT_EQ(node("0"), nullptr) << n;
	}
	EXPECT_EQ(err, 0);
	// A failed node came after the pair existed, which was released.
	EXPECT_EQ(released, 1);
	open_master();
	EXPECT_EQ(master->index, 0);
}

TEST_F(Pty, legacy_pairs_live_in_the_drivers_tables)
{
	struct tty *m = tty_init_dev(legacy, 5, 0);
	ASSERT_FALSE(IS_ERR(m));
	struct tty *s = m->link;
	EXPECT_EQ(legacy->ttys[5], m);
	EXPECT_EQ(legacy_slave->ttys[5], s);
	EXPECT_EQ(m->termios, legacy->termios[5]);
	EXPECT_EQ(s->termios, legacy_slave->termios[5]);
	EXPECT_EQ(s->termios->c_lflag, tty_std_termios.c_lflag);
	EXPECT_EQ(m->count, 1);
	EXPECT_EQ(s->count, 1);
	EXPECT_STREQ(s->name, "ttyp5");

	// A master's lock keeps its slave closed here too.
	struct file sf {};
	int one = 1;
	EXPECT_EQ(ioctl(legacy, m, TIOCSPTLCK, &one), 0);
	EXPECT_EQ(s->ops->open(s, &sf), -EIO);
	ASSERT_EQ(unlock(m), 0);
	EXPECT_EQ(s->ops->open(s, &sf), 0);

	// No devpts node to remove, but the slave is hung up when the core
	// releases the master's file.
	pty_file mf;
	tty_add_file(m, &mf.file);
	ASSERT_EQ(tty_release_dev(&mf.file), 0);
	ASSERT_EQ(hangups.size(), 1u);
	EXPECT_EQ(hangups[0], s);
	fake_workqueue_run();
	// Reset termios: the next pair starts afresh.
	EXPECT_EQ(legacy->ttys[5], nullptr);
	EXPECT_EQ(legacy_slave->ttys[5], nullptr);
	EXPECT_EQ(legacy->termios[5], nullptr);
	EXPECT_EQ(legacy_slave->termios[5], nullptr);
}

} // namespace
