# The bare WebKitGTK window that the benchmarks compare the program with, compiled into the build
# folder when missing or older than its source. Usage (sourced): bare="$(bare_webview ROOT BUILD)"
bare_webview() {
  local root="$1" build="$2"
  local bare="$build/bench-bare-webview" src="$root/bench/startup.d/bare_webview.c"
  if [ ! -x "$bare" ] || [ "$src" -nt "$bare" ]; then
    # shellcheck disable=SC2046
    cc -O2 -o "$bare" "$src" $(pkg-config --cflags --libs webkit2gtk-4.1)
  fi
  echo "$bare"
}

# The page that a build embeds, from the source tree it was built from (the bare window shows it).
# Usage (sourced): dist="$(embedded_dist ROOT BUILD)"
embedded_dist() {
  local root="$1" build="$2" dist
  dist="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null)/frontend/dist"
  [ -f "$dist/index.html" ] || dist="$root/frontend/dist"
  echo "$dist"
}
