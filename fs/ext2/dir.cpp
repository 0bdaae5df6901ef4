// fs/ext2/dir.cpp: directory pages (checked once per stay in the page
// cache), readdir, and finding, adding, removing and repointing entries.
#include "ext2.h"
#include <orvane/dcache.h>
#include <orvane/highmem.h>
#include <orvane/libfs.h>
#include <orvane/pagemap.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {


// Handles a directory as a chain of variable-length records in page cache pages, where rec_len
// leads from one record to the next and no record crosses a block-sized chunk. Readers and
// searchers go through ext2_dir_get_page, which checks a page on first use and hands it back
// mapped, to be released with ext2_dir_put_page. Writers lock the page, call ext2_prepare_chunk,
// edit the records, then call ext2_dir_commit_chunk, which drops the lock. Each commit raises
// i_version, which tells ext2_readdir that a saved position may no longer fall on a record
// boundary. An inode number of zero marks an unused record.
static u32 ext2_chunk_size(struct inode *inode) { return inode->i_sb->s_blocksize; }

// Undoes both halves of ext2_dir_get_page, the mapping and the reference. Pointers to entries in
// the page must not be used afterwards.
void ext2_dir_put_page(struct page *page)
{
	kunmap(page);
	page_cache_release(page);
}

// Rounds up, so a partly filled last page counts. With 4096-byte pages a size of 5120 gives 2, and
// a size of 0 gives 0.
static u32 dir_pages(struct inode *inode) { return (u32)((inode->i_size + PAGE_SIZE - 1) >> PAGE_SHIFT); }

// Bytes in use on page n: the page, or what the size leaves of the last one.
static u32 ext2_last_byte(struct inode *inode, u32 page_nr)
{
	u32 last_byte = (u32)(inode->i_size - ((loff_t)page_nr << PAGE_SHIFT));
	// Compares in 64 bits because the value above was cut to 32. With 4096-byte pages and a size
	// of 5120, page 0 yields 4096 and page 1 yields 1024. For the page just past a page-aligned
	// end it yields 0, which ext2_add_link relies on when it grows the directory.
	if (inode->i_size - ((loff_t)page_nr << PAGE_SHIFT) > (loff_t)PAGE_SIZE)
		last_byte = PAGE_SIZE;
	return last_byte;
}

// Finishes an edit begun with ext2_prepare_chunk. The page must come in locked and leaves unlocked
// on either path, so callers only have to drop their mapping and reference.
int ext2_dir_commit_chunk(struct page *page, loff_t pos, unsigned len)
{
	struct address_space *mapping = page->mapping;
	struct inode *dir = mapping->host;
	int err = 0;

	// An open directory compares this with its f_version and realigns its offset when they differ.
	dir->i_version++;
	block_write_end(nullptr, mapping, pos, len, len, page, nullptr);
	// True when a chunk was added past the end, as for a new directory or a full one.
	if (pos + len > dir->i_size) {
		dir->i_size = pos + len;
		mark_inode_dirty(dir);
	}
	if (ext2_dir_needs_sync(dir)) {
		// The data page goes out before the inode, and the inode is skipped if the page write
		// failed. write_one_page releases the page lock itself, which the other branch has to do
		// by hand.
		err = write_one_page(page, 1);
		if (!err)
			err = ext2_sync_inode_now(dir);
	} else {
		unlock_page(page);
	}
	return err;
}

