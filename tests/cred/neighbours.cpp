// What the credential programs need of the kernel services that their
// usual support file would also stand in for: the system state.
#include <orvane/startup.h>

extern "C" enum system_states system_state = SYSTEM_RUNNING;
