# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: setup configure build test bench run clean format install package

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@bash scripts/test

bench: build
	@bash scripts/bench

run: build
	@bash scripts/run

# Installs the programs, menu entry, icons, metainfo and manual pages under $(PREFIX) (DESTDIR honoured).
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Builds the Debian package $(BUILD)/heye_<version>_<arch>.deb.
package: build
	@cd $(BUILD) && cpack --config CPackConfig.cmake
	@ls -1 $(BUILD)/heye_*.deb

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
