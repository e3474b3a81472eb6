# Shared by scripts/test and scripts/bench: configure and build one tree of
# CMakePresets.json.
# Usage: build_tree PRESET [cmake options...]
build_tree() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}
