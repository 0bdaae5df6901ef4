// The compressor registry: writers take the first compressor, in priority
// order, that makes a node's data smaller; readers dispatch on the node's id.
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include "compr.h"
#include "nodelist.h"

namespace {

// Keeps the compressors in one list sorted by priority, which jffs2_compress_data and
// jffs2_decompress walk to find the one to run. Setup links zlib and rtime in, and cleanup takes
// them out again. Both walks drop the list lock around the compressor's own call and hold its
// usecount up instead, which makes jffs2_remove_compressor refuse it meanwhile. Data that no
// compressor shrinks is handed back in the caller's own buffer, so the result has to be released
// through jffs2_free_comprbuf.
LIST_HEAD(jffs2_compressor_list);
DEFINE_SPINLOCK(jffs2_compressor_list_lock);

} // namespace


int jffs2_add_compressor(struct jffs2_compressor *comp)
{
	if (!comp->name) {
		printk(KERN_WARNING "NULL compressor name at registering JFFS2 compressor. Failed.\n");
		return -1;
	}
	comp->usecount = 0;
	comp->compr_buf = nullptr;
	comp->compr_buf_size = 0;
	comp->stat_compr_orig_size = 0;
	comp->stat_compr_new_size = 0;
	comp->stat_compr_blocks = 0;
	comp->stat_decompr_blocks = 0;

	spin_guard guard(&jffs2_compressor_list_lock);
	struct list_head *pos;
	list_for_each(pos, &jffs2_compressor_list) {
		auto *this_ = list_entry(pos, struct jffs2_compressor, list);
		// The test is strict, so a newcomer goes behind entries of equal priority. With zlib (60)
		// listed, rtime (50) finds nothing lower and goes to the tail; registered the other way
		// round, zlib is put in front of rtime.
		if (this_->priority < comp->priority) {
			list_add(&comp->list, this_->list.prev);
			return 0;
		}
	}
	list_add_tail(&comp->list, &jffs2_compressor_list);
	return 0;
}

int jffs2_remove_compressor(struct jffs2_compressor *comp)
{
	spin_guard guard(&jffs2_compressor_list_lock);
	if (comp->usecount) {
		printk(KERN_WARNING "JFFS2: Compressor modul is in use. Unregister failed.\n");
		return -1;
	}
	// Never registered (zlib without its work areas): nothing to unlink.
	if (comp->list.next && !list_empty(&comp->list))
		list_del_init(&comp->list);
	return 0;
}

u16 jffs2_compress_data(struct jffs2_super_info *, struct jffs2_i *, u8 *data_in, u8 **cpage_out,
			u32 *datalen, u32 *cdatalen)
{
	// A node never covers more input than the caller has, even when it
	// could hold more.
	u32 orig_slen = *datalen;
	u32 orig_dlen = *cdatalen;
	u16 ret = JFFS2_COMPR_NONE;

	auto *output_buf = (u8 *)kmalloc(orig_dlen, GFP_KERNEL);
	if (!output_buf) {
		printk(KERN_WARNING "JFFS2: No memory for compressor allocation. Compression failed.\n");
		goto out;
	}

	spin_lock(&jffs2_compressor_list_lock);
	struct jffs2_compressor *this_;
	list_for_each_entry(this_, &jffs2_compressor_list, list) {
		if (!this_->compress || this_->disabled)
			continue;
		// The count keeps this entry linked while the lock is dropped, so its next pointer still
		// leads on when the walk resumes.
		this_->usecount++;
		// A compressor may sleep (zlib takes a mutex), which is not allowed under a spinlock.
		spin_unlock(&jffs2_compressor_list_lock);
		*datalen = orig_slen;
		*cdatalen = orig_dlen;
		int cret = this_->compress(data_in, output_buf, datalen, cdatalen);
		spin_lock(&jffs2_compressor_list_lock);
		this_->usecount--;
		if (!cret) {
			this_->stat_compr_blocks++;
			this_->stat_compr_orig_size += *datalen;
			this_->stat_compr_new_size += *cdatalen;
			// Goes through u8 because char may be signed: an id of 0x80 or above would otherwise
			// spread its sign into the high byte.
			ret = (u16)(u8)this_->compr;
			break;
		}
	}
	spin_unlock(&jffs2_compressor_list_lock);
	if (ret != JFFS2_COMPR_NONE) {
		*cpage_out = output_buf;
		return ret;
	}
	kfree(output_buf);
out:
	*datalen = orig_slen < orig_dlen ? orig_slen : orig_dlen;
	*cdatalen = *datalen;
	*cpage_out = data_in;
	return JFFS2_COMPR_NONE;
}

// When nothing was compressed, jffs2_compress_data returned data_in itself as the output; that
// buffer is still the caller's and must not be freed here.
void jffs2_free_comprbuf(u8 *comprbuf, u8 *orig)
{
	if (orig != comprbuf)
		kfree(comprbuf);
}

int jffs2_decompress(struct jffs2_super_info *, struct jffs2_i *, u16 comprtype, u8 *cdata_in, u8 *data_out,
		     u32 cdatalen, u32 datalen)
{
	// The user's preference in the high byte matters only for ids the
	// format knows.
	if ((comprtype & 0xff) <= JFFS2_COMPR_ZLIB)
		comprtype &= 0xff;

	switch (comprtype) {
	case JFFS2_COMPR_NONE:
		// A node from the flash claiming more data than it stores.
		if (cdatalen < datalen)
			return -EIO;
		memcpy(data_out, cdata_in, datalen);
		return 0;
	case JFFS2_COMPR_ZERO:
		memset(data_out, 0, datalen);
		return 0;
	}

	spin_lock(&jffs2_compressor_list_lock);
	struct jffs2_compressor *this_;
	list_for_each_entry(this_, &jffs2_compressor_list, list) {
		if (comprtype != (u16)(u8)this_->compr || !this_->decompress)
			continue;
		this_->usecount++;
		spin_unlock(&jffs2_compressor_list_lock);
		int ret = this_->decompress(cdata_in, data_out, cdatalen, datalen);
		spin_lock(&jffs2_compressor_list_lock);
		if (ret)
			printk(KERN_WARNING "Decompressor \"%s\" returned %d\n", this_->name, ret);
		else
			this_->stat_decompr_blocks++;
		this_->usecount--;
		spin_unlock(&jffs2_compressor_list_lock);
		return ret;
	}
	spin_unlock(&jffs2_compressor_list_lock);
	printk(KERN_WARNING "JFFS2 compression type 0x%02x not available.\n", comprtype);
	return -EIO;
}

int jffs2_compressors_setup(void)
{
	// zlib is listed only once its work areas exist, and they are given back if listing it fails.
	// rtime needs none and is registered either way.
	if (!jffs2_zlib_alloc_workspaces() && jffs2_add_compressor(&jffs2_zlib_comp))
		jffs2_zlib_free_workspaces();
	jffs2_rtime_register();
	return 0;
}

void jffs2_compressors_cleanup(void)
{
	jffs2_remove_compressor(&jffs2_rtime_comp);
	jffs2_remove_compressor(&jffs2_zlib_comp);
	// Comes after the removal from the list, because zlib's calls work inside these areas.
	jffs2_zlib_free_workspaces();
}