// Walks the records of one page and marks it as checked, adding the error flag if a record breaks
// a rule. The walkers elsewhere follow rec_len without bounds tests of their own, so they depend
// on this pass. With quiet set, the page is still failed but nothing is reported.
static void ext2_check_page(struct page *page, int quiet)
{
	struct inode *dir = page->mapping->host;
	struct superblock *sb = dir->i_sb;
	u32 chunk_size = ext2_chunk_size(dir);
	char *kaddr = (char *)page_address(page);
	u32 max_inumber = EXT2_SB(sb)->s_inodes_count;
	u32 offs, rec_len;
	u32 limit = PAGE_SIZE;
	struct ext3_disk_dirent *p;
	const char *error;

	// Only the page in which the directory ends has a shorter limit. A limit of zero means the
	// page lies just past the end and has no records to check yet.
	if ((dir->i_size >> PAGE_SHIFT) == page->index) {
		limit = (u32)(dir->i_size & (PAGE_SIZE - 1));
		if (limit & (chunk_size - 1))
			goto Ebadsize;
		if (!limit)
			goto out;
	}
	// Stops once the rest is too small for the shortest record, so the header fields read below
	// stay within the limit.
	for (offs = 0; offs + ext3_dir_rec_len(1) <= limit; offs += rec_len) {
		p = (struct ext3_disk_dirent *)(kaddr + offs);
		rec_len = ext3_rec_len_from_disk(p->rec_len);
		if (rec_len < ext3_dir_rec_len(1))
			goto Eshort;
		if (rec_len & 3)
			goto Ealign;
		if (rec_len < ext3_dir_rec_len(p->name_len))
			goto Enamelen;
		// The first and last byte of a record must agree in all bits above the chunk size. With
		// 1024-byte chunks, offset 1000 and length 24 end at 1023 and pass, while length 48 ends
		// at 1047, in the next chunk, and fails.
		if (((offs + rec_len - 1) ^ offs) & ~(chunk_size - 1))
			goto Espan;
		if (le32_to_cpu(p->inode) > max_inumber)
			goto Einumber;
	}
	// The records must end exactly at the limit; a last record that overshoots or leaves a small
	// remainder lands here.
	if (offs != limit)
		goto Eend;
out:
	SetPageOwnerPriv1(page);
	return;

Ebadsize:
	if (!quiet)
		ext2_fs_error(sb, "ext2_check_page", "size of directory #%lu is not a multiple of chunk size",
			      (unsigned long)dir->i_ino);
	goto fail;
Eshort:
	error = "rec_len is smaller than minimal";
	goto bad_entry;
Ealign:
	error = "unaligned directory entry";
	goto bad_entry;
Enamelen:
	error = "rec_len is too small for name_len";
	goto bad_entry;
Espan:
	error = "directory entry across blocks";
	goto bad_entry;
Einumber:
	error = "inode out of bounds";
bad_entry:
	if (!quiet)
		ext2_fs_error(sb, "ext2_check_page",
			      "bad entry in directory #%lu: : %s - offset=%lu, inode=%lu, rec_len=%d, name_len=%d",
			      (unsigned long)dir->i_ino, error, (unsigned long)(((u64)page->index << PAGE_SHIFT) + offs),
			      (unsigned long)le32_to_cpu(p->inode), (int)rec_len, (int)p->name_len);
	goto fail;
Eend:
	if (!quiet) {
		// Only the inode field is read, and only when it lies inside the page.
		u32 ino = offs + 4 <= PAGE_SIZE ? le32_to_cpu(((struct ext3_disk_dirent *)(kaddr + offs))->inode) : 0;
		ext2_fs_error(sb, "ext2_check_page", "entry in directory #%lu spans the page boundaryoffset=%lu, inode=%lu",
			      (unsigned long)dir->i_ino, (unsigned long)(((u64)page->index << PAGE_SHIFT) + offs),
			      (unsigned long)ino);
	}
fail:
	// A bad page is marked as checked too, so it is not walked and reported again; the error flag
	// keeps ext2_dir_get_page refusing it.
	SetPageOwnerPriv1(page);
	SetPageError(page);
}

static int ext2_dir_fill(void *data, struct page *page)
{
	auto *mapping = (struct address_space *)data;
	return mapping->a_ops->readpage(nullptr, page);
}

// Returns page n referenced, mapped and checked, or an error pointer. On error the caller holds
// nothing and must not put the page.
struct page *ext2_dir_get_page(struct inode *dir, u32 n, int quiet)
{
	struct address_space *mapping = dir->i_mapping;
	struct page *page = read_cache_page(mapping, n, ext2_dir_fill, mapping);
	if (!IS_ERR(page)) {
		kmap(page);
		if (!PageOwnerPriv1(page))
			ext2_check_page(page, quiet);
		// Catches a page that failed just now as well as one that failed on an earlier call.
		if (PageError(page))
			goto fail;
	}
	return page;
fail:
	ext2_dir_put_page(page);
	return (struct page *)ERR_PTR(-EIO);
}

