// drivers/ata/libata_min.cpp: stand-ins for what the library's tables and
// work items name before the SFF code lands; that change deletes each one
// it replaces.
#include "libata.h"
#include <orvane/errno.h>

extern "C" {

void ata_sff_poll_work(struct work *work) {}

} // extern "C"
