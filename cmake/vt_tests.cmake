# The virtual terminals' test programs (included by cmake/host.cmake before
# the test programs are made): each group keeps its lines in its own section.

# Console records, driver registration and binding, the text console
# drivers and the video output class, over the terminal layer, the driver
# model and sysfs (tests/vt).
test_links(vt BUNDLES tty SOURCES fs_namei/fixture.cpp)
# The VGA console over a flat model of the port and memory windows.
test_links(vgacon BUNDLES tty SOURCES fs_namei/fixture.cpp)
# The video output class over the driver model; the framebuffer chain.
test_links(video BUNDLES devices SOURCES fs_namei/fixture.cpp)
# (end of section)

# Output and display services.
# (end of section)

# Keyboard and character maps.
# (end of section)

# Controls, switching, selection and the screen-memory devices.
# (end of section)
