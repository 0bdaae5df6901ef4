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
# (end of section)

# Performance events: sampling, records and software events.
# Events and buffers built by hand over the real sampling side and core;
# pages from the page-record fake, the platform's side from its fake.
test_links(perf_sample BUNDLES vfs ADD fake_perf_platform)
# (end of section)

# Performance events: the open call and the event file.
# (end of section)
