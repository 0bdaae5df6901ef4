# The virtual terminals' test programs (included by cmake/host.cmake before
# the test programs are made): each group keeps its lines in its own section.

# Console records, driver registration and binding over the terminal layer,
# the driver model and sysfs (tests/vt); the keyboard's reboot request,
# dumps and LED tasklet stop at the interface (tests/vt/wraps.cpp).
test_links(vt BUNDLES tty ADD fake_sysrq fake_reclaim DROP fake_irq_entropy fake_services
  SOURCES fs_namei/fixture.cpp)
set(LINK_WRAP_vt ctrl_alt_del_request mem_summary_print task_state_dump_filtered __tasklet_schedule)
# The VGA console over a flat model of the port and memory windows.
test_links(vgacon BUNDLES tty ADD fake_sysrq fake_reclaim DROP fake_irq_entropy fake_services
  SOURCES fs_namei/fixture.cpp vt/wraps.cpp)
set(LINK_WRAP_vgacon ctrl_alt_del_request mem_summary_print task_state_dump_filtered __tasklet_schedule)
# The video output class over the driver model; the framebuffer chain.
test_links(video BUNDLES devices SOURCES fs_namei/fixture.cpp)
# (end of section)

# Output and display services.
# (end of section)

# Keyboard and character maps.
# (end of section)

# Controls, switching, selection and the screen-memory devices.
# (end of section)
