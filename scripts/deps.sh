#!/usr/bin/env bash
# Installs the Debian packages and npm modules the build and the tests need, skipping what is present.
set -euo pipefail

QM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

QM_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  nodejs npm
  nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libbrotli-dev
  libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxi-dev libxtst-dev libpulse-dev
  libpocketsphinx-dev pocketsphinx-en-us libfmt-dev
)
QM_TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  xvfb xauth webkit2gtk-driver openbox xdotool xclip x11-utils x11-apps
  dbus dbus-x11 gnome-keyring libsecret-tools python3-gi sqlite3 procps tmux
  pulseaudio pulseaudio-utils
  util-linux mount e2fsprogs
)

qm_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

qm_install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  # Node and npm may come from outside Debian; keep what works.
  local filtered=()
  for pkg in "${missing[@]}"; do
    case "$pkg" in
      nodejs) command -v node >/dev/null || filtered+=("$pkg") ;;
      npm) command -v npm >/dev/null || filtered+=("$pkg") ;;
      *) filtered+=("$pkg") ;;
    esac
  done
  [ "${#filtered[@]}" -eq 0 ] && return 0
  echo "Installing: ${filtered[*]}"
  qm_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  qm_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${filtered[@]}"
}

qm_install_npm_modules() {
  local dir="$QM_ROOT/frontend"
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
}
