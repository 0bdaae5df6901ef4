# Orvane: `make run` boots the kernel on the emulated board, `make test`
# builds both builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
DTS := arch/powerpc/boot/dts/vesk.dts

.PHONY: all deps target host run test host-test guest-test bench clean

all: target host

deps:
	@scripts/install-deps.sh

$(BUILD)/target/build.ninja: | deps
	cmake -S . -B $(BUILD)/target -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/ppc-e500.cmake

$(BUILD)/host/build.ninja: | deps
	cmake -S . -B $(BUILD)/host -G Ninja -DCMAKE_BUILD_TYPE=Debug

target: deps $(BUILD)/target/build.ninja
	ninja -C $(BUILD)/target -j$(JOBS)

host: deps $(BUILD)/host/build.ninja
	ninja -C $(BUILD)/host -j$(JOBS)

# One Ethernet port on QEMU's user-mode network, restricted to this host.
run: target
	scripts/qemu-run.sh $(BUILD)/target/orvane $(BUILD)/target/vesk-eth.dtb \
	  -netdev user,id=n0,restrict=on -device eTSEC,netdev=n0

test: target host
	JOBS=$(JOBS) scripts/run-tests.sh $(BUILD)

host-test: host
	cd $(BUILD)/host && ctest -j$(JOBS) --output-on-failure

guest-test: target
	python3 scripts/guest-test.py --build $(BUILD)/target --dts $(DTS) --logs $(BUILD)/guest-logs tests/guest/*.test

# Guest instructions per operation under instruction counting (not part of
# make test); PROFILE=NAME adds a per-function profile of that figure's boot.
bench: target
	python3 scripts/bench.py --build $(BUILD) $(if $(PROFILE),--profile $(PROFILE))

clean:
	rm -rf $(BUILD)
