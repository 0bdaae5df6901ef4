# The test programs of the ATA library and its host drivers (included by
# cmake/host.cmake after the SCSI ones): each group keeps its lines in its
# own section, in the order below.

# Programs over the SFF controller model (tests/support/ata_sff_model.h) add
# ata_sff_model and have the register accessors wrapped onto it:
#   set(LINK_WRAP_<name> ${ATA_SFF_MODEL_WRAPS})
set(ATA_SFF_MODEL_WRAPS ioread8 iowrite8 ioread16 iowrite16 ioread32 iowrite32 ioread16_rep iowrite16_rep
  ioread32_rep iowrite32_rep)

# Objects, port operations, library parameters and forced settings, over
# ports built by hand and the work queues' stand-in. The base tables name the
# standard reset steps and error handler: the program's own copies take them,
# or the whole recovery and SCSI stack would come along.
test_links(ata_core ADD fake_workqueue)
set(LINK_WRAP_ata_core ata_std_prereset ata_std_postreset sata_std_hardreset ata_std_error_handler)
# (end of section)

# Taskfiles, queued commands and error records.
# (end of section)

# Identification, configuration and transfer modes.
# (end of section)

# Hosts and SATA link control.
# (end of section)

# SCSI command translation and simulation.
# (end of section)

# Ports as SCSI hosts and the error-handling strategy.
# (end of section)

# SFF taskfile access, PIO, BMDMA and PCI SFF hosts.
# (end of section)

# Error recovery and the ALi host driver.
# (end of section)
