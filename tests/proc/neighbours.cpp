// What the /proc program needs of the kernel services whose usual support
// file would also fake the caller's identity, which the access checks of
// these tests must see for real: the system state.
#include <orvane/startup.h>

extern "C" {
enum system_states system_state = SYSTEM_RUNNING;
}
