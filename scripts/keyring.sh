# Sourced: start_keyring starts an unlocked gnome-keyring (secrets only) on the
# current session bus, its files under $1, and waits until the Secret Service
# name is taken; the daemon's pid is left in $keyring.
start_keyring() {
  mkdir -p "$1"
  printf %s pellora-test | XDG_DATA_HOME="$1" gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      return 0
    fi
    sleep 0.1
  done
  echo "the keyring did not start" >&2
  return 1
}
