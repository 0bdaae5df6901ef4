// The "zlib" compressor: zlib-format streams at level 3, one deflate and
// one inflate stream shared by every mount, each with its own work area.
#include <orvane/errno.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vmalloc.h>
#include <orvane/zlib.h>
#include "compr.h"
#include "jffs2_fs.h"

namespace {

// Room kept back for the end of the stream (final block and Adler-32).
constexpr u32 STREAM_END_SPACE = 12;
constexpr int DEF_WBITS = MAX_WBITS;
constexpr int DEF_MEMLEVEL = 8;

// What deflateInit2 takes from its work area: the window, the
// hash chains and the pending buffer, plus the state record with slack.
constexpr unsigned long zlib_deflate_workspacesize(int wbits, int memlevel)
{
	return (2ul << wbits) + (2ul << wbits) + (2ul << (memlevel + 7)) + (5ul << (memlevel + 6)) + 16384;
}
struct zlib_work deflate_work;
struct zlib_work inflate_work;
z_stream def_strm;
z_stream inf_strm;
DEFINE_MUTEX(deflate_mutex);
DEFINE_MUTEX(inflate_mutex);

void stream_prepare(z_stream *s, struct zlib_work *w)
{
	memset(s, 0, sizeof(*s));
	zlib_work_attach(s, w);
}

} // namespace

extern "C" {

int jffs2_zlib_alloc_workspaces(void)
{
	unsigned long dsize = zlib_deflate_workspacesize(DEF_WBITS, DEF_MEMLEVEL);
	deflate_work.area = (unsigned char *)vmalloc(dsize);
	if (!deflate_work.area) {
		printk(KERN_WARNING "Failed to allocate %d bytes for deflate workspace\n", (int)dsize);
		return -ENOMEM;
	}
	deflate_work.size = dsize;
	unsigned long isize = zlib_inflate_workspacesize();
	inflate_work.area = (unsigned char *)vmalloc(isize);
	if (!inflate_work.area) {
		printk(KERN_WARNING "Failed to allocate %d bytes for inflate workspace\n", (int)isize);
		vfree(deflate_work.area);
		deflate_work.area = nullptr;
		deflate_work.size = 0;
		return -ENOMEM;
	}
	inflate_work.size = isize;
	return 0;
}

void jffs2_zlib_free_workspaces(void)
{
	vfree(deflate_work.area);
	vfree(inflate_work.area);
	deflate_work.area = inflate_work.area = nullptr;
	deflate_work.size = inflate_work.size = 0;
}

int jffs2_zlib_pack(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen)
{
	if (*dstlen <= STREAM_END_SPACE)
		return -1;

	mutex_guard guard(&deflate_mutex);
	stream_prepare(&def_strm, &deflate_work);
	if (deflateInit2(&def_strm, 3, Z_DEFLATED, DEF_WBITS, DEF_MEMLEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
		printk(KERN_WARNING "deflateInit failed\n");
		return -1;
	}

	int ret;
	while (def_strm.total_out < *dstlen - STREAM_END_SPACE && def_strm.total_in < *sourcelen) {
		def_strm.next_out = cpage_out + def_strm.total_out;
		def_strm.avail_out = *dstlen - STREAM_END_SPACE - (u32)def_strm.total_out;
		def_strm.next_in = data_in + def_strm.total_in;
		u32 left = *sourcelen - (u32)def_strm.total_in;
		def_strm.avail_in = left < def_strm.avail_out ? left : def_strm.avail_out;
		ret = deflate(&def_strm, Z_PARTIAL_FLUSH);
		if (ret != Z_OK) {
			deflateEnd(&def_strm);
			return -1;
		}
	}
	def_strm.avail_out += STREAM_END_SPACE;
	def_strm.avail_in = 0;
	ret = deflate(&def_strm, Z_FINISH);
	deflateEnd(&def_strm);
	if (ret != Z_STREAM_END || def_strm.total_out >= def_strm.total_in)
		return -1;
	*dstlen = (u32)def_strm.total_out;
	*sourcelen = (u32)def_strm.total_in;
	return 0;
}

int jffs2_zlib_unpack(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen)
{
	mutex_guard guard(&inflate_mutex);
	stream_prepare(&inf_strm, &inflate_work);
	inf_strm.next_in = data_in;
	inf_strm.avail_in = srclen;
	inf_strm.next_out = cpage_out;
	inf_strm.avail_out = destlen;

	int wbits = MAX_WBITS;
	// A standard two-byte header with no preset dictionary: skip it and
	// inflate the raw data, which leaves the Adler-32 unchecked.
	if (srclen > 2 && !(data_in[1] & 0x20) && (data_in[0] & 0x0f) == Z_DEFLATED &&
	    !(((data_in[0] << 8) + data_in[1]) % 31)) {
		wbits = -((data_in[0] >> 4) + 8);
		inf_strm.next_in += 2;
		inf_strm.avail_in -= 2;
	}
	if (inflateInit2(&inf_strm, wbits) != Z_OK) {
		printk(KERN_WARNING "inflateInit failed\n");
		return 1;
	}
	int ret;
	while ((ret = inflate(&inf_strm, Z_FINISH)) == Z_OK)
		;
	u32 produced = (u32)inf_strm.total_out;
	inflateEnd(&inf_strm);
	// A stream that does not end, or ends short of the node's data size,
	// would leave the page partly unwritten: refuse it.
	if (ret != Z_STREAM_END) {
		printk(KERN_NOTICE "inflate returned %d\n", ret);
		return 1;
	}
	if (produced != destlen)
		return 1;
	return 0;
}

struct jffs2_compressor jffs2_zlib_comp = {
	.priority = 60,
	.name = "zlib",
	.compr = JFFS2_COMPR_ZLIB,
	.compress = jffs2_zlib_pack,
	.decompress = jffs2_zlib_unpack,
};

}
