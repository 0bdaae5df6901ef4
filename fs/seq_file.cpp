// Sequential files: a read-only text file of any length made from an
// iterator over kernel records. The buffer holds whole records; a record
// that does not fit is shown again into a buffer of twice the size, and a
// read or seek at an offset the buffer does not belong to replays the
// iterator from the start.
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/bitmap.h>
#include <orvane/uaccess.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

static constexpr u32 SEQ_FIRST_SIZE = 4096;

int seq_open(struct file *file, const struct seq_iter_ops *ops)
{
	auto *m = (struct seq_file *)file->private_data;
	if (!m) {
		m = (struct seq_file *)kmalloc(sizeof(*m), GFP_KERNEL);
		if (!m)
			return -ENOMEM;
		file->private_data = m;
	}
	m->buffer = nullptr;
	m->size = m->from = m->count = 0;
	m->index = m->read_position = 0;
	m->version = 0;
	__mutex_init(&m->lock, "&p->lock", nullptr);
	m->ops = ops;
	m->private_data = nullptr;
	file->f_version = 0;
	// Reads depend on the offset they start at, so a positioned write has no meaning.
	file->f_mode &= ~FM_PWRITE;
	return 0;
}
EXPORT_SYMBOL(seq_open);

// A new buffer of m->size bytes, or of the first size when there is none.
static bool seq_buffer_alloc(struct seq_file *m, u32 size)
{
	m->buffer = (char *)kmalloc(size, GFP_KERNEL);
	if (!m->buffer)
		return false;
	m->size = size;
	return true;
}

// Replays the iterator up to offset. -EAGAIN: a record overflowed and the
// buffer was doubled, try again.
static int seq_replay(struct seq_file *m, loff_t offset)
{
	loff_t produced = 0, index = 0;
	int error = 0;
	m->version = 0;
	m->count = m->from = 0;
	if (!offset) {
		m->index = 0;
		return 0;
	}
	if (!m->buffer && !seq_buffer_alloc(m, SEQ_FIRST_SIZE))
		return -ENOMEM;
	if (!m->ops)
		return -EFAULT;
	void *p = m->ops->start(m, &index);
	while (p) {
		if (IS_ERR(p)) {
			error = (int)PTR_ERR(p);
			break;
		}
		error = m->ops->show(m, p);
		if (error < 0)
			break;
		if (error) {
			error = 0;
			m->count = 0;
		}
		if (m->count == m->size) {
			m->ops->stop(m, p);
			u32 size = m->size * 2;
			kfree(m->buffer);
			m->buffer = nullptr;
			m->size = size;
			return seq_buffer_alloc(m, size) ? -EAGAIN : -ENOMEM;
		}
		if (produced + m->count > offset) {
			m->from = (u32)(offset - produced);
			m->count -= m->from;
			m->index = index;
			break;
		}
		produced += m->count;
		m->count = 0;
		if (produced == offset) {
			index++;
			m->index = index;
			break;
		}
		p = m->ops->next(m, p, &index);
	}
	m->ops->stop(m, p);
	m->index = index;
	return error;
}

static int seq_replay_retrying(struct seq_file *m, loff_t offset)
{
	int error;
	while ((error = seq_replay(m, offset)) == -EAGAIN)
		;
	return error;
}

static void seq_forget_position(struct seq_file *m)
{
	m->read_position = 0;
	m->version = 0;
	m->index = 0;
	m->count = 0;
}

