/* Loop devices as the guest program reaches them: the control requests of
 * /dev/loopN and the two status records come from the ABI set. */
#ifndef RT_LOOP_H
#define RT_LOOP_H
#include "rt.h"
#include <orvane/abi/loop.h>

/* struct loop_status_old and struct loop_status64: <orvane/abi/loop.h>. */
#endif
