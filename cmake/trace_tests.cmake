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
# (end of section)

# Performance events: contexts and scheduling.
# (end of section)

# Performance events: sampling, records and software events.
# (end of section)

# Performance events: the open call and the event file.
# (end of section)
