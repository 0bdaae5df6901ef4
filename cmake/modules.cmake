# Loadable modules: each is its sources compiled for the board and merged
# into one relocatable object with `ld.lld -r`. orvane_module(NAME SRC...)
# makes ${CMAKE_BINARY_DIR}/modules/NAME.ko.
set(MODULE_FLAGS ${TARGET_FLAGS} -DORVANE_MODULE=1 -g0)
list(REMOVE_ITEM MODULE_FLAGS -ffunction-sections -fdata-sections)
find_program(LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)
set(MODULE_MERGE_LDS ${CMAKE_SOURCE_DIR}/arch/powerpc/kernel/module.lds)
set(MODVERSIONS ${CMAKE_SOURCE_DIR}/scripts/gen-modversions.py)
# Every test module of tests/fixtures/modules, one source each; the test
# initramfs carries them under /modules (cmake/usr.cmake). A module's
# imports may come from any of them.
file(GLOB ORVANE_TEST_MODULE_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/modules/*.cpp)
set(ORVANE_MODULE_MERGED)
foreach(src ${ORVANE_TEST_MODULE_SRCS})
  get_filename_component(n ${src} NAME_WE)
  list(APPEND ORVANE_MODULE_MERGED ${CMAKE_BINARY_DIR}/modules/${n}.merged.o)
endforeach()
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
  # The merged object, then its "__versions": the checksums of what it
  # imports, from the kernel image and the other test modules.
  set(merged ${CMAKE_BINARY_DIR}/modules/${name}.merged.o)
  add_custom_command(OUTPUT ${merged}
    COMMAND ${LLD} -r -T ${MODULE_MERGE_LDS} -o ${merged} ${objs}
    DEPENDS ${objs} ${MODULE_MERGE_LDS} VERBATIM)
  set(versions ${CMAKE_BINARY_DIR}/modules/${name}.versions)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/modules/${name}.ko
    COMMAND python3 ${MODVERSIONS} ${versions} ${merged} $<TARGET_FILE:orvane> ${ORVANE_MODULE_MERGED}
    COMMAND ${LLVM_OBJCOPY} --add-section __versions=${versions} ${merged} ${CMAKE_BINARY_DIR}/modules/${name}.ko
    DEPENDS ${merged} ${MODVERSIONS} orvane ${ORVANE_MODULE_MERGED} VERBATIM)
  add_custom_target(module_${name} DEPENDS ${CMAKE_BINARY_DIR}/modules/${name}.ko)
endfunction()

foreach(src ${ORVANE_TEST_MODULE_SRCS})
  get_filename_component(n ${src} NAME_WE)
  orvane_module(${n} ${src})
endforeach()
