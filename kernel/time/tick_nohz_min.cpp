// No tickless idle: no processor ever stops its tick.
#include <orvane/tick.h>

extern "C" {
u32 nohz_cpu_mask_word;
}
