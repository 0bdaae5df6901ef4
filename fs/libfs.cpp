// The simple filesystem library: what in-memory filesystems share.
#include <orvane/libfs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/namei.h>
#include <orvane/stat.h>
#include <orvane/statfs.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/cacheflush.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/time.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

// Gives memory-only filesystems their shared parts, with the dentry cache as the directory and the
// page cache as the file data, so no backing store is read or written. Creating or linking a name
// takes a dentry reference that keeps it cached, and unlinking drops it. Directory listing walks
// the parent's child list with a placeholder dentry, made at open and kept in file->private_data.
// Transaction and attribute files also keep their per-open state in that field, so their open or
// first write must come before reads and their release frees it. The rest builds superblocks,
// shares one internal mount by counting its users, and turns file handles back into dentries.
DEFINE_SPINLOCK(pin_lock);
// Guards only the test and set of file->private_data in simple_transaction_get, so that two
// writers on one open file cannot both attach a page.
DEFINE_SPINLOCK(transaction_lock);

// Binds the entry to inode (or leaves it negative) and hashes it.
static void dentry_add(struct dentry *dentry, struct inode *inode)
{
	// The inode is bound before the entry is hashed, so a lookup that finds it in the hash table
	// does not see it half set up.
	d_instantiate(dentry, inode);
	d_rehash(dentry);
}

static struct timespec now_on(struct superblock *sb)
{
	return current_fs_time(sb);
}

// ---- statistics and attributes ----

int simple_statfs(struct dentry *dentry, struct fs_stats *buf)
{
	buf->type = dentry->d_sb->s_magic;
	buf->bsize = PAGE_SIZE;
	buf->namelen = SIMPLE_NAME_MAX;
	return 0;
}
EXPORT_SYMBOL(simple_statfs);

int simple_getattr(struct vfsmount *, struct dentry *dentry, struct file_stat *stat)
{
	struct inode *inode = dentry->d_inode;
	generic_fillattr(inode, stat);
	// Counts cached pages in 512-byte units: with 4096-byte pages the shift is 3, so 3 pages give
	// 24 blocks. It overrides what generic_fillattr put there, since the page cache is where the
	// data lives.
	stat->blocks = (u64)inode->i_mapping->nrpages << (PAGE_SHIFT - 9);
	return 0;
}
EXPORT_SYMBOL(simple_getattr);

// ---- directories made of the dentry cache ----

int simple_dentry_discard(struct dentry *)
{
	// A nonzero answer tells the dcache to drop an entry once its last reference goes instead of
	// keeping it as unused. Live names survive because their creation holds a reference.
	return 1;
}

constinit const struct dentry_ops simple_dentry_ops = {
	.d_delete = simple_dentry_discard,
};

// Reaching this method means the dcache has no such name, and since the dcache is the whole
// directory, the name does not exist. The entry is hashed as negative, and returning null tells
// the caller to go on with the dentry it passed in.
struct dentry *simple_lookup(struct inode *, struct dentry *dentry, struct lookup_data *)
{
	if (dentry->d_name.len > SIMPLE_NAME_MAX)
		return (struct dentry *)ERR_PTR(-ENAMETOOLONG);
	// Set before hashing, so that a negative entry left by a failed lookup is discarded with its
	// last reference and does not pile up in memory.
	dentry->d_op = &simple_dentry_ops;
	dentry_add(dentry, nullptr);
	return nullptr;
}
EXPORT_SYMBOL(simple_lookup);

// Adds a second name for an existing inode. The new dentry needs its own inode reference, which
// d_instantiate takes over, and an extra dentry reference, which simple_unlink later drops.
int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = old_dentry->d_inode;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = now_on(inode->i_sb);
	inode->i_nlink++;
	atomic_inc(&inode->i_count);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}
EXPORT_SYMBOL(simple_link);

// A child that counts: bound to an inode and in the hash table.
static bool child_positive(struct dentry *child)
{
	// Listing cursors share the child list but have no inode, so this test also hides them from
	// emptiness checks and from readdir.
	return child->d_inode && !(child->d_flags & DENTRY_UNHASHED);
}

int simple_empty(struct dentry *dentry)
{
	int empty = 1;
	// Held over the whole walk, since the child list may change as soon as it is released. The
	// answer therefore holds afterwards only if the caller keeps new entries out.
	spin_lock(&dcache_lock);
	struct dentry *child;
	list_for_each_entry(child, &dentry->d_subdirs, d_u.d_child) {
		if (child_positive(child)) {
			empty = 0;
			break;
		}
	}
	spin_unlock(&dcache_lock);
	return empty;
}
EXPORT_SYMBOL(simple_empty);

