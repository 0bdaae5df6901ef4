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
set(HOST_KINCLUDES ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/host/include
    ${CMAKE_SOURCE_DIR}/arch/powerpc/include)
# Kernel code includes the fetched zlib.h; the host links the system's zlib
# of the same version.
set(HOST_KERNEL_ONLY_INCLUDES ${ZLIB_SRC})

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
# The memory allocators (mm/, but for the memory-block map, the helpers and
# the stand-ins of memory management not built yet) are kept apart:
# only their own test programs link them, so everywhere else the host fakes
# of pages and kmalloc serve, and no real allocator is dragged in behind them.
set(BASE_SRCS ${PORTABLE_SRCS} ${PPC_HOST_SRCS} ${CMAKE_SOURCE_DIR}/arch/host/empty.cpp)
set(MM_ALLOC_SRCS ${PORTABLE_SRCS})
list(FILTER MM_ALLOC_SRCS INCLUDE REGEX "/mm/")
list(FILTER MM_ALLOC_SRCS EXCLUDE REGEX "/mm/memblock\\.cpp$|/mm/[a-z_]*_min\\.cpp$|/mm/util\\.cpp$|/arch/")
list(REMOVE_ITEM BASE_SRCS ${MM_ALLOC_SRCS})
# The scheduler core (run queue, pass, wake-ups, start-up and clock) is kept
# apart the same way: the programs that name it link it, with the host task
# harness; the others link the one-task fakes of tests/support.
set(SCHED_SRCS ${PORTABLE_SRCS})
list(FILTER SCHED_SRCS INCLUDE REGEX "/kernel/sched(_clock|_policy)?\\.cpp$")
list(REMOVE_ITEM BASE_SRCS ${SCHED_SRCS})
foreach(part base mm sched)
  if(part STREQUAL "base")
    add_library(okern_${part}_o OBJECT ${BASE_SRCS})
  elseif(part STREQUAL "mm")
    add_library(okern_${part}_o OBJECT ${MM_ALLOC_SRCS})
  else()
    add_library(okern_${part}_o OBJECT ${SCHED_SRCS})
  endif()
  target_include_directories(okern_${part}_o PRIVATE ${HOST_KINCLUDES} ${HOST_KERNEL_ONLY_INCLUDES})
  target_compile_options(okern_${part}_o PRIVATE ${KERNEL_CXX_FLAGS} -isystem ${GCC_FREESTANDING}
    -fno-builtin -fno-tree-loop-distribute-patterns -O1)
endforeach()
add_library(okern STATIC $<TARGET_OBJECTS:okern_base_o> $<TARGET_OBJECTS:okern_mm_o>)
add_library(okern_nomm STATIC $<TARGET_OBJECTS:okern_base_o>)
add_library(okern_sched STATIC $<TARGET_OBJECTS:okern_sched_o>)

# Kernel functions named like the C library's (memcpy, vsnprintf, ...) would
# interpose on the test process's own: rename them to k_NAME in the archive.
foreach(lib okern okern_nomm)
  set(renamed ${CMAKE_BINARY_DIR}/lib${lib}-renamed.a)
  add_custom_command(OUTPUT ${renamed} ${CMAKE_BINARY_DIR}/${lib}-renames.txt
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/host-rename.sh $<TARGET_FILE:${lib}> ${renamed}
            ${CMAKE_BINARY_DIR}/${lib}-renames.txt
    DEPENDS ${lib} ${CMAKE_SOURCE_DIR}/scripts/host-rename.sh VERBATIM)
  add_custom_target(${lib}_renamed DEPENDS ${renamed})
  add_library(${lib}_r STATIC IMPORTED GLOBAL)
  set_target_properties(${lib}_r PROPERTIES IMPORTED_LOCATION ${renamed})
  add_dependencies(${lib}_r ${lib}_renamed)
endforeach()

set(HOST_PRELUDE -include ${CMAKE_SOURCE_DIR}/tests/support/host_prelude.h)