static int ext2_match(int len, const unsigned char *name, struct ext3_disk_dirent *de)
{
	if (len != de->name_len)
		return 0;
	// A deleted record may still carry its old name, so it must not match.
	if (!de->inode)
		return 0;
	return !memcmp(name, de->name, (size_t)len);
}

static struct ext3_disk_dirent *ext2_next_entry(struct ext3_disk_dirent *p)
{
	return (struct ext3_disk_dirent *)((char *)p + ext3_rec_len_from_disk(p->rec_len));
}

// The first entry boundary at or after offset in its chunk.
static unsigned ext2_validate_entry(char *base, unsigned offset, unsigned mask)
{
	struct ext3_disk_dirent *de = (struct ext3_disk_dirent *)(base + offset);
	struct ext3_disk_dirent *p = (struct ext3_disk_dirent *)(base + (offset & mask));
	// Starts at the chunk's first record, since records can only be followed forwards. If the old
	// offset now falls inside a merged record, the walk passes it and yields the next boundary.
	while ((char *)p < (char *)de) {
		if (p->rec_len == 0)
			break;
		p = ext2_next_entry(p);
	}
	return (unsigned)((char *)p - base);
}

// Indexed by the file_type stored in an entry; the result is what ext2_readdir passes on as
// d_type. The table has eight slots, hence the bound test before the lookup.
static const unsigned char ext2_filetype_table[8] = {0, 8, 4, 2, 6, 1, 12, 10};

static void ext2_set_de_type(struct ext3_disk_dirent *de, struct inode *inode)
{
	// Zero stays in place when the mount lacks the file type feature or the mode matches no case.
	u8 t = 0;
	if (ext2_has_incompat(inode->i_sb, EXT3_FEATURE_INCOMPAT_FILETYPE)) {
		switch (inode->i_mode & S_IFMT) {
		case S_IFIFO:
			t = 5;
			break;
		case S_IFCHR:
			t = 3;
			break;
		case S_IFDIR:
			t = 2;
			break;
		case S_IFBLK:
			t = 4;
			break;
		case S_IFREG:
			t = 1;
			break;
		case S_IFLNK:
			t = 7;
			break;
		case S_IFSOCK:
			t = 6;
			break;
		}
	}
	de->file_type = t;
}

// Resumes from f_pos and hands used entries to filldir until it refuses one or the directory ends.
// Both of these return 0; only a bad page or record gives an error.
static int ext2_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	loff_t pos = filp->f_pos;
	struct inode *inode = filp->f_path.dentry->d_inode;
	struct superblock *sb = inode->i_sb;
	unsigned int offset = (unsigned)(pos & (PAGE_SIZE - 1));
	u32 n = (u32)(pos >> PAGE_SHIFT);
	u32 npages = dir_pages(inode);
	unsigned chunk_mask = ~(ext2_chunk_size(inode) - 1);
	bool need_revalidate = filp->f_version != inode->i_version;
	bool types = ext2_has_incompat(sb, EXT3_FEATURE_INCOMPAT_FILETYPE);

	// No record fits in what is left, which also covers an empty directory.
	if (pos > inode->i_size - ext3_dir_rec_len(1))
		return 0;
	for (; n < npages; n++, offset = 0) {
		char *kaddr, *limit;
		struct ext3_disk_dirent *de;
		struct page *page = ext2_dir_get_page(inode, n, 0);
		if (IS_ERR(page)) {
			ext2_fs_error(sb, "ext2_readdir", "bad page in #%lu", (unsigned long)inode->i_ino);
			// Moves to the start of the next page, so that a repeated call gets past the bad one.
			filp->f_pos += PAGE_SIZE - offset;
			return (int)PTR_ERR(page);
		}
		kaddr = (char *)page_address(page);
		// Needed only for the first page, because later pages are entered at offset 0, always a
		// record boundary.
		if (need_revalidate) {
			if (offset) {
				offset = ext2_validate_entry(kaddr, offset, chunk_mask);
				filp->f_pos = ((loff_t)n << PAGE_SHIFT) + offset;
			}
			filp->f_version = inode->i_version;
			need_revalidate = false;
		}
		de = (struct ext3_disk_dirent *)(kaddr + offset);
		// The last place where a minimal record can still start within the used part of the page.
		limit = kaddr + ext2_last_byte(inode, n) - ext3_dir_rec_len(1);
		for (; (char *)de <= limit; de = ext2_next_entry(de)) {
			if (de->rec_len == 0) {
				ext2_fs_error(sb, "ext2_readdir", "zero-length directory entry");
				ext2_dir_put_page(page);
				return -EIO;
			}
			if (de->inode) {
				unsigned char d_type = 0;
				if (types && de->file_type < 8)
					d_type = ext2_filetype_table[de->file_type];
				offset = (unsigned)((char *)de - kaddr);
				int over = filldir(dirent, de->name, de->name_len, ((loff_t)n << PAGE_SHIFT) | offset,
						   le32_to_cpu(de->inode), d_type);
				// f_pos has not been advanced, so the refused entry is offered again on the next
				// call.
				if (over) {
					ext2_dir_put_page(page);
					return 0;
				}
			}
			// Unused records advance the position as well, keeping f_pos in step with de.
			filp->f_pos += ext3_rec_len_from_disk(de->rec_len);
		}
		ext2_dir_put_page(page);
	}
	return 0;
}

