# The two entry points of the README. Both install what is missing first.
BUILD_DIR ?= build
SAN_BUILD_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
# What `make run` starts (see scripts/run.sh): the program, with the page compiled in, and the two
# stand-in services. Tests, fuzzers and benchmarks wait for `make test`.
RUN_TARGETS := vorn-launcher asset_server web_service

.PHONY: run test deps configure build build-sanitize

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(SAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_BUILD_APP=OFF
	cmake --build $(SAN_BUILD_DIR) -j $(JOBS)

run:
	@scripts/run.sh --check-display
	$(MAKE) configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS)
	scripts/run.sh $(BUILD_DIR)

test: build build-sanitize
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	cd $(SAN_BUILD_DIR) && ctest --output-on-failure -L unit -j $(JOBS)
