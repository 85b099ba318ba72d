# The front door: `make run` and `make test` work on a fresh Debian 12 machine.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
WERROR ?= OFF
GENERATOR := Ninja
SAMPLE := $(BUILD)/sample
JOBS ?= $(shell nproc)

.PHONY: all deps configure build programs test run sample bench fuzz soak install deb deb-test clean

all: build

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DBRINDLE_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only the two programs: `make run` needs nothing of the test suite.
programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brindle brindlegui

sample: programs
	@bash scripts/sample.sh $(BUILD)/bin/brindle $(SAMPLE)

run: sample
	@bash scripts/run.sh $(BUILD)/bin $(SAMPLE)

bench: build
	@bash bench/run.sh $(BUILD)

# Concurrent commands on one image for 1000 trials (SOAK_TRIALS=N), every file checked.
soak: build
	@bash tests/robustness/concurrency.sh $(BUILD)/bin/brindle $${SOAK_TRIALS:-1000}

fuzz: deps
	@bash scripts/fuzz.sh

# PREFIX=DIR installs under DIR instead of the configured prefix (/usr/local).
install: build
	@cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# The Debian package, in $(BUILD)/deb/, checked with lintian; deb-test installs it into a
# scratch root and runs both programs from there.
deb: deps
	@bash scripts/deb.sh $(BUILD)/deb $(JOBS)

deb-test: deb build
	@bash tests/package/installed_test.sh $(BUILD)/deb $(BUILD)/probe-plugins

clean:
	@rm -rf $(BUILD) build-asan build-fuzz build-deb
