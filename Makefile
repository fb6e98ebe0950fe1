# Two commands do everything on a fresh Debian machine:
#   make firmware   build both images and print a summary of each
#   make test       install what is missing, build, run every test
SHELL := /bin/bash
BUILD := build
# Results of the test suites of one `make test`, summed up at its end.
RESULTS := $(BUILD)/results
# Runs the tests of one CTest tree, its results kept for the sum.
run-ctest = mkdir -p $(RESULTS) && ctest --test-dir $(BUILD)/$(1) --output-on-failure -j $(JOBS) \
  --output-junit $(abspath $(RESULTS))/$(1).xml
JOBS ?= $(shell nproc)
# The tools run as `tools/run NAME ARGS`, here as in the documents: it finds
# an interpreter that has pefile (Debian's /usr/bin/python3 with
# python3-pefile unless PYTHON names another). The same interpreter runs
# CMake's rules and the test scripts; on a fresh machine, before
# deps-firmware installed python3-pefile, it is Debian's.
TOOL := tools/run
PYTHON := $(shell tools/run --interpreter 2>/dev/null || echo /usr/bin/python3)
export PYTHON
CMAKE_GEN := -G Ninja -DPython3_EXECUTABLE=$(PYTHON)
# Configures a tree ($(1): the directory, then cmake's options) against the
# EDK II tree, fetched first if this machine has none yet.
configure = edk2=$$($(TOOL) edk2_source) && cmake -S . -B $(BUILD)/$(1) $(CMAKE_GEN) -DTARNEL_EDK2=$$edk2

# Debian packages the builds and tests need.
# llvm: llvm-objdump, which reads the stack frames out of the images, and
# llvm-undname, which turns the map files' decorated names into plain ones;
# python3-pefile: the PE/COFF reader of the packaging and image tools;
# ovmf and dpkg-dev: the EDK II source whose MdePkg every build compiles
# against, of the installed ovmf's version, unpacked by dpkg-source
# (tools/edk2_source.py; apt's keyring for it comes with apt).
FIRMWARE_PACKAGES := clang lld cmake ninja-build python3 python3-pefile llvm ovmf dpkg-dev
# libclang-rt-14-dev: the sanitizer and libFuzzer runtimes (only recommended by clang).
# clang-tidy, cppcheck: the static analysis.
# libunicorn-dev: the CPU emulator the image fuzz targets run the shipped images in.
TEST_PACKAGES := $(FIRMWARE_PACKAGES) clang-format git googletest libgtest-dev libgmock-dev gcc-multilib g++-multilib qemu-user \
  libclang-rt-14-dev clang-tidy cppcheck libunicorn-dev
# The images run in OVMF and in U-Boot's UEFI under QEMU; mtools builds the boot disks;
# uefitool-cli (UEFIExtract) parses the flash images the packaging tools write;
# gdb debugs the images in the machines.
FIRMWARE_TEST_PACKAGES := qemu-system-x86 ovmf ovmf-ia32 u-boot-qemu mtools uefitool-cli gdb
# OVMF built from Debian's edk2 source: dpkg-dev unpacks it, EDK II's build
# wants nasm, iasl (acpica-tools), a C compiler and libuuid's headers.
EDK2_PACKAGES := ovmf dpkg-dev nasm acpica-tools gcc g++ make uuid-dev

.PHONY: all firmware test deps-firmware deps-test deps-firmware-test deps-edk2 edk2-test \
  host-tests firmware-test \
  compile-commands clean format format-check reproducible sanitize-tests fuzz fuzz-build \
  fuzz-smoke fuzz-long packaging-test image-budget firmware-size debug debug-check docs-check \
  static-analysis release

all: firmware

deps-firmware:
	@tools/ensure-packages.sh $(FIRMWARE_PACKAGES)

deps-test:
	@tools/ensure-packages.sh $(TEST_PACKAGES)

deps-firmware-test:
	@tools/ensure-packages.sh $(FIRMWARE_TEST_PACKAGES)

deps-edk2:
	@tools/ensure-packages.sh $(EDK2_PACKAGES)

$(BUILD)/fw-ia32/build.ninja: | deps-firmware
	$(call configure,fw-ia32) -DTARNEL_BUILD=firmware-ia32 \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-ia32-uefi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
$(BUILD)/fw-x64/build.ninja: | deps-firmware
	$(call configure,fw-x64) -DTARNEL_BUILD=firmware-x64 \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x64-uefi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null

firmware: deps-firmware $(BUILD)/fw-ia32/build.ninja $(BUILD)/fw-x64/build.ninja
	cmake --build $(BUILD)/fw-ia32 -j $(JOBS)
	cmake --build $(BUILD)/fw-x64 -j $(JOBS)
	@$(TOOL) image_summary $(FIRMWARE_IMAGES)

