# The test programs of tracing and profiling (included by cmake/host.cmake
# before the test programs are made): each group keeps its lines in its own
# section.

# Ring buffer.
# (end of section)

# Relay channels.
# (end of section)

# Immediate values, trace clocks and the kernel profiler.
# (end of section)

# Sampling profiler, its event buffer and control filesystem.
# (end of section)

# The e500 performance monitor, call chains and the profiler's counter model.
# The driver, the walks and the profiler glue run over the register model
# (arch/host/pmr_model.cpp); the perf and profiler cores they call, the
# areas and the path of a file are recorded stand-ins of the program's own.
test_links(ppc_pmu)
# (end of section)

# Performance events: contexts and scheduling.
# The real core over a counter model of the test's own (fake_perf_arch)
# and a sampling side that only counts what it is told.
test_links(perf_core BUNDLES vfs ADD fake_perf_arch DROP fake_perf_hooks)
# (end of section)

# Performance events: sampling, records and software events.
# Events and buffers built by hand over the real sampling side and core;
# pages from the page-record fake, the platform's side from its fake.
test_links(perf_sample BUNDLES vfs ADD fake_perf_platform DROP fake_perf_hooks)
# (end of section)

# Performance events: the open call and the event file.
# Over the real perf core, VFS with anonymous inodes and scheduler, with the
# event-file tests' fixture (descriptors, user memory, a moving clock).
# The platform is the core tests' monitor model (no hardware events here).
test_links(perf_file BUNDLES sched_vfs ADD fake_perf_arch DROP fake_hrtimeout fake_hrtimer_snapshot fake_perf_hooks
  SOURCES fs_epoll/epoll_fixture.cpp fs_epoll/fixture.cpp)
# (end of section)
