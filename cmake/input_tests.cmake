# The input layer's test programs (included by cmake/host.cmake before the
# test programs are made): each group keeps its lines in its own section.

# Input core, force feedback and the record copies, over the driver model,
# sysfs and /proc (tests/input).
test_links(input BUNDLES devices ADD fake_reclaim DROP fake_irq_entropy fake_services SOURCES fs_namei/fixture.cpp)
# (end of section)

# serio
# The serio bus over the driver model, with the tests running kseriod's
# passes, and the PS/2 library over a scripted port in virtual time.
test_links(serio BUNDLES devices SOURCES fs_namei/fixture.cpp)
# (end of section)

# i8042 controller.
# The driver over the controller model (tests/support/i8042_model) on the
# real platform bus; the platform check, the interrupt lines and the serio
# bus are recorded at the interface.
test_links(i8042 BUNDLES devices ADD i8042_model SOURCES fs_namei/fixture.cpp)
set(LINK_WRAP_i8042 check_legacy_ioport request_threaded_irq free_irq synchronize_irq __serio_register_port
  serio_unregister_port serio_interrupt)
# The same model under the real serio bus.
test_links(i8042_bus BUNDLES devices ADD i8042_model SOURCES fs_namei/fixture.cpp i8042/fixture.cpp)
set(LINK_WRAP_i8042_bus check_legacy_ioport request_threaded_irq free_irq synchronize_irq)
# (end of section)