// Searches page by page, starting where the last search succeeded and wrapping round once. On
// success the page is left mapped and referenced through res_page, and the caller has to release
// it or pass it to ext2_delete_entry or ext2_dir_set_link, which do.
struct ext3_disk_dirent *ext2_find_entry(struct inode *dir, const struct hashed_name *child, struct page **res_page)
{
	const unsigned char *name = child->name;
	int namelen = (int)child->len;
	unsigned reclen = ext3_dir_rec_len((unsigned)namelen);
	u32 start, n;
	u32 npages = dir_pages(dir);
	struct page *page = nullptr;
	struct ext2_inode *ei = EXT2_I(dir);
	struct ext3_disk_dirent *de;
	int dir_has_error = 0;

	if (npages == 0)
		goto out;
	*res_page = nullptr;
	start = ei->i_dir_start_lookup;
	// The directory may hold fewer pages than the remembered index, so it is only a hint.
	if (start >= npages)
		start = 0;
	n = start;
	do {
		char *kaddr;
		page = ext2_dir_get_page(dir, n, dir_has_error);
		if (!IS_ERR(page)) {
			kaddr = (char *)page_address(page);
			de = (struct ext3_disk_dirent *)kaddr;
			// A record that starts after this point is too short to hold the name, so the walk can
			// stop early.
			kaddr += ext2_last_byte(dir, n) - reclen;
			while ((char *)de <= kaddr) {
				if (de->rec_len == 0) {
					ext2_fs_error(dir->i_sb, "ext2_find_entry", "zero-length directory entry");
					ext2_dir_put_page(page);
					goto out;
				}
				if (ext2_match(namelen, name, de))
					goto found;
				de = ext2_next_entry(de);
			}
			ext2_dir_put_page(page);
		} else
			dir_has_error = 1;
		if (++n >= npages)
			n = 0;
		// i_blocks counts 512-byte units, so with 4096-byte pages the shift is 3 and 16 units make
		// 2 pages. This ends the scan when i_size claims far more than the directory has
		// allocated.
		if (n > (u32)(dir->i_blocks >> (PAGE_SHIFT - 9))) {
			ext2_fs_error(dir->i_sb, "ext2_find_entry", "dir %lu size %lld exceeds block count %llu",
				      (unsigned long)dir->i_ino, (long long)dir->i_size, (unsigned long long)dir->i_blocks);
			goto out;
		}
	} while (n != start);
out:
	return nullptr;
found:
	*res_page = page;
	ei->i_dir_start_lookup = n;
	return de;
}

