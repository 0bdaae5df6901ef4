// No socket buffers exist without the network core: none can grow.
#include <orvane/skbuff.h>
#include <orvane/bug.h>

extern "C" {
unsigned char *skb_put(struct skbuff *, unsigned int) { BUG(); }
}
