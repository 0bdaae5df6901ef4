# The test programs of tracing and profiling (included by cmake/host.cmake
# before the test programs are made): each group keeps its lines in its own
# section.

# Ring buffer.
# Over the page allocator's stand-in (failure injection, pages in use) and
# the test clock behind the default trace clock.
test_links(ring_buffer ADD fake_mm host_clock)
# (end of section)

# Relay channels.
# Channels over the VFS with their files in debugfs and a real pipe for
# splice, on frames a view maps twice (the writer's area and the readers'
# pages are one memory).
test_links(relay BUNDLES vfs ADD fake_fsnotify fake_alias_pages DROP fake_mm
  SOURCES fs_namei/fixture.cpp fs_pipe/pipe_boot.cpp)
# (end of section)

# Immediate values, trace clocks and the kernel profiler.
# The real profiler and its tick hook, /proc recorded by fake_proc, and the
# host scheduler clock behind the local trace clock.
test_links(profile ADD fake_proc host_clock DROP fake_profile_tick)
# (end of section)

# Sampling profiler, its event buffer and control filesystem.
test_links(profiler BUNDLES vfs ADD fake_profiler_arch fake_module_notifier host_clock SOURCES fs_namei/fixture.cpp)
# (end of section)

# The e500 performance monitor, call chains and the profiler's counter model.
# The driver, the walks and the profiler glue run over the register model
# (arch/host/pmr_model.cpp); the perf and profiler cores they call, the
# areas and the path of a file are recorded stand-ins of the program's own.
test_links(ppc_pmu ADD fake_sched_text)
# (end of section)

# Performance events: contexts and scheduling.
# The real core over a counter model of the test's own (fake_perf_arch)
# and a sampling side that only counts what it is told.
# The fork test forks from the task tests' processes.
test_links(perf_core BUNDLES vfs ADD fake_perf_arch DROP fake_perf_hooks SOURCES tasks/task_fixture.cpp)
# (end of section)

# Performance events: sampling, records and software events.
# Events and buffers built by hand over the real sampling side and core;
# the platform's side from its fake, with a call chain the test sets.
test_links(perf_sample BUNDLES vfs ADD fake_perf_arch DROP fake_perf_hooks)
# (end of section)

# Performance events: the open call and the event file.
# Over the real perf core, VFS with anonymous inodes and scheduler, with the
# event-file tests' fixture (descriptors, user memory, a moving clock).
# The platform is the core tests' monitor model (no hardware events here).
test_links(perf_file BUNDLES sched_vfs ADD fake_perf_arch DROP fake_hrtimeout fake_hrtimer_snapshot fake_perf_hooks
  SOURCES fs_epoll/epoll_fixture.cpp fs_epoll/fixture.cpp)
# (end of section)
