// No socket buffers exist without the network core: none has tail room.
#include <orvane/skbuff.h>
#include <orvane/bug.h>

extern "C" {
int skb_tailroom(const struct sk_buff *) { return 0; }
unsigned char *skb_put(struct sk_buff *, unsigned int) { BUG(); }
}
