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
#   helpers, the page cache and its LRU lists, read-ahead and writeback, the area
#   tunables, an address space's executable file, tmpfs with the locked
#   shared-memory charge and the memory-management stand-ins), so that
#   everywhere else the host fakes of pages and kmalloc serve and no real
#   allocator is dragged in behind them;
# - sched, the scheduler core (pass, wake-ups, start-up and clock), which
#   runs over the host task harness; the others link the one-task fakes of
#   tests/support.
# A declaration repeated within one translation unit is an error
# (docs/conventions.md, "Declared once").
set(HOST_DECL_FLAGS -Werror=redundant-decls)
set(KERNEL_SUBSYSTEMS)
foreach(f ${PORTABLE_SRCS} ${PPC_HOST_SRCS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
  if(rel MATCHES "^arch/powerpc/")
    set(s powerpc)
  elseif(rel MATCHES "^kernel/sched(_clock|_policy)?\\.cpp$")
    set(s sched)
  elseif(rel MATCHES "^kernel/livedump[a-z_]*\\.cpp$")
    # The live dump reaches into fork, exec's address-space switch and the
    # core writer: only its own tests link it, the others its fake.
    set(s livedump)
  elseif(rel MATCHES "^kernel/(time|irq)/")
    set(s kernel_${CMAKE_MATCH_1})
  elseif(rel MATCHES "^mm/" AND NOT rel MATCHES "^mm/(memblock|util|filemap[a-z_]*|swap|readahead|page-writeback|backing-dev[a-z_]*|mmap_sysctl|mmap_exe_file|shmem[a-z_]*|vmstat|mlock_shm|fadvise|truncate|vmscan[a-z_]*|oom[a-z_]*|mempool|bounce|[a-z_]*_min)\\.cpp$")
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
# DEFAULT_FAKES where the program names none) and the kernel's subsystem
# libraries (KLIBS_<dir>, DEFAULT_KLIBS where it names none: all but the
# allocators and the scheduler core).
set(DEFAULT_FAKES fake_cond_resched fake_cpu_clock fake_delay fake_e500_kernel fake_futex fake_hrtimer
  fake_hrtimeout
  fake_hrtimer_device fake_hrtimer_snapshot fake_irq_context fake_irq_entropy fake_kernel_thread fake_ptrace
  fake_ksvc fake_kthread_bind fake_mmu_context fake_vmalloc fake_kstack_stat fake_module fake_module_refs fake_page_tables fake_pgtable fake_printk fake_rcu_qs
  fake_rcu_sched fake_rcu_tick fake_sched fake_sched_nice fake_sched_pass fake_sched_policy
  fake_sched_tick fake_sched_wake fake_services fake_show_regs fake_machine_reboot fake_slab fake_slab_dirs fake_slab_ready
  fake_synchronize_sched fake_softlockup_tick fake_task_ref fake_task_services fake_time_services
  fake_timekeeping fake_umh fake_unmap fake_wall_time fake_devtree_mirror fake_proc_flush
  fake_page_clean fake_page_usable fake_cpu_masks fake_block_io fake_submit_bio)
list(APPEND DEFAULT_FAKES fake_livedump)
function(test_links dir)
  cmake_parse_arguments(A "" "" "FAKES;ADD;DROP;KLIBS;ADD_KLIBS" ${ARGN})
  set(f ${DEFAULT_FAKES})
  if(A_FAKES)
    set(f ${A_FAKES})
  endif()
  list(APPEND f ${A_ADD})
  if(A_DROP)
    list(REMOVE_ITEM f ${A_DROP})
  endif()
  set(FAKES_${dir} ${f} PARENT_SCOPE)
  set(k ${DEFAULT_KLIBS})
  if(A_KLIBS)
    set(k ${A_KLIBS})
  endif()
  list(APPEND k ${A_ADD_KLIBS})
  set(KLIBS_${dir} ${k} PARENT_SCOPE)
endfunction()
test_links(crypto ADD fake_alg_test fake_completion fake_crypto_deps fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_workqueue DROP fake_e500_kernel fake_kernel_thread fake_show_regs)
test_links(crypto_selftest ADD fake_completion fake_crypto_deps fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_workqueue DROP fake_e500_kernel fake_kernel_thread fake_show_regs)
# The filesystem programs run the VFS over the page and task fakes, with
# real time keeping and read-copy-update behind the caches.
foreach(d fs_dirent fs_files fs_inode fs_mount fs_namei fs_open fs_pipe initramfs notify sysfs device)
  test_links(${d} ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
    fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
    DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
endforeach()
# fs_files records the notification calls itself: the real debugfs would
# bring the kernel's in beside them.
test_links(fs_files ADD fake_areas fake_alg_test fake_crypto_deps fake_debugfs fake_init_task fake_kmap
  fake_kthread_create fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# Exec over the VFS, with the module requests of the format search seen.
test_links(exec ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# The argument area over pages of the test's own: its kmap and page pinning.
test_links(exec_strings ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
test_links(fs_stat ADD fake_areas fake_alg_test fake_crypto_deps fake_fsnotify fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# The debug and pseudo-terminal file systems over the VFS, with the
# notification events they send recorded; the pseudo terminals over devpts.
foreach(d debugfs devpts tty_pty)
  test_links(${d} ADD fake_areas fake_alg_test fake_crypto_deps fake_fsnotify fake_init_task fake_kmap
    fake_kthread_create fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
    DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
endforeach()
# tmpfs over the VFS and the page fakes.
test_links(shmem ADD fake_areas fake_alg_test fake_crypto_deps fake_fsnotify fake_init_task fake_kmap
  fake_kthread_create fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# The terminal layer (core, modes, flip buffers, ports and N_TTY) over the
# VFS and the task fakes, against loopback drivers: its queued work runs
# when a test says so, and the signals it sends to groups are recorded.
# The serial core (tty_serial) and the 8250 driver (tty_8250) run the same
# way, the driver's register models mapped through the ioremap stand-in.
# The 8250 driver's platform devices need the driver model booted first.
foreach(d tty tty_serial tty_8250)
  set(boot)
  if(d STREQUAL "tty_8250")
    set(boot driver_model_env)
  endif()
  test_links(${d} ADD ${boot} fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
    fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_signal_send fake_workqueue
    fake_ioremap
    DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
endforeach()
# File locks over the descriptor-control tests' tree.
test_links(filelock ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_signal_send fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# The out-of-memory killer over hand-built processes and the real signal code.
test_links(oom ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# The descriptor-control program records the signals it sends.
test_links(fs_fcntl ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_signal_send fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# The random and memory devices over the VFS and the task fakes, with the
# real entropy pools in place of the queued-bytes stand-in.
# The watchdog's tests read what it prints (dt_blob's console capture).
# SysRq f reaches the out-of-memory killer: fake_reclaim's.
foreach(d chardev random)
  test_links(${d} ADD dt_blob fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
    fake_kthread_stop fake_mm fake_reclaim fake_sched_child fake_sched_core fake_sched_text fake_workqueue
    DROP fake_hrtimer fake_irq_entropy fake_services fake_synchronize_sched fake_task_ref fake_wall_time)
endforeach()
# The clock class over the VFS and sysfs.
test_links(rtc ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# The I2C core, its queue and the clock chips over a model bus, with the
# clock class over the VFS and sysfs.
test_links(i2c ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# The I/O schedulers and dispatch over sysfs (the "iosched" directories),
# the task list and the real timers.
test_links(block_sched ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_pages fake_page_totals fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time fake_submit_bio)
# The DMA engine's channel devices over the VFS and sysfs; the GPIO
# library with its debugfs listing.
foreach(d dmaengine gpio)
test_links(${d} ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
endforeach()
test_links(host FAKES fake_delay fake_irq_entropy fake_kthread_stop fake_mmu_context fake_module fake_module_refs
  fake_pgtable fake_slab fake_slab_ready fake_task_ref fake_task_services)
# Programs whose code publishes /proc entries without the VFS behind them
# record the entries in fake_proc.
test_links(irq ADD fake_irq_chip fake_irq_note fake_proc fake_workqueue DROP fake_cond_resched fake_e500_kernel fake_hrtimer
  fake_irq_entropy fake_kernel_thread fake_kthread_bind fake_rcu_qs fake_sched_policy
  fake_sched_wake fake_show_regs fake_task_ref fake_wall_time)
test_links(irq_ppc ADD dt_blob fake_irq_chip fake_irq_note fake_proc DROP fake_machine_reboot)
# The system-request key over the VFS and the task fakes: its operations
# reach tasks, signals and superblocks.
test_links(sysrq ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_reclaim fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_irq_entropy fake_services fake_synchronize_sched fake_task_ref fake_wall_time)
# The soft-lockup tick runs for real.
test_links(kservices2 ADD fake_irq_chip fake_misc fake_proc DROP fake_softlockup_tick fake_hrtimer fake_wall_time)
test_links(kthreads ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_mm host_clock
  host_tasks DROP fake_cpu_masks fake_umh fake_synchronize_sched fake_task_services fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_kernel_thread
  fake_kthread_bind fake_module fake_rcu_qs fake_rcu_sched fake_sched fake_sched_pass
  fake_sched_tick fake_sched_wake fake_task_ref fake_wall_time ADD_KLIBS sched)
# The reader/writer lock's sleepers wait and wake over the real scheduler.
test_links(psrwlock ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_mm host_clock
  host_tasks DROP fake_cpu_masks fake_umh fake_synchronize_sched fake_task_services fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_hrtimeout
  fake_kthread_bind fake_module fake_rcu_qs fake_rcu_sched fake_sched fake_sched_pass
  fake_sched_tick fake_sched_wake fake_task_ref fake_wall_time ADD_KLIBS sched)
# The readiness calls sleep and wake for real: the task harness with the VFS.
test_links(fs_poll ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_mm host_clock
  host_tasks DROP fake_cpu_masks fake_umh fake_synchronize_sched fake_task_services fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_hrtimeout
  fake_kthread_bind fake_module fake_rcu_qs fake_rcu_sched fake_sched fake_sched_pass
  fake_sched_tick fake_sched_wake fake_task_ref fake_wall_time ADD_KLIBS sched)
# The event files over the VFS and the task harness; their timers expire on
# the test's clock (the program brings its own tick snapshot).
test_links(fs_epoll ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_mm host_clock
  host_tasks DROP fake_cpu_masks fake_umh fake_synchronize_sched fake_task_services fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_hrtimeout
  fake_hrtimer_snapshot fake_kthread_bind fake_module fake_rcu_qs fake_rcu_sched fake_sched fake_sched_pass
  fake_sched_tick fake_sched_wake fake_task_ref fake_wall_time ADD_KLIBS sched)
# /proc over the VFS and the task harness: removal waits for operations
# that sleep in other tasks.
test_links(proc ADD fake_proc_pid_root fake_areas fake_dcache_flush fake_init_task fake_kmap fake_mm host_clock
  host_tasks DROP fake_cpu_masks fake_devtree_mirror fake_umh fake_ksvc fake_synchronize_sched fake_task_services fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_hrtimeout
  fake_kthread_bind fake_module fake_rcu_qs fake_rcu_sched fake_sched fake_sched_pass
  fake_sched_tick fake_sched_wake fake_task_ref fake_wall_time ADD_KLIBS sched)
# The page cache over the real scheduler: readers and writers of one file
# sleep on page locks and wake each other.
test_links(mm_cache ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_mm host_clock
  host_tasks DROP fake_cpu_masks fake_umh fake_synchronize_sched fake_task_services fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_hrtimeout
  fake_kthread_bind fake_module fake_rcu_qs fake_rcu_sched fake_sched fake_sched_pass
  fake_sched_tick fake_sched_wake fake_task_ref fake_wall_time ADD_KLIBS sched)
# Writeback over the same file and the real scheduler.
test_links(writeback ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_mm host_clock
  host_tasks DROP fake_cpu_masks fake_umh fake_synchronize_sched fake_task_services fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_hrtimeout
  fake_kthread_bind fake_module fake_rcu_qs fake_rcu_sched fake_sched fake_sched_pass
  fake_sched_tick fake_sched_wake fake_task_ref fake_wall_time ADD_KLIBS sched)
# Buffer heads, the buffer cache and page I/O through buffers over the real
# page cache, a device in memory and the real scheduler.
test_links(buffer ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_mm fake_page_frames fake_reclaim host_clock
  host_tasks DROP fake_block_io fake_submit_bio fake_cpu_masks fake_umh fake_synchronize_sched fake_task_services fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_hrtimeout
  fake_kthread_bind fake_module fake_rcu_qs fake_rcu_sched fake_sched fake_sched_pass
  fake_sched_tick fake_sched_wake fake_task_ref fake_wall_time ADD_KLIBS sched)
# Truncation over the same file, with its own record of unmapped ranges.
test_links(mm_truncate ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_mm host_clock
  host_tasks DROP fake_cpu_masks fake_unmap fake_umh fake_synchronize_sched fake_task_services fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_hrtimeout
  fake_kthread_bind fake_module fake_rcu_qs fake_rcu_sched fake_sched fake_sched_pass
  fake_sched_tick fake_sched_wake fake_task_ref fake_wall_time ADD_KLIBS sched)
# Reclaim over the same file, with its own reverse-mapping record.
test_links(vmscan ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_mm host_clock
  host_tasks DROP fake_cpu_masks fake_page_clean fake_umh fake_synchronize_sched fake_task_services fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_hrtimeout
  fake_kthread_bind fake_module fake_rcu_qs fake_rcu_sched fake_sched fake_sched_pass
  fake_sched_tick fake_sched_wake fake_task_ref fake_wall_time ADD_KLIBS sched)
test_links(lib ADD fake_kallsyms fake_kmap fake_mm fake_skbuff fake_sysfs fake_uevent fake_vma
  low_alloc DROP fake_show_regs)
# Loop devices over ramfs files: the worker thread runs on the real
# scheduler and kthreadd.
test_links(loop ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_pages fake_reclaim host_clock
  host_tasks DROP fake_block_io fake_submit_bio fake_cpu_masks fake_umh fake_synchronize_sched fake_task_services fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_kernel_thread
  fake_kthread_bind fake_module fake_rcu_qs fake_rcu_sched fake_sched fake_sched_pass
  fake_sched_tick fake_sched_wake fake_task_ref fake_wall_time ADD_KLIBS sched)
# The fault layer over the real page cache, slab and VFS, on the page
# allocator's fake.
test_links(mm_fault ADD fake_pagefault_oom fake_proc_pid_root fake_random_bytes fake_init_task fake_page_totals fake_pages fake_sched_child fake_sched_core fake_sched_text DROP fake_page_clean fake_devtree_mirror
  fake_umh fake_unmap fake_hrtimer fake_module fake_page_tables fake_services fake_pgtable fake_rcu_qs fake_rcu_tick fake_slab
  fake_slab_ready fake_synchronize_sched fake_task_ref fake_task_services fake_wall_time ADD_KLIBS mm_alloc)
# vmalloc space with the real page tables of the kernel directory.
test_links(mm_vmalloc ADD dt_blob fake_dmapool_file fake_kmap fake_reclaim DROP fake_page_usable fake_vmalloc fake_kstack_stat fake_module
  fake_slab_ready ADD_KLIBS mm_alloc)
test_links(mm ADD dt_blob fake_kmap fake_reclaim DROP fake_page_usable fake_module fake_slab_ready ADD_KLIBS mm_alloc)
# The areas and reverse maps for real, over the page-record arena.
test_links(mm_vma ADD fake_alg_test fake_crypto_deps fake_init_task fake_kthread_create
  fake_kthread_stop fake_page_totals fake_pages fake_sched_child fake_sched_core fake_sched_text DROP fake_page_clean
  fake_unmap fake_synchronize_sched fake_hrtimer fake_page_tables fake_pgtable fake_task_ref fake_wall_time ADD_KLIBS mm_alloc)
# The memory calls over the area tests' fixture.
test_links(mm_calls ADD fake_alg_test fake_crypto_deps fake_init_task fake_kthread_create
  fake_kthread_stop fake_page_totals fake_pages fake_sched_child fake_sched_core fake_sched_text DROP fake_page_clean
  fake_unmap fake_synchronize_sched fake_hrtimer fake_page_tables fake_pgtable fake_task_ref fake_wall_time ADD_KLIBS mm_alloc)
# The tree devices and the platform bus reach the VFS through sysfs.
test_links(of ADD dt_blob driver_model_env fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# The platform bus over the device core's stand-in, with its resources in
# the real resource tree.
test_links(platform ADD driver_model_env fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time)
# The board and SoC code over register models, small trees and the
# platform bus; the MMU start-up is tests/powerpc's stand-in.
test_links(board ADD dt_blob driver_model_env fake_ioremap fake_areas fake_alg_test fake_crypto_deps fake_init_task
  fake_kmap fake_kthread_create fake_kthread_stop fake_page_totals fake_pages fake_sched_child fake_sched_core
  fake_sched_text fake_workqueue fake_dmapool_file DROP fake_hrtimer fake_synchronize_sched fake_task_ref
  fake_wall_time fake_machine_reboot ADD_KLIBS mm_alloc)
# The /proc system files over the task fixture's fakes, the fake registry
# and the real counters they show.
test_links(proc_info ADD fake_proc fake_proc_info_deps fake_page_frames fake_dcache_flush fake_areas fake_init_task fake_kmap
  fake_mm fake_workqueue host_clock host_tasks DROP fake_cpu_masks fake_devtree_mirror fake_synchronize_sched
  fake_cond_resched fake_cpu_clock fake_hrtimer fake_irq_context fake_kthread_bind fake_rcu_qs fake_rcu_sched
  fake_sched fake_sched_nice fake_sched_pass fake_sched_policy fake_sched_tick fake_sched_wake
  fake_task_ref fake_time_services fake_rcu_tick fake_softlockup_tick fake_wall_time ADD_KLIBS sched)
test_links(powerpc ADD dt_blob fake_ioremap fake_sched_child fake_sched_core DROP fake_delay
  fake_hrtimeout
  fake_machine_reboot
  fake_hrtimer fake_sched_pass fake_wall_time)
# The trap handlers with their signals recorded and the end of a task an
# exit of the process; the register dump is the real one.
test_links(traps DROP fake_module fake_show_regs fake_task_services)
# The register side of tracing for real; the generic requests and the tracer
# side are the test's own.
test_links(ptrace DROP fake_ptrace)
test_links(ppc_mm FAKES fake_delay fake_irq_entropy fake_kthread_stop fake_module fake_module_refs fake_slab
  fake_slab_ready fake_task_ref fake_task_services)
test_links(rcu ADD fake_init_task fake_kmap fake_mm fake_sched_child fake_sched_core fake_sched_text
  DROP fake_module fake_rcu_qs fake_rcu_tick fake_synchronize_sched)
test_links(sched ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_workqueue host_clock host_tasks DROP fake_cpu_masks fake_synchronize_sched fake_cond_resched
  fake_cpu_clock fake_hrtimer fake_irq_context fake_kthread_bind fake_rcu_qs fake_rcu_sched
  fake_sched fake_sched_nice fake_sched_pass fake_sched_policy fake_sched_tick fake_sched_wake
  fake_task_ref fake_wall_time ADD_KLIBS sched)
# The policy calls and the accounting over real tasks and the real classes.
test_links(sched_policy ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_workqueue host_clock host_tasks DROP fake_cpu_masks fake_synchronize_sched fake_cond_resched
  fake_cpu_clock fake_hrtimer fake_irq_context fake_kthread_bind fake_rcu_qs fake_rcu_sched
  fake_sched fake_sched_nice fake_sched_pass fake_sched_policy fake_sched_tick fake_sched_wake
  fake_task_ref fake_time_services fake_rcu_tick fake_softlockup_tick fake_wall_time ADD_KLIBS sched)
# Futex keys and user words over the fault layer's real memory code.
test_links(futex ADD fake_proc_pid_root fake_random_bytes fake_init_task fake_page_totals fake_pages fake_sched_child
  fake_sched_core fake_sched_text DROP fake_futex fake_page_clean fake_devtree_mirror fake_umh fake_unmap fake_hrtimer fake_module
  fake_page_tables fake_services fake_pgtable fake_rcu_qs fake_rcu_tick fake_slab fake_slab_ready
  fake_synchronize_sched fake_task_ref fake_task_services fake_wall_time ADD_KLIBS mm_alloc)
# Priority-inheritance mutexes between real tasks over the real scheduler.
test_links(rtmutex ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_workqueue host_clock host_tasks DROP fake_cpu_masks fake_synchronize_sched fake_cond_resched
  fake_cpu_clock fake_hrtimer fake_irq_context fake_kthread_bind fake_rcu_qs fake_rcu_sched
  fake_sched fake_sched_nice fake_sched_pass fake_sched_policy fake_sched_tick fake_sched_wake
  fake_task_ref fake_time_services fake_rcu_tick fake_softlockup_tick fake_wall_time ADD_KLIBS sched)
test_links(sched_classes ADD fake_sched_child fake_sched_text DROP fake_hrtimer
  fake_hrtimer_snapshot fake_wall_time)
# The block layer over the slab fake, the VFS programs' fakes and the page
# records' fake (whose frames are contiguous like real ones); its work
# queue runs when a test says.
test_links(block ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_pages fake_sched_child fake_sched_core fake_sched_text fake_workqueue
  fake_reclaim DROP fake_hrtimer fake_synchronize_sched fake_task_ref fake_wall_time fake_block_io fake_submit_bio)
test_links(slab ADD fake_init_task fake_pages fake_sched_child fake_sched_core fake_sched_text DROP
  fake_module fake_pgtable fake_rcu_qs fake_rcu_tick fake_slab fake_slab_ready ADD_KLIBS mm_alloc)
test_links(sysctl ADD fake_sched_child fake_sched_core fake_sched_text DROP fake_hrtimer
  fake_wall_time)
test_links(tasks ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text DROP fake_synchronize_sched fake_hrtimer
  fake_task_ref fake_wall_time)
# Exit and wait over the task fixture's processes, with the real exit code.
test_links(exit ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text DROP fake_synchronize_sched fake_hrtimer
  fake_task_ref fake_task_services fake_wall_time)
# The live dump's refusals over the task fixture's processes.
test_links(livedump ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text DROP fake_livedump
  fake_synchronize_sched fake_hrtimer fake_task_ref fake_task_services fake_wall_time ADD_KLIBS livedump)
# Signals over real task records and the frame code of the e500.
test_links(signal ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text DROP fake_synchronize_sched fake_hrtimer
  fake_task_ref fake_task_services fake_wall_time)
# The credential programs build their processes with the task tests' fixture,
# over the real effective-id checks.
test_links(cred ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text DROP fake_synchronize_sched fake_hrtimer
  fake_ksvc fake_task_ref fake_wall_time)
# The per-process /proc files over the task tests' processes and the real VFS.
test_links(proc_pid ADD fake_areas fake_alg_test fake_crypto_deps fake_init_task fake_kmap fake_kthread_create
  fake_kthread_stop fake_mm fake_sched_child fake_sched_core fake_sched_text DROP fake_proc_flush fake_synchronize_sched fake_hrtimer
  fake_task_ref fake_wall_time)
test_links(tick DROP fake_hrtimer fake_hrtimer_device fake_hrtimer_snapshot fake_timekeeping)
test_links(hrsleep ADD fake_proc fake_random_bytes DROP fake_hrtimeout fake_hrtimer fake_hrtimer_snapshot fake_services
  fake_timekeeping)
test_links(time ADD fake_random_bytes DROP fake_hrtimer fake_hrtimer_snapshot fake_services fake_timekeeping)
test_links(timekeeping ADD fake_random_bytes DROP fake_hrtimer fake_services fake_wall_time)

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
  # The kernel threads of test_kthreads run in the scheduler tests' FIFO
  # class, which the tests steer.
  if(n STREQUAL "kthreads")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/sched/fifo_class.cpp)
  endif()
  # The exit and credential tests fork from the task tests' processes.
  if(n STREQUAL "exit" OR n STREQUAL "cred" OR n STREQUAL "proc_pid" OR n STREQUAL "livedump")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/tasks/task_fixture.cpp)
  endif()
  # The scheduler tests boot the block layer as the block tests do.
  if(n STREQUAL "block_sched")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/block/block_env.cpp ${CMAKE_SOURCE_DIR}/tests/fs_namei/fixture.cpp)
  endif()
  # sysfs and the notification tests run over the VFS the path-walk tests boot.
  if(n STREQUAL "board")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/powerpc/setup_neighbours.cpp)
  endif()
  if(n STREQUAL "sysfs" OR n STREQUAL "notify" OR n STREQUAL "of" OR n STREQUAL "platform" OR n STREQUAL "board")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/fs_namei/fixture.cpp)
  endif()
  # Class devices need sysfs: the misc and terminal tests boot the VFS the
  # path-walk tests boot.
  if(n STREQUAL "chardev" OR n STREQUAL "tty" OR n STREQUAL "tty_8250" OR n STREQUAL "writeback" OR n STREQUAL "rtc"
     OR n STREQUAL "dmaengine" OR n STREQUAL "i2c")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/fs_namei/fixture.cpp)
  endif()
  if(n STREQUAL "block")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/fs_namei/fixture.cpp)
  endif()
  # The driver model runs over the sysfs tests' fixture.
  if(n STREQUAL "device")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/fs_namei/fixture.cpp ${CMAKE_SOURCE_DIR}/tests/sysfs/sysfs_fixture.cpp)
  endif()
  # vmalloc space runs over the page allocator's simulated board.
  if(n STREQUAL "mm_vmalloc")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/mm/mm_fixture.cpp)
  endif()
  if(n STREQUAL "mm_calls")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/mm_vma/vma_fixture.cpp)
  endif()
  # The loop device tests bind their devices to files of the path-walk tests' tree.
  # and start their workers through the kernel-thread tests' kernel_thread.
  if(n STREQUAL "loop")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/fs_namei/fixture.cpp ${CMAKE_SOURCE_DIR}/tests/kthreads/task_support.cpp
         ${CMAKE_SOURCE_DIR}/tests/sched/fifo_class.cpp)
  endif()
  # The page-level writeback tests run over the page cache tests' file.
  if(n STREQUAL "writeback")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/mm_cache/cache_fixture.cpp)
  endif()
  # The sleeps run over the timer queue's fake clock and tick device.
  if(n STREQUAL "hrsleep")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/time/hrtimer_fakes.cpp)
  endif()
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
  gtest_discover_tests(test_${n} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endforeach()

# The benchmark runner's reading of console logs (make bench itself is not a test).
add_test(NAME bench_runner_parse COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/bench.py --self-test)
