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
# Programs that run devices' request queues (the road itself) need the real
# block layer over the page records' fake; they name these sources too:
#   SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp
test_bundle(scsi_queues BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_proc_pid_root fake_dcache_flush
  DROP fake_block_io fake_submit_bio fake_page_totals fake_alg_test fake_crypto_deps fake_kthread_create fake_kthread_stop
  fake_devtree_mirror)
# Prepare, dispatch, completion and requeue over the real block layer, the
# real command pools, a host driver of the test's own and the scripted target.
test_links(scsi_road BUNDLES scsi_queues ADD scsi_sim
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
# (end of section)

# Error handling and printing.
# The real recovery over a host, devices and commands built by hand; the
# request road's calls are recorded by the program's own fixture.
test_links(scsi_eh BUNDLES vfs_pages ADD fake_reclaim DROP fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
set(LINK_WRAP_scsi_eh scsi_finish_command scsi_mlqueue_insert scsi_run_all_queues scsi_scan_forget_devices
  scsi_release_and_run)
# (end of section)

# Synchronous commands, control requests, blocking and events.
# A device on a real request queue whose request function answers from a
# script, as the request road finishes pass-through requests.
test_links(scsi_sync BUNDLES vfs_pages ADD fake_reclaim fake_kmap fake_proc_pid_root fake_dcache_flush
  DROP fake_block_io fake_submit_bio fake_page_totals fake_alg_test fake_crypto_deps fake_kthread_create
  fake_kthread_stop fake_devtree_mirror
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
# (end of section)

# Bus scanning and the device-info list.
# The whole mid-layer over the scripted target and the real block layer,
# booted once over the page fake that maps any address (the scan's buffers
# come from kmalloc), with the real /proc registry in place of the crypto stand-ins
# and the program's own thread queue (tests/scsi_scan/scan_threads.cpp).
test_links(scsi_scan BUNDLES vfs ADD scsi_sim fake_reclaim fake_proc_pid_root fake_dcache_flush
  DROP fake_block_io fake_submit_bio fake_page_totals fake_alg_test fake_crypto_deps fake_kthread_create
  fake_devtree_mirror
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp)
# (end of section)

# The bus type, sysfs, upper-driver registration and /proc/scsi, over the
# scripted target with sysfs mounted.
# The real /proc registry and sysctl tree stand in place of the crypto
# stand-ins, whose /proc calls only record names (and so does their thread
# queue: tests/scsi_bus/bus_neighbours.cpp makes threads that never run).
# Devices get real request queues over the block layer's boot (block_env).
# The page records' fake comes up before the VFS, so the program boots the
# driver model itself.
test_links(scsi_bus BUNDLES vfs_pages ADD scsi_sim fake_reclaim fake_proc_pid_root fake_dcache_flush
  DROP fake_block_io fake_submit_bio fake_page_totals fake_alg_test fake_crypto_deps fake_kthread_create
  fake_devtree_mirror
  SOURCES fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
# (end of section)

# The disk driver.
# Names, command blocks, completion, attributes and opens on disk records
# of the test's own; revalidation against the synchronous-command tests'
# scripted device on a real request queue.
test_links(scsi_sd BUNDLES vfs_pages ADD fake_reclaim fake_proc_pid_root fake_dcache_flush
  DROP fake_block_io fake_submit_bio fake_page_totals fake_alg_test fake_crypto_deps fake_kthread_create
  fake_kthread_stop fake_devtree_mirror
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp scsi_sync/sync_env.cpp)
# (end of section)

# The scripted target.
# The target's own answers, through its template with hand-made commands.
test_links(scsi_sim BUNDLES devices ADD scsi_sim fake_proc_pid_root fake_dcache_flush
  DROP fake_alg_test fake_crypto_deps fake_kthread_create fake_kthread_stop fake_devtree_mirror fake_submit_bio
  SOURCES fs_namei/fixture.cpp)
# (end of section)

# cdrom
# The uniform CD-ROM layer over drives of the test's own (tests/cdrom/
# cdrom_env.cpp) with the real sysctl tree; digital-audio reads run over
# the synchronous-command tests' scripted device on a real request queue.
test_links(cdrom BUNDLES vfs_pages ADD fake_reclaim no_highmem fake_proc_pid_root fake_dcache_flush
  DROP fake_block_io fake_submit_bio fake_page_totals fake_alg_test fake_crypto_deps fake_kthread_create
  fake_kthread_stop fake_devtree_mirror
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp scsi_sync/sync_env.cpp)
# (end of section)

# sr
# The CD-ROM driver over the scripted target's CD-ROM drive, with the real
# mid-layer on request queues of the real block layer, booted as the scan
# tests boot it (their start and thread queue), over the page fake that maps
# any address.
test_links(sr BUNDLES vfs ADD scsi_sim scsi_sim_cdrom fake_reclaim fake_proc_pid_root fake_dcache_flush
  DROP fake_block_io fake_submit_bio fake_page_totals fake_alg_test fake_crypto_deps fake_kthread_create
  fake_devtree_mirror
  SOURCES fs_namei/fixture.cpp block/reclaim_neighbours.cpp scsi_scan/scan_fixture.cpp scsi_scan/scan_threads.cpp)
# (end of section)