// Finds ".." by position, as the second record, without a name search. The page is passed out
// through p only on success; a null result leaves the caller nothing to release.
struct ext3_disk_dirent *ext2_dir_dotdot(struct inode *dir, struct page **p)
{
	struct page *page = ext2_dir_get_page(dir, 0, 0);
	struct ext3_disk_dirent *de = nullptr;
	if (!IS_ERR(page)) {
		struct ext3_disk_dirent *first = (struct ext3_disk_dirent *)page_address(page);
		// A first entry that fills the directory leaves no ".." to point at.
		if (ext3_rec_len_from_disk(first->rec_len) + ext3_dir_rec_len(1) > ext2_last_byte(dir, 0)) {
			ext2_dir_put_page(page);
			return nullptr;
		}
		de = ext2_next_entry(first);
		if (de->name_len != 2 || de->name[0] != '.' || de->name[1] != '.') {
			ext2_fs_error(dir->i_sb, "ext2_dir_dotdot", "second entry of directory #%lu is not '..'",
				      (unsigned long)dir->i_ino);
			ext2_dir_put_page(page);
			return nullptr;
		}
		*p = page;
	}
	return de;
}

// Returns 0 when the name is not found, a value that unused entries carry and ext2_find_entry
// never matches.
u32 ext2_dir_inode_by_name(struct inode *dir, const struct hashed_name *child)
{
	u32 res = 0;
	struct page *page;
	struct ext3_disk_dirent *de = ext2_find_entry(dir, child, &page);
	if (de) {
		res = le32_to_cpu(de->inode);
		ext2_dir_put_page(page);
	}
	return res;
}

static int ext2_prepare_chunk(struct page *page, loff_t pos, unsigned len)
{
	// ext2_begin_write takes a pointer to a page pointer; passing the page already in hand makes
	// it work on that one, which the caller must have locked.
	struct page *locked = page;
	return ext2_begin_write(nullptr, page->mapping, pos, len, 0, &locked, nullptr);
}

// Points an existing entry at another inode, keeping its name and length. It releases the page, so
// de is dead on return.
void ext2_dir_set_link(struct inode *dir, struct ext3_disk_dirent *de, struct page *page, struct inode *inode,
		       int update_times)
{
	loff_t pos = ((loff_t)page->index << PAGE_SHIFT) + ((char *)de - (char *)page_address(page));
	unsigned len = ext3_rec_len_from_disk(de->rec_len);
	int err;

	lock_page(page);
	err = ext2_prepare_chunk(page, pos, len);
	BUG_ON(err);
	de->inode = cpu_to_le32(inode->i_ino);
	ext2_set_de_type(de, inode);
	ext2_dir_commit_chunk(page, pos, len);
	ext2_dir_put_page(page);
	if (update_times)
		dir->i_mtime = dir->i_ctime = current_fs_time(dir->i_sb);
	// Entries are changed here without maintaining any hash index, so the flag that announces one
	// is cleared.
	EXT2_I(dir)->i_flags &= ~EXT3_INDEX_FL;
	mark_inode_dirty(dir);
}

