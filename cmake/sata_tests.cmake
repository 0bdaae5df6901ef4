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
# The link and taskfile code over the register model with its links and
# devices (tests/support/mv_sata_model_link.cpp); channel records are the
# program's own (tests/mv_link/fixture.cpp), and time is the model's clock.
test_links(mv_link BUNDLES mv_sata_model ADD mv_sata_model_link)
set(LINK_WRAP_mv_link ${MV_SATA_MODEL_WRAPS} mv_os_delay_us)
# (end of section)

# EDMA queues, command issue, interrupt service and error recovery, over
# the register model with its links and devices and its EDMA engine
# (tests/support/mv_sata_model_edma.cpp); time is the model's clock.
test_links(mv_edma BUNDLES mv_sata_model ADD mv_sata_model_link mv_sata_model_edma)
set(LINK_WRAP_mv_edma ${MV_SATA_MODEL_WRAPS} mv_os_delay_us)
# (end of section)

# The channel manager and the SCSI-ATA layer.
# The SCSI-ATA layer over a target table built by hand: the channel's queue
# and the channel manager's error note are recorded (tests/mv_scsi/fixture.cpp).
test_links(mv_scsi)
set(LINK_WRAP_mv_scsi mv_channel_queue_command mv_channel_note_error)
# The channel manager with the core's link, taskfile, EDMA and interrupt
# code over the model's links, devices and EDMA engine; the host layer's
# services are the program's own (tests/mv_mgr/fixture.cpp) and its delay
# is the model's clock.
test_links(mv_mgr BUNDLES mv_sata_model ADD mv_sata_model_link mv_sata_model_edma)
set(LINK_WRAP_mv_mgr ${MV_SATA_MODEL_WRAPS} mv_os_delay_us mv_ial_channel_alloc mv_ial_channel_free
  mv_ial_channel_set_mode mv_ial_report_targets mv_ial_channel_changed)
# (end of section)

# The host-integration layer.
# Probe, commands, the control file and hot plug over a PCI function of the
# configuration-space model with its registers in the adapter model, the
# real adapter initialisation and the real mid-layer and block layer, booted
# as the scan tests boot them (their start and thread queue). The rest of
# the core is either the program's script (tests/mv_host/host_env.cpp),
# which moves READ and WRITE data through the descriptor tables, or, for the
# tests of the whole driver, the real core over the model's links, devices
# and EDMA engine; the PCI and interrupt services answer from the program.
test_links(mv_host BUNDLES vfs mv_sata_model ADD mv_sata_model_link mv_sata_model_edma pci_model fake_reclaim fake_proc_pid_root fake_dcache_flush
  DROP fake_block_io fake_submit_bio fake_page_totals fake_alg_test fake_crypto_deps fake_kthread_create
  fake_devtree_mirror
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp scsi_scan/scan_fixture.cpp scsi_scan/scan_threads.cpp)
set(LINK_WRAP_mv_host ${MV_SATA_MODEL_WRAPS} mv_os_delay_us
  mv_adapter_start_init mv_adapter_timer_tick mv_adapter_isr mv_target_table_init mv_target_table_run_deferred
  mv_sata_execute_scsi_command mv_sata_passthrough_command mv_channel_restart mv_channel_stop mv_channel_pm_hotplug
  mv_channel_hard_reset mv_channel_disable_edma mv_channel_flush_queue mv_channel_config_edma_mode
  pci_enable_device pci_disable_device pci_set_master pci_request_regions pci_release_regions request_threaded_irq
  free_irq pci_bus_read_config_byte pci_set_dma_mask pci_set_consistent_dma_mask scsi_add_host_with_dma
  scsi_block_requests scsi_unblock_requests __pci_register_driver pci_unregister_driver)
# (end of section)
