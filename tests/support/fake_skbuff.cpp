// Host stand-in for the socket-buffer calls of the library.
#include "fake_skbuff.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

sk_buff *fake_skb_alloc(unsigned size)
{
	auto *skb = new sk_buff;
	skb->head = skb->tail = (unsigned char *)std::malloc(size ? size : 1);
	std::memset(skb->head, 0xa5, size); // stale bytes, so missing zeroing shows
	skb->end = skb->head + size;
	skb->data_len = 0;
	return skb;
}

void fake_skb_free(sk_buff *skb)
{
	std::free(skb->head);
	delete skb;
}

extern "C" {

unsigned char *skb_put(sk_buff *skb, unsigned int len)
{
	unsigned char *p = skb->tail;
	if (len > (unsigned)(skb->end - skb->tail)) {
		std::fprintf(stderr, "fake skb_put: past the end\n");
		std::abort();
	}
	skb->tail += len;
	return p;
}

int skb_tailroom(const sk_buff *skb)
{
	return skb->data_len ? 0 : (int)(skb->end - skb->tail);
}

}
