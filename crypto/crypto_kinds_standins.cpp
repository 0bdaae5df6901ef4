// crypto/crypto_kinds_standins.cpp: target stand-ins for the neighbours the
// frontend kinds call before their owners land. Each goes when the real one
// does.
#include <orvane/hardirq.h>
#include <orvane/sched.h>

#ifdef ORVANE_TARGET
extern "C" {
// No interrupt core yet: nothing runs in interrupt or softirq context.
// One task so far: there is nobody to give the processor to.
__attribute__((weak)) int _cond_resched(void) { return 0; }
}
#endif
