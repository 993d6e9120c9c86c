# Two commands for a fresh Debian machine:
#   make run    install what is missing, build, run the service (on a real
#               camera, else the emulated 3D camera; CAMERA=action, dual or
#               dual4: that camera mode on virtual cameras with generated
#               models and drawn scenes, SCENE=open or photo for the failing one;
#               PORT=N: the service on port N instead of its settings' port)
#   make test   install what is missing, build with sanitizers, run every test
#   make install  the SDK under PREFIX (default /usr/local; DESTDIR honoured)
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
MODELS_DIR := build/models
PREFIX ?= /usr/local
CAMERA ?=
SCENE ?=
# Given on the command line only: a PORT in the environment is often another
# program's.
PORT :=
CMAKE_LAUNCHER := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: all deps models build run install test test-build test-tsan bench clean

all: build

deps:
	@bash scripts/install-deps.sh

# The public face networks and test photos (fetched once, then cached).
models: deps
	@bash scripts/import-models.sh $(MODELS_DIR)

$(RELEASE_DIR)/CMakeCache.txt:
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_BUILD_TESTS=OFF -DVQ_REAL_MODELS_DIR=$(CURDIR)/$(MODELS_DIR) $(CMAKE_LAUNCHER)

build: deps models $(RELEASE_DIR)/CMakeCache.txt
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# JOBS reaches run.sh only when the user gave it, so that the command a
# refused run suggests repeats it, and never the default of this machine.
JOBS_GIVEN = $(if $(filter command line,$(origin JOBS)),$(JOBS))
run: build
	@bash scripts/run.sh $(RELEASE_DIR)/bin "$(CAMERA)" "$(SCENE)" "$(PORT)" "$(JOBS_GIVEN)"

# Libraries, programs and settings files in lib/varnoq, headers in
# include/varnoq, the CMake package (find_package(Varnoq)) and one pkg-config
# file per library. Only the copying asks for root, and only when the prefix
# is not writable.
install: build
	@target="$(DESTDIR)$(PREFIX)"; mkdir -p "$$target" 2>/dev/null || true; \
	sudo=""; if [ "$$(id -u)" -ne 0 ] && [ ! -w "$$target" ]; then sudo=sudo; fi; \
	$$sudo env DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix "$(PREFIX)"

$(TEST_DIR)/CMakeCache.txt:
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DVQ_SANITIZE=ON -DVQ_BUILD_BENCH=OFF -DVQ_REAL_MODELS_DIR=$(CURDIR)/$(MODELS_DIR) $(CMAKE_LAUNCHER)

test-build: deps models $(TEST_DIR)/CMakeCache.txt
	cmake --build $(TEST_DIR) -j $(JOBS)

test: test-build
	@bash scripts/run-tests.sh $(TEST_DIR) $(JOBS)

# The suites labelled "threaded" under ThreadSanitizer (any report fails).
TSAN_DIR := build/tsan
TSAN_TARGETS := prism_api_tests prism_intake_tests prism_scenario_tests prism_stage_tests prism_buffer_tests \
	vigil_dual_cam_test vigil_dual_face_ae_test vigil_dual_results_test vigil_dual_scene_test vigil_dual_scene_gen \
	vigil_actcam_open_test vigil_actcam_stages_test vigil_actcam_picture_test vigil_actcam_antihack_test \
	vigil_dual_callbacks_test vigil_actcam_callbacks_test
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVQ_TSAN=ON -DVQ_BUILD_BENCH=OFF $(CMAKE_LAUNCHER)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp OPENCV_FOR_THREADS_NUM=2 \
		ctest --output-on-failure -j $(JOBS) --timeout 900 -L threaded

bench: build
	@for b in $(RELEASE_DIR)/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build
