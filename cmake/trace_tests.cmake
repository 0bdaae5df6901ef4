# The test programs of tracing and profiling (included by cmake/host.cmake
# before the test programs are made): each group keeps its lines in its own
# section.

# Ring buffer.
# Over the page allocator's stand-in (failure injection, pages in use) and
# the test clock behind the default trace clock.
test_links(ring_buffer ADD fake_mm host_clock)
# (end of section)

# Relay channels.
# (end of section)

# Immediate values, trace clocks and the kernel profiler.
# The real profiler and its tick hook, /proc recorded by fake_proc, and the
# host scheduler clock behind the local trace clock.
test_links(profile ADD fake_proc host_clock DROP fake_profile_tick)
# (end of section)

# Sampling profiler, its event buffer and control filesystem.
# (end of section)

# The e500 performance monitor, call chains and the profiler's counter model.
# (end of section)

# Performance events: contexts and scheduling.
# (end of section)

# Performance events: sampling, records and software events.
# (end of section)

# Performance events: the open call and the event file.
# (end of section)
