# The input layer's test programs (included by cmake/host.cmake before the
# test programs are made): each group keeps its lines in its own section.

# Input core, force feedback and the record copies, over the driver model,
# sysfs and /proc (tests/input).
test_links(input BUNDLES devices ADD fake_reclaim DROP fake_irq_entropy fake_services SOURCES fs_namei/fixture.cpp)
# (end of section)
