// The selection with its paste, and the screen-memory devices, over real
// console records.
#include "../vt_ctl/fixture.h"
#include "cred_scope.h"
#include <cstring>
#include <orvane/dcache.h>
#include <orvane/errno.h>
#include <orvane/fs.h>

namespace {

// One element per delivery, so a test can check the size of each piece as well as the joined text.
// It is global, hence cleared in SetUp.
std::vector<std::string> received;
void rec_receive(struct tty *, const unsigned char *cp, char *fp, int count)
{
	EXPECT_EQ(fp, nullptr);
	received.emplace_back((const char *)cp, (size_t)count);
}
struct tty_ldisc_methods rec_ops = {};

// The 10 bytes after the subcommand byte.
int select(struct tty *tty, u16 xs, u16 ys, u16 xe, u16 ye, u16 mode)
{
	// One subcommand byte plus five 16-bit values.
	u8 arg[11];
	arg[0] = TIOCL_SETSEL;
	u16 v[5] = {xs, ys, xe, ye, mode};
	memcpy(arg + 1, v, sizeof(v)); // unaligned on purpose
	return vt_ioctl_dispatch(tty, nullptr, TIOCLINUX, (unsigned long)arg);
}

std::string sel() { return std::string(sel_text ? sel_text : "", sel_text_len); }

} // namespace

// Gives console 0 a line discipline that records what is pasted, and two known rows of text. Text
// is placed with coordinates from 0, whereas selections count from 1.
class VtSel : public VtCtl {
protected:
	cred_scope admin{true};
	struct tty_ldisc ld {};

	void SetUp() override
	{
		VtCtl::SetUp();
		received.clear();
		rec_ops.receive_buf = rec_receive;
		ld.ops = &rec_ops;
		atomic_set(&ld.users, 1000); // never released by the paste
		struct tty *t = tty_of(0);
		t->ldisc = &ld;
		set_bit(TTY_LDISC, &t->flags);
		t->receive_room = 4096;
		put_text(0, 0, 0, "foo  bar");
		put_text(0, 0, 1, "second row text");
	}
};

TEST_F(VtSel, words_stop_at_the_class_boundary)
{
	// Column 2 is the first o of foo; the selection grows both ways to the whole word. The bounds
	// are byte offsets of cells, so the third cell is at 4.
	EXPECT_EQ(select(tty_of(0), 2, 1, 2, 1, TIOCL_SELWORD), 0);
	EXPECT_EQ(sel(), "foo");
	EXPECT_EQ(sel_first, 0);
	EXPECT_EQ(sel_last, 4);
	// On a blank: the run of blanks.
	EXPECT_EQ(select(tty_of(0), 4, 1, 4, 1, TIOCL_SELWORD), 0);
	EXPECT_EQ(sel(), "  ");
}

TEST_F(VtSel, lines_cut_trailing_blanks_into_a_cr)
{
	// Whole rows are taken whatever the columns say, and each row's blanks up to the right edge
	// become one carriage return.
	EXPECT_EQ(select(tty_of(0), 5, 1, 5, 2, TIOCL_SELLINE), 0);
	EXPECT_EQ(sel(), "foo  bar\rsecond row text\r");
	// Characters from the middle of one row to the middle of the next.
	EXPECT_EQ(select(tty_of(0), 6, 1, 6, 2, TIOCL_SELCHAR), 0);
	// The first row is selected to its edge and gets the return; the second stops at column 6, the
	// d of second, and gets none.
	EXPECT_EQ(sel(), "bar\rsecond");
}

