// Pseudo-terminal pairs over the real devpts and the VFS, with the
// terminal core, termios and flip buffers faked (tests/tty/pty_fakes.cpp):
// the four drivers, pairs made through /dev/ptmx and on the legacy
// numbers, the slave lock, writes into the other side, room, closing
// either side, packet flush and the kernel/pty entries.
#include "../fs_namei/fixture.h"
#include "pty_fakes.h"
#include <orvane/devpts_fs.h>
#include <orvane/tty_flip.h>
#include <orvane/sysctl.h>
#include <orvane/file.h>
#include "fake_printk.h"
#include <orvane/uaccess.h>
#include "../support/kernel_buffers.h"

extern "C" int ptmx_open(struct inode *inode, struct file *filp);
extern "C" int pty_init(void);
extern int fake_slab_fail_after;

namespace {

class Pty : public VfsTree {
protected:
	static struct vfsmount *pts;
	static struct tty_driver *ptm, *slave98, *legacy, *legacy_slave;
	static struct sysctl_table *entries; // kernel/pty

	struct file master_file {};
	struct tty *master = nullptr;

	void SetUp() override
	{
		VfsTree::SetUp();
		static bool booted;
		if (!booted) {
			booted = true;
			sysctl_boot_init();
			ASSERT_EQ(devpts_boot_init(), 0);
			pts = vfs_kern_mount(get_fs_type("devpts"), 0, "devpts", nullptr);
			ASSERT_FALSE(IS_ERR(pts));
			ASSERT_EQ(pty_init(), 0);
			ptm = fake_tty_driver("ptm");
			slave98 = fake_tty_driver("pts");
			legacy = fake_tty_driver("pty");
			legacy_slave = fake_tty_driver("ttyp");
			entries = find_entries();
		}
		ASSERT_TRUE(ptm && slave98 && legacy && legacy_slave && entries);
		fake_tty_reset();
		fake_printk_clear();
	}
	void TearDown() override
	{
		if (master)
			close_pair(master, &master_file);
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

	// Opens /dev/ptmx into f: 0 or the error; the master in *out.
	static int open_ptmx(struct file *f, struct tty **out)
	{
		memset(f, 0, sizeof(*f));
		INIT_LIST_HEAD(&f->f_u.fu_list);
		int err = ptmx_open(nullptr, f);
		*out = err ? nullptr : file_tty(f);
		return err;
	}
	// The master's last close and the release of both sides.
	static void close_pair(struct tty *m, struct file *f)
	{
		m->ops->close(m, f);
		list_del_init(&f->f_u.fu_list);
		int index = m->index;
		fake_tty_free_pair(m);
		devpts_index_release(nullptr, index);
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
	EXPECT_EQ(file_tty(&master_file), master);
	EXPECT_EQ(master_file.f_mode & FM_LSEEK, 0u);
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
	struct file f2;
	struct tty *m2;
	ASSERT_EQ(open_ptmx(&f2, &m2), 0);
	EXPECT_EQ(m2->index, 1);
	EXPECT_NE(node("1"), nullptr);
	close_pair(m2, &f2);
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

	EXPECT_EQ(master->ops->write(master, (const unsigned char *)"abc", 3), 3);
	EXPECT_EQ(fake_flip_bytes[slave], "abc");
	EXPECT_EQ(fake_flip_pushes[slave], 1);
	EXPECT_EQ(fake_tty_wakeups[master], 1);
	EXPECT_EQ(slave->ops->write(slave, (const unsigned char *)"xy", 2), 2);
	EXPECT_EQ(fake_flip_bytes[master], "xy");
	EXPECT_EQ(fake_flip_pushes[master], 1);

	// Nothing to store: no push, no wake-up.
	EXPECT_EQ(master->ops->write(master, (const unsigned char *)"q", 0), 0);
	EXPECT_EQ(master->ops->write(master, (const unsigned char *)"q", -1), 0);
	master->stopped = 1;
	EXPECT_EQ(master->ops->write(master, (const unsigned char *)"q", 1), 0);
	EXPECT_EQ(master->ops->write_room(master), 0);
	master->stopped = 0;
	EXPECT_EQ(fake_flip_bytes[slave], "abc");
	EXPECT_EQ(fake_flip_pushes[slave], 1);
	EXPECT_EQ(fake_tty_wakeups[master], 1);
	EXPECT_EQ(master->ops->chars_in_buffer(master), 0);

	// A full flip buffer stores nothing and asks for no push.
	slave->buf.memory_used = TTY_BUFFER_LIMIT;
	EXPECT_EQ(master->ops->write(master, (const unsigned char *)"q", 1), 0);
	EXPECT_EQ(fake_flip_pushes[slave], 1);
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
	EXPECT_EQ(fake_tty_wakeups[master], 1);
	EXPECT_EQ(fake_tty_wakeups[slave], 0);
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
	master->ops->close(master, &master_file);
	EXPECT_TRUE(test_bit(TTY_OTHER_CLOSED, &slave->flags));
	EXPECT_TRUE(test_bit(TTY_OTHER_CLOSED, &master->flags));
	EXPECT_EQ(master->packet, 0);
	EXPECT_EQ(slave->packet, 0);
	EXPECT_EQ(node("0"), nullptr);
	ASSERT_EQ(fake_vhangups.size(), 1u);
	EXPECT_EQ(fake_vhangups[0], slave);
	EXPECT_EQ(strstr(fake_printk_log, "count"), nullptr);
	// Nor does the slave open again.
	EXPECT_EQ(slave->ops->open(slave, &master_file), -EIO);

	list_del_init(&master_file.f_u.fu_list);
	int index = master->index;
	fake_tty_free_pair(master);
	devpts_index_release(nullptr, index);
	master = nullptr;
}

TEST_F(Pty, a_master_closed_while_still_counted_warns)
{
	open_master();
	master->count = 2;
	master->ops->close(master, &master_file);
	EXPECT_NE(strstr(fake_printk_log, "count 2"), nullptr);
	master->count = 1;
	list_del_init(&master_file.f_u.fu_list);
	int index = master->index;
	fake_tty_free_pair(master);
	devpts_index_release(nullptr, index);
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
	EXPECT_TRUE(fake_vhangups.empty());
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
	struct file f;
	struct tty *m;
	EXPECT_EQ(open_ptmx(&f, &m), -EIO);
	EXPECT_EQ(pairs(), before);
	pty_count_limit = 4096;
	ASSERT_EQ(open_ptmx(&f, &m), 0);
	EXPECT_EQ(m->index, 0);
	close_pair(m, &f);
	EXPECT_EQ(pairs(), before);
}

TEST_F(Pty, a_pair_that_cannot_be_made_leaves_nothing)
{
	int before = pairs();
	// The instance, its peer and the two termios pairs.
	for (int n = 0; n < 4; n++) {
		fake_slab_fail_after = n;
		EXPECT_EQ(tty_init_dev(ptm, 3, 1), ERR_PTR(-ENOMEM)) << n;
		fake_slab_fail_after = -1;
		EXPECT_EQ(pairs(), before);
	}
	for (int n = 0; n < 4; n++) {
		fake_slab_fail_after = n;
		EXPECT_EQ(tty_init_dev(legacy, 3, 0), ERR_PTR(-ENOMEM)) << n;
		fake_slab_fail_after = -1;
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
		fake_tty_reset();
		fake_slab_fail_after = n;
		struct file f;
		struct tty *m;
		err = open_ptmx(&f, &m);
		fake_slab_fail_after = -1;
		if (!err) {
			close_pair(m, &f);
			break;
		}
		EXPECT_EQ(err, -ENOMEM) << n;
		released += fake_release_calls;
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

	// No devpts node to remove, but the slave is hung up.
	m->ops->close(m, &sf);
	ASSERT_EQ(fake_vhangups.size(), 1u);
	EXPECT_EQ(fake_vhangups[0], s);
	fake_tty_free_pair(m);
	// Reset termios: the next pair starts afresh.
	EXPECT_EQ(legacy->ttys[5], nullptr);
	EXPECT_EQ(legacy_slave->ttys[5], nullptr);
	EXPECT_EQ(legacy->termios[5], nullptr);
	EXPECT_EQ(legacy_slave->termios[5], nullptr);
}

} // namespace
