// No IPsec yet: no policy exists, so every check passes and no output
// route is replaced by a bundle.
#include <net/xfrm.h>
#include <orvane/errno.h>
#include <orvane/skbuff.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>
#include <net/flow.h>
#include <net/ip.h>
#include <orvane/bug.h>

// No packet carries a security path yet.
extern "C" void __secpath_destroy(struct sec_path *) { BUG(); }