TEST_F(VtSel, the_highlight_inverts_the_cells_and_clearing_restores_them)
{
	u16 *cells = (u16 *)vc_cons[0].d->origin;
	EXPECT_EQ(select(tty_of(0), 1, 1, 3, 1, TIOCL_SELCHAR), 0);
	// Highlighting swaps the colour halves of the attribute, 0x07 to 0x70, and leaves the fourth
	// cell alone.
	EXPECT_EQ(vt_cell_get(cells) >> 8, 0x70);
	EXPECT_EQ(vt_cell_get(cells + 2) >> 8, 0x70);
	EXPECT_EQ(vt_cell_get(cells + 3) >> 8, 0x07);
	// Growing at the end inverts only the new cell.
	EXPECT_EQ(select(tty_of(0), 1, 1, 4, 1, TIOCL_SELCHAR), 0);
	// Still 0x70: inverting the whole range a second time would have turned this cell back to
	// 0x07.
	EXPECT_EQ(vt_cell_get(cells + 2) >> 8, 0x70);
	EXPECT_EQ(vt_cell_get(cells + 3) >> 8, 0x70);
	EXPECT_EQ(select(tty_of(0), 1, 1, 1, 1, TIOCL_SELCLEAR), 0);
	EXPECT_EQ(sel_first, -1);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(vt_cell_get(cells + i) >> 8, 0x07) << i;
	EXPECT_EQ(sel(), "foo "); // the text outlives the highlight
}

TEST_F(VtSel, coordinates_outside_the_screen_are_clipped)
{
	struct vc_record *vc = vc_cons[0].d;
	// Expected bounds are byte offsets on an 80 by 25 screen. Column 5000 clips to the 80th,
	// offset 79 * 2 = 158; row 30000 clips to the 25th, offset 24 * 160 = 3840. In the last case
	// the start lies after the end, so the two are exchanged.
	struct clip_case {
		u16 xs, ys, xe, ye;
		int first, last;
	} cases[] = {
		{0, 0, 0, 0, (int)(vc->buf_size - 2), (int)(vc->buf_size - 2)}, // 0 wraps past the end
		{1, 1, 5000, 1, 0, 158},
		{1, 30000, 1, 30000, 24 * 160, 24 * 160},
		{65535, 65535, 1, 1, 0, (int)(vc->buf_size - 2)},
	};
	for (auto &c : cases) {
		EXPECT_EQ(select(tty_of(0), c.xs, c.ys, c.xe, c.ye, TIOCL_SELCHAR), 0) << c.xs << "," << c.ys;
		EXPECT_EQ(sel_first, c.first) << c.xs << "," << c.ys;
		EXPECT_EQ(sel_last, c.last) << c.xe << "," << c.ye;
		EXPECT_LT(sel_last, (int)vc->buf_size);
	}
	EXPECT_EQ(select(tty_of(0), 1, 1, 1, 1, 5), -EINVAL);
	EXPECT_EQ(select(tty_of(0), 1, 1, 1, 1, 0x13), -EINVAL); // a mouse report without reporting on
}

TEST_F(VtSel, paste_hands_the_text_over_in_room_sized_steps)
{
	EXPECT_EQ(select(tty_of(0), 1, 2, 15, 2, TIOCL_SELCHAR), 0);
	// Fifteen characters cannot fit in one step of 4. The recorder never changes the room, so the
	// same limit holds for each delivery.
	tty_of(0)->receive_room = 4;
	u8 arg = TIOCL_PASTESEL;
	EXPECT_EQ(vt_ioctl_dispatch(tty_of(0), nullptr, TIOCLINUX, (unsigned long)&arg), 0);
	std::string all;
	for (auto &s : received) {
		EXPECT_LE(s.size(), 4u);
		all += s;
	}
	EXPECT_EQ(all, "second row text");
}

// A file of a screen-memory node.
struct vcs_file {
	struct inode inode {};
	struct dentry dentry {};
	struct file file {};
	explicit vcs_file(unsigned minor)
	{
		inode.i_rdev = MKDEV(VCS_MAJOR, minor);
		dentry.d_inode = &inode;
		file.f_path.dentry = &dentry;
	}
	int open() { return vcs_dev_open(&inode, &file); }
	ssize_t read(void *buf, size_t n, loff_t pos)
	{
		file.f_pos = pos;
		return vcs_dev_read(&file, io_buf::user(buf), n, &file.f_pos);
	}
	ssize_t write(const void *buf, size_t n, loff_t pos)
	{
		file.f_pos = pos;
		return vcs_dev_write(&file, const_io_buf::user(buf), n, &file.f_pos);
	}
};

