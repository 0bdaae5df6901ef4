# The test programs of the SCSI mid-layer and its drivers (included by
# cmake/host.cmake before the test programs are made): each group keeps its
# lines in its own section.

# Records, states, hosts and command pools: over the driver model with its
# sysfs and the real /proc, the tests' own thread creation and stop records
# in place of the usual ones.
test_links(scsi_core BUNDLES devices ADD fake_proc_pid_root fake_dcache_flush
  DROP fake_alg_test fake_crypto_deps fake_kthread_create fake_kthread_stop fake_devtree_mirror fake_submit_bio
  SOURCES fs_namei/fixture.cpp)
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
# (end of section)

# The scripted target.
# (end of section)
