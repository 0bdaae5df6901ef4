# The test programs of the ATA library and its host drivers (included by
# cmake/host.cmake after the SCSI ones): each group keeps its lines in its
# own section, in the order below.

# Programs over the SFF controller model (tests/support/ata_sff_model.h) add
# ata_sff_model and have the register accessors wrapped onto it:
#   set(LINK_WRAP_<name> ${ATA_SFF_MODEL_WRAPS})
set(ATA_SFF_MODEL_WRAPS ioread8 iowrite8 ioread16 iowrite16 ioread32 iowrite32 ioread16_rep iowrite16_rep
  ioread32_rep iowrite32_rep)

# Objects, port operations, library parameters and forced settings, over
# ports built by hand and the work queues' stand-in.
test_links(ata_core ADD fake_workqueue)
# (end of section)

# Taskfiles, queued commands and error records.
# One port over port operations of the program's own; the SCSI side's
# scheduling, request abort and EH finishing are recorded, and internal
# commands' waits are answered by the program (tests/ata_qc/qc_fixture.h).
test_links(ata_qc BUNDLES vfs_pages ADD fake_reclaim no_highmem DROP fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
set(LINK_WRAP_ata_qc scsi_schedule_eh blk_abort_request scsi_eh_finish_cmd wait_for_completion_timeout msleep)
# (end of section)

# Identification, configuration and transfer modes.
# Mode masks, names, timings and speed-down: plain functions over records
# built by hand (the library's SCSI side brings the page records' fake).
test_links(ata_xfer BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_workqueue DROP fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
# IDENTIFY, configuration and mode setting over a port built by hand whose
# IDENTIFY transfer and internal commands answer from a script.
test_links(ata_ident BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_workqueue DROP fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
# (end of section)

# Hosts and SATA link control.
# Hand-built ports over a scripted PHY, with the calls into error handling,
# identification and the SCSI side recorded (tests/ata_host/host_env.cpp).
test_links(ata_host BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_workqueue DROP fake_block_io fake_submit_bio
  fake_page_totals SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
set(LINK_WRAP_ata_host msleep ioread32 ata_dev_setfeature ata_port_schedule_eh ata_port_eh_wait ata_eh_freeze_port
  ata_dev_read_id ata_dev_configure ata_xfermask_lower ata_eh_modes_apply ata_scsi_hosts_add ata_scsi_attach_devices
  ata_scsi_hotplug_work ata_scsi_rescan_work devm_request_threaded_irq devm_free_irq pci_bus_read_config_byte
  pci_bus_read_config_word pci_bus_read_config_dword scsi_host_put scsi_remove_host dmam_alloc_coherent)
# (end of section)

# SCSI command translation and simulation.
# The translation over a port and devices built by hand; the queued-command
# calls reach the real queued-command code and the port methods of the
# program (tests/ata_scsi/neighbours.cpp).
# The commands' buffers are pages of the page records' fake.
test_links(ata_scsi BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_workqueue DROP fake_block_io fake_submit_bio
  fake_page_totals SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
# (end of section)

# Ports as SCSI hosts and the error-handling strategy.
# The two files over a port, host and devices built by hand: the library's
# other files and the mid-layer calls they make are recorded by the fixture.
test_links(ata_port BUNDLES vfs_pages ADD fake_reclaim no_highmem DROP fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
set(LINK_WRAP_ata_port ata_scsi_lookup_dev ata_scsi_lookup_dev_enabled ata_port_schedule_eh ata_port_eh_wait
  ata_lpm_request atapi_cmd_type ata_id_string ata_port_create ata_port_probe_legacy sata_scr_read sata_scr_write
  ata_taskfile_init ata_internal_cmd ata_port_flush_task ata_port_freeze ata_eh_qc_retry ata_eh_qc_complete
  ata_eh_slow_down ata_eh_action_starting ata_eh_action_done ata_scsi_cmd_timed_out
  scsi_execute capable scsi_adjust_queue_depth __scsi_add_device scsi_device_put msleep queue_delayed_work
  scsi_eh_flush_done_q del_timer_sync ioread32)
# (end of section)

# SFF taskfile access, PIO, BMDMA and PCI SFF hosts.
# (end of section)

# Error recovery and the ALi host driver.
# (end of section)
