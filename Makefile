# make run  : set up this machine (Debian 12, as root), build, start the program
# make test : set up, build and pass every test
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test clean

all: build

setup:
	sh scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD)

run: build
	./$(BUILD)/src/main/halvoran-rack

test: setup
	sh scripts/test.sh

clean:
	rm -rf build build-*

# Developers: the Windows build (mingw-w64) and its tests under Wine.
.PHONY: windows test-windows
windows: setup
	sh scripts/windows/build.sh

test-windows: setup
	sh scripts/windows/test.sh
