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
# The memory allocators (mm/, but for the memory-block map and the minimal
# neighbours *_min.cpp) are kept apart:
# only their own test programs link them, so everywhere else the host fakes
# of pages and kmalloc serve, and no real allocator is dragged in behind them.
set(BASE_SRCS ${PORTABLE_SRCS} ${PPC_HOST_SRCS} ${CMAKE_SOURCE_DIR}/arch/host/empty.cpp)
set(MM_ALLOC_SRCS ${PORTABLE_SRCS})
list(FILTER MM_ALLOC_SRCS INCLUDE REGEX "/mm/")
list(FILTER MM_ALLOC_SRCS EXCLUDE REGEX "/mm/memblock\\.cpp$|/mm/[a-z_]+_min\\.cpp$|/arch/")
list(REMOVE_ITEM BASE_SRCS ${MM_ALLOC_SRCS})
# The scheduler core (run queue, pass, wake-ups, start-up and clock) is kept
# apart the same way: the programs of SCHED_TEST_DIRS link it, with the host
# task harness; the others keep the one-task stand-in of tests/support.
set(SCHED_SRCS ${PORTABLE_SRCS})
list(FILTER SCHED_SRCS INCLUDE REGEX "/kernel/sched(_clock|_policy)?\\.cpp$")
list(REMOVE_ITEM BASE_SRCS ${SCHED_SRCS})
set(SCHED_TEST_DIRS sched kthreads)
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

file(GLOB_RECURSE SUPPORT_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
# The page-record fake stands in for the page allocator in test_slab only.
list(FILTER SUPPORT_SRCS EXCLUDE REGEX "fake_pages\\.cpp$|fake_crypto_waits\\.cpp$")

add_library(tsupport STATIC ${SUPPORT_SRCS} ${CMAKE_SOURCE_DIR}/arch/host/empty.cpp)
target_include_directories(tsupport PUBLIC ${HOST_KINCLUDES} ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_options(tsupport PRIVATE -std=c++20 -O1 -g ${HOST_PRELUDE})
target_link_libraries(tsupport PUBLIC GTest::gtest)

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
  # test_slab runs the real slab allocator over the page-record fake: the
  # fake is part of the program and the kernel archive comes before the
  # support one, so its kmalloc family wins over the malloc-based fake.
  # Elsewhere the fakes of the kmalloc family and of page mappings are
  # taken first, before a kernel object that calls them (the e500 page
  # tables do) drags the real ones out of the kernel archive. The same for
  # the delay loop the lock code waits with, for the task references
  # interrupt threads take and for the page directories and MMU contexts of
  # address spaces: the time base, process creation and the e500 MMU code
  # would pull the whole e500 set-up into every program. The module-request
  # fake answers for the loader wherever crypto asks for modules;
  # test_kthreads runs the real user-mode helper code.
  set(early_fakes -Wl,-u,kmalloc -Wl,-u,loops_per_jiffy -Wl,-u,__delay
    -Wl,-u,get_task_struct -Wl,-u,put_task_struct -Wl,-u,pgd_table_alloc -Wl,-u,mmu_context_init_new
    -Wl,-u,mmu_context_release -Wl,-u,local_flush_tlb_mm -Wl,-u,kernel_page_directory -Wl,-u,do_exit)
  set(group ${early_fakes} -Wl,-u,__request_module tsupport okern_nomm_r ohost)
  # The crypto tests run their kernel threads and work items on the crypto
  # and work-queue fakes: take those first, before the real kernel-thread
  # and work-queue code comes out of the kernel archive behind them.
  if(n STREQUAL "crypto" OR n STREQUAL "crypto_selftest")
    # Code linked in beside the crypto layer (process creation, behind the
    # filesystem contexts of path texts) waits on completions too: those
    # waits are the fakes' as well, so the real completions stay out.
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/support/fake_crypto_waits.cpp)
    list(PREPEND group -Wl,-u,kthread_create -Wl,-u,kthread_should_stop -Wl,-u,kthread_stop
      -Wl,-u,queue_work -Wl,-u,__create_workqueue_key)
  endif()
  if(n STREQUAL "kthreads")
    set(group ${early_fakes} tsupport okern_nomm_r ohost)
  endif()
  if(n STREQUAL "mm")
    set(group ${early_fakes} tsupport okern_r ohost)
  endif()
  # test_rcu drives the real quiescent-state calls, which the support
  # library fakes for everyone else: the kernel archive comes first. Programs
  # that put it first take the delay, MMU-context and boot-hash fakes as
  # objects of their own (the process code behind kernel threads would
  # otherwise bring the real page allocator along).
  set(kernel_first_fakes ${CMAKE_SOURCE_DIR}/tests/support/fake_delay.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/fake_mmu_context.cpp ${CMAKE_SOURCE_DIR}/tests/support/fake_init_task.cpp)
  if(n STREQUAL "rcu")
    list(APPEND ts ${kernel_first_fakes})
    set(group okern_nomm_r tsupport ohost)
  endif()
  if(n STREQUAL "slab")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/support/fake_pages.cpp ${kernel_first_fakes})
    set(group okern_r tsupport ohost)
  endif()
  # The real scheduler comes first, so its definitions win over the
  # support code's weak one-task stand-ins.
  if(n IN_LIST SCHED_TEST_DIRS)
    list(PREPEND group okern_sched)
  endif()
  # The kernel threads of test_kthreads run in the scheduler tests' FIFO
  # class, which the tests steer.
  if(n STREQUAL "kthreads")
    list(APPEND ts ${CMAKE_SOURCE_DIR}/tests/sched/fifo_class.cpp)
  endif()
  add_executable(test_${n} ${ts})
  target_compile_options(test_${n} PRIVATE -std=c++20 -O1 -g -Wall ${HOST_PRELUDE})
  target_compile_definitions(test_${n} PRIVATE ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The support code may call into the kernel and the kernel into the host
  # architecture, so the three archives resolve against each other.
  target_link_libraries(test_${n} PRIVATE -Wl,--start-group ${group} -Wl,--end-group
    GTest::gtest_main GTest::gtest z pthread)
  gtest_discover_tests(test_${n} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endforeach()
