// Links kept in the page cache: the text is written into page 0 through
// the mapping's write operations and read back for the walk.
#include <orvane/symlink.h>
#include <orvane/namei.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/pagemap.h>
#include <orvane/mm.h>
#include <orvane/page-flags.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Reading goes through link_text_get, which hands out page 0 with a reference held; whoever gets
// the page drops it after the last use of the text. The walk does so by carrying the page as the
// cookie from follow_link to put_link, while page_readlink does it directly. A failed read travels
// as an error pointer in place of the text, and vfs_readlink turns it into a return code. The page
// is filled with no open file at hand, hence the null passed to readpage.
static int link_page_fill(void *data, struct page *page)
{
	auto *mapping = (struct address_space *)data;
	return mapping->a_ops->readpage(nullptr, page);
}

// The text of the link and the page that holds it (or an error pointer).
static char *link_text_get(struct dentry *dentry, struct page **pagep)
{
	struct inode *inode = dentry->d_inode;
	struct address_space *mapping = inode->i_mapping;
	struct page *page = read_cache_page(mapping, 0, link_page_fill, mapping);
	if (IS_ERR(page)) {
		*pagep = nullptr;
		return (char *)page;
	}
	*pagep = page;
	char *text = (char *)page_address(page);
	// The text is stored without a terminator, so one is set here. A size of 5 puts it at text[5];
	// a size of PAGE_SIZE - 1 or more puts it in the last byte of the page, never past it.
	loff_t end = inode->i_size < (loff_t)PAGE_SIZE - 1 ? inode->i_size : (loff_t)PAGE_SIZE - 1;
	text[end] = '\0';
	return text;
}

void *page_follow_link_light(struct dentry *dentry, struct lookup_data *ld)
{
	struct page *page;
	// After a failed read the slot holds the error pointer and the returned cookie is null, so
	// page_put_link drops nothing.
	ld->link_texts[ld->link_depth] = link_text_get(dentry, &page);
	return page;
}
EXPORT_SYMBOL(page_follow_link_light);

void page_put_link(struct dentry *, struct lookup_data *, void *cookie)
{
	if (cookie)
		put_page((struct page *)cookie);
}
EXPORT_SYMBOL(page_put_link);

int vfs_readlink(struct dentry *, char __user *buffer, int buflen, const char *link)
{
	if (IS_ERR(link))
		return (int)PTR_ERR(link);
	int len = (int)strlen(link);
	// A short buffer gets a cut text and no terminator: "usr/lib" with buflen 3 copies "usr" and
	// returns 3.
	if (len > buflen)
		len = buflen;
	if (copy_to_user(buffer, link, (unsigned long)len))
		return -EFAULT;
	return len;
}
EXPORT_SYMBOL(vfs_readlink);

int page_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct page *page;
	char *text = link_text_get(dentry, &page);
	int res = vfs_readlink(dentry, buffer, buflen, text);
	if (page)
		put_page(page);
	return res;
}
EXPORT_SYMBOL(page_readlink);

int generic_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct lookup_data ld = {};
	const struct inode_operations *ops = dentry->d_inode->i_op;
	void *cookie = ops->follow_link(dentry, &ld);
	if (IS_ERR(cookie))
		return (int)PTR_ERR(cookie);
	// ld starts zeroed, so the link depth is 0 and the text is in the first slot. The copy must
	// come before put_link, which may let go of the page that holds the text.
	int res = vfs_readlink(dentry, buffer, buflen, ld.link_texts[0]);
	if (ops->put_link)
		ops->put_link(dentry, &ld, cookie);
	return res;
}
EXPORT_SYMBOL(generic_readlink);

int __page_symlink(struct inode *inode, const char *symname, int len, int nofs)
{
	struct address_space *mapping = inode->i_mapping;
	unsigned int flags = AOP_FLAG_UNINTERRUPTIBLE | (nofs ? AOP_FLAG_NOFS : 0);
	// len counts the terminator, which is not stored: "usr/lib" comes with len 8 and writes 7
	// bytes.
	unsigned int bytes = (unsigned int)(len - 1);
	for (;;) {
		struct page *page;
		void *fsdata = nullptr;
		int err = mapping->a_ops->write_begin(nullptr, mapping, 0, bytes, flags, &page, &fsdata);
		if (err)
			return err;
		memcpy(page_address(page), symname, bytes);
		err = mapping->a_ops->write_end(nullptr, mapping, 0, bytes, bytes, page, fsdata);
		if (err < 0)
			return err;
		// After a short count the whole text is written again from offset 0, with a new
		// write_begin.
		if ((unsigned int)err == bytes)
			return 0;
	}
}
EXPORT_SYMBOL(__page_symlink);

int page_symlink(struct inode *inode, const char *symname, int len)
{
	// A mapping whose mask lacks __GFP_FS must not re-enter the filesystem while allocating, so it
	// passes nofs as 1.
	return __page_symlink(inode, symname, len, !(mapping_gfp_mask(inode->i_mapping) & __GFP_FS));
}
EXPORT_SYMBOL(page_symlink);

constinit const struct inode_operations page_symlink_inode_operations = {
	.readlink = generic_readlink,
	.follow_link = page_follow_link_light,
	.put_link = page_put_link,
};

}
