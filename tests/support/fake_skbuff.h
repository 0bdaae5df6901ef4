// Host stand-in for a socket buffer: a flat area with a tail and an end,
// and a paged-data length that takes the tail room away.
#pragma once

extern "C" {
struct sk_buff {
	unsigned char *head, *tail, *end;
	unsigned data_len;
};
}
sk_buff *fake_skb_alloc(unsigned size);
void fake_skb_free(sk_buff *skb);
