// The gzip framing of a compressed core file: a fixed header, raw deflate
// data and the CRC and length trailer, through a sink of the caller's.
#include <orvane/coredump.h>
#include <orvane/crc32.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vmalloc.h>
#include <orvane/zlib.h>

namespace {

// deflate with a 32 KB window and memory level 6 asks for about 166 KB.
constexpr unsigned long GZ_WORK_SIZE = 192 * 1024;

// One allocation for the stream, its work descriptor and the memory deflate works in, so the block
// must outlive the stream.
struct gz_work {
	z_stream strm;
	struct zlib_work work;
	unsigned char area[GZ_WORK_SIZE];
};

// Zero bytes succeed without a call to the sink; a short write is a failure.
int gz_emit(struct core_gz_stream *gz, unsigned long n)
{
	return !n || gz->sink(gz->sink_ctx, gz->out, n) == (long)n;
}

void put_le32(u8 *p, u32 v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
	p[2] = (u8)(v >> 16);
	p[3] = (u8)(v >> 24);
}

} // namespace

extern "C" {

// Returns 0 or a negative error, while the header, write and finish calls return 1 for success and
// 0 for failure.
int core_gz_open(struct core_gz_stream *gz, core_gz_sink_fn sink, void *ctx)
{
	memset(gz, 0, sizeof(*gz));
	gz->sink = sink;
	gz->sink_ctx = ctx;
	auto *w = (struct gz_work *)vmalloc(sizeof(struct gz_work));
	if (!w)
		return -ENOMEM;
	memset(&w->strm, 0, sizeof(w->strm));
	w->work.area = w->area;
	w->work.size = GZ_WORK_SIZE;
	zlib_work_attach(&w->strm, &w->work);
	gz->workspace = w;
	// Negative window bits give raw deflate data without zlib's own header and checksum, as the
	// gzip framing is written here. zstream is set only after success, so core_gz_close does not
	// end a stream that never began.
	if (deflateInit2(&w->strm, 7, Z_DEFLATED, -MAX_WBITS, 6, Z_DEFAULT_STRATEGY) != Z_OK) {
		core_gz_close(gz);
		return -ENOMEM;
	}
	gz->zstream = &w->strm;
	gz->zeros = (u8 *)kzalloc(CORE_GZ_ZERO_SIZE, GFP_KERNEL);
	gz->out = (u8 *)kmalloc(CORE_GZ_OUT_SIZE, GFP_KERNEL);
	if (!gz->zeros || !gz->out) {
		core_gz_close(gz);
		return -ENOMEM;
	}
	gz->zeros_size = CORE_GZ_ZERO_SIZE;
	gz->out_size = CORE_GZ_OUT_SIZE;
	gz->crc = ~0u;
	return 0;
}

// Goes straight to the sink: the CRC and length cover only what core_gz_write is given.
int core_gz_header(struct core_gz_stream *gz)
{
	static const u8 header[10] = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0x03};
	return gz->sink(gz->sink_ctx, header, sizeof(header)) == (long)sizeof(header);
}

int core_gz_write(struct core_gz_stream *gz, const void *data, unsigned long len)
{
	auto *s = (z_stream *)gz->zstream;
	gz->crc = crc32_le(gz->crc, (const unsigned char *)data, len);
	s->next_in = (Bytef *)data;
	s->avail_in = (uInt)len;
	while (s->avail_in) {
		s->next_out = gz->out;
		s->avail_out = gz->out_size;
		if (deflate(s, Z_NO_FLUSH) != Z_OK)
			return 0;
		unsigned long n = gz->out_size - s->avail_out;
		if (!gz_emit(gz, n))
			return 0;
		if (!n)
			break; // all input went into the window
	}
	return 1;
}

int core_gz_finish(struct core_gz_stream *gz)
{
	auto *s = (z_stream *)gz->zstream;
	int ok = 1;
	s->next_in = nullptr;
	s->avail_in = 0;
	// Z_OK means the output buffer filled up before the end, so deflate is called again.
	for (;;) {
		s->next_out = gz->out;
		s->avail_out = gz->out_size;
		int r = deflate(s, Z_FINISH);
		unsigned long n = gz->out_size - s->avail_out;
		if (r != Z_OK && r != Z_STREAM_END) {
			ok = 0;
			break;
		}
		if (!gz_emit(gz, n)) {
			ok = 0;
			break;
		}
		if (r == Z_STREAM_END || !n)
			break;
	}
	u8 trailer[8];
	// The CRC starts as all ones and is inverted here, as gzip requires. The length is kept modulo
	// 2^32: 5 GiB of input is stored as 1 GiB.
	put_le32(trailer, ~gz->crc);
	put_le32(trailer + 4, (u32)s->total_in);
	deflateEnd(s);
	// Keeps core_gz_close from ending the stream twice.
	gz->zstream = nullptr;
	if (gz->sink(gz->sink_ctx, trailer, 8) != 8)
		ok = 0;
	return ok;
}

void core_gz_close(struct core_gz_stream *gz)
{
	// The stream lies inside workspace, so it has to end before the vfree.
	if (gz->zstream)
		deflateEnd((z_stream *)gz->zstream);
	gz->zstream = nullptr;
	vfree(gz->workspace);
	gz->workspace = nullptr;
	kfree(gz->zeros);
	kfree(gz->out);
	gz->zeros = gz->out = nullptr;
}

}
