# Shared by .ci/run and its steps: install Debian packages that are missing.
# apt-get update runs at most once per CI run.
need_packages() {
  local missing=()
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  export DEBIAN_FRONTEND=noninteractive
  if [ ! -e /tmp/.varnek-ci-apt-updated ]; then
    apt-get update
    touch /tmp/.varnek-ci-apt-updated
  fi
  apt-get install -y "${missing[@]}"
}

# The packages of .ci/packages: one list for CI and the README's prerequisites line.
readme_packages() {
  sed 's/#.*//' .ci/packages
}

# For the log, after a preset's build, passed or failed: the generator its
# build directory was made with and how many compile jobs it ran at once. The
# presets name no number: Ninja takes its default from the CPUs.
#   say_build PRESET STATUS [MORE]   (MORE is added to the line)
say_build() {
  local dir=build generator jobs
  [ "$1" = default ] || dir=build-$1
  generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
    jobs="$CMAKE_BUILD_PARALLEL_LEVEL (CMAKE_BUILD_PARALLEL_LEVEL)"
  elif [ "$generator" = Ninja ]; then
    jobs="$({ ninja --help 2>&1 || true; } | sed -n 's/.*\[default=\([0-9]*\) .*/\1/p') (Ninja's default)"
  else
    jobs="the build tool's default"
  fi
  echo "== preset $1: generator ${generator:-none}; compile jobs: $jobs${3:-}; status $2"
}

# Warnings are errors in CI, not for a user of the README's command: a
# preset that names no VARNEK_WERROR (default, no-editing) is configured once
# with it on, and the cache keeps it through the workflow's own configure, so
# that CI still runs the command exactly as the README writes it.
#   werror PRESET
werror() {
  cmake --preset "$1" -DVARNEK_WERROR=ON >/dev/null
}

# A workflow preset (configure, build, test), then its line for the log; ctest
# runs one test at a time unless CTEST_PARALLEL_LEVEL says more.
workflow() {
  local rc=0
  cmake --workflow --preset "$1" || rc=$?
  say_build "$1" "$rc" "; tests at once: ${CTEST_PARALLEL_LEVEL:-1}"
  return "$rc"
}

# GoogleTest for a cross target, built from the sources Debian's libgtest-dev
# ships (/usr/src/googletest) with the target's toolchain file, installed
# under PREFIX (kept between runs of the same build tree).
#   target_gtest TOOLCHAIN-FILE PREFIX
target_gtest() {
  [ -e "$2/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  cmake -S /usr/src/googletest -B "$2-build" -G Ninja --toolchain "$1" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$2" >/dev/null
  cmake --build "$2-build" >/dev/null
  cmake --install "$2-build" >/dev/null
}

# A cross build of everything with warnings as errors in build-NAME, and its
# tests under the toolchain's emulator; extra arguments go to ctest.
#   cross_workflow NAME TOOLCHAIN-FILE [CTEST-ARGUMENTS]
cross_workflow() {
  local name=$1 toolchain=$2 rc=0
  shift 2
  target_gtest "$toolchain" "$PWD/build-$name-gtest"
  cmake -S . -B "build-$name" -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARNEK_WERROR=ON -DCMAKE_PREFIX_PATH="$PWD/build-$name-gtest" || rc=$?
  [ "$rc" -ne 0 ] || cmake --build "build-$name" || rc=$?
  say_build "$name" "$rc"
  [ "$rc" -eq 0 ] || return "$rc"
  ctest --test-dir "build-$name" --output-on-failure --no-tests=error "$@"
}
