# Sourced by the bench/run_*.sh scripts: builds one C++ benchmark program of bench/ (Release, no
# module, no tests) in build/bench and prints its path. The project's .venv is the Python that
# the build asks for pyarrow's headers and libraries.
#   program=$(build_bench_program TARGET)
build_bench_program() {
  local build=build/bench
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVONEL_BUILD_BENCH=ON -DVONEL_BUILD_MODULE=OFF \
    -DVONEL_BUILD_TESTS=OFF -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
  cmake --build "$build" --target "$1" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
  echo "$build/$1"
}
