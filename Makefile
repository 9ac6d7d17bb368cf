# The two entry points of the README. Both install what is missing first.
BUILD_DIR ?= build
SAN_BUILD_DIR ?= build-sanitize
JOBS ?= $(shell nproc)

.PHONY: run test deps build build-sanitize

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(SAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_BUILD_APP=OFF
	cmake --build $(SAN_BUILD_DIR) -j $(JOBS)

run:
	@scripts/run.sh --check-display
	$(MAKE) build
	scripts/run.sh $(BUILD_DIR)

test: build build-sanitize
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	cd $(SAN_BUILD_DIR) && ctest --output-on-failure -L unit -j $(JOBS)