# The host architecture: ordinary process code, free to use the C library.
file(GLOB_RECURSE OHOST_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/arch/host/*.cpp ${CMAKE_SOURCE_DIR}/arch/host/*.S)
list(FILTER OHOST_SRCS EXCLUDE REGEX "empty\\.cpp$")
add_library(ohost STATIC ${OHOST_SRCS})
target_include_directories(ohost PUBLIC ${HOST_KINCLUDES})
target_link_libraries(ohost PUBLIC GTest::gtest)
target_compile_options(ohost PRIVATE -std=c++20 -O1 -g -Wall ${HOST_PRELUDE})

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

# What each test program links beyond its own files: the support objects
# (FAKES_<dir>) and the kernel archives (KLIBS_<dir>; okern_nomm_r, the
# portable code without the memory allocators, by default).
set(common_fakes fake_task_services fake_slab fake_uaccess fake_time_services fake_softlockup_tick fake_printk
  fake_mmu_context fake_ksvc fake_delay fake_module fake_rcu_tick)
set(core_fakes ${common_fakes} fake_timekeeping fake_services fake_sched fake_sched_policy fake_rcu_sched
  fake_irq_context)
set(FAKES_crypto ${core_fakes} fake_crypto_deps fake_mm fake_workqueue)
set(FAKES_crypto_selftest ${FAKES_crypto})
set(FAKES_host fake_delay fake_mmu_context fake_module fake_slab fake_task_services)
set(FAKES_init ${core_fakes} fake_e500_kernel)
set(FAKES_irq ${core_fakes} fake_irq_chip fake_irq_note fake_workqueue)
set(FAKES_irq_ppc ${core_fakes} dt_blob fake_e500_kernel fake_irq_chip fake_irq_note)
set(FAKES_kernel ${core_fakes} fake_e500_kernel)
# The real soft-lockup tick.
set(FAKES_kservices2 ${core_fakes} fake_e500_kernel fake_irq_chip fake_proc)
list(REMOVE_ITEM FAKES_kservices2 fake_softlockup_tick)
set(FAKES_kthreads ${common_fakes} fake_sched_policy fake_crypto_deps fake_e500_kernel fake_init_task fake_mm
  fake_services fake_timekeeping fake_workqueue host_clock host_tasks)
set(FAKES_lib ${core_fakes} fake_e500_kernel fake_kallsyms fake_mm fake_skbuff fake_sysfs
  fake_uevent fake_vma low_alloc)
set(FAKES_locks ${core_fakes} fake_e500_kernel)
set(FAKES_mm fake_task_services fake_slab fake_uaccess fake_time_services fake_softlockup_tick fake_printk
  fake_mmu_context fake_ksvc fake_delay fake_timekeeping fake_services fake_sched fake_sched_policy fake_rcu_sched
  fake_irq_context dt_blob fake_e500_kernel fake_init_task fake_mm fake_rcu_tick)
set(FAKES_of ${core_fakes} dt_blob fake_e500_kernel)
set(FAKES_params ${core_fakes} fake_e500_kernel)
set(FAKES_powerpc ${core_fakes} dt_blob fake_e500_kernel fake_ioremap fake_sched_core host_clock)
set(FAKES_ppc_mm fake_delay fake_ioremap fake_mm fake_mmu_context fake_module fake_slab
  fake_task_services)
set(FAKES_rcu fake_task_services fake_uaccess fake_time_services fake_softlockup_tick fake_printk fake_ksvc
  fake_timekeeping fake_services fake_sched fake_sched_policy fake_rcu_sched fake_irq_context fake_e500_kernel
  fake_mm fake_sched_core fake_slab fake_delay fake_mmu_context fake_init_task)
set(FAKES_sched ${common_fakes} fake_crypto_deps fake_e500_kernel fake_init_task fake_mm
  fake_services fake_timekeeping fake_workqueue host_clock host_tasks)
set(FAKES_sched_classes ${core_fakes} fake_e500_kernel fake_sched_core)
set(FAKES_slab fake_task_services fake_uaccess fake_time_services fake_softlockup_tick fake_printk fake_ksvc
  fake_timekeeping fake_services fake_sched fake_sched_policy fake_rcu_sched fake_irq_context fake_e500_kernel
  fake_sched_core fake_pages fake_delay fake_mmu_context fake_init_task)
set(FAKES_sysctl ${core_fakes} fake_e500_kernel fake_sched_core)
set(FAKES_tasks ${core_fakes} fake_crypto_deps fake_e500_kernel fake_init_task fake_mm
  fake_sched_core)
set(FAKES_tick ${common_fakes} fake_services fake_sched fake_sched_policy fake_rcu_sched fake_irq_context
  fake_e500_kernel)
set(FAKES_time ${common_fakes} fake_sched fake_sched_policy fake_rcu_sched fake_irq_context fake_e500_kernel)
set(FAKES_timekeeping ${common_fakes} fake_timekeeping fake_sched fake_sched_policy fake_rcu_sched
  fake_irq_context fake_e500_kernel)
set(KLIBS_mm okern_r)
set(KLIBS_slab okern_r)
set(KLIBS_sched okern_sched okern_nomm_r)
set(KLIBS_kthreads okern_sched okern_nomm_r)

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
  set(objs)
  foreach(f ${FAKES_${n}})
    list(APPEND objs $<TARGET_OBJECTS:ts_${f}>)
  endforeach()
  set(klibs ${KLIBS_${n}})
  if(NOT klibs)
    set(klibs okern_nomm_r)
  endif()
  add_executable(test_${n} ${ts} ${objs})
  target_include_directories(test_${n} PRIVATE ${HOST_KINCLUDES} ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_options(test_${n} PRIVATE -std=c++20 -O1 -g -Wall ${HOST_PRELUDE})
  target_compile_definitions(test_${n} PRIVATE ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The kernel archives and the host architecture call into each other.
  target_link_libraries(test_${n} PRIVATE -Wl,--start-group ${klibs} ohost -Wl,--end-group
    GTest::gtest_main GTest::gtest z pthread)
  gtest_discover_tests(test_${n} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endforeach()
