// drivers/ata/libata_min.cpp: stand-ins for the reset steps that the base
// operation tables name, until the link-control code lands; that change
// deletes each one it replaces.
#include <orvane/libata.h>
#include <orvane/errno.h>

extern "C" {

int ata_std_prereset(struct ata_link *link, unsigned long deadline) { return 0; }

void ata_std_postreset(struct ata_link *link, unsigned int *classes) {}

int sata_std_hardreset(struct ata_link *link, unsigned int *classes, unsigned long deadline) { return -EOPNOTSUPP; }

} // extern "C"
