#!/usr/bin/env bash
# scripts/demo from a copy of this source tree in a folder that only its
# owner may enter (mode 0700, as a clone in root's home is), run as root, up
# to its first screenshot: the run must end at "El cliente está al día." with
# every file served. The demo runs the build folder's own demo executables
# (TALENO_DEMO_BUILD), so nothing is built a second time.
#
#   demo_clone.sh <source tree> <build folder>
set -euo pipefail
src=$1 build=$2
if [ "$(id -u)" != 0 ]; then
  echo "demo_clone: needs root (the fault is the server's workers as nobody)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/taleno-demo-clone.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0700 "$work"
mkdir -m 0700 "$work/clone"
# The tree as it stands: every file git knows of or would add, changes
# included, without build folders or installed packages (a tree outside git:
# all of it but those).
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard) |
    while IFS= read -r -d '' f; do [ -e "$src/$f" ] && printf '%s\0' "$f"; done |
    tar -C "$src" --null -T - -cf - | tar -C "$work/clone" -xf -
else
  tar -C "$src" --exclude='./build*' --exclude=node_modules --exclude=./ui/dist -cf - . | tar -C "$work/clone" -xf -
fi

# The demo port may be held by another copy of the GUI tests on this machine
# (outside this ctest run's lock): wait for it, within bounds.
port=$(sed -n 's/^TALENO_DEMO_PORT:[A-Z]*=//p' "$build/CMakeCache.txt")
for _ in $(seq 600); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
  sleep 0.5
done

status=0
env -u DISPLAY TALENO_DEMO_BUILD="$build" TALENO_DEMO_STOP_AFTER=first TALENO_DEMO_HOME="$work/home" \
  bash "$work/clone/scripts/demo" >"$work/demo.log" 2>&1 || status=$?
data=$work/clone/build/demo-data
failed() {
  echo "demo_clone: $1"
  echo "--- scripts/demo said:"; grep -v '^\[' "$work/demo.log" | tail -n 40
  echo "--- its server answered:"; cat "$data/nginx/access.log" 2>/dev/null || true
  exit 1
}
((status == 0)) || failed "scripts/demo ended with status $status"
grep -qxF 'demo: the run reached "El cliente está al día."' "$work/demo.log" || failed "the run did not reach the end it should"
# The page's patch came over the wire, and nothing was refused.
grep -q '^200 GET /patch-2026/data/2026-12-15-demo.thor ' "$data/nginx/access.log" || failed "the patch was not served"
! grep -qv '^[23]' "$data/nginx/access.log" || failed "the server refused a request"
[ "$(head -c 8 "$data/demo-al-dia.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || failed "no screenshot"
echo "demo_clone: the demo ran from $work/clone to \"El cliente está al día.\""
