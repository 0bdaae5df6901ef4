// Host stand-in for the socket-buffer calls of the library.
#include "fake_skbuff.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

skbuff *fake_skb_alloc(unsigned size)
{
	auto *skb = new skbuff{};
	skb->head = skb->data = skb->tail = (unsigned char *)std::malloc(size ? size : 1);
	std::memset(skb->head, 0xa5, size); // stale bytes, so missing zeroing shows
	skb->end = skb->head + size;
	return skb;
}

void fake_skb_free(skbuff *skb)
{
	std::free(skb->head);
	delete skb;
}

extern "C" {

unsigned char *skb_put(skbuff *skb, unsigned int len)
{
	unsigned char *p = skb->tail;
	if (len > (unsigned)(skb->end - skb->tail)) {
		std::fprintf(stderr, "fake skb_put: past the end\n");
		std::abort();
	}
	skb->tail += len;
	skb->len += len;
	return p;
}

}