ssize_t seq_read(struct file *file, io_buf buf, size_t size, loff_t *ppos)
{
	auto *m = (struct seq_file *)file->private_data;
	size_t copied = 0;
	long err = 0;
	loff_t pos;
	void *p;
	size_t n;

	mutex_lock(&m->lock);
	if (*ppos != m->read_position) {
		m->read_position = *ppos;
		err = seq_replay_retrying(m, *ppos);
		if (err) {
			seq_forget_position(m);
			goto done;
		}
	}
	m->version = file->f_version;
	if (!m->buffer && !seq_buffer_alloc(m, SEQ_FIRST_SIZE)) {
		err = -ENOMEM;
		goto done;
	}

	// What the last read left of its records comes first.
	if (m->count) {
		n = m->count < size ? m->count : size;
		if (copy_to_iobuf(buf, m->buffer + m->from, n)) {
			err = -EFAULT;
			goto done;
		}
		m->count -= (u32)n;
		m->from += (u32)n;
		size -= n;
		buf += n;
		copied += n;
		if (!m->count)
			m->index++;
		if (!size)
			goto done;
	}

	if (!m->ops) {
		err = -EFAULT;
		goto done;
	}
	// At least one record, shown whole, from the start of the buffer.
	pos = m->index;
	m->from = 0;
	p = m->ops->start(m, &pos);
	for (;;) {
		if (!p || IS_ERR(p)) {
			err = p ? PTR_ERR(p) : 0;
			break;
		}
		err = m->ops->show(m, p);
		if (err < 0)
			break;
		if (err)
			m->count = 0;
		if (!m->count) {
			p = m->ops->next(m, p, &pos);
			m->index = pos;
			continue;
		}
		if (m->count < m->size)
			goto fill;
		// The record did not fit: show it again into twice the room.
		m->ops->stop(m, p);
		kfree(m->buffer);
		m->buffer = nullptr;
		if (!seq_buffer_alloc(m, m->size * 2)) {
			m->count = 0;
			err = -ENOMEM;
			goto done;
		}
		m->count = 0;
		m->version = 0;
		pos = m->index;
		p = m->ops->start(m, &pos);
	}
	m->ops->stop(m, p);
	m->count = 0;
	goto done;

fill:
	// More whole records while the reader wants more.
	while (m->count < size) {
		u32 offs = m->count;
		loff_t next = pos;
		p = m->ops->next(m, p, &next);
		if (!p || IS_ERR(p)) {
			err = p ? PTR_ERR(p) : 0;
			break;
		}
		err = m->ops->show(m, p);
		if (m->count == m->size || err) {
			m->count = offs;
			if (err <= 0)
				break;
		}
		pos = next;
	}
	m->ops->stop(m, p);
	n = m->count < size ? m->count : size;
	if (copy_to_iobuf(buf, m->buffer, n)) {
		err = -EFAULT;
		goto done;
	}
	copied += n;
	m->count -= (u32)n;
	if (m->count)
		m->from = (u32)n;
	else
		pos++;
	m->index = pos;

done:
	ssize_t result;
	if (!copied) {
		result = err;
	} else {
		result = (ssize_t)copied;
		*ppos += (loff_t)copied;
		m->read_position += (loff_t)copied;
	}
	file->f_version = m->version;
	mutex_unlock(&m->lock);
	return result;
}
EXPORT_SYMBOL(seq_read);

loff_t seq_lseek(struct file *file, loff_t offset, int origin)
{
	auto *m = (struct seq_file *)file->private_data;
	loff_t result = -EINVAL;
	mutex_lock(&m->lock);
	m->version = file->f_version;
	if (origin == 1)
		offset += file->f_pos;
	if ((origin == 0 || origin == 1) && offset >= 0) {
		result = offset;
		if (offset != m->read_position) {
			int error = seq_replay_retrying(m, offset);
			if (error) {
				file->f_pos = 0;
				seq_forget_position(m);
				result = error;
			} else {
				m->read_position = offset;
				file->f_pos = offset;
			}
		}
	}
	file->f_version = m->version;
	mutex_unlock(&m->lock);
	return result;
}
EXPORT_SYMBOL(seq_lseek);

int seq_release(struct inode *, struct file *file)
{
	auto *m = (struct seq_file *)file->private_data;
	kfree(m->buffer);
	kfree(m);
	return 0;
}
EXPORT_SYMBOL(seq_release);

void *__seq_open_private(struct file *file, const struct seq_iter_ops *ops, int size)
{
	void *priv = kzalloc((size_t)size, GFP_KERNEL);
	if (!priv)
		return nullptr;
	if (seq_open(file, ops)) {
		kfree(priv);
		return nullptr;
	}
	((struct seq_file *)file->private_data)->private_data = priv;
	return priv;
}
EXPORT_SYMBOL(__seq_open_private);

int seq_open_private(struct file *file, const struct seq_iter_ops *ops, int size)
{
	return __seq_open_private(file, ops, size) ? 0 : -ENOMEM;
}
EXPORT_SYMBOL(seq_open_private);

int seq_release_private(struct inode *inode, struct file *file)
{
	auto *m = (struct seq_file *)file->private_data;
	kfree(m->private_data);
	m->private_data = nullptr;
	return seq_release(inode, file);
}
EXPORT_SYMBOL(seq_release_private);

static void *single_start(struct seq_file *, loff_t *pos) { return *pos ? nullptr : (void *)1; }

static void *single_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}

static void single_stop(struct seq_file *, void *) {}

// A single-show file's iterator lives beside its seq_file, in one
// allocation that seq_release frees whole.
struct single_seq {
	struct seq_file m;
	struct seq_iter_ops ops;
};

int single_open(struct file *file, int (*show)(struct seq_file *m, void *v), void *data)
{
	auto *s = (struct single_seq *)kmalloc(sizeof(struct single_seq), GFP_KERNEL);
	if (!s)
		return -ENOMEM;
	s->ops.start = single_start;
	s->ops.stop = single_stop;
	s->ops.next = single_next;
	s->ops.show = show;
	file->private_data = &s->m;
	seq_open(file, &s->ops);
	s->m.private_data = data;
	return 0;
}
EXPORT_SYMBOL(single_open);

int single_release(struct inode *inode, struct file *file) { return seq_release(inode, file); }
EXPORT_SYMBOL(single_release);

static int seq_overflow(struct seq_file *m)
{
	m->count = m->size;
	return -1;
}

int seq_printf(struct seq_file *m, const char *fmt, ...)
{
	if (m->count < m->size) {
		va_list args;
		va_start(args, fmt);
		int len = vsnprintf(m->buffer + m->count, m->size - m->count, fmt, args);
		va_end(args);
		// A text that fills the tail exactly has lost its terminator: no fit.
		if (len >= 0 && m->count + (u32)len < m->size) {
			m->count += (u32)len;
			return 0;
		}
	}
	return seq_overflow(m);
}
EXPORT_SYMBOL(seq_printf);

int seq_write(struct seq_file *m, const void *data, size_t len)
{
	if (m->count + len < m->size) {
		memcpy(m->buffer + m->count, data, len);
		m->count += (u32)len;
		return 0;
	}
	return seq_overflow(m);
}
EXPORT_SYMBOL(seq_write);

int seq_puts(struct seq_file *m, const char *s) { return seq_write(m, s, strlen(s)); }
EXPORT_SYMBOL(seq_puts);

int seq_putc(struct seq_file *m, char c)
{
	if (m->count >= m->size)
		return -1;
	m->buffer[m->count++] = c;
	return 0;
}
EXPORT_SYMBOL(seq_putc);

static bool seq_must_escape(const char *esc, char c) { return esc && strchr(esc, c); }

// Backslash and three octal digits: the top two bits, the middle three, the low three.
static char *seq_octal_escape(char *p, char c)
{
	u8 v = (u8)c;
	*p++ = '\\';
	*p++ = (char)('0' + (v >> 6));
	*p++ = (char)('0' + ((v >> 3) & 7));
	*p++ = (char)('0' + (v & 7));
	return p;
}

int seq_escape(struct seq_file *m, const char *s, const char *esc)
{
	char *end = m->buffer + m->size;
	char *p = m->buffer + m->count;
	for (char c; (c = *s) != '\0' && p < end; s++) {
		if (!seq_must_escape(esc, c)) {
			*p++ = c;
		} else if (p + 3 < end) {
			p = seq_octal_escape(p, c);
		} else {
			return seq_overflow(m);
		}
	}
	m->count = (u32)(p - m->buffer);
	return 0;
}
EXPORT_SYMBOL(seq_escape);

char *mangle_path(char *p, const char *s, const char *esc)
{
	while (p <= s) {
		char c = *s++;
		if (!c)
			return p;
		if (!seq_must_escape(esc, c))
			*p++ = c;
		else if (p + 4 <= s)
			p = seq_octal_escape(p, c);
		else
			break;
	}
	return nullptr;
}
EXPORT_SYMBOL(mangle_path);

static int seq_bitmap_text(struct seq_file *m, const unsigned long *bits, unsigned int nr_bits, bool list)
{
	if (m->count < m->size) {
		char *tail = m->buffer + m->count;
		unsigned int room = m->size - m->count;
		int len = list ? bitmap_scnlistprintf(tail, room, bits, (int)nr_bits)
			       : bitmap_scnprintf(tail, room, bits, (int)nr_bits);
		// These printers stop at the end of the room and report what they
		// wrote: a text reaching the last byte may have been cut short, so
		// it counts as an overflow and is printed again into a larger buffer.
		if ((u32)len + 1 < room) {
			m->count += (u32)len;
			return 0;
		}
	}
	return seq_overflow(m);
}

int seq_bitmap(struct seq_file *m, const unsigned long *bits, unsigned int nr_bits)
{
	return seq_bitmap_text(m, bits, nr_bits, false);
}
EXPORT_SYMBOL(seq_bitmap);

int seq_bitmap_list(struct seq_file *m, const unsigned long *bits, unsigned int nr_bits)
{
	return seq_bitmap_text(m, bits, nr_bits, true);
}
EXPORT_SYMBOL(seq_bitmap_list);

struct list_head *seq_list_start(struct list_head *head, loff_t pos)
{
	for (struct list_head *lh = head->next; lh != head; lh = lh->next)
		if (pos-- == 0)
			return lh;
	return nullptr;
}
EXPORT_SYMBOL(seq_list_start);

struct list_head *seq_list_start_head(struct list_head *head, loff_t pos)
{
	return pos ? seq_list_start(head, pos - 1) : head;
}
EXPORT_SYMBOL(seq_list_start_head);

struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = ((struct list_head *)v)->next;
	++*ppos;
	return lh == head ? nullptr : lh;
}
EXPORT_SYMBOL(seq_list_next);

// Positions of address-sorted lists are addresses, zero-extended. The end
// mark lies beyond every address even after the reader adds one to it.
static constexpr loff_t SEQ_SORTED_END = sizeof(void *) == 4 ? (loff_t)0xFFFFFFFF : (loff_t)0x7ffffffffffffffeLL;

// The lowest address a position asks for; false: beyond every element.
static bool seq_sorted_wanted(loff_t pos, uintptr_t *want)
{
	if (sizeof(void *) == 4) {
		s32 hi = (s32)(pos >> 32);
		if (hi > 0)
			return false;
		*want = hi < 0 ? 0 : (uintptr_t)(u32)pos;
		return true;
	}
	*want = pos < 0 ? 0 : (uintptr_t)pos;
	return true;
}

struct list_head *seq_sorted_list_start(struct list_head *head, loff_t *ppos)
{
	uintptr_t want;
	if (!seq_sorted_wanted(*ppos, &want))
		return nullptr;
	for (struct list_head *lh = head->next; lh && lh != head; lh = lh->next) {
		if ((uintptr_t)lh >= want) {
			*ppos = (loff_t)(uintptr_t)lh;
			return lh;
		}
	}
	return nullptr;
}
EXPORT_SYMBOL(seq_sorted_list_start);

struct list_head *seq_sorted_list_start_head(struct list_head *head, loff_t *ppos)
{
	// The header line is the head's own address; once it was read out
	// (its address plus one) the elements follow from the first.
	if (!*ppos || *ppos == (loff_t)(uintptr_t)head) {
		*ppos = (loff_t)(uintptr_t)head;
		return head;
	}
	if (*ppos == (loff_t)(uintptr_t)head + 1) {
		loff_t first = 0;
		struct list_head *lh = seq_sorted_list_start(head, &first);
		if (lh)
			*ppos = first;
		return lh;
	}
	return seq_sorted_list_start(head, ppos);
}
EXPORT_SYMBOL(seq_sorted_list_start_head);

struct list_head *seq_sorted_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = ((struct list_head *)v)->next;
	if (!lh || lh == head) {
		*ppos = SEQ_SORTED_END;
		return nullptr;
	}
	*ppos = (loff_t)(uintptr_t)lh;
	return lh;
}
EXPORT_SYMBOL(seq_sorted_list_next);

}
