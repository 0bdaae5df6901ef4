// lib/zlib_work.cpp: zlib's allocator over a caller's work area.
#include <orvane/zlib.h>

namespace {

voidpf zlib_work_alloc(voidpf opaque, uInt items, uInt size)
{
	auto *w = (struct zlib_work *)opaque;
	unsigned long n = ((unsigned long)items * size + 7) & ~7ul;
	if (n > w->size - w->used)
		return Z_NULL;
	void *p = w->area + w->used;
	w->used += n;
	return p;
}

void zlib_work_free(voidpf, voidpf) {}

} // namespace

extern "C" void zlib_work_attach(z_stream *s, struct zlib_work *w)
{
	w->used = 0;
	s->zalloc = zlib_work_alloc;
	s->zfree = zlib_work_free;
	s->opaque = w;
}
