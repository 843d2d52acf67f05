#!/usr/bin/env bash
# The UI's packages are installed when missing or when the lock file changed,
# and left alone otherwise (a stand-in npm records each run).
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/ui_packages.sh"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
failures=0
mkdir -p "$t/bin" "$t/ui"
cat >"$t/bin/npm" <<'NPM'
#!/usr/bin/env bash
echo "$*" >>"$NPM_RUNS"
[[ -n ${NPM_SLOW:-} ]] && sleep 1
mkdir -p node_modules && echo '{}' >node_modules/.package-lock.json
NPM
chmod +x "$t/bin/npm"
export PATH="$t/bin:$PATH" NPM_RUNS="$t/runs"

expect() {  # expect NAME WANTED-RUN-COUNT
  "$script" "$t/ui" >/dev/null
  local runs=0
  [[ -f $t/runs ]] && runs=$(wc -l <"$t/runs")
  if [[ $runs -ne $2 ]]; then
    echo "FAIL $1: npm ran $runs times in all, wanted $2"; failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

expect "no lock file: nothing to install" 0
echo '{}' >"$t/ui/package-lock.json"
expect "missing packages are installed" 1
expect "installed packages are left alone" 1
expect "and again" 1
# The lock file written after the last install.
touch -d '-1 minute' "$t/ui/node_modules/.package-lock.json"
touch "$t/ui/package-lock.json"
expect "a changed lock file installs again" 2
expect "then they are left alone" 2
rm -rf "$t/ui/node_modules"
expect "packages removed by hand are installed again" 3
# Two build folders at once on a fresh clone: one installs, the other waits
# and finds it done.
rm -rf "$t/ui/node_modules"
: >"$t/runs"
NPM_SLOW=1 "$script" "$t/ui" >/dev/null &
NPM_SLOW=1 "$script" "$t/ui" >/dev/null &
wait
if [[ $(wc -l <"$t/runs") -ne 1 ]]; then
  echo "FAIL two at once: npm ran $(wc -l <"$t/runs") times, wanted 1"; failures=$((failures + 1))
else
  echo "ok   two at once install once"
fi
[[ $(head -n1 "$t/runs") == "ci --no-audit --no-fund --loglevel=error" ]] || {
  echo "FAIL the install is npm ci: $(head -n1 "$t/runs")"; failures=$((failures + 1))
}
exit $((failures > 0))