int simple_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = now_on(inode->i_sb);
	inode->i_nlink--;
	// Gives back the reference that has pinned the name since it was created or linked, not the
	// caller's own.
	dput(dentry);
	return 0;
}
EXPORT_SYMBOL(simple_unlink);

int simple_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	// A directory starts with two links, its name and its own dot entry. This line takes one and
	// simple_unlink the other, so 2 becomes 0. The parent then loses the link that the child's
	// dot-dot entry stood for.
	dentry->d_inode->i_nlink--;
	simple_unlink(dir, dentry);
	dir->i_nlink--;
	return 0;
}
EXPORT_SYMBOL(simple_rmdir);

int simple_remove(struct inode *dir, struct dentry *dentry)
{
	// Keeps the dentry alive past the dput inside simple_unlink, so that d_delete still has a
	// valid entry to work on.
	dget(dentry);
	int err = S_ISDIR(dentry->d_inode->i_mode) ? simple_rmdir(dir, dentry) : simple_unlink(dir, dentry);
	// The unlink drops the creation reference.
	if (!err)
		d_delete(dentry);
	dput(dentry);
	return err;
}
EXPORT_SYMBOL(simple_remove);

// Only adjusts link counts, times and a replaced target; it does not move the dentry itself. A
// negative target has no children and so passes the emptiness test.
int simple_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		  struct dentry *new_dentry)
{
	struct inode *inode = old_dentry->d_inode;
	bool is_dir = S_ISDIR(inode->i_mode);

	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;
	if (new_dentry->d_inode) {
		// Replacing a directory with a directory leaves new_dir's count alone, as one subdirectory
		// takes the place of another, while old_dir loses one.
		simple_unlink(new_dir, new_dentry);
		if (is_dir)
			old_dir->i_nlink--;
	} else if (is_dir) {
		// With no target to replace, the moved directory's dot-dot link passes from the old parent
		// to the new one. If both are the same directory, the two steps cancel out.
		old_dir->i_nlink--;
		new_dir->i_nlink++;
	}
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = inode->i_ctime =
		now_on(inode->i_sb);
	return 0;
}
EXPORT_SYMBOL(simple_rename);

// ---- listing through a cursor ----

int dcache_dir_open(struct inode *, struct file *file)
{
	// The cursor is a child dentry that is neither hashed nor given an inode, so lookups do not
	// find it and its name does not matter. It marks a place in the child list that stays valid
	// while other entries come and go.
	struct hashed_name cursor_name = {dentry_name_hash((const unsigned char *)".", 1), 1,
					  (const unsigned char *)"."};
	struct dentry *cursor = d_alloc(file->f_path.dentry, &cursor_name);
	if (!cursor)
		return -ENOMEM;
	file->private_data = cursor;
	return 0;
}
EXPORT_SYMBOL(dcache_dir_open);

int dcache_dir_close(struct inode *, struct file *file)
{
	dput((struct dentry *)file->private_data);
	return 0;
}
EXPORT_SYMBOL(dcache_dir_close);

// Moves the cursor after the first n listed children (or to the end);
// the caller holds dcache_lock.
static void cursor_place(struct dentry *dir, struct dentry *cursor, loff_t n) REQUIRES(dcache_lock)
{
	list_del(&cursor->d_u.d_child);
	// The cursor is taken out first so that the walk cannot stop on it. Entries that would not be
	// listed are stepped over without lowering n, which keeps positions in step with what readdir
	// counts.
	struct list_head *p = dir->d_subdirs.next;
	while (n && p != &dir->d_subdirs) {
		struct dentry *child = list_entry(p, struct dentry, d_u.d_child);
		if (child_positive(child))
			n--;
		p = p->next;
	}
	list_add_tail(&cursor->d_u.d_child, p);
}

// Positions 0 and 1 stand for the dot entries, so child numbering starts at 2: seeking to 5 puts
// the cursor after three listed children. Seeking from the end is refused with -EINVAL, as is a
// negative result.
loff_t dcache_dir_lseek(struct file *file, loff_t offset, int origin)
{
	struct dentry *dir = file->f_path.dentry;
	mutex_lock(&dir->d_inode->i_mutex);
	switch (origin) {
	case 1:
		offset += file->f_pos;
		[[fallthrough]];
	case 0:
		if (offset >= 0)
			break;
		[[fallthrough]];
	default:
		mutex_unlock(&dir->d_inode->i_mutex);
		return -EINVAL;
	}
	if (offset != file->f_pos) {
		file->f_pos = offset;
		// For positions 0 and 1 the cursor may stay where it is, since dcache_readdir moves it to
		// the front when it gets to position 2.
		if (file->f_pos >= 2) {
			spin_lock(&dcache_lock);
			cursor_place(dir, (struct dentry *)file->private_data, file->f_pos - 2);
			spin_unlock(&dcache_lock);
		}
	}
	mutex_unlock(&dir->d_inode->i_mutex);
	return offset;
}
EXPORT_SYMBOL(dcache_dir_lseek);

static unsigned int dirent_type(struct inode *inode)
{
	// The file type sits in the top four bits of the mode, and shifted down it matches the DT_
	// values: a directory's 0040000 gives 4, a regular file's 0100000 gives 8.
	return (inode->i_mode >> 12) & 15;
}

// Returns 0 also when filldir has no more room. The position and cursor move only after an entry
// is accepted, so the next call offers the refused one again.
int dcache_readdir(struct file *file, void *dirent, dir_fill_t filldir)
{
	struct dentry *dir = file->f_path.dentry;
	struct dentry *cursor = (struct dentry *)file->private_data;

	if (file->f_pos == 0) {
		if (filldir(dirent, ".", 1, file->f_pos, dir->d_inode->i_ino, (S_IFDIR >> 12)) < 0)
			return 0;
		file->f_pos++;
	}
	if (file->f_pos == 1) {
		// d_lock keeps d_parent from changing under a rename while the parent's inode number is
		// read.
		spin_lock(&dir->d_lock);
		u32 ino = dir->d_parent->d_inode->i_ino;
		spin_unlock(&dir->d_lock);
		if (filldir(dirent, "..", 2, file->f_pos, ino, (S_IFDIR >> 12)) < 0)
			return 0;
		file->f_pos++;
	}
	spin_lock(&dcache_lock);
	// Position 2 is the first child, so the cursor goes to the head of the list, wherever an
	// earlier pass left it.
	if (file->f_pos == 2) {
		list_del(&cursor->d_u.d_child);
		list_add(&cursor->d_u.d_child, &dir->d_subdirs);
	}
	struct list_head *p = cursor->d_u.d_child.next;
	while (p != &dir->d_subdirs) {
		struct dentry *next = list_entry(p, struct dentry, d_u.d_child);
		p = p->next;
		if (!child_positive(next))
			continue;
		// The callback may sleep while copying to the reader, which is not allowed under a
		// spinlock.
		spin_unlock(&dcache_lock);
		if (filldir(dirent, (const char *)next->d_name.name, next->d_name.len, file->f_pos,
			    next->d_inode->i_ino, dirent_type(next->d_inode)) < 0)
			return 0;
		spin_lock(&dcache_lock);
		// The cursor stays in the list across the unlocked call, so the
		// walk resumes from it, after the child just listed.
		list_del(&cursor->d_u.d_child);
		list_add(&cursor->d_u.d_child, &next->d_u.d_child);
		p = cursor->d_u.d_child.next;
		file->f_pos++;
	}
	spin_unlock(&dcache_lock);
	return 0;
}
EXPORT_SYMBOL(dcache_readdir);

ssize_t generic_read_dir(struct file *, io_buf, size_t, loff_t *)
{
	return -EISDIR;
}
EXPORT_SYMBOL(generic_read_dir);

int simple_sync_file(struct file *, struct dentry *, int)
{
	return 0;
}
EXPORT_SYMBOL(simple_sync_file);

constinit const struct file_operations simple_dir_operations = {
	.llseek = dcache_dir_lseek,
	.read = generic_read_dir,
	.readdir = dcache_readdir,
	.open = dcache_dir_open,
	.release = dcache_dir_close,
	.fsync = simple_sync_file,
};

constinit const struct inode_operations simple_dir_inode_operations = {
	.lookup = simple_lookup,
};

constinit const struct sb_operations simple_super_ops = {
	.statfs = simple_statfs,
};

// ---- pages ----

int simple_readpage(struct file *, struct page *page)
{
	// A page that was never written has no contents to fetch, so it reads as zeros. It is marked
	// up to date only after clearing, and then unlocked, because the caller hands it over locked.
	void *kaddr = kmap(page);
	memset(kaddr, 0, PAGE_SIZE);
	kunmap(page);
	flush_dcache_page(page);
	SetPageUptodate(page);
	unlock_page(page);
	return 0;
}
EXPORT_SYMBOL(simple_readpage);

// Clears what a write will not cover in a page without valid contents. For from 100 and to 300,
// bytes 0 to 99 and 300 to the page end become zero. A whole-page write skips this. The page is
// not marked up to date here, as the middle is still unfilled; simple_write_end does that.
int simple_page_prepare(struct page *page, unsigned int from, unsigned int to)
{
	if (PageUptodate(page))
		return 0;
	if (to - from != PAGE_SIZE) {
		char *kaddr = (char *)kmap(page);
		memset(kaddr, 0, from);
		memset(kaddr + to, 0, PAGE_SIZE - to);
		flush_dcache_page(page);
		kunmap(page);
	}
	return 0;
}
EXPORT_SYMBOL(simple_page_prepare);

int simple_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned int len,
		       unsigned int flags, struct page **pagep, void **)
{
	u32 index = (u32)(pos >> PAGE_SHIFT);
	struct page *page = grab_cache_page_write_begin(mapping, index, flags);
	if (!page)
		return -ENOMEM;
	*pagep = page;
	// The range must lie within one page. With 4096-byte pages, pos 5000 and len 100 give index 1,
	// from 904 and to 1004. The page goes back locked and referenced, and simple_write_end undoes
	// both.
	unsigned int from = (unsigned int)(pos & (PAGE_SIZE - 1));
	return simple_page_prepare(page, from, from + len);
}
EXPORT_SYMBOL(simple_write_begin);

int simple_write_end(struct file *, struct address_space *mapping, loff_t pos, unsigned int len,
		     unsigned int copied, struct page *page, void *)
{
	struct inode *inode = mapping->host;
	// A short copy into a page that was not up to date leaves zeros where
	// the write fell short; an up-to-date page keeps the file's bytes there.
	if (copied < len && !PageUptodate(page)) {
		unsigned int from = (unsigned int)(pos & (PAGE_SIZE - 1));
		char *kaddr = (char *)kmap(page);
		// For a write at page offset 100 with len 50 and copied 20, this clears bytes 120 to 149.
		// It has to come before SetPageUptodate, which declares the whole page readable.
		memset(kaddr + from + copied, 0, len - copied);
		flush_dcache_page(page);
		kunmap(page);
	}
	SetPageUptodate(page);
	// Uses the bytes really copied, not len, so a short copy does not extend the file over data
	// that never arrived. The size only grows here.
	loff_t last = pos + copied;
	if (last > inode->i_size)
		inode->i_size = last;
	set_page_dirty(page);
	unlock_page(page);
	put_page(page);
	return (int)copied;
}
EXPORT_SYMBOL(simple_write_end);

// ---- reading from a kernel buffer ----

ssize_t simple_read_from_buffer(io_buf to, size_t count, loff_t *ppos, const void *from,
				size_t available)
{
	loff_t pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	// Compared as 64 bits, before pos is narrowed to size_t, so that a huge position cannot wrap
	// into the buffer. It also keeps the subtraction below from underflowing.
	if ((u64)pos >= available || !count)
		return 0;
	if (count > available - (size_t)pos)
		count = available - (size_t)pos;
	// Yields the number of bytes left uncopied. Only a copy that moved nothing is an error; a
	// partial one returns the shorter count and advances *ppos by just that much. With 10 bytes
	// available, pos 8 and count 5, at most 2 are copied.
	size_t left = copy_to_iobuf(to, (const char *)from + pos, count);
	if (left == count)
		return -EFAULT;
	count -= left;
	*ppos = pos + (loff_t)count;
	return (ssize_t)count;
}
EXPORT_SYMBOL(simple_read_from_buffer);

// Clamps like simple_read_from_buffer, but the target is kernel memory, so a plain memcpy does and
// there is no fault to report.
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	if ((u64)pos >= available)
		return 0;
	if (count > available - (size_t)pos)
		count = available - (size_t)pos;
	memcpy(to, (const char *)from + pos, count);
	*ppos = pos + (loff_t)count;
	return (ssize_t)count;
}
EXPORT_SYMBOL(memory_read_from_buffer);

// ---- transaction files ----

char *simple_transaction_get(struct file *file, const_io_buf buf, size_t size)
{
	if (size >= SIMPLE_TRANSACTION_LIMIT)
		return (char *)ERR_PTR(-EFBIG);
	auto *ar = (struct simple_transaction *)__get_free_pages(GFP_KERNEL, 0);
	if (!ar)
		return (char *)ERR_PTR(-ENOMEM);
	// Zeroing also sets ar->size to 0, so reads return nothing until simple_transaction_set gives
	// the length of the reply.
	memset(ar, 0, PAGE_SIZE);
	spin_lock(&transaction_lock);
	// The first writer wins; later ones wait for the file to be closed.
	if (file->private_data) {
		spin_unlock(&transaction_lock);
		free_page((unsigned long)ar);
		return (char *)ERR_PTR(-EBUSY);
	}
	file->private_data = ar;
	spin_unlock(&transaction_lock);
	// On a fault the page stays attached to the file, and simple_transaction_release frees it at
	// close.
	if (copy_from_iobuf(ar->data, buf, size))
		return (char *)ERR_PTR(-EFAULT);
	return ar->data;
}
EXPORT_SYMBOL(simple_transaction_get);

void simple_transaction_set(struct file *file, size_t n)
{
	auto *ar = (struct simple_transaction *)file->private_data;
	// The reply is placed in the same ar->data that held the request, so its length is bounded by
	// the same limit. Going over it is a bug in the calling code, not bad input.
	BUG_ON(n > SIMPLE_TRANSACTION_LIMIT);
	ar->size = (u32)n;
}
EXPORT_SYMBOL(simple_transaction_set);

ssize_t simple_transaction_read(struct file *file, io_buf buf, size_t size, loff_t *pos)
{
	auto *ar = (struct simple_transaction *)file->private_data;
	if (!ar)
		return 0;
	return simple_read_from_buffer(buf, size, pos, ar->data, ar->size);
}
EXPORT_SYMBOL(simple_transaction_read);

int simple_transaction_release(struct inode *, struct file *file)
{
	if (file->private_data)
		free_page((unsigned long)file->private_data);
	return 0;
}
EXPORT_SYMBOL(simple_transaction_release);

// ---- attribute files ----

int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt)
{
	// Zeroed memory leaves get_buf as an empty string, so a read at a nonzero position before any
	// formatting finds length 0.
	auto *attr = (struct simple_attr *)kzalloc(sizeof(struct simple_attr), GFP_KERNEL);
	if (!attr)
		return -ENOMEM;
	attr->get = get;
	attr->set = set;
	// The inode's private pointer is handed to both callbacks as their first argument, so one get
	// and set pair can serve many files.
	attr->data = inode->i_private;
	attr->fmt = fmt;
	mutex_init(&attr->mutex, "&attr->mutex");
	file->private_data = attr;
	// One value, read and written whole: no seeking.
	file->f_mode &= ~(FM_LSEEK | FM_PREAD | FM_PWRITE);
	return 0;
}
EXPORT_SYMBOL(simple_attr_open);

int simple_attr_release(struct inode *, struct file *file)
{
	kfree(file->private_data);
	return 0;
}
EXPORT_SYMBOL(simple_attr_release);

ssize_t simple_attr_read(struct file *file, io_buf buf, size_t len, loff_t *ppos)
{
	auto *attr = (struct simple_attr *)file->private_data;
	if (!attr->get)
		return -EACCES;
	// The mutex covers the buffers shared by all users of this open file, so that one reader's
	// text is not reformatted while another is copying it.
	int err = mutex_lock_interruptible(&attr->mutex);
	if (err)
		return err;
	ssize_t ret;
	size_t size;
	if (*ppos) {
		// A later read continues the text formatted by the first.
		size = strlen(attr->get_buf);
	} else {
		u64 val;
		ret = attr->get(attr->data, &val);
		if (ret)
			goto out;
		size = (size_t)scnprintf(attr->get_buf, sizeof(attr->get_buf), attr->fmt, (unsigned long long)val);
	}
	ret = simple_read_from_buffer(buf, len, ppos, attr->get_buf, size);
out:
	mutex_unlock(&attr->mutex);
	return ret;
}
EXPORT_SYMBOL(simple_attr_read);

ssize_t simple_attr_write(struct file *file, const_io_buf buf, size_t len, loff_t *)
{
	auto *attr = (struct simple_attr *)file->private_data;
	if (!attr->set)
		return -EACCES;
	int err = mutex_lock_interruptible(&attr->mutex);
	if (err)
		return err;
	ssize_t ret = -EFAULT;
	// Leaves room for the terminator. Longer input is cut to what fits, yet success reports the
	// full len, so that the writer does not send the rest as a second value.
	size_t size = len < sizeof(attr->set_buf) - 1 ? len : sizeof(attr->set_buf) - 1;
	if (!copy_from_iobuf(attr->set_buf, buf, size)) {
		attr->set_buf[size] = '\0';
		long val = simple_strtol(attr->set_buf, nullptr, 0);
		// Base 0 lets the text be decimal, octal or hexadecimal. The signed step extends the sign,
		// so "-1" reaches set as all 64 bits set.
		ret = attr->set(attr->data, (u64)(s64)val);
		if (ret == 0)
			ret = (ssize_t)len;
	}
	mutex_unlock(&attr->mutex);
	return ret;
}
EXPORT_SYMBOL(simple_attr_write);

// ---- super blocks ----

static struct inode *simple_new_inode(struct superblock *s, u32 ino, umode_t mode)
{
	struct inode *inode = new_inode(s);
	if (!inode)
		return nullptr;
	inode->i_ino = ino;
	inode->i_mode = mode;
	inode->i_atime = inode->i_mtime = inode->i_ctime = now_on(s);
	return inode;
}

// Builds the root and one regular file for each named entry of files. An entry's index becomes its
// inode number, a null name skips that number, and a name of length zero ends the array. With
// entries 0 and 1 null, the first file at index 2 gets inode 2.
int simple_fill_super(struct superblock *s, u32 magic, const struct tree_entry *files)
{
	s->s_blocksize = PAGE_SIZE;
	s->s_blocksize_bits = PAGE_SHIFT;
	s->s_magic = magic;
	s->s_op = &simple_super_ops;
	s->s_time_gran = 1;

	struct inode *inode = simple_new_inode(s, 1, S_IFDIR | 0755);
	if (!inode)
		return -ENOMEM;
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	inode->i_nlink = 2;
	struct dentry *root = d_alloc_root(inode);
	if (!root) {
		// The root dentry would have taken over the inode reference; as it could not be made, the
		// reference is dropped here.
		iput(inode);
		return -ENOMEM;
	}
	for (int i = 0; !files->name || files->name[0]; i++, files++) {
		if (!files->name)
			continue;
		// Inode 1 is the root's.
		if (i == 1)
			printk(KERN_WARNING "%s: %s passed in a files array"
					    "with an index of 1!\n",
			       __func__, s->s_type->name);
		struct dentry *dentry = d_alloc_name(root, files->name);
		if (!dentry)
			goto out;
		struct inode *file_inode = simple_new_inode(s, (u32)i, (umode_t)(S_IFREG | files->mode));
		if (!file_inode) {
			dput(dentry);
			goto out;
		}
		file_inode->i_fop = files->ops;
		dentry_add(dentry, file_inode);
	}
	s->s_root = root;
	return 0;
out:
	// Drops the references that pin the children made so far; the root can then go with its own.
	// s_root is not set yet on this path, so the superblock is not left pointing at a freed tree.
	d_genocide(root);
	dput(root);
	return -ENOMEM;
}
EXPORT_SYMBOL(simple_fill_super);

int get_sb_pseudo(struct fs_type *type, const char *name, const struct sb_operations *ops, u32 magic,
		  struct vfsmount *mnt)
{
	struct superblock *s = sget(type, nullptr, set_anon_super, nullptr);
	if (IS_ERR(s))
		return (int)PTR_ERR(s);
	s->s_flags = SBF_NOUSER;
	s->s_maxbytes = 0x7ffffffffffLL;
	s->s_blocksize = PAGE_SIZE;
	s->s_blocksize_bits = PAGE_SHIFT;
	s->s_magic = magic;
	s->s_op = ops ? ops : &simple_super_ops;
	s->s_time_gran = 1;

