# The USB core's test programs (included by cmake/host.cmake before the test
# programs are made): each group keeps its lines in its own section.

# Device records, URBs and configuration parsing.

# (end of section)


# Host-controller framework, root hub, buffer pools, PCI glue and the
# scripted controller and devices of the tests.
test_links(usb_hcd BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp)
# (end of section)


# Driver model, sysfs, class minors and the devices list.
test_links(usb_driver BUNDLES devices SOURCES fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp)

# (end of section)


# Synchronous messages, configuration selection, notifier, generic driver
# and quirks.
# Over the scripted controller, one device on a root port (usb_msg/bench.cpp).
test_links(usb_msg BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp)
test_links(usb_generic BUNDLES devices ADD usb_sim fake_dmapool SOURCES fs_namei/fixture.cpp usb_msg/bench.cpp)

# (end of section)


# Hub driver, enumeration, reset and authorization, start-up.

# (end of section)
