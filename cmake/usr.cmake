# The guest programs (usr/): static ELF32 executables on a runtime of our
# own, built by the target compiler, and the initramfs images packed from
# them by the host's cpio (scripts/mkinitramfs.sh).
set(USR_SRC ${CMAKE_SOURCE_DIR}/usr)
set(USR_OUT ${CMAKE_BINARY_DIR}/usr)
set(USR_SYSNR ${USR_OUT}/gen/sysnr.h)
set(MKINITRAMFS ${CMAKE_SOURCE_DIR}/scripts/mkinitramfs.sh)
# The archives carry their programs stripped, as an installed system would:
# the symbols and debug information stay in ${USR_OUT}/bin for the debugger,
# and every byte in an archive is a byte the boot inflates and checksums.
find_program(LLVM_STRIP llvm-strip REQUIRED)
add_custom_command(OUTPUT ${USR_SYSNR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${USR_OUT}/gen
  COMMAND python3 ${GEN_SYSCALLS} ${SYSCALLS_LIST} --usr ${USR_SYSNR}
  DEPENDS ${GEN_SYSCALLS} ${SYSCALLS_LIST}
  VERBATIM)

# The ABI headers (include/orvane/abi) reach user code through a directory
# that holds nothing else: ${USR_OUT}/include/orvane/abi is a link to them,
# so <orvane/abi/...> resolves and no other kernel header does.
set(USR_ABI_INCLUDE ${USR_OUT}/include)
file(MAKE_DIRECTORY ${USR_ABI_INCLUDE}/orvane)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/include/orvane/abi ${USR_ABI_INCLUDE}/orvane/abi SYMBOLIC)

set(USR_CFLAGS --target=${ORVANE_TRIPLE} -mcpu=e500 -msoft-float -mno-altivec -std=c11 -O2 -g
  -ffreestanding -nostdinc -isystem ${CLANG_RES}/include -fno-pic -fno-stack-protector
  -ffunction-sections -fdata-sections
  -fno-asynchronous-unwind-tables -Wall -Wextra -Wno-unused-parameter -Werror
  -I${USR_SRC}/include -I${USR_ABI_INCLUDE} -I${USR_OUT}/gen -DORVANE_RELEASE="${ORVANE_RELEASE}")

# One object per source, compiled here rather than as a CMake target: the
# kernel's flags must not reach user code.
function(usr_object src out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_C_COMPILER} ${USR_CFLAGS} ${ARGN} -MD -MF ${out}.d -c ${src} -o ${out}
    DEPENDS ${src} ${USR_SYSNR} ${USR_SRC}/include/rt.h
    DEPFILE ${out}.d
    VERBATIM)
endfunction()