	struct inode *root = simple_new_inode(s, 1, S_IFDIR | S_IRUSR | S_IWUSR);
	if (!root)
		goto fail;
	{
		u32 len = (u32)strlen(name);
		struct hashed_name d_name = {dentry_name_hash((const unsigned char *)name, len), len,
					     (const unsigned char *)name};
		struct dentry *dentry = d_alloc(nullptr, &d_name);
		if (!dentry) {
			iput(root);
			goto fail;
		}
		// d_alloc was given no parent to take these from, so the superblock is filled in by hand
		// and the root becomes its own parent, which is how a tree's top is recognised.
		dentry->d_sb = s;
		dentry->d_parent = dentry;
		d_instantiate(dentry, root);
		s->s_root = dentry;
	}
	s->s_flags |= SBF_ACTIVE;
	simple_set_mnt(mnt, s);
	return 0;
fail:
	// Gives up the superblock obtained from sget, along with its lock; without it a failed mount
	// would leave both held.
	deactivate_locked_super(s);
	return -ENOMEM;
}
EXPORT_SYMBOL(get_sb_pseudo);

// Makes the mount for the first user and shares it with later ones. Each successful call takes one
// mount reference and raises *count, and needs one simple_release_fs to match.
int simple_pin_fs(struct fs_type *type, struct vfsmount **mount, int *count)
{
	struct vfsmount *made = nullptr;
	spin_lock(&pin_lock);
	if (unlikely(!*mount)) {
		// Mounting can sleep, so the lock is dropped, and *mount must be tested again afterwards
		// because another caller may have set it.
		spin_unlock(&pin_lock);
		made = vfs_kern_mount(type, SBF_KERNMOUNT, type->name, nullptr);
		if (IS_ERR(made))
			return (int)PTR_ERR(made);
		spin_lock(&pin_lock);
		if (!*mount)
			*mount = made;
	}
	mntget(*mount);
	++*count;
	spin_unlock(&pin_lock);
	// Drops the reference that came with the new mount. A fresh mount goes from 1 to 2 by mntget
	// and back to 1 here, leaving one per user. If another caller won the race, this frees the
	// surplus mount.
	if (made)
		mntput(made);
	return 0;
}
EXPORT_SYMBOL(simple_pin_fs);

void simple_release_fs(struct vfsmount **mount, int *count)
{
	spin_lock(&pin_lock);
	// Read under the lock, since the last user clears *mount so that the next pin mounts afresh.
	// The reference is dropped after unlocking, because the final mntput may tear the mount down.
	struct vfsmount *mnt = *mount;
	if (!--*count)
		*mount = nullptr;
	spin_unlock(&pin_lock);
	mntput(mnt);
}
EXPORT_SYMBOL(simple_release_fs);

// ---- file handles ----

struct dentry *generic_fh_to_dentry(struct superblock *sb, struct fid *fid, int fh_len, int fh_type,
				    struct inode *(*get_inode)(struct superblock *sb, u64 ino, u32 gen))
{
	// The length is in 32-bit words, and an inode number with its generation takes two. An unknown
	// type leaves inode null and ends as -ESTALE, like a file that no longer exists.
	if (fh_len < 2)
		return nullptr;
	struct inode *inode = nullptr;
	if (fh_type == FILEID_INO32_GEN || fh_type == FILEID_INO32_GEN_PARENT)
		inode = get_inode(sb, fid->i32.ino, fid->i32.gen);
	if (IS_ERR(inode))
		return (struct dentry *)inode;
	if (!inode)
		return (struct dentry *)ERR_PTR(-ESTALE);
	return d_obtain_alias(inode);
}
EXPORT_SYMBOL(generic_fh_to_dentry);

struct dentry *generic_fh_to_parent(struct superblock *sb, struct fid *fid, int fh_len, int fh_type,
				    struct inode *(*get_inode)(struct superblock *sb, u64 ino, u32 gen))
{
	// The parent's inode number is the third word and its generation the fourth. A handle of
	// length 3 thus passes generation 0 to get_inode, while one of length 4 passes the stored
	// value.
	if (fh_len <= 2)
		return nullptr;
	struct inode *inode = nullptr;
	if (fh_type == FILEID_INO32_GEN_PARENT)
		inode = get_inode(sb, fid->i32.parent_ino, fh_len > 3 ? fid->i32.parent_gen : 0);
	if (IS_ERR(inode))
		return (struct dentry *)inode;
	if (!inode)
		return (struct dentry *)ERR_PTR(-ESTALE);
	return d_obtain_alias(inode);
}
EXPORT_SYMBOL(generic_fh_to_parent);

}
