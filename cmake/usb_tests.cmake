# The USB core's test programs (included by cmake/host.cmake before the test
# programs are made): each group keeps its lines in its own section.

# Device records, URBs and configuration parsing, over the controller
# framework with the tests' own small controller (tests/usb_dev/usb_bench)
# and end to end over the scripted one (usb_sim).
foreach(d usb_dev usb_urb usb_config)
  if(d STREQUAL usb_dev)
    test_links(${d} BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp)
  else()
    test_links(${d} BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp usb_dev/usb_bench.cpp)
  endif()
endforeach()

# (end of section)


# Host-controller framework, root hub, buffer pools, PCI glue and the
# scripted controller and devices of the tests.
test_links(usb_hcd BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp)
# The PCI glue over the PCI layer's bench of model functions.
test_links(usb_hcd_pci BUNDLES devices ADD usb_sim fake_dmapool pci_model fake_ioremap fake_iounmap fake_boot_alloc
  fake_remap_pfn DROP fake_machine_reboot fake_net_namespace
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp pci_driver/pci_fixture.cpp)
# (end of section)


# Driver model, sysfs, class minors and the devices list.
test_links(usb_driver BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp)
test_links(usb_sysfs BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp
  usb_driver/usb_bus_env.cpp)

# (end of section)


# Synchronous messages, configuration selection, notifier, generic driver
# and quirks.
# Over the scripted controller, one device on a root port (usb_msg/bench.cpp).
test_links(usb_msg BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp)
test_links(usb_generic BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp usb_msg/bench.cpp)

# (end of section)


# Hub driver, enumeration, reset and authorization, start-up.
# The core started as the boot starts it, over the scripted controller.
test_links(usb_hub BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp)

# (end of section)


# The URB monitor: text files and binary devices over the scripted controller.
test_links(usb_mon BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp)

# (end of section)


# HID to input mapping over the HID core and the input core (tests/hid_input),
# and the USB HID transport over the scripted controller (tests/usbhid).
test_links(hid_input BUNDLES devices ADD fake_reclaim DROP fake_irq_entropy fake_services
  SOURCES fs_namei/fixture.cpp input/input_fixture.cpp)
test_links(usbhid BUNDLES devices ADD usb_sim fake_dmapool fake_reclaim DROP fake_irq_entropy fake_services
  SOURCES fs_namei/fixture.cpp input/input_fixture.cpp)
# (end of section)


# Firmware hand-off of PCI host controllers, over the PCI layer's bench.
test_links(usb_pci_quirks BUNDLES devices ADD usb_sim fake_dmapool pci_model fake_ioremap fake_iounmap fake_boot_alloc
  fake_remap_pfn DROP fake_machine_reboot fake_net_namespace
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp pci_driver/pci_fixture.cpp)

# (end of section)


# usbfs: the per-device files, their requests, asynchronous URBs and the
# filesystem, over the scripted controller with the core started as at boot.
test_links(usb_usbfs BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp)

# (end of section)


# USB 2.0 host controller: life cycle, root hub and glue over the register
# model (tests/support/ehci_model).
test_links(usb_ehci BUNDLES devices ADD usb_sim fake_dmapool ehci_model dt_blob pci_model fake_ioremap fake_iounmap
  fake_boot_alloc fake_remap_pfn DROP fake_machine_reboot fake_net_namespace
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp pci_driver/pci_fixture.cpp)
# (end of section)


# USB 2.0 host controller transfer schedules, over the schedule walker
# (descriptor memory in a 32-bit bus window and a plain register block).
# The driver's PCI glue comes along with the life cycle, hence the PCI bench.
test_links(usb_ehci_sched BUNDLES devices ADD ehci_sched_model pci_model fake_ioremap fake_iounmap fake_boot_alloc
  fake_remap_pfn DROP fake_machine_reboot fake_net_namespace
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp)
# (end of section)


# OHCI
# The driver over its register model (tests/usb_ohci/ohci_model.cpp, which
# also gives the DMA pools from memory below 4 GB).
test_links(usb_ohci BUNDLES devices ADD pci_model fake_ioremap fake_iounmap fake_boot_alloc fake_remap_pfn
  DROP fake_machine_reboot fake_net_namespace SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp)
# (end of section)


# usb storage
# The mass-storage driver's records, transports, command runner and SCSI
# settings, over the usb_msg bench's scripted device (a Bulk-only model in
# tests/usb_storage/stor_bench.cpp) without its threads.
test_links(usb_storage BUNDLES devices ADD usb_sim fake_dmapool fake_reclaim fake_proc_pid_root no_highmem
  DROP fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp usb_msg/bench.cpp)
# (end of section)

# HID core: the descriptor parser, devices on the "hid" bus, report
# processing and the debug files, over the driver model and debugfs; the
# input core and the random driver that feeds on it come along with the
# mapping to input devices.
test_links(hid BUNDLES devices ADD fake_reclaim DROP fake_irq_entropy fake_services
  SOURCES fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp)
# (end of section)

# usb storage quirks
# The id table, the unusual-device table and the device initialisers, over
# the scripted controller with the core started as at boot.
test_links(usb_storage_quirks BUNDLES devices ADD usb_sim fake_dmapool DROP fake_submit_bio
  SOURCES fs_namei/fixture.cpp)
# (end of section)
