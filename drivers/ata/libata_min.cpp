// drivers/ata/libata_min.cpp: stand-ins for calls of the library whose
// code has not landed yet; the change that lands one deletes it here.
#include <orvane/libata.h>
#include "libata.h"
#include <orvane/errno.h>

extern "C" {

void ata_sff_poll_work(struct work *work) {}

} // extern "C"