// Takes the first record with enough room, splitting it if it is in use, or starts a new chunk at
// the end. Returns -EEXIST if the name turns up before such a record is found.
int ext2_add_link(struct dentry *dentry, struct inode *inode)
{
	struct inode *dir = dentry->d_parent->d_inode;
	const unsigned char *name = dentry->d_name.name;
	int namelen = (int)dentry->d_name.len;
	unsigned chunk_size = ext2_chunk_size(dir);
	unsigned reclen = ext3_dir_rec_len((unsigned)namelen);
	unsigned short rec_len, name_len;
	struct page *page = nullptr;
	struct ext3_disk_dirent *de;
	u32 npages = dir_pages(dir);
	u32 n;
	char *kaddr;
	loff_t pos;
	int err;

	// Runs one page past the end on purpose, so that a directory whose pages are all full can grow
	// into a new one.
	for (n = 0; n <= npages; n++) {
		char *dir_end;
		page = ext2_dir_get_page(dir, n, 0);
		err = (int)PTR_ERR(page);
		if (IS_ERR(page))
			goto out;
		// Held from the search until the commit, so the chosen slot cannot be taken by another
		// writer of this page.
		lock_page(page);
		kaddr = (char *)page_address(page);
		dir_end = kaddr + ext2_last_byte(dir, n);
		de = (struct ext3_disk_dirent *)kaddr;
		// Bounded by the page and not by the directory's end, or the walk could never reach
		// dir_end and add a chunk.
		kaddr += PAGE_SIZE - reclen;
		while ((char *)de <= kaddr) {
			// The whole new chunk becomes one unused record, which the code at got_it then fills
			// without splitting.
			if ((char *)de == dir_end) {
				name_len = 0;
				rec_len = (unsigned short)chunk_size;
				de->rec_len = ext3_rec_len_to_disk(chunk_size);
				de->inode = 0;
				goto got_it;
			}
			if (de->rec_len == 0) {
				ext2_fs_error(dir->i_sb, "ext2_add_link", "zero-length directory entry");
				err = -EIO;
				goto out_unlock;
			}
			err = -EEXIST;
			if (ext2_match(namelen, name, de))
				goto out_unlock;
			// Despite its name, this holds the bytes the existing entry really needs, not the
			// length of its name.
			name_len = (unsigned short)ext3_dir_rec_len(de->name_len);
			rec_len = (unsigned short)ext3_rec_len_from_disk(de->rec_len);
			if (!de->inode && rec_len >= reclen)
				goto got_it;
			if (rec_len >= name_len + reclen)
				goto got_it;
			de = (struct ext3_disk_dirent *)((char *)de + rec_len);
		}
		unlock_page(page);
		ext2_dir_put_page(page);
	}
	BUG();
	return -EINVAL;

got_it:
	// Taken before de may move to the second half, so the range written covers both halves of a
	// split.
	pos = ((loff_t)page->index << PAGE_SHIFT) + ((char *)de - (char *)page_address(page));
	err = ext2_prepare_chunk(page, pos, rec_len);
	if (err)
		goto out_unlock;
	// Splits a used record. One of length 1012 that needs 16 keeps 16, and the new entry gets the
	// remaining 996, so the chain still ends at the same place.
	if (de->inode) {
		struct ext3_disk_dirent *de1 = (struct ext3_disk_dirent *)((char *)de + name_len);
		de1->rec_len = ext3_rec_len_to_disk((u32)rec_len - name_len);
		de->rec_len = ext3_rec_len_to_disk(name_len);
		de = de1;
	}
	de->name_len = (u8)namelen;
	memcpy(de->name, name, (size_t)namelen);
	de->inode = cpu_to_le32(inode->i_ino);
	ext2_set_de_type(de, inode);
	err = ext2_dir_commit_chunk(page, pos, rec_len);
	dir->i_mtime = dir->i_ctime = current_fs_time(dir->i_sb);
	EXT2_I(dir)->i_flags &= ~EXT3_INDEX_FL;
	mark_inode_dirty(dir);
// The success path arrives with the lock already dropped by the commit; failures that still hold
// it come through out_unlock.
out_put:
	ext2_dir_put_page(page);
out:
	return err;
out_unlock:
	unlock_page(page);
	goto out_put;
}

// Removes an entry by folding its space into the record before it in the same chunk. The page is
// released on every path, including errors.
int ext2_delete_entry(struct ext3_disk_dirent *dir, struct page *page)
{
	struct address_space *mapping = page->mapping;
	struct inode *inode = mapping->host;
	char *kaddr = (char *)page_address(page);
	// Rounds down to the chunk start, because the predecessor can only be found by walking
	// forwards.
	unsigned from = (unsigned)((char *)dir - kaddr) & ~(ext2_chunk_size(inode) - 1);
	unsigned to = (unsigned)((char *)dir - kaddr) + ext3_rec_len_from_disk(dir->rec_len);
	loff_t pos;
	struct ext3_disk_dirent *pde = nullptr;
	struct ext3_disk_dirent *de = (struct ext3_disk_dirent *)(kaddr + from);
	int err;

	while ((char *)de < (char *)dir) {
		if (de->rec_len == 0) {
			ext2_fs_error(inode->i_sb, "ext2_delete_entry", "zero-length directory entry");
			err = -EIO;
			goto out;
		}
		pde = de;
		de = ext2_next_entry(de);
	}
	// With the predecessor at 12 and the victim at 24 with length 16, from becomes 12 and to is
	// 40, so the predecessor grows to 28. The first record of a chunk has no predecessor and keeps
	// its length, with only its inode zeroed.
	if (pde)
		from = (unsigned)((char *)pde - kaddr);
	pos = ((loff_t)page->index << PAGE_SHIFT) + from;
	lock_page(page);
	err = ext2_prepare_chunk(page, pos, to - from);
	BUG_ON(err);
	if (pde)
		pde->rec_len = ext3_rec_len_to_disk(to - from);
	dir->inode = 0;
	err = ext2_dir_commit_chunk(page, pos, to - from);
	inode->i_ctime = inode->i_mtime = current_fs_time(inode->i_sb);
	EXT2_I(inode)->i_flags &= ~EXT3_INDEX_FL;
	mark_inode_dirty(inode);
out:
	ext2_dir_put_page(page);
	return err;
}

