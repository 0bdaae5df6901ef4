# Test programs of the Marvell SATA adapter's driver (drivers/sata): link
# lines, one section per area, each ending in "# (end of section)".
#
# The adapter's register model (tests/support/mv_sata_model*.cpp) takes the
# MMIO accessors of a program that names these in its LINK_WRAP_ line:
#   set(LINK_WRAP_<name> ${MV_SATA_MODEL_WRAPS})
# Accesses inside a model's register window go to the model, the rest to the
# real accessors (tests/support/mv_sata_io.cpp).
set(MV_SATA_MODEL_WRAPS ioread8 iowrite8 ioread16 iowrite16 ioread32 iowrite32 ioread16_rep iowrite16_rep)

# The adapter record, chip identification and adapter-wide operations.
# (end of section)

# Links, taskfile commands, devices and port multipliers.
# (end of section)

# EDMA queues, command issue, interrupt service and error recovery.
# (end of section)

# The channel manager and the SCSI-ATA layer.
# (end of section)

# The host-integration layer.
# (end of section)
