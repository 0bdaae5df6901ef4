# Host build: the portable kernel code against arch/host, under ASan and
# UBSan, with GoogleTest unit tests.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE GCC_FREESTANDING OUTPUT_STRIP_TRAILING_WHITESPACE)
set(SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(${SAN_FLAGS})
add_link_options(${SAN_FLAGS})

# arch/host/include comes first; the e500's own headers (register layouts and
# the like) fall through to arch/powerpc/include.
# The system-call declarations and table come from generated/ (CMakeLists.txt).
set(HOST_KINCLUDES ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/host/include
    ${CMAKE_SOURCE_DIR}/arch/powerpc/include ${CMAKE_BINARY_DIR}/generated)
# Kernel code includes the fetched zlib as <zlib/zlib.h>, a name no host
# header has; the host links the system's zlib of the same version.
set(HOST_KERNEL_ONLY_INCLUDES ${CMAKE_BINARY_DIR})

# Files of arch/powerpc whose logic is plain C++ opt into the host build with
# a line "// orvane:host-build", so their unit tests run on the host too.
file(GLOB_RECURSE PPC_CANDIDATES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/arch/powerpc/*.cpp)
set(PPC_HOST_SRCS)
foreach(f ${PPC_CANDIDATES})
  file(STRINGS ${f} marker REGEX "^// orvane:host-build" LIMIT_COUNT 1)
  if(marker)
    list(APPEND PPC_HOST_SRCS ${f})
  endif()
endforeach()

# Kernel code sees only the compiler's freestanding headers and our own.
# One static library per subsystem directory (okern_<name>: init, kernel,
# kernel_time, kernel_irq, mm, lib, crypto, fs, drivers, ..., and powerpc for
# the e500 files built on the host). Two are kept apart from their
# directory, and only the programs that name them link them:
# - mm_alloc, the memory allocators (mm/, but for the memory-block map, the
#   kernel-memory probes, the helpers, a page's address, the page-table walker, the page cache and its LRU lists, the swap token, read-ahead and writeback,
#   an address space's executable file, the migration operations of the
#   address-space tables, tmpfs with the locked
#   shared-memory charge and the memory-management stand-ins), so that
#   everywhere else the host fakes of pages and kmalloc serve and no real
#   allocator is dragged in behind them;
# - sched, the scheduler core (pass, wake-ups, start-up and clock) and its
#   fast path, which run over the host task harness; the others link the
#   one-task fakes of tests/support.
# A declaration repeated within one translation unit is an error
# (docs/conventions.md, "Declared once").
set(HOST_DECL_FLAGS -Werror=redundant-decls)
set(KERNEL_SUBSYSTEMS)
foreach(f ${PORTABLE_SRCS} ${PPC_HOST_SRCS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
  if(rel MATCHES "^arch/powerpc/")
    set(s powerpc)
  elseif(rel MATCHES "^kernel/(sched/(core|clock|policy)|fastpath/sched_[a-z_]*)\\.cpp$")
    set(s sched)
  elseif(rel MATCHES "^kernel/livedump[a-z_]*\\.cpp$")
    # The live dump reaches into fork, exec's address-space switch and the
    # core writer: only its own tests link it, the others its fake.
    set(s livedump)
  elseif(rel MATCHES "^kernel/(time|irq)/")
    set(s kernel_${CMAKE_MATCH_1})
  elseif(rel MATCHES "^mm/" AND NOT rel MATCHES "^mm/(memblock|util|maccess|pagewalk|filemap[a-z_]*|swap|swap_state|page_io|swap_token|swapfile|swap_header|migrate_ops|readahead|page-writeback|backing-dev[a-z_]*|mmap_exe_file|page_address|shmem[a-z_]*|vmstat|mlock_shm|fadvise|truncate|vmscan[a-z_]*|oom[a-z_]*|mempool|bounce|[a-z_]*_min)\\.cpp$")
    set(s mm_alloc)
  else()
    string(REGEX REPLACE "/.*" "" s ${rel})
  endif()
  list(APPEND KSRCS_${s} ${f})
  list(APPEND KERNEL_SUBSYSTEMS ${s})
endforeach()
list(REMOVE_DUPLICATES KERNEL_SUBSYSTEMS)
list(SORT KERNEL_SUBSYSTEMS)
foreach(s ${KERNEL_SUBSYSTEMS})
  add_library(okern_${s}_o OBJECT ${KSRCS_${s}})
  target_include_directories(okern_${s}_o PRIVATE ${HOST_KINCLUDES} ${HOST_KERNEL_ONLY_INCLUDES})
  target_compile_options(okern_${s}_o PRIVATE ${KERNEL_CXX_FLAGS} -isystem ${GCC_FREESTANDING}
    -fno-builtin -fno-tree-loop-distribute-patterns -O1 ${HOST_DECL_FLAGS})
  add_library(okern_${s} STATIC $<TARGET_OBJECTS:okern_${s}_o>)
endforeach()
# All the kernel's host objects and the host architecture's, as one set for
# the weak-symbol check (scripts/run-tests.sh).
set(host_set_objs "$<JOIN:$<TARGET_OBJECTS:ohost>,\n>\n")
foreach(s ${KERNEL_SUBSYSTEMS})
  string(APPEND host_set_objs "$<JOIN:$<TARGET_OBJECTS:okern_${s}_o>,\n>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/link-sets/host.txt CONTENT "${host_set_objs}")
# What a test program links of the kernel unless it says otherwise.
set(DEFAULT_KLIBS ${KERNEL_SUBSYSTEMS})
list(REMOVE_ITEM DEFAULT_KLIBS mm_alloc sched)
list(REMOVE_ITEM DEFAULT_KLIBS livedump)

# Kernel functions named like the C library's (memcpy, vsnprintf, ...) would
# interpose on the test process's own: rename them to k_NAME, with one list
# over all the subsystem libraries, so that a call from one library to
# another's function is renamed with it.
set(rename_args)
set(rename_outs)
set(rename_deps)
foreach(s ${KERNEL_SUBSYSTEMS})
  set(renamed ${CMAKE_BINARY_DIR}/libokern_${s}-renamed.a)
  list(APPEND rename_args $<TARGET_FILE:okern_${s}> ${renamed})
  list(APPEND rename_outs ${renamed})
  list(APPEND rename_deps okern_${s})
endforeach()
add_custom_command(OUTPUT ${rename_outs} ${CMAKE_BINARY_DIR}/okern-renames.txt
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/host-rename.sh ${CMAKE_BINARY_DIR}/okern-renames.txt ${rename_args}
  DEPENDS ${rename_deps} ${CMAKE_SOURCE_DIR}/scripts/host-rename.sh VERBATIM)
add_custom_target(okern_renamed DEPENDS ${rename_outs})
foreach(s ${KERNEL_SUBSYSTEMS})
  add_library(okern_${s}_r STATIC IMPORTED GLOBAL)
  set_target_properties(okern_${s}_r PROPERTIES IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/libokern_${s}-renamed.a)
  add_dependencies(okern_${s}_r okern_renamed)
endforeach()

set(HOST_PRELUDE -include ${CMAKE_SOURCE_DIR}/tests/support/host_prelude.h)

# The host architecture: ordinary process code, free to use the C library.
file(GLOB_RECURSE OHOST_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/arch/host/*.cpp ${CMAKE_SOURCE_DIR}/arch/host/*.S)
add_library(ohost STATIC ${OHOST_SRCS})
target_include_directories(ohost PUBLIC ${HOST_KINCLUDES})
target_link_libraries(ohost PUBLIC GTest::gtest)
target_compile_options(ohost PRIVATE -std=c++20 -O1 -g -Wall ${HOST_DECL_FLAGS} ${HOST_PRELUDE})

# Test support: each file of tests/support is an object library of its
# own (fakes of neighbours and the harnesses), and a test program names the
# ones it links. An object always takes part in the link, so a fake
# replaces the kernel's definition outright; should the program also need
# another symbol of the kernel file the fake replaces, the link fails on
# the duplicate instead of choosing one.
file(GLOB SUPPORT_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
foreach(f ${SUPPORT_SRCS})
  get_filename_component(n ${f} NAME_WE)
  add_library(ts_${n} OBJECT ${f})
  target_include_directories(ts_${n} PUBLIC ${HOST_KINCLUDES} ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_options(ts_${n} PRIVATE -std=c++20 -O1 -g ${HOST_PRELUDE})
  target_link_libraries(ts_${n} PUBLIC GTest::gtest)
endforeach()

# What each test program links beyond its own files, named by a line
# test_links(<dir> ...) (docs/testing.md): the support objects (FAKES_<dir>,
# DEFAULT_FAKES where the program names none), the kernel's subsystem
# libraries (KLIBS_<dir>, DEFAULT_KLIBS where it names none: all but the
# allocators and the scheduler core) and the sources of other test
# directories it shares (SRCS_<dir>). A program is composed of bundles, one
# per subsystem it runs over, plus its own few extras.
set(DEFAULT_FAKES fake_cond_resched fake_cpu_clock fake_delay fake_e500_kernel fake_futex fake_hrtimer
  fake_hrtimeout
  fake_hrtimer_device fake_hrtimer_snapshot fake_irq_context fake_irq_entropy fake_kernel_thread fake_ptrace
  fake_ksvc fake_kthread_bind fake_mmu_context fake_vmalloc fake_kstack_stat fake_module fake_module_refs fake_page_tables fake_pgtable fake_printk fake_rcu_qs
  fake_rcu_sched fake_rcu_tick fake_sched fake_sched_core fake_sched_nice fake_sched_pass fake_sched_policy
  fake_sched_tick fake_sched_wake fake_services fake_show_regs fake_machine_reboot fake_slab fake_slab_dirs fake_slab_ready
  fake_synchronize_sched fake_softlockup_tick fake_task_ref fake_task_services fake_time_services fake_profile_tick
  fake_pages_exact
  fake_timekeeping fake_umh fake_unmap fake_wall_time fake_devtree_mirror fake_proc_flush
  fake_page_clean fake_page_usable fake_cpu_masks fake_block_io fake_submit_bio fake_kexec_load
  fake_randomize_va)
list(APPEND DEFAULT_FAKES fake_livedump)
# Performance events meet every program through the scheduler, fork, exit
# and the mapping code: the programs that test them drop this.
list(APPEND DEFAULT_FAKES fake_perf_hooks)
# Forking copies the namespace set: without this stand-in every program
# with fork would bring the whole network core; the network programs drop it.
list(APPEND DEFAULT_FAKES fake_net_namespace)

# test_bundle(<name> [BUNDLES b...] ADD f... DROP f... ADD_KLIBS s...): what a
# group of programs shares, over the usual fakes and libraries; a bundle may
# build on others. Every ADD of a program and its bundles is linked, then
# every DROP is left out.
function(test_bundle name)
  cmake_parse_arguments(A "" "" "BUNDLES;ADD;DROP;ADD_KLIBS" ${ARGN})
  set(add)
  set(drop)
  set(klibs)
  foreach(b ${A_BUNDLES})
    if(NOT DEFINED BUNDLE_ADD_${b})
      message(FATAL_ERROR "test bundle ${name}: no bundle ${b}")
    endif()
    list(APPEND add ${BUNDLE_ADD_${b}})
    list(APPEND drop ${BUNDLE_DROP_${b}})
    list(APPEND klibs ${BUNDLE_KLIBS_${b}})
  endforeach()
  list(APPEND add ${A_ADD})
  list(APPEND drop ${A_DROP})
  list(APPEND klibs ${A_ADD_KLIBS})
  set(BUNDLE_ADD_${name} "${add}" PARENT_SCOPE)
  set(BUNDLE_DROP_${name} "${drop}" PARENT_SCOPE)
  set(BUNDLE_KLIBS_${name} "${klibs}" PARENT_SCOPE)
endfunction()

# test_links(<dir> [FAKES f...] [BUNDLES b...] [ADD f...] [DROP f...]
#            [KLIBS s...] [ADD_KLIBS s...] [SOURCES tests/-relative files...])
function(test_links dir)
  cmake_parse_arguments(A "" "" "FAKES;BUNDLES;ADD;DROP;KLIBS;ADD_KLIBS;SOURCES" ${ARGN})
  set(f ${DEFAULT_FAKES})
  if(A_FAKES)
    set(f ${A_FAKES})
  endif()
  set(k ${DEFAULT_KLIBS})
  if(A_KLIBS)
    set(k ${A_KLIBS})
  endif()
  # The program's own line is one more bundle over the ones it names.
  test_bundle(self BUNDLES ${A_BUNDLES} ADD ${A_ADD} DROP ${A_DROP} ADD_KLIBS ${A_ADD_KLIBS})
  list(APPEND f ${BUNDLE_ADD_self})
  list(REMOVE_DUPLICATES f)
  if(BUNDLE_DROP_self)
    list(REMOVE_ITEM f ${BUNDLE_DROP_self})
  endif()
  list(APPEND k ${BUNDLE_KLIBS_self})
  list(REMOVE_DUPLICATES k)
  # The exact-pages stand-in serves unless the real page allocator runs
  # (the allocators' library without the page records' fake), which
  # defines the same call.
  if("mm_alloc" IN_LIST k AND NOT "fake_pages" IN_LIST f)
    list(REMOVE_ITEM f fake_pages_exact)
  endif()
  set(s)
  foreach(src ${A_SOURCES})
    list(APPEND s ${CMAKE_SOURCE_DIR}/tests/${src})
  endforeach()
  set(FAKES_${dir} ${f} PARENT_SCOPE)
  set(KLIBS_${dir} ${k} PARENT_SCOPE)
  set(SRCS_${dir} ${s} PARENT_SCOPE)
endfunction()

# ---- bundles ----

# The one-task scheduler's child set-up and text bounds (its run queue is
# one of the usual fakes).
test_bundle(one_task ADD fake_sched_child fake_sched_text)
# Processes over the VFS and the page and task fakes, with real time
# keeping and read-copy-update behind the caches (the task, exit, signal
# and credential programs).
test_bundle(procs BUNDLES one_task ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap
  fake_kthread_create fake_kthread_stop fake_mm fake_page_totals DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# The filesystem programs: the same, with a work queue that runs when a
# test says so.
test_bundle(vfs BUNDLES procs ADD fake_workqueue)
# The VFS over the page records' fake, whose frames are contiguous like
# real ones (block devices).
test_bundle(vfs_pages BUNDLES vfs ADD fake_pages DROP fake_mm)
# Devices over the driver model, booted first, and sysfs.
test_bundle(devices BUNDLES vfs ADD driver_model_env)
# The terminal layer over the VFS: the signals it sends to groups are
# recorded, drivers' register models are mapped through the ioremap
# stand-in; tty_boot brings up the VFS, the driver model and the "tty"
# class.
test_bundle(tty BUNDLES vfs ADD fake_signal_send fake_ioremap tty_boot)
# The e500 trap handlers and the fault path's signals for real: what they
# reach of the processor that only the board has (its FP, SPE and
# breakpoint registers) stands at the interface; the performance counters
# are the host's register model.
test_bundle(e500_traps ADD fake_fpu_state)
# The character devices with the real entropy pools in place of the
# queued-bytes stand-in; SysRq f reaches fake_reclaim's out-of-memory killer.
test_bundle(chardev BUNDLES vfs ADD fake_reclaim DROP fake_irq_entropy fake_services)
# The real scheduler core over the host task harness in place of the
# one-task fakes.
test_bundle(real_sched ADD host_clock host_tasks DROP fake_cond_resched fake_cpu_clock fake_cpu_masks fake_hrtimer
  fake_irq_context fake_kthread_bind fake_rcu_qs fake_rcu_sched fake_sched fake_sched_core fake_sched_pass fake_sched_tick
  fake_sched_wake fake_synchronize_sched fake_task_ref fake_wall_time ADD_KLIBS sched)
# The scheduler's own programs: its classes and policy calls for real too.
test_bundle(sched_core BUNDLES real_sched ADD fake_alg_test fake_areas fake_crypto_deps fake_init_task fake_kmap
  fake_kthread_create fake_kthread_stop fake_mm fake_page_totals fake_workqueue DROP fake_sched_nice fake_sched_policy)
# Sleepers of the VFS and the page cache over the real scheduler, with the
# real module, user-mode helper and task services.
test_bundle(sched_vfs BUNDLES real_sched ADD fake_alg_test fake_areas fake_crypto_deps fake_init_task fake_kmap fake_mm
  fake_page_totals
  DROP fake_module fake_task_services fake_umh)
# The memory code for real (the allocators' library) over the page
# allocator's fake.
test_bundle(real_mm BUNDLES one_task ADD fake_init_task fake_page_totals fake_pages DROP fake_hrtimer
  fake_page_clean fake_page_tables fake_pgtable fake_synchronize_sched fake_task_ref fake_wall_time ADD_KLIBS mm_alloc)
# The fault layer over the real page cache, slab and VFS.
test_bundle(fault BUNDLES real_mm ADD fake_proc_pid_root fake_random_bytes DROP fake_devtree_mirror fake_module
  fake_rcu_qs fake_rcu_tick fake_services fake_slab fake_slab_ready fake_task_services fake_umh fake_unmap
  fake_randomize_va)
# The algorithms over the work queue and completion fakes.
test_bundle(crypto ADD fake_completion fake_crypto_deps fake_kmap fake_kthread_create fake_kthread_stop fake_mm
  fake_workqueue DROP fake_e500_kernel fake_kernel_thread fake_show_regs)
# Interrupt code: its chips, notes and the /proc entries it publishes
# without the VFS behind them (fake_proc records them).
test_bundle(irq ADD fake_irq_chip fake_irq_note fake_proc)

# The MTD core over the driver model with the real /proc registry (not
# the crypto programs' recording one) and the RAM flash device of
# tests/support/ram_mtd.h: the programs of the flash drivers, their users
# and the filesystems on flash (with fs_namei/fixture.cpp among their
# sources when they boot the core).
test_bundle(mtd BUNDLES devices ADD ram_mtd fake_proc_pid_root fake_dcache_flush fake_debugfs DROP fake_alg_test
  fake_crypto_deps fake_kthread_create fake_kthread_stop fake_devtree_mirror)

# ---- programs ----

test_links(crypto BUNDLES crypto ADD fake_alg_test)
test_links(crypto_selftest BUNDLES crypto)
# The IPsec algorithm catalogue over the real crypto API.
test_links(xfrm_algo BUNDLES crypto ADD fake_alg_test)
# Key managers, family records, types and modes, lifetimes and the replay
# window over the real association database; the async events look for
# listeners on a real netlink socket.
test_links(xfrm_km BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# The IPsec configuration socket over the real netlink sockets, association
# and policy databases and IPv4 family record.
test_links(xfrm_user BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# ESP, AH and the IPv4 modes over the real crypto API, socket buffers,
# IPsec registries, key managers and association database; the error
# path's route lookup brings the IPv4 stack.
test_links(xfrm_esp BUNDLES vfs ADD fake_reclaim DROP fake_net_namespace)
# The generic input and output paths over the real association database,
# lifetimes and replay window, with fake transforms, modes and family.
test_links(xfrm_io BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace)
# The association database over the real policy, key-manager, lifetime
# and replay code of the IPsec work.
test_links(xfrm_state BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace)
foreach(d fs_dirent fs_inode fs_mount fs_namei fs_open fs_pipe initramfs oom gpio)
  test_links(${d} BUNDLES vfs)
endforeach()
# sysfs and the notification tests run over the VFS the path-walk tests
# boot; class devices need sysfs, so the clock class, the I2C core and its
# clock chips over a model bus and the DMA engine's channels do too.
foreach(d sysfs notify rtc i2c dmaengine)
  test_links(${d} BUNDLES vfs SOURCES fs_namei/fixture.cpp)
endforeach()
# The driver model runs over the sysfs tests' fixture.
test_links(device BUNDLES vfs SOURCES fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp)
# fs_files records the notification calls itself: the real debugfs would
# bring the kernel's in beside them.
test_links(fs_files BUNDLES vfs ADD fake_debugfs)
# The argument area over pages of the test's own: its kmap and page pinning.
test_links(exec_strings BUNDLES vfs DROP fake_kmap)
# The status calls, tmpfs, the debug and pseudo-terminal file systems over
# the VFS, with the notification events they send recorded.
foreach(d fs_stat shmem debugfs devpts)
  test_links(${d} BUNDLES vfs ADD fake_fsnotify)
endforeach()
# File locks over the descriptor-control tests' tree; both record the
# signals they send.
foreach(d filelock fs_fcntl)
  test_links(${d} BUNDLES vfs ADD fake_signal_send)
endforeach()
# The terminal core, modes, flip buffers, ports and N_TTY against loopback
# drivers, the serial core and the 8250 driver; its platform devices need
# the driver model booted first.
test_links(tty BUNDLES tty SOURCES fs_namei/fixture.cpp)
# The serial core under the real terminal core, its lines opened through
# the path-walk tests' VFS.
test_links(tty_serial BUNDLES tty ADD fake_sysrq SOURCES fs_namei/fixture.cpp)
# The pseudo terminals over the real terminal core and devpts.
test_links(tty_pty BUNDLES tty ADD fake_fsnotify)
# The 8250 driver under the real serial and terminal cores.
test_links(tty_8250 BUNDLES tty ADD fake_sysrq SOURCES fs_namei/fixture.cpp)
# The random and memory devices; the watchdog's tests read what it prints
# (dt_blob's console capture).
test_links(chardev BUNDLES chardev ADD dt_blob SOURCES fs_namei/fixture.cpp)
test_links(random BUNDLES chardev ADD dt_blob)
# The system-request key: its operations reach tasks, signals and
# superblocks, and 'k' and 'r' the consoles and their keyboard, whose
# reboot request stops at the interface (tests/vt/wraps.cpp).
test_links(sysrq BUNDLES chardev SOURCES vt/wraps.cpp)
set(LINK_WRAP_sysrq ctrl_alt_del_request)
# The tree devices and the platform bus reach the VFS through sysfs; the
# platform bus's resources are in the real resource tree.
# The processor's cache directories are read through a sysfs mount. The
# translation brings the register mapper, which maps nothing here.
test_links(of BUNDLES devices ADD dt_blob fake_ioremap SOURCES fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp)
test_links(platform BUNDLES devices SOURCES fs_namei/fixture.cpp)
# The PCI enumeration and configuration access over the configuration-space
# model and the rest of the real PCI layer with the host-bridge code: the
# functions' /proc/bus/pci entries go to the real /proc registry, without
# the crypto stand-ins that only record names; the board set-up the bridge
# code brings calls the MMU's stand-in.
foreach(d pci_probe pci_access)
  test_links(${d} BUNDLES devices ADD pci_model fake_ioremap fake_iounmap fake_boot_alloc fake_remap_pfn fake_proc_pid_root
    fake_dcache_flush DROP fake_machine_reboot fake_crypto_deps fake_alg_test fake_kthread_create fake_kthread_stop
    fake_devtree_mirror
    SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp)
endforeach()
# The PCI device services over the configuration-space model, with the
# real PCI layer; setup_arch's MMU start-up is tests/powerpc's stand-in.
test_links(pci_services BUNDLES devices ADD pci_model fake_ioremap fake_iounmap fake_boot_alloc fake_remap_pfn
  DROP fake_machine_reboot SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp)
# PCI drivers over functions of the configuration-space model added by
# hand, with the whole PCI layer and its board code; their driver files
# are written through a sysfs mount. What the board's set-up asks of the
# MMU stands at its interface (the e500's PID register is not on the host).
test_links(pci_driver BUNDLES devices ADD pci_model fake_ioremap fake_iounmap fake_boot_alloc fake_remap_pfn
  fake_dmapool_file DROP fake_machine_reboot fake_net_namespace
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp)
# Serial cards over the same bench; their registers are test buffers
# (memory regions through the ioremap stand-in, I/O regions as ports).
test_links(serial_pci BUNDLES devices ADD pci_model fake_ioremap fake_iounmap fake_boot_alloc fake_remap_pfn
  fake_dmapool_file DROP fake_machine_reboot fake_net_namespace
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp pci_driver/pci_fixture.cpp)
# The PCI user files over the configuration-space model, with sysfs read
# through its mount and the real /proc registry: the devices programs
# without the crypto stand-ins, whose /proc calls only record names.
test_links(pci_sysfs BUNDLES devices ADD pci_model fake_proc_pid_root fake_ioremap fake_iounmap fake_boot_alloc
  fake_remap_pfn fake_dmapool_file fake_dcache_flush DROP fake_alg_test fake_crypto_deps fake_kthread_create
  fake_kthread_stop fake_machine_reboot fake_net_namespace fake_devtree_mirror
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp)
# The PCI fixups over the configuration-space model and the real PCI
# layer, linked as the host bridges' program is; the registers some
# corrections map are test buffers behind the ioremap stand-in.
test_links(pci_quirks BUNDLES vfs_pages devices ADD dt_blob fake_ioremap fake_iounmap fake_boot_alloc fake_remap_pfn
  pci_model fake_page_totals fake_dmapool_file DROP fake_machine_reboot fake_net_namespace ADD_KLIBS mm_alloc
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp)
# The board and SoC code over register models, small trees and the
# platform bus; the MMU start-up is tests/powerpc's stand-in.
test_links(board BUNDLES vfs_pages devices ADD dt_blob fake_ioremap fake_page_totals fake_dmapool_file
  DROP fake_machine_reboot fake_net_namespace ADD_KLIBS mm_alloc SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp)
# The flash chip probe, command set and physical-map driver over the CFI
# chip model and the real MTD core.
test_links(mtd_chips BUNDLES mtd ADD flash_chip_model fake_ioremap fake_iounmap SOURCES fs_namei/fixture.cpp)
# The PCI host bridges over the configuration-space model, register
# buffers and small trees.
test_links(pci_host BUNDLES vfs_pages devices ADD dt_blob fake_ioremap fake_iounmap fake_boot_alloc fake_remap_pfn
  pci_model fake_page_totals fake_dmapool_file DROP fake_machine_reboot fake_net_namespace ADD_KLIBS mm_alloc
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp)
# The MTD core, partitions and mounting over RAM-backed flash devices, with
# their class devices in the real sysfs and the real /proc registry.
test_links(mtd_core BUNDLES mtd SOURCES fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp)
# The jffs2 space, erase and write-buffer code over the RAM flash device and
# flashes of their own (NAND, paged NOR, injected erase faults).
test_links(jffs2_space BUNDLES mtd SOURCES fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp)
# The block layer over the slab fake and the page records' fake; its work
# queue runs when a test says.
test_links(block BUNDLES vfs_pages ADD fake_reclaim user_frames DROP fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp)
# blk
# Tag maps and the SCSI pass-through requests over the real block layer,
# like the block tests; the pass-through answers come from the program's
# own request function.
foreach(d blk_tag blk_scsi_ioctl)
  test_links(${d} BUNDLES vfs_pages ADD fake_reclaim no_highmem user_frames DROP fake_block_io fake_submit_bio fake_page_totals
    SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
endforeach()
# Bio mapping and direct I/O.
# bio_map: user and kernel buffers mapped into bios over the block tests'
# layer, with user pages that can be pinned (user_frames).
test_links(bio_map BUNDLES vfs_pages ADD fake_reclaim user_frames DROP fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
# direct_io: direct I/O over ext2 volumes of the host's mke2fs (the ext2
# fixture) with pinnable user pages.
test_links(direct_io BUNDLES vfs_pages ADD fake_reclaim volume_disk user_frames DROP fake_hrtimeout fake_block_io
  fake_submit_bio fake_page_totals SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp
  ext2/fixture.cpp)
# (end of section)
# The flash character device, block translation and mtdblock over the MTD
# core, RAM flash devices and the real block layer; the request thread's
# body runs in the test, created and stopped through stand-ins.
test_links(mtd_users BUNDLES mtd vfs_pages ADD fake_reclaim DROP fake_block_io fake_submit_bio fake_page_totals driver_model_env
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
# FAT regular files and 8.3 names over a volume model of the table and
# chain layers (tests/fat_file/fat_model.cpp).
test_links(fat_file BUNDLES vfs_pages ADD fake_reclaim DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES block/block_env.cpp block/reclaim_neighbours.cpp)
# msdos names and file data over volumes from mkfs.fat, checked by fsck.fat
# and mtools, on the vfat tests' fixture.
test_links(fat_msdos BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fat_vfat/fat_volume.cpp fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
# ext2 over a disk of the real block layer whose image the host's
# e2fsprogs make and check; mounted through the real VFS on a ramfs tree.
test_links(ext2 BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
# FAT volumes from the host's mkfs.fat over the same disk and tree, mounted
# through the real FAT files and checked after with fsck.fat.
test_links(fat_mount BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
# The FAT chain walks, cluster cache and block mapping over a FAT held in
# memory (the table access, mount, directory and file neighbours are the
# test's own stand-ins), on a hand-built mount over the real inode cache.
test_links(fat_cache BUNDLES vfs_pages ADD fake_reclaim DROP fake_block_io fake_submit_bio)
# FAT volumes from the host's mkfs.fat and mtools on the ext2 tests' disk,
# mounted as vfat: the chain code over the real FAT files.
test_links(fat_volume BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp ext2/fixture.cpp)
# FAT inodes, timestamps and file handles over the same stand-ins.
test_links(fat_inode BUNDLES vfs_pages ADD fake_reclaim DROP fake_block_io fake_submit_bio SOURCES fat_cache/fat_fakes.cpp)
# The CD file system over a read-only disk of the real block layer whose
# images the host's xorriso makes (or the test lays out record by record);
# mounted through the real VFS on a ramfs tree.
test_links(isofs_core BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
# The Rock Ridge, compressed-file and file-handle code of the CD file
# system over images built by the tests on the same disk, mounted as a bare
# type of the tests' own.
test_links(isofs_rock BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp ext2/fixture.cpp)
# CD images from the host's xorriso, mounted as "iso9660" on the same disk
# and read whole through the VFS.
test_links(isofs_image BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp ext2/fixture.cpp)
# The jffs2 node writers, reads, mount scan and inode rebuild over a flash
# in memory and the real references, inode caches and fragment tree; the
# space, flash-access and compression files are stood in by its own fakes.
test_links(jffs2_rw)
# jffs2 volumes from the host's mkfs.jffs2 on a RAM flash, mounted through
# the MTD registry and the real VFS on the real scheduler (the collector
# thread runs); the host's jffs2dump and jffs2reader read back the flash.
test_links(jffs2_fs BUNDLES sched_vfs mtd ADD fake_pages fake_reclaim DROP fake_mm fake_hrtimeout fake_kernel_thread
  fake_workqueue fake_sched_child fake_sched_text driver_model_env
  SOURCES fs_namei/fixture.cpp kthreads/task_support.cpp sched/fifo_class.cpp)
# The same over the real references, space, flash access and compressors
# of the neighbouring jffs2 files, on the shared RAM flash device, with the
# collector stood aside.
test_links(jffs2_media BUNDLES mtd SOURCES fs_namei/fixture.cpp)
# ext3 volumes over the same disk and tree, on the real scheduler (the
# journal's commit thread): each geometry, the data modes, journal replay
# and the orphan list after a crash copy, on-line growth.
test_links(ext3_vol BUNDLES sched_vfs ADD fake_pages volume_disk fake_reclaim DROP fake_mm fake_hrtimeout fake_block_io
  fake_submit_bio fake_page_totals fake_kernel_thread SOURCES ext2/fixture.cpp fs_namei/fixture.cpp block/block_env.cpp
  block/reclaim_neighbours.cpp kthreads/task_support.cpp sched/fifo_class.cpp)
# ext3 block and inode allocation over a mke2fs volume in the buffer
# tests' device, under the journal tests' hand-run journal.
test_links(ext3_alloc BUNDLES sched_vfs ADD fake_page_frames fake_reclaim DROP fake_hrtimeout fake_block_io fake_submit_bio
  SOURCES buffer/fixture.cpp sched/fifo_class.cpp jbd_trans/trans_fixture.cpp)
# ext3's super operations over a mke2fs volume on the journal tests' device
# in memory, with a real journal after it and its commit thread running.
test_links(ext3_superops BUNDLES sched_vfs ADD fake_page_frames fake_reclaim DROP fake_hrtimeout fake_block_io
  fake_submit_bio fake_kernel_thread SOURCES jbd_journal/jbd_fixture.cpp buffer/fixture.cpp kthreads/task_support.cpp
  sched/fifo_class.cpp)
# The ext3 page and file operations, over an inode built in memory, with
# the journal layer for real.
test_links(ext3_aops BUNDLES sched_vfs ADD fake_page_frames fake_reclaim DROP fake_hrtimeout fake_block_io fake_submit_bio
  SOURCES buffer/fixture.cpp jbd_commit/fixture.cpp)
# ext3 mounting over the same volumes, with the superblock patched.
test_links(ext3_super BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp ext2/fixture.cpp)
test_links(ext3_namei BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp ext2/fixture.cpp)
# ext3 attributes and online resize over the same disk, the volume opened
# by hand from the image's superblock and descriptors.
test_links(ext3_xattr BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_block_io fake_submit_bio fake_page_totals fake_hrtimeout
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp ext2/fixture.cpp)
# ext3 inode records and the block map over the same volumes, with the
# volume's own journal committed by the test.
test_links(ext3_inode BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_block_io fake_submit_bio fake_page_totals fake_hrtimeout
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp ext2/fixture.cpp)
# ext3's directory code over the same disk, the volume opened by a bare
# type with its own journal, committed by the test after each change.
test_links(ext3_dir BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp ext2/fixture.cpp)
# The I/O schedulers and dispatch over sysfs (the "iosched" directories),
# the task list and the real timers; they boot the block layer as the
# block tests do.
test_links(block_sched BUNDLES vfs_pages ADD fake_page_totals DROP fake_submit_bio
  SOURCES block/block_env.cpp fs_namei/fixture.cpp)
test_links(host FAKES fake_delay fake_irq_entropy fake_kthread_stop fake_mmu_context fake_module fake_module_refs
  fake_pgtable fake_slab fake_slab_ready fake_task_ref fake_task_services)
# kexec over the page records' fake (its frames are contiguous physical
# memory the entry list names), linked as the board's programs are.
test_links(kexec BUNDLES vfs_pages devices ADD dt_blob fake_ioremap fake_page_totals fake_dmapool_file
  DROP fake_machine_reboot fake_kexec_load ADD_KLIBS mm_alloc SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp)
test_links(irq BUNDLES irq ADD fake_workqueue DROP fake_cond_resched fake_e500_kernel fake_hrtimer
  fake_irq_entropy fake_kernel_thread fake_kthread_bind fake_rcu_qs fake_sched_policy
  fake_sched_wake fake_show_regs fake_task_ref fake_wall_time)
test_links(irq_ppc BUNDLES vfs_pages ADD dt_blob fake_irq_chip fake_irq_note fake_page_totals fake_dmapool_file
  fake_remap_pfn DROP fake_machine_reboot fake_net_namespace ADD_KLIBS mm_alloc)
# The MSI core and the SoC MSI block over the configuration-space model.
test_links(pci_msi BUNDLES vfs_pages devices ADD dt_blob pci_model fake_page_totals fake_dmapool_file fake_irq_note
  fake_irq_chip fake_boot_alloc fake_remap_pfn DROP fake_machine_reboot fake_net_namespace ADD_KLIBS mm_alloc
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp)
# The soft-lockup tick runs for real.
test_links(kservices2 ADD fake_irq_chip fake_misc fake_proc DROP fake_softlockup_tick fake_hrtimer fake_wall_time)
# The kernel threads run in the scheduler tests' FIFO class, which the
# tests steer.
test_links(kthreads BUNDLES sched_vfs DROP fake_kernel_thread SOURCES sched/fifo_class.cpp)
# The reader/writer lock's sleepers, the readiness calls, and readers and
# writers of one file sleeping on page locks, wake each other for real.
foreach(d psrwlock fs_poll mm_cache)
  test_links(${d} BUNDLES sched_vfs DROP fake_hrtimeout)
endforeach()
# The event files' timers expire on the test's clock (the program brings
# its own tick snapshot).
test_links(fs_epoll BUNDLES sched_vfs DROP fake_hrtimeout fake_hrtimer_snapshot)
# Writeback over the page cache tests' file, with class devices in sysfs.
test_links(writeback BUNDLES sched_vfs DROP fake_hrtimeout SOURCES fs_namei/fixture.cpp mm_cache/cache_fixture.cpp)
# Buffer heads, the buffer cache and page I/O through buffers over the real
# page cache and a device in memory.
test_links(buffer BUNDLES sched_vfs ADD fake_page_frames fake_reclaim DROP fake_hrtimeout fake_block_io fake_submit_bio)
# The journal over the buffer tests' device in memory, with kthreadd and the
# real scheduler for its commit thread, and the whole layer from handles to
# recovery.
test_links(jbd_journal BUNDLES sched_vfs ADD fake_page_frames fake_reclaim DROP fake_hrtimeout fake_block_io
  fake_submit_bio fake_kernel_thread SOURCES buffer/fixture.cpp kthreads/task_support.cpp sched/fifo_class.cpp)
# Handles, transactions and journal heads over the same device, with tasks
# of the first-in first-out class for the cases that sleep.
test_links(jbd_trans BUNDLES sched_vfs ADD fake_page_frames fake_reclaim DROP fake_hrtimeout fake_block_io fake_submit_bio
  SOURCES buffer/fixture.cpp sched/fifo_class.cpp)
# The journal's commit, checkpoint and revoke files over the real buffer
# cache and the buffer tests' device in memory, with the rest of the layer.
test_links(jbd_commit BUNDLES sched_vfs ADD fake_page_frames fake_reclaim DROP fake_hrtimeout fake_block_io fake_submit_bio
  SOURCES buffer/fixture.cpp)
# Truncation over the same file, with its own record of unmapped ranges;
# reclaim with its own reverse-mapping record.
test_links(mm_truncate BUNDLES sched_vfs DROP fake_hrtimeout fake_unmap)
test_links(vmscan BUNDLES sched_vfs DROP fake_hrtimeout)
# Loop devices over ramfs files of the path-walk tests' tree: the worker
# thread starts through the kernel-thread tests' kernel_thread and runs on
# the real scheduler and kthreadd.
test_links(loop BUNDLES sched_vfs ADD fake_pages fake_reclaim DROP fake_mm fake_block_io fake_submit_bio
  fake_page_totals
  fake_kernel_thread SOURCES fs_namei/fixture.cpp kthreads/task_support.cpp sched/fifo_class.cpp)
# /proc over the VFS and the task harness: removal waits for operations
# that sleep in other tasks.
test_links(proc BUNDLES real_sched ADD fake_proc_pid_root fake_areas fake_dcache_flush fake_init_task fake_kmap fake_mm
  fake_page_totals
  DROP fake_devtree_mirror fake_umh fake_ksvc fake_task_services fake_hrtimeout fake_module)
# The /proc system files over the task fixture's fakes, the fake registry
# and the real counters they show.
test_links(proc_info BUNDLES real_sched ADD fake_proc fake_proc_info_deps fake_page_frames fake_page_totals
  fake_dcache_flush fake_areas fake_init_task fake_kmap fake_mm fake_workqueue DROP fake_devtree_mirror fake_sched_nice fake_sched_policy
  fake_time_services fake_profile_tick fake_rcu_tick fake_softlockup_tick)
test_links(sched BUNDLES sched_core)
# The policy calls and the accounting over real tasks and the real
# classes; priority-inheritance mutexes between real tasks.
foreach(d sched_policy rtmutex)
  test_links(${d} BUNDLES sched_core DROP fake_time_services fake_profile_tick fake_rcu_tick fake_softlockup_tick)
endforeach()
# FAT directory entries over volumes the host's mkfs.fat and mtools make,
# on a disk of the real block layer and the real VFS; the neighbouring FAT
# files are stood in by the test's own small mount, FAT and inode fakes.
test_links(fat_dir BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
# The same fixture and tests over the real "vfat" and "msdos" types.
test_links(fat_dir_vol BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio fake_page_totals
  SOURCES fat_dir/fixture.cpp fat_dir/names_test.cpp fat_dir/entries_test.cpp fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
# The character sets over the module request and reference fakes.
test_links(nls BUNDLES vfs)
# vfat names over volumes the host's mkfs.fat makes, mounted through the
# real VFS on a ramfs tree; fsck.fat and mtools check what was written.
test_links(fat_vfat BUNDLES vfs_pages ADD fake_reclaim volume_disk DROP fake_hrtimeout fake_block_io fake_submit_bio
  fake_page_totals SOURCES fs_namei/fixture.cpp block/block_env.cpp block/reclaim_neighbours.cpp)
test_links(lib ADD fake_kmap fake_mm fake_skbuff fake_sysfs fake_uevent fake_vma
  low_alloc DROP fake_show_regs)
# Socket buffers over the page records' fake.
test_links(net_skbuff BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace)
# Packet data access, datagram receive, vectors, control messages and
# filters over the real socket buffers and pipes.
test_links(net_data BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_pipe/pipe_boot.cpp
  fs_namei/fixture.cpp)
# The device registry and the namespaces over the device-core stand-ins.
test_links(net_core BUNDLES vfs DROP fake_net_namespace SOURCES fs_namei/fixture.cpp)
# The socket core and options over the start-up namespaces.
test_links(net_sock BUNDLES vfs DROP fake_net_namespace SOURCES fs_namei/fixture.cpp)
# The receive and transmit roads and the queueing disciplines over the
# real socket buffers and registry.
test_links(net_roads BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace)
# The output lookup and the inbound check over the real databases, their
# namespace set-up and the key-manager registry, a fake IPv4 family record,
# the real destination entries and packets.
test_links(xfrm_lookup BUNDLES vfs DROP fake_net_namespace SOURCES fs_namei/fixture.cpp)
test_links(net_link BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp)
# The SoC Ethernet controller's probe, configuration and device methods
# over small trees, a register buffer and the real registry, platform bus
# and PHY layer.
test_links(net_gfar BUNDLES vfs_pages ADD dt_blob fake_ioremap fake_reclaim DROP fake_net_namespace fake_machine_reboot
  SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp)
# Netlink sockets and message framing over the real socket buffers, sockets
# and namespaces.
test_links(net_netlink BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp)
# Routing netlink: link requests through the input function of the real
# netlink sockets, over the real registry, namespaces and configuration
# calls.
test_links(net_rtnl BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# The policy database over the real namespaces, sysctls and flow cache,
# with the real key managers' registry and bundle freeing.
test_links(xfrm_policy BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# The IPv4 route cache over the whole IPv4 stack in route resolution's
# world (its fixture): misses resolved by the real FIB, ICMP read back from
# the frames the devices sent, the real IPsec core.
test_links(ipv4_route BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
  ipv4_route_resolve/fixture.cpp)
# The PHY layer and the Ethernet drivers over register models; their work
# runs when a test says. The SoC Ethernet controller's files run over a
# register model of plain memory (gfar_model), the real socket buffers,
# roads and queueing disciplines, its control surfaces on registered
# devices with their sysfs files (the device tests' fixture); the
# controller's bring-up is a stand-in (its probe's own tests are
# tests/net_gfar). The SoC MDIO bus driver probes platform devices from
# small trees whose register blocks are test buffers (ioremap and iounmap
# stand-ins).
test_links(net BUNDLES vfs_pages devices ADD dt_blob fake_irq_chip fake_reclaim gfar_model fake_gfar_ctrl
  fake_workqueue fake_ioremap fake_iounmap fake_irq_host fake_dt_arch
  DROP fake_net_namespace SOURCES fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp net_dev/ndev_fixture.cpp)
# PCI resource assignment and the expansion ROM over the configuration-space
# model with the real PCI layer; the ROM's mappings are test buffers (ioremap
# and iounmap stand-ins), setup_arch's MMU start-up is tests/powerpc's.
test_links(pci_setup BUNDLES devices ADD pci_model fake_ioremap fake_iounmap fake_boot_alloc fake_remap_pfn
  DROP fake_machine_reboot SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp)
# The VGA arbiter over the model and the driver model's notifiers; its
# user device is called through the entry the misc stand-in keeps.
test_links(vgaarb BUNDLES devices ADD pci_model fake_ioremap fake_iounmap fake_boot_alloc fake_remap_pfn
  fake_misc DROP fake_machine_reboot SOURCES powerpc/setup_neighbours.cpp fs_namei/fixture.cpp
  pci_setup/pci_topo.cpp)
# The policy rule framework driven through routing netlink (as net_rtnl),
# and the flow cache.
test_links(net_rules BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# The IPv4 routing front end and rules over the whole IPv4 stack, the real
# rule framework and routing netlink; addresses are built by hand.
test_links(ipv4_fib BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# UDP and UDP-Lite over the whole IPv4 stack, the real registry and
# routing netlink; the test's routes sit in the route cache's chains.
test_links(ipv4_udp BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# Connection tracking over the initial namespace and the real hook core.
test_links(nf_conntrack BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# TCP tracking over the same fixture, with the UDP tracker's logging.
test_links(nf_ct_tcp BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# IPv4 tracking, the family glue and defragmentation over the whole IPv4
# stack as ipv4_udp runs it and the real tracking core.
test_links(nf_ipv4 BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# Expectations, helpers and TFTP over the tracking core; the test's
# extension-area doubles stand in for the stand-in that never allocates.
test_links(nf_ct_expect BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# NAT over connection tracking of the initial namespace as nf_conntrack
# runs it; the extension area is the test's double that allocates blocks
# (the stand-in that gives none is never pulled from the archive).
test_links(nf_nat BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# Connection extensions, accounting and each namespace's tracking listings
# and settings, started through the per-namespace operations.
test_links(nf_ct_ext BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# The IPv4 rule tables and their registry over the whole IPv4 stack as
# ipv4_udp runs it, with the real hook core's option registry.
test_links(nf_tables BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# The "nat" table and its hooks over the NAT core, IPv4 tracking and the
# rule tables, on the whole IPv4 stack as nf_ipv4 runs it.
test_links(nf_nat_rule BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# TCP over IPv4 over the whole IPv4 stack as ipv4_udp runs it, with the
# other TCP files' stand-ins of the test's own.
test_links(tcp_ipv4 BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# Neighbour tables: a test table driven through its entries, the timer
# wheel and the neighbour messages of routing netlink.
test_links(net_neigh BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# ARP over the real neighbour core and devices; the IPv4 address, FIB and
# route calls are the test's fakes.
test_links(ipv4_arp BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# The FIB's route information and hash tables over the whole IPv4 stack,
# the real registry, netlink and neighbour tables (/proc is the usual
# registry fake).
test_links(ipv4_fibtab BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# IPv4 device addresses and configuration over the whole IPv4 stack, the
# real registry, routing netlink and sysctl tables.
test_links(ipv4_devinet BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# Boot-time autoconfiguration over the whole IPv4 stack and the real
# registry: the options, the requests on capturing devices, crafted replies
# handed to the handlers, the interface set up through the ioctl paths.
test_links(ipv4_autoconf BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# Multicast membership over the whole IPv4 stack (as ipv4_devinet), with
# registered Ethernet devices and sockets of a test protocol.
test_links(ipv4_igmp BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# Destination entries and the core's small routines, with hand-made
# devices, the real device notifier chain and real neighbours of a test
# family's table.
test_links(net_dst BUNDLES vfs DROP fake_net_namespace)
# Route-cache misses, redirects, path MTU and route errors over the whole
# IPv4 stack: registered devices keeping their frames, addresses from
# routing netlink, routes in the real FIB tables.
test_links(ipv4_route_resolve BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# The IPv4 receive, output and forwarding paths over the whole IPv4 stack:
# a registered device that keeps its frames, hand-made routes through it
# where a test drives a path with a route of its choosing, ICMP read back
# from the frames.
test_links(ipv4_ip BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# The IPv4 IPsec glue over packets, routes and devices of the IPv4 packet
# path's fixture and the real IPsec core (databases, input, output, the
# inbound check) as the IPv4 start-up sets it up.
test_links(xfrm4 BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
  ipv4_ip/ip_fixture.cpp)
# The fragment-queue engine under a test protocol, with the real timer wheel.
test_links(net_frag BUNDLES vfs DROP fake_net_namespace)
# IPv4 reassembly and header options over the whole IPv4 stack, the real
# registry and routing netlink, with devices that keep their frames.
test_links(ipv4_reasm BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# ICMP, the IPv4 statistics files and settings over the real datagram
# output, options, route cache, device addresses and sysctl tree; the
# test's routes sit in the cache's chains.
test_links(ipv4_icmp BUNDLES vfs DROP fake_net_namespace SOURCES fs_namei/fixture.cpp)
# Raw IPv4 sockets over the whole IPv4 stack, the real registry, routing
# netlink and a device that keeps its frames.
test_links(ipv4_raw BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# The connection lookup tables and the IPv6 operations over a test
# protocol's records, with real namespaces, port ranges and statistics.
test_links(ipv4_hash BUNDLES vfs DROP fake_net_namespace)
# The listen table of a listening socket, and TIME-WAIT records with their
# death row over the real lookup tables and timer wheel (the lookup tables'
# fixture).
test_links(ipv4_twsk BUNDLES vfs DROP fake_net_namespace SOURCES ipv4_hash/fixture.cpp ipv4_hash/tables.cpp)
# TCP receive processing and its state machine over real sockets, packets,
# lookup tables and death row, and the rest of the real TCP.
test_links(tcp_input BUNDLES vfs DROP fake_net_namespace SOURCES ipv4_hash/tables.cpp)
# Segment transmission and the send-queue scheduler over the real packet
# buffers, namespaces and statistics; the siblings' functions are doubles.
test_links(tcp_output BUNDLES vfs DROP fake_net_namespace)
# TCP receive queueing, ACK scheduling, buffers, the receive calls, options,
# ioctls and polling over a connection record on the real socket core,
# namespaces and statistics, splicing into real pipes, with the real TCP
# around it and a transmit hook that keeps the ACKs sent.
test_links(tcp_recv BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_pipe/pipe_boot.cpp
  fs_namei/fixture.cpp)
# TCP's send calls, close and state changes, and its segmentation and
# receive-merging hooks, over a test protocol with TCP's accounting and
# TIME-WAIT records, the real socket core, socket buffers, pages, lookup
# tables (the lookup tables' helper) and the rest of TCP.
test_links(tcp_send BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES ipv4_hash/tables.cpp)
# TCP's timers, retransmission and mini-sockets over a test protocol with
# TCP's accounting and a recording family transmit method, the rest of TCP,
# the real lookup tables, death row and timer wheel.
test_links(tcp_timer BUNDLES vfs DROP fake_net_namespace SOURCES ipv4_hash/tables.cpp)
# Connection sockets over the real lookup tables (the lookup tables'
# fixture), the congestion-control registry, Reno and CUBIC.
test_links(tcp_csk BUNDLES vfs DROP fake_net_namespace SOURCES ipv4_hash/fixture.cpp ipv4_hash/tables.cpp)
# Acknowledgements, the SACK scoreboard and loss recovery over a connection
# record with a write queue of real packets (paged ones over the page
# records' fake), real namespaces and statistics, and the real TCP output,
# retransmission and timers; segments sent are taken at the transmit hook.
test_links(tcp_ack BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace)
# Socket monitoring: the filter program and the refused requests.
test_links(tcp_diag BUNDLES vfs DROP fake_net_namespace)
# IPv4 socket options, control messages, the error queue and the
# router-alert chain over the whole IPv4 stack, devices with addresses from
# routing netlink and sockets of a test protocol.
test_links(ipv4_sockopt BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# PF_INET sockets over the whole IPv4 stack, the real socket layer and the
# routing front end's fixture.
test_links(ipv4_inet BUNDLES vfs_pages ADD fake_reclaim DROP fake_net_namespace SOURCES fs_namei/fixture.cpp
 )
# The packet filter's core (hooks, queueing, loggers, socket-option
# ranges) over the real socket layer and socket buffers.
test_links(nf_core BUNDLES vfs DROP fake_net_namespace SOURCES fs_namei/fixture.cpp)
# Packet sockets over the real socket layer, registry and roads.
test_links(net_packet BUNDLES vfs DROP fake_net_namespace SOURCES fs_namei/fixture.cpp)
# The fault layer and futex keys and user words over the real memory code;
# its signals go through the real trap path, whose machine description
# brings the real MMU contexts over the PID register's stand-in.
test_links(mm_fault BUNDLES fault e500_traps ADD fake_pagefault_oom fake_mmu_pid DROP fake_mmu_context
  fake_machine_reboot)
# Exec for real: the formats, the program record and the address-space
# switch over the real memory code, the thread state of the e500 at the
# interface.
test_links(exec BUNDLES real_mm e500_traps ADD fake_proc_pid_root fake_mmu_pid fake_dcache_flush
  DROP fake_devtree_mirror fake_task_services fake_unmap fake_randomize_va fake_mmu_context fake_machine_reboot
  fake_delay)
test_links(futex BUNDLES fault ADD fake_dcache_flush DROP fake_futex)
# vmalloc space with the real page tables of the kernel directory, over
# the page allocator's simulated board.
test_links(mm_vmalloc ADD dt_blob fake_dmapool_file fake_kmap fake_reclaim DROP fake_page_usable fake_vmalloc fake_kstack_stat fake_module
  fake_slab_ready ADD_KLIBS mm_alloc SOURCES mm/mm_fixture.cpp)
# The page-table walker over a directory of the test's own.
test_links(mm_pagewalk ADD fake_kmap fake_mm)
test_links(mm ADD dt_blob fake_kmap fake_reclaim DROP fake_page_usable fake_module fake_slab_ready ADD_KLIBS mm_alloc)
# Swap slots over areas the test sets up itself.
test_links(mm_swapfile BUNDLES sched_vfs DROP fake_hrtimeout)
# Swap header checks and the extents of a swap file.
test_links(mm_swapon BUNDLES sched_vfs DROP fake_hrtimeout)
# The swap cache and its page I/O over an area and a queue of the test.
test_links(mm_swap_cache BUNDLES sched_vfs DROP fake_hrtimeout)
# The areas and reverse maps for real, over the page-record arena; the
# memory calls over the area tests' fixture.
test_links(mm_vma BUNDLES real_mm ADD fake_alg_test fake_crypto_deps fake_kthread_create fake_kthread_stop
  DROP fake_unmap fake_randomize_va)
test_links(mm_calls BUNDLES real_mm ADD fake_alg_test fake_crypto_deps fake_kthread_create fake_kthread_stop
  DROP fake_unmap fake_randomize_va SOURCES mm_vma/vma_fixture.cpp)
# The system-call table names the PCI configuration calls; the PCI layer
# itself is not linked here.
test_links(powerpc ADD dt_blob fake_ioremap fake_sched_child fake_pci_calls DROP fake_delay
  fake_hrtimeout
  fake_machine_reboot
  fake_hrtimer fake_sched_pass fake_wall_time)
# The trap handlers with their signals recorded and the end of a task an
# exit of the process; the register dump is the real one.
test_links(traps BUNDLES e500_traps DROP fake_module fake_show_regs fake_task_services)
# The alignment fix-up over the user-memory model.
test_links(align BUNDLES e500_traps ADD fake_kmap fake_mm)
# The register side of tracing for real; the generic requests and the tracer
# side are the test's own.
test_links(ptrace DROP fake_ptrace)
test_links(ppc_mm FAKES fake_delay fake_irq_entropy fake_kthread_stop fake_module fake_module_refs fake_slab
  fake_slab_ready fake_task_ref fake_task_services)
test_links(rcu BUNDLES one_task ADD fake_init_task fake_kmap fake_mm
  DROP fake_module fake_rcu_qs fake_rcu_tick fake_synchronize_sched)
# The classes on the kernel's run queue over the real core; the profiler's
# stand-in counts the sleeps the fair class reports.
test_links(sched_classes BUNDLES sched_core ADD fake_profile DROP fake_hrtimer_snapshot)
test_links(slab BUNDLES one_task ADD fake_init_task fake_pages DROP
  fake_module fake_pgtable fake_rcu_qs fake_rcu_tick fake_slab fake_slab_ready ADD_KLIBS mm_alloc)
# The sysctl tables over the processes' bundle: the fair class's wait
# address brings the e500 thread code, whose break randomiser reads the
# areas' fake.
test_links(sysctl BUNDLES procs DROP fake_hrtimer fake_wall_time)
# Tasks, and exit and wait over the task fixture's processes with the real
# exit code; the exit, credential and /proc tests fork from the task tests'
# processes.
test_links(tasks BUNDLES procs)
# A live dump's copy thread that exits drops its request through the real
# live dump, over the live-dump tests' neighbours.
test_links(exit BUNDLES procs DROP fake_livedump fake_task_services ADD_KLIBS livedump
  SOURCES tasks/task_fixture.cpp livedump/livedump_neighbours.cpp)
# The fast path's fork, exit and mutex against the plain ones, over the task
# fixture's processes.
test_links(fastpath BUNDLES procs DROP fake_task_services SOURCES tasks/task_fixture.cpp)
# The live dump's refusals over the task fixture's processes.
test_links(livedump BUNDLES procs DROP fake_livedump fake_task_services ADD_KLIBS livedump
  SOURCES tasks/task_fixture.cpp)
# Signals over real task records and the frame code of the e500.
test_links(signal BUNDLES procs e500_traps DROP fake_task_services)
# The credential programs build their processes with the task tests'
# fixture, over the real effective-id checks and the real scheduler, whose
# nice and permission calls the priority calls make.
test_links(cred BUNDLES sched_core ADD fake_page_totals DROP fake_ksvc SOURCES tasks/task_fixture.cpp)
# The per-process /proc files over the task tests' processes and the real VFS.
test_links(proc_pid BUNDLES procs ADD fake_proc_net_dir DROP fake_proc_flush SOURCES tasks/task_fixture.cpp)
test_links(tick DROP fake_hrtimer fake_hrtimer_snapshot fake_timekeeping)
# The sleeps run over the timer queue's fake clock and tick device.
test_links(hrsleep ADD fake_proc fake_random_bytes DROP fake_hrtimeout fake_hrtimer fake_hrtimer_snapshot fake_services
  fake_timekeeping SOURCES time/hrtimer_fakes.cpp)
test_links(time ADD fake_random_bytes DROP fake_hrtimer fake_hrtimer_snapshot fake_services fake_timekeeping)
test_links(timekeeping ADD fake_random_bytes DROP fake_hrtimer fake_services fake_wall_time)

# The device ioctls, sysfs and boot table of network devices over the
# registry and namespaces and the real sysfs, with the configuration
# operations recorded until they land; the statistics files over the /proc
# registry's fake.
test_links(net_dev BUNDLES vfs DROP fake_net_namespace SOURCES fs_namei/fixture.cpp sysfs/sysfs_fixture.cpp)
test_links(net_proc BUNDLES vfs DROP fake_net_namespace)
# The socket layer over a recording family of its own, on the real socket
# core.
test_links(net_socket BUNDLES vfs DROP fake_net_namespace SOURCES fs_namei/fixture.cpp)
# Generic netlink, statistics dumps and rate estimators, and uevents over
# netlink, over the real socket core and netlink.
test_links(net_genl BUNDLES vfs DROP fake_net_namespace SOURCES fs_namei/fixture.cpp)

# Unix-domain sockets over the real socket layer, VFS and namespaces.
test_links(net_unix BUNDLES vfs DROP fake_net_namespace SOURCES fs_namei/fixture.cpp)

# Keyed numbers and the peer pool over the real wall clock (the sequence
# numbers read it) and a machine size the start-up scaling reads.
test_links(net_peer ADD fake_page_totals DROP fake_hrtimer fake_wall_time)

include(${CMAKE_SOURCE_DIR}/cmake/usb_tests.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/input_tests.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/vt_tests.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/trace_tests.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/scsi_tests.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/ata_tests.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/sata_tests.cmake)

# One test program per top-level test directory (tests/lib -> test_lib).
file(GLOB TEST_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
foreach(td ${TEST_DIRS})
  get_filename_component(n ${td} NAME)
  if(NOT IS_DIRECTORY ${td} OR n STREQUAL "support" OR n STREQUAL "guest" OR n STREQUAL "target" OR n STREQUAL "fixtures")
    continue()
  endif()
  file(GLOB_RECURSE ts CONFIGURE_DEPENDS ${td}/*.cpp)
  if(NOT ts)
    continue()
  endif()
  list(APPEND ts ${SRCS_${n}})
  set(fakes ${FAKES_${n}})
  if(NOT DEFINED FAKES_${n})
    set(fakes ${DEFAULT_FAKES})
  endif()
  set(objs)
  foreach(f ${fakes})
    list(APPEND objs $<TARGET_OBJECTS:ts_${f}>)
  endforeach()
  set(klibs ${KLIBS_${n}})
  if(NOT DEFINED KLIBS_${n})
    set(klibs ${DEFAULT_KLIBS})
  endif()
  set(klib_targets)
  foreach(l ${klibs})
    list(APPEND klib_targets okern_${l}_r)
  endforeach()
  add_executable(test_${n} ${ts} ${objs})
  # The objects of this link, for the weak-symbol check (scripts/run-tests.sh).
  set(set_objs "$<JOIN:$<TARGET_OBJECTS:test_${n}>,\n>\n$<JOIN:$<TARGET_OBJECTS:ohost>,\n>\n")
  foreach(f ${fakes})
    string(APPEND set_objs "$<JOIN:$<TARGET_OBJECTS:ts_${f}>,\n>\n")
  endforeach()
  foreach(l ${klibs})
    string(APPEND set_objs "$<JOIN:$<TARGET_OBJECTS:okern_${l}_o>,\n>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/link-sets/test_${n}.txt CONTENT "${set_objs}")
  target_include_directories(test_${n} PRIVATE ${HOST_KINCLUDES} ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_options(test_${n} PRIVATE -std=c++20 -O1 -g -Wall ${HOST_PRELUDE})
  target_compile_definitions(test_${n} PRIVATE ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The kernel archives and the host architecture call into each other.
  target_link_libraries(test_${n} PRIVATE -Wl,--start-group ${klib_targets} ohost -Wl,--end-group
    GTest::gtest_main GTest::gtest z pthread)
  # A program that records a neighbour's calls in place of running them
  # names them in LINK_WRAP_<dir>: its __wrap_NAME then takes the calls.
  foreach(w ${LINK_WRAP_${n}})
    target_link_options(test_${n} PRIVATE -Wl,--wrap=${w})
  endforeach()
  gtest_discover_tests(test_${n} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endforeach()

# The benchmark runner's reading of console logs (make bench itself is not a test).
add_test(NAME bench_runner_parse COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/bench.py --self-test)
