// The boot decompressors: the table that names a compressed image's method
// by its first two bytes, and gzip through zlib's raw inflate with work
// areas of our own.
#include <orvane/decompress.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/export.h>
#include <orvane/zlib.h>

#define GZ_OUT_SIZE 0x8000
#define GZ_IN_SIZE 0x4000
// inflate's state and its 32 KB window, with room for a 64-bit host's.
#define GZ_WORKSPACE_SIZE 0xc000

#define GZ_FLAG_NAME 0x08

extern "C" {

struct decompress_method {
	unsigned char magic[2];
	const char *name;
	decompress_fn decompress;
};

static const struct decompress_method decompress_methods[] = {
	{{0x1f, 0x8b}, "gzip", gunzip_stream},
	{{0x1f, 0x9e}, "gzip", gunzip_stream},
	{{0x42, 0x5a}, "bzip2", nullptr},
	{{0x5d, 0x00}, "lzma", nullptr},
};

decompress_fn decompress_method_lookup(const unsigned char *buf, long len, const char **name)
{
	if (len < 2)
		return nullptr;
	for (const auto &m : decompress_methods) {
		if (buf[0] == m.magic[0] && buf[1] == m.magic[1]) {
			if (name)
				*name = m.name;
			return m.decompress;
		}
	}
	if (name)
		*name = nullptr;
	return nullptr;
}
EXPORT_SYMBOL(decompress_method_lookup);

long gunzip_no_fill(void *, unsigned long)
{
	return -1;
}

// One gzip member: header, deflate data, trailer.
struct gz_run {
	z_stream strm;
	unsigned char *inbuf;
	long inbuf_size;
	decompress_fill_t fill;
	decompress_error_t error;
	long taken; // input bytes used from earlier buffers
};

// More input into the input buffer; false after a message.
static bool gz_refill(struct gz_run *r)
{
	r->taken += (long)(r->strm.next_in - r->inbuf);
	// Without a fill, the caller's buffer was all there is: it was cut short.
	if (r->fill == gunzip_no_fill) {
		r->error("unexpected end of compressed data");
		return false;
	}
	long n = r->fill(r->inbuf, (unsigned long)r->inbuf_size);
	if (n < 0) {
		r->error("read error");
		return false;
	}
	if (n == 0) {
		r->error("unexpected end of compressed data");
		return false;
	}
	r->strm.next_in = r->inbuf;
	r->strm.avail_in = (uInt)n;
	return true;
}

static int gz_body(struct gz_run *r, decompress_flush_t flush, unsigned char *outbuf, unsigned char *output)
{
	z_stream *s = &r->strm;
	if (inflateInit2(s, -MAX_WBITS) != Z_OK) {
		r->error("uncompression error");
		return -1;
	}
	uLong crc = crc32(0L, Z_NULL, 0);
	uLong length = 0;
	unsigned char *out = flush ? outbuf : output;
	s->next_out = out;
	s->avail_out = flush ? GZ_OUT_SIZE : 0x7fffffffu;
	int rc;
	for (;;) {
		if (s->avail_in == 0 && !gz_refill(r))
			goto fail;
		unsigned char *start = s->next_out;
		rc = inflate(s, Z_NO_FLUSH);
		if (rc != Z_OK && rc != Z_STREAM_END) {
			r->error("uncompression error");
			goto fail;
		}
		uInt produced = (uInt)(s->next_out - start);
		crc = crc32(crc, start, produced);
		length += produced;
		if (flush && (rc == Z_STREAM_END || s->avail_out == 0)) {
			long n = (long)(s->next_out - outbuf);
			if (n && flush(outbuf, (unsigned long)n) != n) {
				r->error("write error");
				goto fail;
			}
			s->next_out = outbuf;
			s->avail_out = GZ_OUT_SIZE;
		}
		if (rc == Z_STREAM_END)
			break;
	}
	inflateEnd(s);

	// The trailer: CRC-32 and length modulo 2^32, both little-endian. A
	// stream whose trailer is missing or wrong is refused, whatever was
	// already handed on.
	unsigned char trailer[8];
	for (int i = 0; i < 8; i++) {
		if (s->avail_in == 0) {
			if (!gz_refill(r))
				return -1;
		}
		trailer[i] = *s->next_in++;
		s->avail_in--;
	}
	{
		u32 want_crc = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | (u32)trailer[3] << 24;
		u32 want_len = trailer[4] | trailer[5] << 8 | trailer[6] << 16 | (u32)trailer[7] << 24;
		if (want_crc != (u32)crc) {
			r->error("crc error");
			return -1;
		}
		if (want_len != (u32)length) {
			r->error("length error");
			return -1;
		}
	}
	return 0;
fail:
	inflateEnd(s);
	return -1;
}

int gunzip_stream(unsigned char *input, long len, decompress_fill_t fill, decompress_flush_t flush,
		  unsigned char *output, long *consumed, decompress_error_t error)
{
	int ret = -1;
	unsigned char *outbuf = nullptr, *own_in = nullptr;
	struct gz_run *r = nullptr;
	struct zlib_work ws = {nullptr, GZ_WORKSPACE_SIZE, 0};
	if (consumed)
		*consumed = 0;

	if (flush) {
		outbuf = (unsigned char *)kmalloc(GZ_OUT_SIZE, GFP_KERNEL);
		if (!outbuf) {
			error("Out of memory while allocating output buffer");
			return -1;
		}
	}
	if (!input) {
		own_in = (unsigned char *)kmalloc(GZ_IN_SIZE, GFP_KERNEL);
		if (!own_in) {
			error("Out of memory while allocating input buffer");
			goto out;
		}
		input = own_in;
		len = 0;
	}
	r = (struct gz_run *)kzalloc(sizeof(*r), GFP_KERNEL);
	if (!r) {
		error("Out of memory while allocating z_stream");
		goto out;
	}
	ws.area = (unsigned char *)kmalloc(GZ_WORKSPACE_SIZE, GFP_KERNEL);
	if (!ws.area) {
		error("Out of memory while allocating workspace");
		goto out;
	}
	r->fill = fill ? fill : gunzip_no_fill;
	r->error = error;
	r->inbuf = input;
	// A caller's buffer is refilled only within its own length.
	r->inbuf_size = own_in ? GZ_IN_SIZE : (len < GZ_IN_SIZE ? len : GZ_IN_SIZE);
	zlib_work_attach(&r->strm, &ws);

	if (len == 0 && own_in) {
		long n = r->fill(input, GZ_IN_SIZE);
		if (n < 0) {
			error("read error");
			goto out;
		}
		len = n;
	}
	if (len <= 9 || input[0] != 0x1f || input[1] != 0x8b || input[2] != 8) {
		error("Not a gzip file");
		goto out;
	}
	{
		long pos = 10;
		if (input[3] & GZ_FLAG_NAME) {
			while (pos < len && input[pos])
				pos++;
			if (pos >= len) {
				error("Not a gzip file");
				goto out;
			}
			pos++;
		}
		r->strm.next_in = input + pos;
		r->strm.avail_in = (uInt)(len - pos);
	}
	ret = gz_body(r, flush, outbuf, output);
	if (ret == 0 && consumed)
		*consumed = r->taken + (long)(r->strm.next_in - r->inbuf);
out:
	kfree(ws.area);
	kfree(r);
	kfree(own_in);
	kfree(outbuf);
	return ret;
}
EXPORT_SYMBOL(gunzip_stream);

}
