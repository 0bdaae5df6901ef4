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
# The escape machine, display services, blanking and the kernel console
# over the real records, keyboard state and maps, with a driver that keeps
# its own cell grid (tests/vt_output); the keyboard's reboot request, task
# dumps and LED tasklet are recorded at the interface.
test_links(vt_output BUNDLES devices ADD fake_sysrq fake_reclaim DROP fake_irq_entropy fake_services
  SOURCES fs_namei/fixture.cpp)
set(LINK_WRAP_vt_output ctrl_alt_del_request mem_summary_print task_state_dump_filtered __tasklet_schedule)
# (end of section)

# Keyboard and character maps.
# The keyboard over the real input core and the driver model, and the
# maps; the console layer around them is tests/vt_kbd/vt_stand_in.cpp, the
# terminal's flip buffer, the reboot request and the SysRq dispatch are
# recorded at the interface.
test_links(vt_kbd BUNDLES devices ADD fake_sysrq fake_reclaim DROP fake_irq_entropy fake_services
  SOURCES fs_namei/fixture.cpp)
set(LINK_WRAP_vt_kbd tty_insert_flip_string_flags tty_flip_buffer_push tty_chars_in_buffer
  ctrl_alt_del_request stop_tty start_tty mem_summary_print task_state_dump_filtered
  __tasklet_schedule)
test_links(vt_map BUNDLES devices ADD fake_reclaim DROP fake_irq_entropy fake_services
  SOURCES fs_namei/fixture.cpp vt_kbd/vt_stand_in.cpp)
set(LINK_WRAP_vt_map tty_insert_flip_string_flags tty_flip_buffer_push tty_chars_in_buffer
  ctrl_alt_del_request stop_tty start_tty mem_summary_print task_state_dump_filtered
  __tasklet_schedule)
# (end of section)

# Controls, switching, selection and the screen-memory devices, over real
# console records and a driver that keeps fonts (tests/vt_ctl), the
# selection and the devices sharing its fixture (tests/vt_sel).
test_links(vt_ctl BUNDLES tty ADD driver_model_env fake_sysrq fake_reclaim DROP fake_irq_entropy fake_services
  SOURCES fs_namei/fixture.cpp)
set(LINK_WRAP_vt_ctl ctrl_alt_del_request mem_summary_print task_state_dump_filtered __tasklet_schedule)
test_links(vt_sel BUNDLES tty ADD driver_model_env fake_sysrq fake_reclaim DROP fake_irq_entropy fake_services
  SOURCES fs_namei/fixture.cpp vt_ctl/fixture.cpp)
set(LINK_WRAP_vt_sel ctrl_alt_del_request mem_summary_print task_state_dump_filtered __tasklet_schedule)
# (end of section)