file(GLOB USR_LIB_SRCS CONFIGURE_DEPENDS ${USR_SRC}/lib/*.c ${USR_SRC}/lib/*.S)
set(USR_RT_OBJS)
foreach(s ${USR_LIB_SRCS})
  get_filename_component(n ${s} NAME)
  set(o ${USR_OUT}/lib/${n}.o)
  usr_object(${s} ${o})
  list(APPEND USR_RT_OBJS ${o})
endforeach()

# usr_program(NAME SRC): ${USR_OUT}/bin/NAME, linked at 0x10000000.
# USR_FLAGS_<NAME> adds compiler flags for that program alone.
set(USR_PROGRAMS)
# The classic-FPU program: its floating-point instructions trap on the e500
# and run in the kernel's emulator.
set(USR_FLAGS_fpu_test -mcpu=603e -mhard-float)
function(usr_program name src)
  set(o ${USR_OUT}/obj/${name}.o)
  usr_object(${src} ${o} ${USR_FLAGS_${name}})
  add_custom_command(OUTPUT ${USR_OUT}/bin/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${USR_OUT}/bin
    COMMAND ${LLD} -static -e _start --image-base=0x10000000 -z separate-code -z max-page-size=4096 --gc-sections
            -o ${USR_OUT}/bin/${name} ${USR_RT_OBJS} ${o}
    DEPENDS ${USR_RT_OBJS} ${o}
    VERBATIM)
  set(USR_PROGRAMS ${USR_PROGRAMS} ${USR_OUT}/bin/${name} PARENT_SCOPE)
endfunction()

usr_program(init ${USR_SRC}/init/init.c)
# The interpreter and the programs of /bin (usr/bin/*.c), in both
# initramfs images.
file(GLOB USR_BIN_SRCS CONFIGURE_DEPENDS ${USR_SRC}/bin/*.c)
set(USR_BIN_BINS)
foreach(s ${USR_BIN_SRCS})
  get_filename_component(n ${s} NAME_WE)
  usr_program(${n} ${s})
  list(APPEND USR_BIN_BINS ${USR_OUT}/bin/${n})
endforeach()
file(GLOB USR_TEST_SRCS CONFIGURE_DEPENDS ${USR_SRC}/tests/*.c)
set(USR_TEST_BINS)
foreach(s ${USR_TEST_SRCS})
  get_filename_component(n ${s} NAME_WE)
  usr_program(${n} ${s})
  list(APPEND USR_TEST_BINS ${USR_OUT}/bin/${n})
endforeach()

# The images: the base archive of every kernel, the default initramfs
# ("/init", the programs under /bin and the mount points /proc, /sys, /tmp)
# and the test initramfs (the test programs under /tests, with the script
# and the broken executable the exec tests run, and the programs of /bin).
set(USR_BASE ${USR_OUT}/base.cpio)
set(USR_DEFAULT ${USR_OUT}/default.cpio.gz)
set(USR_TESTS ${USR_OUT}/tests.cpio.gz)
# The test modules (built by cmake/modules.cmake), under /modules.
file(GLOB USR_MODULE_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/modules/*.cpp)
set(USR_MODULE_KOS)
foreach(s ${USR_MODULE_SRCS})
  get_filename_component(n ${s} NAME_WE)
  list(APPEND USR_MODULE_KOS ${CMAKE_BINARY_DIR}/modules/${n}.ko)
endforeach()
add_custom_command(OUTPUT ${USR_BASE}
  COMMAND ${MKINITRAMFS} base ${USR_BASE}
  DEPENDS ${MKINITRAMFS} VERBATIM)
add_custom_command(OUTPUT ${USR_DEFAULT}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${USR_OUT}/stage-default
  COMMAND ${CMAKE_COMMAND} -E make_directory ${USR_OUT}/stage-default
  COMMAND ${CMAKE_COMMAND} -E copy ${USR_OUT}/bin/init ${USR_OUT}/stage-default/init
  COMMAND ${CMAKE_COMMAND} -E make_directory ${USR_OUT}/stage-default/bin ${USR_OUT}/stage-default/proc
          ${USR_OUT}/stage-default/sys ${USR_OUT}/stage-default/tmp
  COMMAND ${CMAKE_COMMAND} -E copy ${USR_BIN_BINS} ${USR_OUT}/stage-default/bin/
  COMMAND sh -c "${LLVM_STRIP} --strip-all ${USR_OUT}/stage-default/init ${USR_OUT}/stage-default/bin/*"
  COMMAND ${MKINITRAMFS} pack ${USR_DEFAULT} ${USR_OUT}/stage-default
  DEPENDS ${MKINITRAMFS} ${USR_OUT}/bin/init ${USR_BIN_BINS} VERBATIM)
add_custom_command(OUTPUT ${USR_TESTS}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${USR_OUT}/stage-tests
  COMMAND ${CMAKE_COMMAND} -E make_directory ${USR_OUT}/stage-tests/tests
  COMMAND ${CMAKE_COMMAND} -E copy ${USR_TEST_BINS} ${USR_OUT}/stage-tests/tests/
  COMMAND ${CMAKE_COMMAND} -E make_directory ${USR_OUT}/stage-tests/modules
  COMMAND ${CMAKE_COMMAND} -E copy ${USR_MODULE_KOS} ${USR_OUT}/stage-tests/modules/
  COMMAND ${CMAKE_COMMAND} -E copy ${USR_OUT}/bin/init ${USR_OUT}/stage-tests/init
  COMMAND ${CMAKE_COMMAND} -E make_directory ${USR_OUT}/stage-tests/bin
  COMMAND ${CMAKE_COMMAND} -E copy ${USR_BIN_BINS} ${USR_OUT}/stage-tests/bin/
  COMMAND sh -c "${LLVM_STRIP} --strip-all ${USR_OUT}/stage-tests/init ${USR_OUT}/stage-tests/bin/* ${USR_OUT}/stage-tests/tests/*"
  COMMAND sh -c "printf '#!/tests/echo_args script-arg\\n' > ${USR_OUT}/stage-tests/tests/script && chmod 755 ${USR_OUT}/stage-tests/tests/script"
  # an ELF header for another machine, cut short
  COMMAND sh -c "printf '\\177ELF\\001\\002\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\002\\000\\003' > ${USR_OUT}/stage-tests/tests/bad_elf && chmod 755 ${USR_OUT}/stage-tests/tests/bad_elf"
  COMMAND ${MKINITRAMFS} pack ${USR_TESTS} ${USR_OUT}/stage-tests
  DEPENDS ${MKINITRAMFS} ${USR_TEST_BINS} ${USR_BIN_BINS} ${USR_MODULE_KOS} ${USR_OUT}/bin/init VERBATIM)
# The benchmark archive: the benchmark as "/init" and the small program it
# executes (scripts/bench.py).
set(USR_BENCH ${USR_OUT}/bench.cpio.gz)
set(bs ${USR_OUT}/stage-bench)
add_custom_command(OUTPUT ${USR_BENCH}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${bs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${bs}/tests
  COMMAND ${CMAKE_COMMAND} -E copy ${USR_OUT}/bin/bench ${bs}/init
  COMMAND ${CMAKE_COMMAND} -E copy ${USR_OUT}/bin/echo_args ${bs}/tests/
  COMMAND ${LLVM_STRIP} --strip-all ${bs}/init ${bs}/tests/echo_args
  COMMAND ${MKINITRAMFS} pack ${USR_BENCH} ${bs}
  DEPENDS ${MKINITRAMFS} ${USR_OUT}/bin/bench ${USR_OUT}/bin/echo_args VERBATIM)
# The tree the unpacking checks list on the board: directories with their
# modes, links, empty files, a FIFO and two names of one file.
set(USR_KTREE ${USR_OUT}/ktest-tree.cpio.gz)
set(kt ${USR_OUT}/stage-ktree)
add_custom_command(OUTPUT ${USR_KTREE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${kt}
  COMMAND sh -c "mkdir -p ${kt}/etc/deep/er ${kt}/srv && chmod 0750 ${kt}/srv && chmod 0711 ${kt}/etc/deep && : > ${kt}/etc/empty && chmod 0640 ${kt}/etc/empty && ln ${kt}/etc/empty ${kt}/etc/also-empty && ln -s ../etc/empty ${kt}/srv/link && mkfifo -m 0620 ${kt}/srv/fifo"
  COMMAND ${MKINITRAMFS} pack ${USR_KTREE} ${kt}
  DEPENDS ${MKINITRAMFS} VERBATIM)
# The same without the link, for the checks that clean rootfs again.
set(USR_KPLAIN ${USR_OUT}/ktest-plain.cpio.gz)
set(kp ${USR_OUT}/stage-kplain)
add_custom_command(OUTPUT ${USR_KPLAIN}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${kp}
  COMMAND sh -c "mkdir -p ${kp}/etc/deep ${kp}/srv && : > ${kp}/etc/empty && ln ${kp}/etc/empty ${kp}/etc/also-empty && mkfifo ${kp}/srv/fifo"
  COMMAND ${MKINITRAMFS} pack ${USR_KPLAIN} ${kp}
  DEPENDS ${MKINITRAMFS} VERBATIM)
# An initrd that is no archive: 2 KiB with the signature of a 2-zone Minix
# file system, which the boot copies into the RAM disk but no file system
# of this kernel mounts.
set(USR_RDSIG ${USR_OUT}/initrd-minix-sig.img)
add_custom_command(OUTPUT ${USR_RDSIG}
  COMMAND sh -c "head -c 2048 /dev/zero > ${USR_RDSIG} && printf '\\000\\002' | dd of=${USR_RDSIG} bs=1 seek=1026 conv=notrunc status=none && printf '\\023\\177' | dd of=${USR_RDSIG} bs=1 seek=1040 conv=notrunc status=none"
  VERBATIM)
add_custom_target(usr_images ALL DEPENDS ${USR_BASE} ${USR_DEFAULT} ${USR_TESTS} ${USR_BENCH} ${USR_KTREE} ${USR_KPLAIN}
  ${USR_RDSIG})

# The archive built into each image: the base one, and for the default
# image the default initramfs after it.
function(initramfs_blob out)
  set(text ".section .init.rodata.initramfs,\"a\"\n.balign 4\n.global __initramfs_start\n__initramfs_start:\n")
  foreach(f ${ARGN})
    string(APPEND text ".incbin \"${f}\"\n.balign 4\n")
  endforeach()
  string(APPEND text ".global __initramfs_end\n__initramfs_end:\n")
  file(GENERATE OUTPUT ${out} CONTENT "${text}")
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${ARGN}" LANGUAGE ASM GENERATED TRUE)
endfunction()
set(INITRAMFS_DEFAULT_S ${CMAKE_BINARY_DIR}/generated/initramfs_default.S)
set(INITRAMFS_BASE_S ${CMAKE_BINARY_DIR}/generated/initramfs_base.S)
initramfs_blob(${INITRAMFS_DEFAULT_S} ${USR_BASE} ${USR_DEFAULT})
initramfs_blob(${INITRAMFS_BASE_S} ${USR_BASE})

# The dump kernel of the crash test (usr/crash): no runtime, linked to run
# at the start of the board's crash region.
set(USR_CRASHK ${USR_OUT}/bin/crashk)
usr_object(${USR_SRC}/crash/crashk.c ${USR_OUT}/obj/crashk.o)
usr_object(${USR_SRC}/crash/crashk_entry.S ${USR_OUT}/obj/crashk_entry.o)
add_custom_command(OUTPUT ${USR_CRASHK}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${USR_OUT}/bin
  COMMAND ${LLD} -static -T ${USR_SRC}/crash/crashk.lds -z max-page-size=4096 -o ${USR_CRASHK}
          ${USR_OUT}/obj/crashk_entry.o ${USR_OUT}/obj/crashk.o
  DEPENDS ${USR_OUT}/obj/crashk.o ${USR_OUT}/obj/crashk_entry.o ${USR_SRC}/crash/crashk.lds
  VERBATIM)
# The kexec tests' archive: the loader, a stripped copy of the default image
# to boot again, and the dump kernel.
set(USR_KEXEC ${USR_OUT}/kexec.cpio.gz)
set(kx ${USR_OUT}/stage-kexec)
add_custom_command(OUTPUT ${USR_KEXEC}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${kx}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kx}/tests ${kx}/kexec
  COMMAND ${LLVM_STRIP} --strip-all -o ${kx}/tests/kexec_test ${USR_OUT}/bin/kexec_test
  COMMAND ${LLVM_STRIP} --strip-all -o ${kx}/kexec/orvane $<TARGET_FILE:orvane>
  COMMAND ${LLVM_STRIP} --strip-all -o ${kx}/kexec/crashk ${USR_CRASHK}
  COMMAND ${MKINITRAMFS} pack ${USR_KEXEC} ${kx}
  DEPENDS ${MKINITRAMFS} ${USR_OUT}/bin/kexec_test ${USR_CRASHK} orvane VERBATIM)
add_custom_target(usr_kexec_image ALL DEPENDS ${USR_KEXEC})
