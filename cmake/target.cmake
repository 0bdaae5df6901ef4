# The kernel image `orvane` and its test variant `orvane-test`.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                OUTPUT_VARIABLE CLANG_RES OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(LLD ld.lld REQUIRED)

file(GLOB_RECURSE ARCH_SRCS CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/arch/powerpc/*.cpp ${CMAKE_SOURCE_DIR}/arch/powerpc/*.S)
list(FILTER ARCH_SRCS EXCLUDE REGEX "/arch/powerpc/boot/|/arch/powerpc/kernel/vdso32/|asm-offsets\\.cpp$")

# Warnings are errors here: the image is built by one compiler, so a new
# warning is a fault to fix, not noise to scroll past. clang checks the lock
# annotations too (include/orvane/compiler.h).
set(TARGET_FLAGS -mcpu=e500 -msoft-float -mno-altivec -fno-pic -fno-stack-protector
    -fno-finite-loops -ffunction-sections -fdata-sections -fno-common
    -isystem ${CLANG_RES}/include -DORVANE_TARGET=1 -Werror -Wthread-safety)
set(TARGET_INCLUDES ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/powerpc/include
    ${CMAKE_BINARY_DIR}/generated)

# Record offsets for the assembly code, generated from the records themselves.
set(ASM_OFFSETS_SRC ${CMAKE_SOURCE_DIR}/arch/powerpc/kernel/asm-offsets.cpp)
set(ASM_OFFSETS_H ${CMAKE_BINARY_DIR}/generated/asm/asm-offsets.h)
set(inc_flags)
foreach(i ${TARGET_INCLUDES})
  list(APPEND inc_flags -I${i})
endforeach()
add_custom_command(
  OUTPUT ${ASM_OFFSETS_H}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/asm
  COMMAND ${CMAKE_CXX_COMPILER} --target=${ORVANE_TRIPLE} ${KERNEL_CXX_FLAGS} ${TARGET_FLAGS}
          ${inc_flags} -MD -MT ${ASM_OFFSETS_H} -MF ${CMAKE_BINARY_DIR}/asm-offsets.d
          -S -o ${CMAKE_BINARY_DIR}/asm-offsets.s ${ASM_OFFSETS_SRC}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/gen-asm-offsets.sh ${CMAKE_BINARY_DIR}/asm-offsets.s ${ASM_OFFSETS_H}
  DEPENDS ${ASM_OFFSETS_SRC} ${CMAKE_SOURCE_DIR}/scripts/gen-asm-offsets.sh
  # The offsets follow every header the records come from.
  DEPFILE ${CMAKE_BINARY_DIR}/asm-offsets.d
  VERBATIM)
add_custom_target(asm_offsets DEPENDS ${ASM_OFFSETS_H})

# zlib's raw inflate and deflate, freestanding: work areas come from the kernel.
set(ZLIB_FILES inflate inftrees inffast deflate trees adler32 crc32 zutil)
set(ZLIB_OBJ_SRCS)
foreach(z ${ZLIB_FILES})
  list(APPEND ZLIB_OBJ_SRCS ${ZLIB_SRC}/${z}.c)
endforeach()
add_library(zlibobjs OBJECT ${ZLIB_OBJ_SRCS})
target_compile_options(zlibobjs PRIVATE -mcpu=e500 -msoft-float -fno-pic -fno-stack-protector
  -ffunction-sections -fdata-sections -ffreestanding -nostdinc -isystem ${CLANG_RES}/include
  -DZ_SOLO -O2 -w
  # Z_SOLO leaves the 32-bit type unnamed, which turns off the word-at-a-time
  # CRC, and copies byte by byte: name the type, and let the copies and
  # clears go to the kernel's memcpy and memset.
  -DZ_U4=unsigned -DHAVE_MEMCPY -Dmemcpy=__builtin_memcpy -Dmemset=__builtin_memset
  -Dmemcmp=__builtin_memcmp)
# Kernel code names the fetched zlib <zlib/zlib.h>, apart from any host header.
list(APPEND TARGET_INCLUDES ${CMAKE_BINARY_DIR})

# The vDSO: a prelinked shared object of its own assembly, carried in the
# image on a page of its own (vdso32_start .. vdso32_end) for the kernel to
# prepare at start-up and map into every program.
set(VDSO32_SRC ${CMAKE_SOURCE_DIR}/arch/powerpc/kernel/vdso32)
set(VDSO32_OUT ${CMAKE_BINARY_DIR}/vdso32)
set(VDSO32_SO ${VDSO32_OUT}/vdso32.so)
file(GLOB VDSO32_ASM CONFIGURE_DEPENDS ${VDSO32_SRC}/*.S)
set(vdso32_objs)
foreach(src ${VDSO32_ASM})
  get_filename_component(base ${src} NAME_WE)
  set(obj ${VDSO32_OUT}/${base}.o)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VDSO32_OUT}
    COMMAND ${CMAKE_C_COMPILER} --target=${ORVANE_TRIPLE} -mcpu=e500 -fPIC -D__ASSEMBLY__ ${inc_flags}
            -MD -MT ${obj} -MF ${obj}.d -c -o ${obj} ${src}
    DEPENDS ${src} DEPFILE ${obj}.d VERBATIM)
  list(APPEND vdso32_objs ${obj})
endforeach()
add_custom_command(OUTPUT ${VDSO32_SO}
  COMMAND ${LLD} -shared -soname=vdso32.so.1 --hash-style=sysv --eh-frame-hdr -Bsymbolic --build-id=none
          -z max-page-size=4096 -z noexecstack --strip-all -T ${VDSO32_SRC}/vdso32.lds -o ${VDSO32_SO} ${vdso32_objs}
  COMMAND python3 -c "import os, sys; n = os.path.getsize(sys.argv[1]); n <= 4096 or sys.exit('vdso32.so: %d bytes, more than one page' % n)" ${VDSO32_SO}
  DEPENDS ${vdso32_objs} ${VDSO32_SRC}/vdso32.lds VERBATIM)
set(VDSO32_WRAPPER ${CMAKE_BINARY_DIR}/generated/vdso32_wrapper.S)
set(vdso32_wrapper_text
  ".section .data.vdso32_image,\"aw\"\n.balign 4096\n.globl vdso32_start\nvdso32_start:\n"
  ".incbin \"${VDSO32_SO}\"\n.balign 4096\n.globl vdso32_end\nvdso32_end:\n"
  )
string(JOIN "" vdso32_wrapper_text ${vdso32_wrapper_text})
file(GENERATE OUTPUT ${VDSO32_WRAPPER} CONTENT "${vdso32_wrapper_text}")
set_source_files_properties(${VDSO32_WRAPPER} PROPERTIES OBJECT_DEPENDS ${VDSO32_SO} LANGUAGE ASM GENERATED TRUE)

add_library(kobjs OBJECT ${ARCH_SRCS} ${PORTABLE_SRCS} ${VDSO32_WRAPPER})
add_dependencies(kobjs asm_offsets)
target_include_directories(kobjs PRIVATE ${TARGET_INCLUDES})
target_compile_options(kobjs PRIVATE ${TARGET_FLAGS}
  $<$<COMPILE_LANGUAGE:CXX>:${KERNEL_CXX_FLAGS}>
  $<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLY__>)

set(LDS ${CMAKE_SOURCE_DIR}/arch/powerpc/kernel/orvane.lds)
set(CMAKE_CXX_LINK_EXECUTABLE "${LLD} <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

# The image carries its own symbol table: link once with an empty table,
# generate the table from that link and link again, twice; the last two
# tables must be the same (the table's size moves only the addresses
# after it, and its second version has the final ones).
find_program(LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
set(GEN_KSYMS ${CMAKE_SOURCE_DIR}/scripts/gen-ksyms.py)
set(KSYMS_EMPTY ${CMAKE_BINARY_DIR}/generated/ksyms_empty.S)
add_custom_command(OUTPUT ${KSYMS_EMPTY} COMMAND python3 ${GEN_KSYMS} - ${KSYMS_EMPTY} DEPENDS ${GEN_KSYMS} VERBATIM)
function(orvane_link name)
  add_executable(${name} $<TARGET_OBJECTS:kobjs> $<TARGET_OBJECTS:zlibobjs> ${ARGN})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX LINK_DEPENDS ${LDS}
    LINK_FLAGS "-T ${LDS} --gc-sections --build-id=sha1 -Map=${CMAKE_BINARY_DIR}/${name}.map --no-undefined")
  target_include_directories(${name} PRIVATE ${TARGET_INCLUDES})
  target_compile_options(${name} PRIVATE ${TARGET_FLAGS} $<$<COMPILE_LANGUAGE:CXX>:${KERNEL_CXX_FLAGS}>)
endfunction()
function(orvane_image name)
  set(extra)
  if(ARGN)
    add_library(${name}_extra OBJECT ${ARGN})
    add_dependencies(${name}_extra asm_offsets)
    target_include_directories(${name}_extra PRIVATE ${TARGET_INCLUDES})
    target_compile_options(${name}_extra PRIVATE ${TARGET_FLAGS} $<$<COMPILE_LANGUAGE:CXX>:${KERNEL_CXX_FLAGS}>)
    set(extra $<TARGET_OBJECTS:${name}_extra>)
  endif()
  set(prev ${KSYMS_EMPTY})
  foreach(pass 1 2)
    orvane_link(${name}.pass${pass} ${extra} ${prev})
    set(out ${CMAKE_BINARY_DIR}/generated/${name}.ksyms${pass}.S)
    add_custom_command(OUTPUT ${out}
      COMMAND ${LLVM_NM} -n -C --defined-only $<TARGET_FILE:${name}.pass${pass}> > ${out}.nm
      COMMAND python3 ${GEN_KSYMS} ${out}.nm ${out}
      DEPENDS ${name}.pass${pass} ${GEN_KSYMS} VERBATIM)
    set(prev ${out})
  endforeach()
  orvane_link(${name} ${extra} ${prev})
  # The exception table goes into the image sorted (the boot only checks).
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/sort-extable.py $<TARGET_FILE:${name}>
    COMMAND ${LLVM_NM} -n -C --defined-only $<TARGET_FILE:${name}> > ${CMAKE_BINARY_DIR}/generated/${name}.ksyms3.nm
    COMMAND python3 ${GEN_KSYMS} ${CMAKE_BINARY_DIR}/generated/${name}.ksyms3.nm ${CMAKE_BINARY_DIR}/generated/${name}.ksyms3.S
    COMMAND ${CMAKE_COMMAND} -E compare_files ${prev} ${CMAKE_BINARY_DIR}/generated/${name}.ksyms3.S
    VERBATIM)
endfunction()

# The guest programs and initramfs images; the default image carries the
# default initramfs, the test image only the base archive.
include(${CMAKE_SOURCE_DIR}/cmake/usr.cmake)
orvane_image(orvane ${INITRAMFS_DEFAULT_S})
# The test image adds in-kernel checks that the guest tests select by boot option.
file(GLOB_RECURSE KTEST_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/target/*.cpp)
# The scripted SCSI target of the host tests is also the image's host "scsi_sim",
# with its units of other kinds.
file(GLOB SCSI_SIM_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/scsi_sim*.cpp)
list(APPEND KTEST_SRCS ${SCSI_SIM_SRCS})
# The register-level SFF channel is the image's ATA host "ata_sim"; its
# windows are reached through the wrapped mapped-I/O accessors.
list(APPEND KTEST_SRCS ${CMAKE_SOURCE_DIR}/tests/support/ata_sff_model.cpp ${CMAKE_SOURCE_DIR}/tests/support/ata_sff_io.cpp)
set(KTEST_WRAPS ioread8 iowrite8 ioread16 iowrite16 ioread32 iowrite32 ioread16_rep iowrite16_rep ioread32_rep
  iowrite32_rep)
# Test modules, carried in the test image as blobs ktest_module_NAME and
# ktest_module_NAME_end for the loader checks.
include(${CMAKE_SOURCE_DIR}/cmake/modules.cmake)
set(KTEST_MODULES ktmod_a ktmod_b ktmod_missing)
set(blob_src ${CMAKE_BINARY_DIR}/generated/ktest_modules.S)
set(blob_text "")
set(blob_deps)
foreach(m ${KTEST_MODULES})
  orvane_module(${m} ${CMAKE_SOURCE_DIR}/tests/fixtures/modules/${m}.cpp)
  string(APPEND blob_text ".section .rodata.ktest_modules,\"a\"\n.balign 4\n"
    ".global ktest_module_${m}\nktest_module_${m}:\n.incbin \"${CMAKE_BINARY_DIR}/modules/${m}.ko\"\n"
    ".global ktest_module_${m}_end\nktest_module_${m}_end:\n")
  list(APPEND blob_deps ${CMAKE_BINARY_DIR}/modules/${m}.ko)
endforeach()
file(GENERATE OUTPUT ${blob_src} CONTENT "${blob_text}")
set_source_files_properties(${blob_src} PROPERTIES OBJECT_DEPENDS "${blob_deps}" LANGUAGE ASM)
orvane_image(orvane-test ${KTEST_SRCS} ${blob_src} ${INITRAMFS_BASE_S})
foreach(t orvane-test.pass1 orvane-test.pass2 orvane-test)
  foreach(w ${KTEST_WRAPS})
    set_property(TARGET ${t} APPEND_STRING PROPERTY LINK_FLAGS " --wrap=${w}")
  endforeach()
endforeach()
# The objects of the test image (the kernel's and the in-kernel checks'), as
# the weak-symbol check's image set: exactly what the build links, never a
# leftover object of a file that has gone (scripts/run-tests.sh).
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/link-sets/image.txt
  CONTENT "$<JOIN:$<TARGET_OBJECTS:kobjs>,\n>\n$<JOIN:$<TARGET_OBJECTS:orvane-test_extra>,\n>\n")

# Board trees.
file(GLOB DTS_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/arch/powerpc/boot/dts/*.dts)
set(DTBS)
foreach(dts ${DTS_SRCS})
  get_filename_component(n ${dts} NAME_WE)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${n}.dtb
    COMMAND dtc -q -I dts -O dtb -o ${CMAKE_BINARY_DIR}/${n}.dtb ${dts}
    DEPENDS ${dts} VERBATIM)
  list(APPEND DTBS ${CMAKE_BINARY_DIR}/${n}.dtb)
endforeach()
add_custom_target(dtbs ALL DEPENDS ${DTBS})
