# Shared by scripts/test and scripts/bench: configure and build one tree.
# Usage: build_tree DIR [cmake options...]
build_tree() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
