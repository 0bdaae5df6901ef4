// include/orvane/skbuff.h: the socket-buffer calls the library makes.
// Declarations only, until the network core is built.
#pragma once
#include <orvane/types.h>

extern "C" {
struct sk_buff;

// Appends len bytes at the tail; the caller has checked the tail room.
unsigned char *skb_put(struct sk_buff *skb, unsigned int len);
// end - tail, or 0 when the buffer has paged data.
int skb_tailroom(const struct sk_buff *skb);
}
