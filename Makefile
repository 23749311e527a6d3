# Talvo: the two commands of the README.
#   make demo   build, then run one real headless pass on a demo home directory
#   make test   install what is missing, build with -Werror, run every test
#   make screenshots   draw every window to build/screenshots/ at 100 % and 200 %
#   make package   the Debian package build/talvo_VERSION_ARCH.deb
#   make test-sanitize   the whole suite again, built with AddressSanitizer and UBSan
#   make fuzz   build the libFuzzer targets with clang and run each for FUZZ_SECONDS
BUILD ?= build
JOBS ?= $(shell nproc)
SANITIZE_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
FUZZ_TARGETS ?=
# For the sanitized build: every run of a test program (the listing of its tests at build time
# included) and the talvo it starts. Leaks inside the libraries below us are suppressed by name.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1 \
               LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp:print_suppressions=0 \
               UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
APT_PACKAGES = build-essential cmake pkg-config qt6-base-dev libgmime-3.0-dev libcurl4-openssl-dev \
               libpoppler-cpp-dev libarchive-dev \
               googletest libgtest-dev libgmock-dev python3-aiosmtpd openssl \
               xvfb xauth fonts-dejavu-core \
               dpkg-dev man-db systemd desktop-file-utils
FUZZ_PACKAGES = clang libclang-rt-14-dev

.PHONY: all deps configure build test test-sanitize fuzz demo screenshots package clean

all: build

# Installs the Debian packages that are missing; silent when every one is there.
deps:
	@missing=""; for p in $(APT_PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "Installing:$$missing"; \
	    if [ "$$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi; \
	    $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing >/dev/null; \
	fi

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_WERROR=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 300

# CPack's DEB generator; dpkg-shlibdeps finds the libraries the package depends on.
package: build
	@cmake --build $(BUILD) -j$(JOBS) --target package

# Every test once more in a build of its own with AddressSanitizer and UndefinedBehaviorSanitizer;
# any finding fails the test it happens in.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_WERROR=ON -DTALVO_SANITIZE=ON >/dev/null
	@$(SANITIZE_ENV) cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j$(JOBS) --timeout 600

# The libFuzzer targets of fuzz/ (clang), each run FUZZ_SECONDS, FUZZ_JOBS at a time; fails on a crash.
fuzz:
	@$(MAKE) --no-print-directory deps APT_PACKAGES="$(APT_PACKAGES) $(FUZZ_PACKAGES)"
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
	    -DCMAKE_CXX_COMPILER=clang++-14 -DTALVO_FUZZ=ON -DTALVO_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j$(JOBS) --target talvo_fuzzers
	@bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

demo: build
	@bash tools/demo.sh $(BUILD)

# The windows on the offscreen platform with real fonts, once at each scale.
screenshots: build
	@cmake --build $(BUILD) -j$(JOBS) --target talvo_screenshots
	@rm -rf $(BUILD)/screenshots
	@for scale in 1 2; do QT_QPA_PLATFORM=offscreen $(BUILD)/tools/talvo_screenshots $(BUILD)/screenshots $$scale || exit 1; done

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
