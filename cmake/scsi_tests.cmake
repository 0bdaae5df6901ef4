# The test programs of the SCSI mid-layer and its drivers (included by
# cmake/host.cmake before the test programs are made): each group keeps its
# lines in its own section.

# Records, states, hosts and command pools.
# (end of section)

# The request road.
# (end of section)

# Error handling and printing.
# (end of section)

# Synchronous commands, control requests, blocking and events.
# (end of section)

# Bus scanning and the device-info list.
# (end of section)

# The bus type, sysfs, upper-driver registration and /proc/scsi.
# (end of section)

# The disk driver.
# Names, numbers and the read/write command builder on records of the
# test's own.
test_links(scsi_sd BUNDLES vfs_pages)
# (end of section)

# The scripted target.
# The target's own answers, through its template with hand-made commands.
test_links(scsi_sim BUNDLES devices ADD scsi_sim SOURCES fs_namei/fixture.cpp)
# (end of section)
