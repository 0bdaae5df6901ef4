// No packet filter yet: no option range can be registered, so no range
// claims an option.
#include <orvane/netfilter.h>
#include <orvane/errno.h>

extern "C" int nf_setsockopt(struct sock *, u8, int, const_io_buf, unsigned int) { return -ENOPROTOOPT; }
extern "C" int nf_getsockopt(struct sock *, u8, int, io_buf, int *) { return -ENOPROTOOPT; }
