#!/usr/bin/env bash
# The setup script's package check: which packages it asks apt-get for, what
# it prints and how it ends, with stand-in apt-get and dpkg-query programs on
# PATH. The stand-in dpkg-query answers like the real one: a line for each
# package it knows, "no packages found" on stderr and exit status 1 as soon
# as one of the names is unknown to it.
set -uo pipefail
functions=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/taleno-setup-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"

# What dpkg knows: installed, held, and removed with its configuration kept.
cat > "$work/dpkg-status" <<'TXT'
zlib1g-dev install ok installed
cmake hold ok installed
nginx-light deinstall ok config-files
TXT
cat > "$work/bin/dpkg-query" <<'SH'
#!/usr/bin/env bash
# dpkg-query -W -f=FORMAT name...
shift 2
status=0
for p in "$@"; do
  line=$(grep -m1 "^$p " "$DPKG_STATUS") && echo "$line" || { echo "dpkg-query: no packages found matching $p" >&2; status=1; }
done
exit $status
SH
# apt-get: records each call; "install" fails like apt when a name is not in
# the archive; "update" fails when APT_UPDATE_FAILS is set.
cat > "$work/bin/apt-get" <<'SH'
#!/usr/bin/env bash
echo "$*" >> "$APT_CALLS"
echo "Reading package lists..."
if [ "$1" = update ] && [ -n "${APT_UPDATE_FAILS:-}" ]; then
  echo "E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving" >&2
  exit 100
fi
if [ "$1" = install ]; then
  for p in "$@"; do
    [ "$p" = not-in-the-archive ] && { echo "E: Unable to locate package $p" >&2; exit 100; }
  done
fi
exit 0
SH
chmod 755 "$work/bin/dpkg-query" "$work/bin/apt-get"

failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

# case | packages | APT_UPDATE_FAILS | expected exit (0 or "fail") | expected apt-get calls (";"-separated) | text the output must hold
cases=(
  "all there|zlib1g-dev cmake||0||"
  "one missing, one only configured|zlib1g-dev xvfb cmake nginx-light||0|update -q;install -y -q --no-install-recommends xvfb nginx-light|setup: installing xvfb nginx-light"
  "unknown to the archive|xvfb zlib1g-dev not-in-the-archive||fail|update -q;install -y -q --no-install-recommends xvfb not-in-the-archive|E: Unable to locate package not-in-the-archive"
  "no network|xvfb|yes|fail|update -q|setup: apt-get update failed (apt-get exit status 100)"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case packages update_fails want_exit want_calls want_text <<<"$row"
  : > "$work/calls"
  read -ra list <<<"$packages"
  out=$(PATH="$work/bin:$PATH" DPKG_STATUS="$work/dpkg-status" APT_CALLS="$work/calls" APT_UPDATE_FAILS="$update_fails" \
        TMPDIR="$work" bash -c 'set -euo pipefail; . "$1"; shift; ensure_packages "$@"' _ "$functions" "${list[@]}" 2>&1)
  status=$?
  if [ "$want_exit" = 0 ]; then
    [ "$status" -eq 0 ] || fail "exit status $status, wanted 0; output: $out"
  else
    [ "$status" -ne 0 ] || fail "exit status 0, wanted a failure; output: $out"
  fi
  calls=$(paste -sd';' "$work/calls")
  [ "$calls" = "$want_calls" ] || fail "apt-get calls '$calls', wanted '$want_calls'"
  if [ -n "$want_text" ]; then
    grep -qF -- "$want_text" <<<"$out" || fail "output lacks '$want_text': $out"
  fi
  # Nothing but the check's own lines: apt's chatter stays in its log.
  if grep -v '^setup: \|^E: ' <<<"$out" | grep -q .; then fail "unexpected output: $out"; fi
  [ "$want_exit" = 0 ] && [ -n "$(ls "$work"/taleno-setup-apt.* 2>/dev/null)" ] && fail "apt log left behind"
  [ "$status" -ne 0 ] && rm -f "$work"/taleno-setup-apt.*
  [ "$want_calls" = "" ] && [ -n "$out" ] && fail "output when nothing is missing: $out"
done
if ((failures)); then echo "$failures failure(s)"; exit 1; fi
echo "${#cases[@]} cases passed"
