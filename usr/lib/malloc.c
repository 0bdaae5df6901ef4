/* A tiny allocator: blocks up to 64 KB come from the program break with a
 * first-fit free list; larger ones are anonymous mappings of their own. */
#include "rt.h"

/* Each allocation is preceded by a struct block that free and realloc find by stepping back one
   header. Small blocks come from the free list or a grown break and return to the list whole,
   without splitting or merging; big ones are unmapped when freed. */
#define BIG 65536
#define ALIGNED(n) (((n) + 15) & ~(size_t)15)

struct block {
	size_t size; /* usable bytes after the header */
	struct block *next; /* on the free list */
	uint32_t mapped;
	uint32_t pad;
};

static struct block *free_list;
static char *heap_end;

static void *from_break(size_t n)
{
	if (!heap_end)
		heap_end = brk(0);
	char *want = heap_end + n;
	if (want < heap_end)
		return NULL;
	/* heap_end moves only once the break has really reached want. */
	char *got = brk(want);
	if (got != want)
		return NULL;
	char *p = heap_end;
	heap_end = want;
	return p;
}

void *malloc(size_t n)
{
	if (n == 0)
		n = 1;
	/* This limit keeps the rounding and the added header below from wrapping. */
	if (n > ((size_t)-1) / 2)
		return NULL;
	n = ALIGNED(n);
	if (n >= BIG) {
		/* For n = 70000 with a 16-byte header, len is 73728 (18 pages) and the usable size 73712. */
		size_t len = (n + sizeof(struct block) + 4095) & ~(size_t)4095;
		struct block *b = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (b == MAP_FAILED)
			return NULL;
		b->size = len - sizeof(*b);
		b->mapped = 1;
		return b + 1;
	}
	for (struct block **p = &free_list; *p; p = &(*p)->next) {
		if ((*p)->size >= n) {
			struct block *b = *p;
			*p = b->next;
			return b + 1;
		}
	}
	struct block *b = from_break(sizeof(*b) + n);
	if (!b) {
		errno = ENOMEM;
		return NULL;
	}
	b->size = n;
	b->mapped = 0;
	return b + 1;
}

void free(void *p)
{
	if (!p)
		return;
	struct block *b = (struct block *)p - 1;
	if (b->mapped) {
		munmap(b, b->size + sizeof(*b));
		return;
	}
	b->next = free_list;
	free_list = b;
}

void *calloc(size_t n, size_t size)
{
	if (size && n > ((size_t)-1) / size)
		return NULL;
	void *p = malloc(n * size);
	if (p)
		memset(p, 0, n * size);
	return p;
}

void *realloc(void *p, size_t n)
{
	if (!p)
		return malloc(n);
	struct block *b = (struct block *)p - 1;
	if (b->size >= n)
		return p;
	void *q = malloc(n);
	if (q) {
		/* The old size is smaller than n here, so the copy fits. If malloc fails, p stays valid. */
		memcpy(q, p, b->size);
		free(p);
	}
	return q;
}