TEST_F(VtSel, vcsa_reads_the_header_and_cell_pairs)
{
	u8 x_y[2] = {3, 1};
	acquire_console_mutex();
	vt_putxy(vc_cons[0].d, x_y);
	release_console_mutex();
	vcs_file f(VCS_ATTR_MINOR + 1);
	ASSERT_EQ(f.open(), 0);
	std::vector<u8> buf(5000, 0xee);
	// 4 header bytes plus 80 * 25 cells of 2 bytes; the larger buffer shows that the read stops at
	// the end.
	ASSERT_EQ(f.read(buf.data(), buf.size(), 0), 4004);
	EXPECT_EQ(buf[0], 25);
	EXPECT_EQ(buf[1], 80);
	EXPECT_EQ(buf[2], 3);
	EXPECT_EQ(buf[3], 1);
	// In each pair the attribute precedes the character, so even offsets from 4 on hold
	// attributes.
	EXPECT_EQ(buf[4], 0x07);
	EXPECT_EQ(buf[5], 'f');
	EXPECT_EQ(f.file.f_pos, 4004);

	struct read_case {
		loff_t pos;
		size_t n;
		std::vector<u8> want;
	} cases[] = {
		{5, 3, {'f', 0x07, 'o'}},          // odd start: the character first
		{4, 3, {0x07, 'f'}},                // a lone trailing attribute waits
		{4, 1, {0x07}},                     // unless it is all there is
		{4002, 10, {0x07, ' '}},            // the last cell, cut at the end
		{4004, 10, {}},                     // at the end
		{90000, 10, {}},                    // past it
	};
	for (auto &c : cases) {
		// The spare bytes leave room beyond the requested count; the returned length is checked
		// before it is used for the resize, so an error code never becomes a size.
		std::vector<u8> got(c.n + 4, 0xee);
		ssize_t n = f.read(got.data(), c.n, c.pos);
		ASSERT_EQ(n, (ssize_t)c.want.size()) << c.pos << "+" << c.n;
		got.resize((size_t)n);
		EXPECT_EQ(got, c.want) << c.pos << "+" << c.n;
	}
	EXPECT_EQ(f.read(buf.data(), 4, -1), -EINVAL);
}

TEST_F(VtSel, vcs_reads_characters_of_the_named_console_or_the_foreground)
{
	put_text(1, 0, 0, "other console");
	// Minor 2 is the console at index 1, as minors count from 1; minor 0 stands for the foreground
	// console.
	vcs_file own(2), fg(0);
	char buf[16] = {};
	ASSERT_EQ(own.read(buf, 5, 0), 5);
	EXPECT_EQ(std::string(buf, 5), "other");
	ASSERT_EQ(fg.read(buf, 8, 0), 8);
	EXPECT_EQ(std::string(buf, 8), "foo  bar");
	// Rows follow each other with no line break, so offset 80 is the first character of the second
	// row.
	ASSERT_EQ(fg.read(buf, 3, 80), 3);
	EXPECT_EQ(std::string(buf, 3), "sec");
	EXPECT_EQ(fg.read(buf, 3, 2000), 0);
	// Minor 9 means index 8, where no console exists; the read checks this itself and does not
	// rely on open having failed.
	vcs_file missing(9);
	EXPECT_EQ(missing.open(), -ENXIO);
	EXPECT_EQ(missing.read(buf, 3, 0), -ENXIO);
}

