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
# One port over port operations of the program's own; the SCSI side's
# scheduling, request abort and EH finishing are recorded, and internal
# commands' waits are answered by the program (tests/ata_qc/qc_fixture.h).
test_links(ata_qc BUNDLES vfs_pages ADD ata_cutoffs fake_reclaim no_highmem DROP fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
set(LINK_WRAP_ata_qc scsi_schedule_eh blk_abort_request scsi_eh_finish_cmd wait_for_completion_timeout msleep ioread32 sata_sff_hardreset ata_sff_poll_work)
# (end of section)

# Identification, configuration and transfer modes.
# Mode masks, names, timings and speed-down: plain functions over records
# built by hand (the library's SCSI side brings the page records' fake).
# Error recovery is cut off at the two calls that would pull it in
# (tests/support/ata_cutoffs.cpp), and so are the register reads of the
# link code it brings.
test_links(ata_xfer BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_workqueue ata_cutoffs DROP fake_block_io fake_submit_bio
  fake_page_totals SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
set(LINK_WRAP_ata_xfer ioread32 ata_std_error_handler ata_dev_disable)
# IDENTIFY, configuration and mode setting over a port built by hand whose
# IDENTIFY transfer and internal commands answer from a script.
test_links(ata_ident BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_workqueue ata_cutoffs DROP fake_block_io fake_submit_bio
  fake_page_totals SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
set(LINK_WRAP_ata_ident ioread32 ata_std_error_handler ata_dev_disable)
# (end of section)

# Hosts and SATA link control.
# Hand-built ports over a scripted PHY, with the calls into error handling,
# identification and the SCSI side recorded (tests/ata_host/host_env.cpp).
test_links(ata_host BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_workqueue DROP fake_block_io fake_submit_bio
  fake_page_totals SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
set(LINK_WRAP_ata_host msleep ioread32 ata_dev_setfeature ata_port_schedule_eh ata_port_eh_wait ata_eh_freeze_port
  ata_dev_read_id ata_dev_configure ata_xfermask_lower ata_eh_modes_apply ata_scsi_hosts_add ata_scsi_attach_devices
  ata_scsi_hotplug_work ata_scsi_rescan_work devm_request_threaded_irq devm_free_irq pci_bus_read_config_byte
  pci_bus_read_config_word pci_bus_read_config_dword scsi_host_put scsi_remove_host dmam_alloc_coherent
  ata_std_error_handler ata_sff_poll_work ata_dev_disable)
# (end of section)

# SCSI command translation and simulation.
# The translation over a port and devices built by hand; the queued-command
# calls reach the real queued-command code and the port methods of the
# program (tests/ata_scsi/neighbours.cpp).
# The commands' buffers are pages of the page records' fake.
# Device disabling is cut off at tests/support/ata_cutoffs.cpp.
test_links(ata_scsi BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_workqueue ata_cutoffs DROP fake_block_io
  fake_submit_bio fake_page_totals SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
set(LINK_WRAP_ata_scsi ata_dev_disable)
# (end of section)

# Ports as SCSI hosts and the error-handling strategy.
# The two files over a port, host and devices built by hand: the library's
# other files and the mid-layer calls they make are recorded by the fixture.
# Device disabling and the link code's register reads are cut off at
# tests/support/ata_cutoffs.cpp.
test_links(ata_port BUNDLES vfs_pages ADD fake_reclaim no_highmem ata_cutoffs DROP fake_block_io fake_submit_bio
  fake_page_totals SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
set(LINK_WRAP_ata_port ata_scsi_lookup_dev ata_scsi_lookup_dev_enabled ata_port_schedule_eh ata_port_eh_wait
  ata_lpm_request atapi_cmd_type ata_id_string ata_port_create ata_port_probe_legacy sata_scr_read sata_scr_write
  ata_taskfile_init ata_internal_cmd ata_port_flush_task ata_port_freeze ata_eh_qc_retry ata_eh_qc_complete
  ata_eh_slow_down ata_eh_action_starting ata_eh_action_done ata_scsi_cmd_timed_out
  scsi_execute capable scsi_adjust_queue_depth __scsi_add_device scsi_device_put msleep queue_delayed_work
  scsi_eh_flush_done_q del_timer_sync ioread32 ata_dev_disable)
# (end of section)

# SFF taskfile access, PIO, BMDMA and PCI SFF hosts.
# The layer over the register model; its neighbours' calls are the
# program's own recorders (tests/ata_sff/fixture.cpp).
test_links(ata_sff BUNDLES devices ADD ata_sff_model ata_sff_io fake_kmap pci_model fake_ioremap fake_iounmap
  fake_boot_alloc fake_remap_pfn fake_dmapool_file DROP fake_machine_reboot fake_net_namespace
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp)
set(LINK_WRAP_ata_sff ${ATA_SFF_MODEL_WRAPS} ata_port_printk ata_link_printk ata_ehi_push_desc ata_port_desc ata_pio_queue_task
  ata_qc_complete ata_port_freeze ata_eh_thaw_port ata_port_disable sata_scr_valid ata_link_offline
  ata_std_prereset ata_std_postreset sata_std_hardreset sata_link_hardreset ata_do_eh ata_link_wait_ready
  ata_port_start ata_dev_classify ata_host_alloc_pinfo ata_host_start ata_host_register msleep
  pcim_iomap_regions pcim_iomap_table pcim_pin_device pcim_iounmap_regions pcim_enable_device pci_set_master
  pci_set_dma_mask pci_set_consistent_dma_mask devm_request_threaded_irq)
# (end of section)

# Error recovery and the ALi host driver.
# Recovery over a port built by hand: link state, reset methods, internal
# commands, identification and the SCSI side answer from the program, time
# moves with its sleeps; mode lowering and the error history are real.
test_links(ata_eh BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_workqueue DROP fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
set(LINK_WRAP_ata_eh msleep ioread32 wait_for_completion_timeout sata_link_speed_down ata_internal_cmd
  ata_eh_packet_request_sense ata_link_online ata_link_offline ata_link_phys_offline sata_scr_read sata_scr_valid
  sata_sff_hardreset sata_std_hardreset ata_scsi_dev_offline ata_dev_read_id ata_dev_configure ata_dev_recheck ata_do_set_mode
  ata_dev_lpm_enable ata_eh_analyze_port ata_eh_print_report ata_eh_return_commands ata_dev_reset_record queue_work)
# The ALi driver over the configuration-space model of its IDE function and
# bridges; PCI look-ups, registration and the SFF layer's calls answer from
# the program.
# It links the real SFF layer it inherits from, so it takes that layer's
# line (the SFF section above).
test_links(ata_ali BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_workqueue pci_model ali_pci_model fake_ioremap
  fake_iounmap fake_boot_alloc fake_remap_pfn fake_dmapool_file
  DROP fake_block_io fake_submit_bio fake_page_totals fake_machine_reboot
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp powerpc/setup_neighbours.cpp)
set(LINK_WRAP_ata_ali pcim_enable_device pci_get_bus_and_slot pci_get_device pci_dev_put __pci_register_driver
  pci_unregister_driver ata_pci_bmdma_clear_simplex ata_pci_sff_init_one ata_sff_postreset ata_bmdma_mode_filter)
# (end of section)

# The whole library over the SFF model.
# A real host of the SFF or BMDMA operations, probed, its port a SCSI host
# of the real mid-layer and block layer booted as the scan tests boot them
# (their start and thread queue), commands through the devices' request
# queues; sleeps step interrupts, work, the error handler and time
# (tests/support/ata_model_host.h).
# The PCI side of the SFF layer brings the board's mapping code: its
# neighbours come as in the SFF section.
test_bundle(ata_model_host BUNDLES vfs ADD ata_sff_model ata_sff_io ata_model_host fake_reclaim fake_proc_pid_root
  fake_dcache_flush pci_model fake_ioremap fake_iounmap fake_boot_alloc fake_remap_pfn fake_dmapool_file
  DROP fake_block_io fake_submit_bio fake_page_totals fake_alg_test fake_crypto_deps fake_kthread_create
  fake_devtree_mirror fake_machine_reboot)
set(ATA_MODEL_HOST_SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp scsi_scan/scan_fixture.cpp
  scsi_scan/scan_threads.cpp powerpc/setup_neighbours.cpp)
set(ATA_MODEL_HOST_WRAPS ${ATA_SFF_MODEL_WRAPS} devm_request_threaded_irq devm_free_irq)
test_links(ata_model BUNDLES ata_model_host SOURCES ${ATA_MODEL_HOST_SOURCES})
set(LINK_WRAP_ata_model ${ATA_MODEL_HOST_WRAPS})
# (end of section)

# Error handling and SATA links over the SFF model.
# The model-host fixture; SATA ports reach the model's SCR registers
# through port operations of the program (tests/ata_model_eh/eh_env.h).
test_links(ata_model_eh BUNDLES ata_model_host SOURCES ${ATA_MODEL_HOST_SOURCES})
set(LINK_WRAP_ata_model_eh ${ATA_MODEL_HOST_WRAPS})
# (end of section)
