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
set(LINK_WRAP_ata_qc scsi_schedule_eh blk_abort_request scsi_eh_finish_cmd wait_for_completion_timeout)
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
# (end of section)

# SCSI command translation and simulation.
# (end of section)

# Ports as SCSI hosts and the error-handling strategy.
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
# (end of section)