TEST_F(VtSel, vcs_writes_keep_attributes_and_stay_on_the_screen)
{
	con(1);
	put_text(1, 0, 0, "ab", 0x1e);
	vcs_file f(2);
	EXPECT_EQ(f.write("Hi", 2, 0), 2);
	u16 *cells = (u16 *)vc_cons[1].d->origin;
	// Only the low byte of the cell changes; the attribute 0x1e stays.
	EXPECT_EQ(vt_cell_get(cells), 0x1e00 | 'H');
	EXPECT_EQ(vt_cell_get(cells + 1), 0x1e00 | 'i');
	// Cut at the end of the screen; past it refused.
	std::string tail(10, 'Z');
	// Five cells remain from 1995 to 2000, so 5 of the 10 bytes are taken. Starting exactly at the
	// end writes nothing, and one further is an error.
	EXPECT_EQ(f.write(tail.data(), tail.size(), 1995), 5);
	EXPECT_EQ((u8)vt_cell_get(cells + 1999), 'Z');
	EXPECT_EQ(f.write(tail.data(), tail.size(), 2000), 0);
	EXPECT_EQ(f.write(tail.data(), tail.size(), 2001), -EINVAL);
}

TEST_F(VtSel, vcsa_header_writes_move_only_a_named_consoles_cursor)
{
	con(1);
	vcs_file named(VCS_ATTR_MINOR + 2), alias(VCS_ATTR_MINOR);
	// Header order is rows, columns, x, y.
	const u8 hdr[4] = {99, 99, 7, 4};
	EXPECT_EQ(named.write(hdr, 4, 0), 4);
	EXPECT_EQ(vc_cons[1].d->x, 7u);
	EXPECT_EQ(vc_cons[1].d->y, 4u);
	EXPECT_EQ(vc_cons[1].d->rows, 25u); // rows and columns are not taken
	unsigned x0 = vc_cons[0].d->x, y0 = vc_cons[0].d->y;
	// The write through the foreground alias reports all 4 bytes as taken, yet the cursor stays
	// where it was.
	EXPECT_EQ(alias.write(hdr, 4, 0), 4);
	EXPECT_EQ(vc_cons[0].d->x, x0);
	EXPECT_EQ(vc_cons[0].d->y, y0);

	// Odd start replaces a character, pairs whole cells, a last single
	// byte the attribute.
	const u8 data[] = {'X', 0x4f, 'Y', 0x21};
	// Offset 5 is the character of cell 0, 6 and 7 are the attribute and character of cell 1, and
	// 8 is the attribute of cell 2.
	EXPECT_EQ(named.write(data, sizeof(data), 5), 4);
	u16 *cells = (u16 *)vc_cons[1].d->origin;
	EXPECT_EQ((u8)vt_cell_get(cells), 'X');
	EXPECT_EQ(vt_cell_get(cells + 1), 0x4f00 | 'Y');
	EXPECT_EQ(vt_cell_get(cells + 2) >> 8, 0x21);
}

TEST_F(VtSel, seeks_stay_within_the_contents)
{
	vcs_file f(VCS_ATTR_MINOR + 1);
	EXPECT_EQ(vcs_dev_seek(&f.file, 0, 2), 4004);
	EXPECT_EQ(vcs_dev_seek(&f.file, -4, 1), 4000);
	EXPECT_EQ(vcs_dev_seek(&f.file, 4005, 0), -EINVAL);
	EXPECT_EQ(vcs_dev_seek(&f.file, 1, 2), -EINVAL);
	EXPECT_EQ(vcs_dev_seek(&f.file, -1, 0), -EINVAL);
	EXPECT_EQ(vcs_dev_seek(&f.file, 0, 3), -EINVAL);
	// The refused seeks left the position from the last good one.
	EXPECT_EQ(f.file.f_pos, 4000);
	vcs_file c(1);
	// Without header and attributes the size is one byte per cell, 80 * 25.
	EXPECT_EQ(vcs_dev_seek(&c.file, 0, 2), 2000);
}
