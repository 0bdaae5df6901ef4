# The test programs of the ATA library and its host drivers (included by
# cmake/host.cmake after the SCSI ones): each group keeps its lines in its
# own section, in the order below.

# Objects, port operations, library parameters and forced settings.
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