# Flash budgets (cmake/image-budgets.txt): over budget fails; the size list
# shows where the bytes go.
FIRMWARE_IMAGES = $(BUILD)/firmware/TarnelPeiDriver.efi $(BUILD)/firmware/TarnelDxeDriver.efi
image-budget: firmware
	@$(TOOL) image_budget --check $(FIRMWARE_IMAGES)

firmware-size: firmware
	@$(TOOL) image_budget --largest 20 $(FIRMWARE_IMAGES)

$(BUILD)/host32/build.ninja: | deps-test
	$(call configure,host32) -DTARNEL_BUILD=host32 \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
$(BUILD)/host64/build.ninja: | deps-test
	$(call configure,host64) -DTARNEL_BUILD=host64 \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null

host-tests: deps-test $(BUILD)/host32/build.ninja $(BUILD)/host64/build.ninja
	cmake --build $(BUILD)/host32 -j $(JOBS)
	cmake --build $(BUILD)/host64 -j $(JOBS)
	$(call run-ctest,host32)
	$(call run-ctest,host64)

# The host tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
# 32-bit: under qemu-i386, without LeakSanitizer (it hangs there); leaks are
# covered by the 64-bit tree and the fuzzers.
SANITIZE := -DTARNEL_SANITIZE=address,undefined -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
$(BUILD)/asan32/build.ninja: | deps-test
	$(call configure,asan32) -DTARNEL_BUILD=host32 $(SANITIZE) >/dev/null
$(BUILD)/asan64/build.ninja: | deps-test
	$(call configure,asan64) -DTARNEL_BUILD=host64 $(SANITIZE) >/dev/null

sanitize-tests: deps-test $(BUILD)/asan32/build.ninja $(BUILD)/asan64/build.ninja
	cmake --build $(BUILD)/asan32 -j $(JOBS)
	cmake --build $(BUILD)/asan64 -j $(JOBS)
	$(call run-ctest,asan32)
	$(call run-ctest,asan64)

# Coverage-guided fuzzing (libFuzzer, 64-bit, ASan + UBSan): every target for
# FUZZ_SECONDS each, spread over the cores. make test runs a short smoke.
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 10
# The image targets catch the planted faults of docs/testing.md in about 2 s.
FUZZ_IMAGE_SMOKE_SECONDS ?= 5
$(BUILD)/fuzz/build.ninja: | deps-test
	$(call configure,fuzz) -DTARNEL_BUILD=fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null

# The image targets read the images and maps make firmware writes.
fuzz-build: deps-test firmware $(BUILD)/fuzz/build.ninja
	cmake --build $(BUILD)/fuzz -j $(JOBS)

fuzz: fuzz-build
	@fuzz/run-fuzzers.sh $(BUILD)/fuzz $(FUZZ_SECONDS) $(JOBS)

# Every target until it has made FUZZ_LONG_RUNS executions (the image targets:
# FUZZ_LONG_IMAGE_RUNS) or FUZZ_LONG_SECONDS have passed, one per core; shows
# each target's progress every FUZZ_PROGRESS_SECONDS and ends with a Markdown
# table of the figures.
FUZZ_LONG_RUNS ?= 100000000
FUZZ_LONG_IMAGE_RUNS ?= 10000000
FUZZ_LONG_SECONDS ?= 7200
FUZZ_PROGRESS_SECONDS ?= 60
fuzz-long: fuzz-build
	@FUZZ_PROGRESS_SECONDS=$(FUZZ_PROGRESS_SECONDS) FUZZ_IMAGE_RUNS=$(FUZZ_LONG_IMAGE_RUNS) fuzz/run-fuzzers.sh $(BUILD)/fuzz \
	  $(FUZZ_LONG_SECONDS) $(JOBS) $(FUZZ_LONG_RUNS)

fuzz-smoke: fuzz-build
	@mkdir -p $(RESULTS)
	@set -o pipefail; FUZZ_IMAGE_SECONDS=$(FUZZ_IMAGE_SMOKE_SECONDS) fuzz/run-fuzzers.sh $(BUILD)/fuzz $(FUZZ_SMOKE_SECONDS) $(JOBS) \
	  | tee $(RESULTS)/fuzz.log

# OVMF built from source by EDK II's own tools with both modules (and the
# test modules) as binary INFs, as an integrator builds it; EDK II, its tools
# and the build stay cached outside the tree (tools/edk2_build.py). GenFds's
# .ffs files and GenFv's rebase are checked against ours. Then the modules
# from source (TarnelPkg/): TarnelPkg.dsc alone, and OVMF again with the
# source INFs, built by EDK II's GCC5.
edk2-test: deps-edk2 firmware
	@mkdir -p $(RESULTS)
	set -o pipefail; $(PYTHON) -m tools.edk2_build --jobs $(JOBS) | tee $(RESULTS)/edk2.log

