# Test programs of the Marvell SATA adapter's driver (drivers/sata): link
# lines, one section per area, each ending in "# (end of section)".
#
# The adapter's register model (tests/support/mv_sata_model*.cpp) takes the
# MMIO accessors of a program that names these in its LINK_WRAP_ line:
#   set(LINK_WRAP_<name> ${MV_SATA_MODEL_WRAPS})
# Accesses inside a model's register window go to the model, the rest to the
# real accessors (tests/support/mv_sata_io.cpp).
set(MV_SATA_MODEL_WRAPS ioread8 iowrite8 ioread16 iowrite16 ioread32 iowrite32 ioread16_rep iowrite16_rep)
# The model's files; the real accessors' file brings the mapping calls,
# whose stand-ins come along. The behaviour files of the links and the EDMA
# engine join the bundle as they land.
test_bundle(mv_sata_model ADD mv_sata_model mv_sata_io fake_ioremap fake_iounmap)

# The adapter record, chip identification and adapter-wide operations, over
# the register model. The link code's reset and device check are the
# program's own (tests/mv_adapter/fixture.cpp); the host layer's delay is
# the model's clock (tests/support/mv_sata_io.cpp).
test_links(mv_adapter BUNDLES mv_sata_model)
set(LINK_WRAP_mv_adapter ${MV_SATA_MODEL_WRAPS} mv_os_delay_us mv_channel_reset mv_channel_is_device_connected)
# (end of section)

# Links, taskfile commands, devices and port multipliers.
# (end of section)

# EDMA queues, command issue, interrupt service and error recovery.
# (end of section)

# The channel manager and the SCSI-ATA layer.
# (end of section)

# The host-integration layer.
# (end of section)