// Writes the first chunk of a new directory, and the commit raises its size to match. The page
// arrives locked from the grab, so a failed prepare must unlock it here.
int ext2_dir_make_empty(struct inode *inode, struct inode *parent)
{
	struct page *page = grab_cache_page_write_begin(inode->i_mapping, 0, 0);
	unsigned chunk_size = ext2_chunk_size(inode);
	struct ext3_disk_dirent *de;
	int err;
	char *kaddr;

	if (!page)
		return -ENOMEM;
	err = ext2_prepare_chunk(page, 0, chunk_size);
	if (err) {
		unlock_page(page);
		goto fail;
	}
	kaddr = (char *)kmap(page);
	memset(kaddr, 0, chunk_size);
	de = (struct ext3_disk_dirent *)kaddr;
	de->name_len = 1;
	de->rec_len = ext3_rec_len_to_disk(ext3_dir_rec_len(1));
	// Copies four bytes so that the name and its padding fill the 12-byte record.
	memcpy(de->name, ".\0\0", 4);
	de->inode = cpu_to_le32(inode->i_ino);
	ext2_set_de_type(de, inode);

	de = (struct ext3_disk_dirent *)(kaddr + ext3_dir_rec_len(1));
	de->name_len = 2;
	// The last record takes the rest of the chunk, as the page check requires: with 1024 bytes the
	// two lengths are 12 and 1012.
	de->rec_len = ext3_rec_len_to_disk(chunk_size - ext3_dir_rec_len(1));
	de->inode = cpu_to_le32(parent->i_ino);
	memcpy(de->name, "..\0", 4);
	// The type comes from the new inode for both entries, since the parent is a directory too.
	ext2_set_de_type(de, inode);
	kunmap(page);
	err = ext2_dir_commit_chunk(page, 0, chunk_size);
fail:
	page_cache_release(page);
	return err;
}

// Returns 1 only if each used entry is ".." or a "." that points back at this directory; anything
// else counts as content.
int ext2_empty_dir(struct inode *inode)
{
	struct page *page = nullptr;
	u32 i, npages = dir_pages(inode);

	for (i = 0; i < npages; i++) {
		char *kaddr;
		struct ext3_disk_dirent *de;
		page = ext2_dir_get_page(inode, i, 0);
		// A page that cannot be read may hold names: not empty.
		if (IS_ERR(page))
			return 0;
		kaddr = (char *)page_address(page);
		de = (struct ext3_disk_dirent *)kaddr;
		kaddr += ext2_last_byte(inode, i) - ext3_dir_rec_len(1);
		while ((char *)de <= kaddr) {
			if (de->rec_len == 0) {
				ext2_fs_error(inode->i_sb, "ext2_empty_dir", "zero-length directory entry");
				printk("kaddr=%p, de=%p\n", (void *)kaddr, (void *)de);
				goto not_empty;
			}
			if (de->inode != 0) {
				if (de->name[0] != '.')
					goto not_empty;
				if (de->name_len > 2)
					goto not_empty;
				if (de->name_len < 2) {
					if (le32_to_cpu(de->inode) != inode->i_ino)
						goto not_empty;
				} else if (de->name[1] != '.')
					goto not_empty;
			}
			de = ext2_next_entry(de);
		}
		ext2_dir_put_page(page);
	}
	return 1;
not_empty:
	ext2_dir_put_page(page);
	return 0;
}

const struct file_operations ext2_dir_fops = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = ext2_readdir,
	.unlocked_ioctl = ext2_file_ioctl,
	.fsync = simple_fsync,
};
}
