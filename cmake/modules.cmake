# Loadable modules: each is its sources compiled for the board and merged
# into one relocatable object with `ld.lld -r`. orvane_module(NAME SRC...)
# makes ${CMAKE_BINARY_DIR}/modules/NAME.ko.
set(MODULE_FLAGS ${TARGET_FLAGS} -DORVANE_MODULE=1 -g0)
list(REMOVE_ITEM MODULE_FLAGS -ffunction-sections -fdata-sections)
function(orvane_module name)
  # Already made (the test image and the test initramfs both name them).
  if(TARGET module_${name})
    return()
  endif()
  set(objs)
  foreach(src ${ARGN})
    get_filename_component(base ${src} NAME_WE)
    set(obj ${CMAKE_BINARY_DIR}/modules/${name}-${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/modules
      COMMAND ${CMAKE_CXX_COMPILER} --target=${ORVANE_TRIPLE} ${KERNEL_CXX_FLAGS} ${MODULE_FLAGS}
              ${inc_flags} -MD -MT ${obj} -MF ${obj}.d -c -o ${obj} ${src}
      DEPENDS ${src} DEPFILE ${obj}.d VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/modules/${name}.ko
    COMMAND ${LLD} -r -o ${CMAKE_BINARY_DIR}/modules/${name}.ko ${objs}
    DEPENDS ${objs} VERBATIM)
  add_custom_target(module_${name} DEPENDS ${CMAKE_BINARY_DIR}/modules/${name}.ko)
endfunction()

# Every test module of tests/fixtures/modules, one source each; the test
# initramfs carries them under /modules (cmake/usr.cmake).
file(GLOB ORVANE_TEST_MODULE_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/modules/*.cpp)
foreach(src ${ORVANE_TEST_MODULE_SRCS})
  get_filename_component(n ${src} NAME_WE)
  orvane_module(${n} ${src})
endforeach()