# Both images in real UEFI firmware over a simulated server PCH; two
# machines boot the image of the EDK II build, two its build from source.
firmware-test: deps-firmware-test firmware edk2-test
	@mkdir -p $(RESULTS)
	set -o pipefail; $(TOOL) firmware_test.run | tee $(RESULTS)/firmware.log

# The .ffs, .depex and .inf of each module, and the flash image tool on
# Debian's OVMF images, checked with our own reader and with UEFIExtract.
packaging-test: deps-firmware-test firmware
	@mkdir -p $(RESULTS)
	set -o pipefail; PYTHONPATH=$(CURDIR) $(PYTHON) test/packaging/test_packaging.py 2>&1 | tee $(RESULTS)/packaging.log

# One firmware-test machine paused under QEMU's gdb stub, with the gdb
# commands that load every image's symbols: make debug MACHINE='ia32 strap high';
# a one-image machine takes PHASE=pei (32-bit, up to the hand-over to x64) or
# PHASE=dxe: make debug MACHINE='x64 one image strap high' PHASE=pei
MACHINE ?= x64 strap high
PHASE ?=
debug: deps-firmware-test firmware
	$(TOOL) firmware_test.debug_machine '$(MACHINE)' $(if $(PHASE),--phase $(PHASE))

# gdb in batch mode against one machine per architecture: stop in a hook,
# backtrace, source, values.
debug-check: deps-firmware-test firmware
	@mkdir -p $(RESULTS)
	set -o pipefail; $(TOOL) firmware_test.debug_check | tee $(RESULTS)/debug.log

# The figures and examples of README.md, CHANGELOG.md and docs/ against the
# build; the gdb sessions shown are compared with the gdb check's logs,
# which the gdb check writes first when they are not there (a fresh clone)
# or older than the images and symbol files they describe (the check
# refuses those), as the firmware tests write the machines' logs the
# contract page quotes; --sources-present names the targets that write them.
# The check's own tests first: each kind of wrong figure makes it fail.
docs-check: deps-firmware-test firmware release
	@mkdir -p $(RESULTS)
	@targets=$$($(PYTHON) -m tools.check_docs --sources-present) || \
	  $(MAKE) --no-print-directory $$targets
	set -o pipefail; PYTHONPATH=$(CURDIR) $(PYTHON) test/docs/test_check_docs.py 2>&1 | tee $(RESULTS)/docs-tool.log
	set -o pipefail; $(TOOL) check_docs | tee $(RESULTS)/docs.log

compile-commands:
	@$(TOOL) merge_compile_commands $(BUILD) > compile_commands.json

# clang-tidy (with the clang static analyzer) and cppcheck over the module
# sources as the firmware trees and both host trees compile them; any finding
# fails. Configured in .clang-tidy and tools/cppcheck-suppressions.txt.
# clang-tidy's clean results are cached under build/analysis/<tree>/tidy-cache;
# first the cache's own tests: each change clang-tidy's result depends on
# is analysed again, and a finding is never cached.
ANALYSIS_TREES := fw-ia32 fw-x64 host32 host64
static-analysis: deps-test $(foreach Tree,$(ANALYSIS_TREES),$(BUILD)/$(Tree)/build.ninja)
	@mkdir -p $(RESULTS)
	@set -o pipefail; PYTHONPATH=$(CURDIR) $(PYTHON) test/analysis/test_tidy_cache.py 2>&1 \
	  | tee $(RESULTS)/tidy-tool.log
	@set -o pipefail; $(TOOL) static_analysis $(BUILD) $(JOBS) $(ANALYSIS_TREES) \
	  | tee $(RESULTS)/analysis.log

test: deps-test
	@rm -rf $(RESULTS)
	$(MAKE) --no-print-directory format-check firmware image-budget host-tests static-analysis \
	  sanitize-tests fuzz-smoke compile-commands reproducible packaging-test edk2-test firmware-test debug-check \
	  docs-check
	@$(TOOL) test_totals $(RESULTS)

# The release bundle of the version in VERSION: build/release/tarnel-firmware-V/
# and its .tar.gz, with SHA256SUMS; refused when a copy of the version
# differs or CHANGELOG.md has no entry for it (tools/release.py).
release: firmware
	$(TOOL) release

# The tree's build and a clean build at another path give byte-identical
# images, firmware files, maps, symbol files and release archives.
reproducible: deps-firmware firmware
	@tools/check-reproducible.sh $(BUILD)

# Tracked sources as .clang-format wants them.
FORMAT_SOURCES = $(shell git ls-files '*.cpp' '*.h')

format-check: deps-test
	@clang-format --dry-run -Werror $(FORMAT_SOURCES)
	@echo "format-check: $(words $(FORMAT_SOURCES)) files as .clang-format wants them"

format:
	clang-format -i $(FORMAT_SOURCES)

clean:
	rm -rf $(BUILD) compile_commands.json
