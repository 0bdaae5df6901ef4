// The network message rate limit: 10 messages per 5000 ticks unless the
// net.core settings change the window.
#include <orvane/net.h>

extern "C" {

DEFINE_RATELIMIT_WINDOW(net_ratelimit_state, 5000, 10);

int net_ratelimit(void) { return __ratelimit(&net_ratelimit_state); }
}
