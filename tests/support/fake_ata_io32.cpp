// For ATA programs that never reach a controller's registers: the link
// code's register wait reads through ioread32, whose real form would pull in
// the board's port layer. The program wraps ioread32 to this.
#include "kheaders_prep.h"
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" unsigned int __wrap_ioread32(void __iomem *) { return 0; }
