#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Pellora.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libwebkit2gtk-4.1-dev libgtk-3-dev libsecret-1-dev gnome-keyring dbus-x11 bubblewrap
  nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libre2-dev libarchive-dev zlib1g-dev libbz2-dev liblzma-dev
  libssl-dev libbrotli-dev libasio-dev libcpp-httplib-dev libgtest-dev libfmt-dev
  xvfb xauth webkit2gtk-driver xdotool libsecret-tools nodejs npm python3
  zip unzip libarchive-tools chromium tmux x11-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A machine with its own Node.js (not Debian's) keeps it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The UI's build tools need the Node.js named under "engines" in ui/package.json
# (a ">=X.Y.Z" floor); an older one fails later with obscure syntax errors.
if [[ -f ui/package.json ]]; then
  need=$(sed -n 's/^ *"node": *">= *\([0-9][0-9.]*\)".*/\1/p' ui/package.json | head -n1)
  have=$(node -v 2>/dev/null | sed 's/^v//') || have=""
  if [[ -n "$need" ]] && { [[ -z "$have" ]] ||
       [[ $(printf '%s\n%s\n' "$need" "$have" | sort -V | head -n1) != "$need" ]]; }; then
    if [[ -n "$have" ]]; then found="$(command -v node) is $have"; else found="no working node was found"; fi
    echo "deps.sh: the web UI needs Node.js $need or newer, but $found." >&2
    echo "deps.sh: install a newer Node.js (with npm) and run this script again." >&2
    exit 1
  fi
fi

if [[ -f ui/package-lock.json ]]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi
