# Thin wrapper over CMake. `make run` starts a mining node; `make test` runs every test.
.PHONY: deps build run test clean

BUILD := build/node

deps:
	bash scripts/install-deps.sh

# The programs, the load tools and the benchmarks (build/node/bench/), without the tests.
build: deps
	cmake -G Ninja -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVANTOREL_TESTS=OFF -DVANTOREL_BENCH=ON >/dev/null
	ninja -C $(BUILD)

run: build
	@if [ -x $(BUILD)/daemon/vantorel_daemon ]; then \
	  VANTOREL_LOG=$${VANTOREL_LOG:-info} exec $(BUILD)/daemon/vantorel_daemon --mine; \
	else \
	  echo "Built the libraries; the node program vantorel_daemon is not part of this tree yet."; \
	fi

test: deps
	bash scripts/test.sh

clean:
	rm -rf build
