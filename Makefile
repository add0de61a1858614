# make run       : set up what the program needs (Debian 12, as root), build it, start it
# make test      : set up everything, build and pass every test
# make install   : install the program (PREFIX, default /usr/local; DESTDIR for staging)
# make uninstall : remove what make install put in place
# make deb       : the Debian package, build-run/deb/halvoran-rack_<version>_amd64.deb
BUILD ?= build
# The program alone: no tests or benchmarks, and the optimisation of the test
# build (-O2) without its debug information, which costs a third of the
# compile time.
RUN_BUILD ?= build-run
RUN_FLAGS = -DHR_TESTS=OFF -DHR_BENCH=OFF -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
PREFIX ?= /usr/local
CMAKE_FLAGS ?=

.PHONY: all setup setup-run configure build run run-build install uninstall deb test clean

all: build

setup:
	sh scripts/setup.sh

setup-run:
	sh scripts/setup.sh run

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD)

run-build: setup-run
	cmake -S . -B $(RUN_BUILD) -G Ninja $(RUN_FLAGS) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

run: run-build
	cmake --build $(RUN_BUILD) --target halvoran-rack
	./$(RUN_BUILD)/src/main/halvoran-rack

install: run-build
	cmake --build $(RUN_BUILD) --target halvoran-rack hr_install_data
	DESTDIR="$(DESTDIR)" cmake --install $(RUN_BUILD) --prefix $(PREFIX)

uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(RUN_BUILD) --target uninstall

deb: setup run-build
	cmake --build $(RUN_BUILD)
	cd $(RUN_BUILD) && cpack -G DEB

test: setup
	sh scripts/test.sh

clean:
	rm -rf build build-*

# Developers: the Windows build (mingw-w64) with its zip and installer, and its
# tests under Wine.
.PHONY: windows test-windows
windows: setup
	sh scripts/windows/build.sh halvoran-rack windows-packages

test-windows: setup
	sh scripts/windows/test.sh
