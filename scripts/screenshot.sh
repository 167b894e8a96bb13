#!/usr/bin/env bash
# Takes docs/weavro.png: the studio window as it opens on a database holding a few workflow
# definitions and one run. Builds nothing; pass the build folder (default: build).
#
#   scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
bin="$build/bin"
for program in weavro ovix; do
  [ -x "$bin/$program" ] || { echo "screenshot: $bin/$program is missing; build it first" >&2; exit 1; }
done
need=()
command -v import >/dev/null 2>&1 || need+=(imagemagick)
command -v xdotool >/dev/null 2>&1 || need+=(xdotool)
if [ ${#need[@]} -gt 0 ]; then
  echo "screenshot: installing ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
fi
command -v xvfb-run >/dev/null 2>&1 || { echo "screenshot: xvfb-run is missing (scripts/install-deps.sh)" >&2; exit 1; }

appdata="$(mktemp -d)"
trap 'rm -rf "$appdata"' EXIT
config="$appdata/OVIX"
ovix() { "$bin/ovix" --config "$config" "$@" >/dev/null; }

# Saved last, listed first: the top row is the one with a real graph.
ovix workflow save --name "résumé_digest" '{"nodes": [], "edges": []}'
ovix workflow save --name "nightly_backup" --version 3 \
  '{"nodes": [{"id": "start", "type": "trigger", "cron": "0 2 * * *"}], "edges": []}'
ovix workflow save --name "import_invoices" \
  '{"nodes": [{"id": "start", "type": "trigger"}, {"id": "fetch", "type": "http", "label": "Rechnungen abrufen"}], "edges": [{"from": "start", "to": "fetch"}]}'
run_id="$("$bin/ovix" --config "$config" workflow list | grep -o '[0-9a-f]\{8\}-[0-9a-f-]\{27\}' | head -n 1)"
ovix workflow run "$run_id"

mkdir -p "$repo/docs"
out="$repo/docs/weavro.png"
APPDATA="$appdata" WEAVRO="$bin/weavro" OUT="$out" \
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$WEAVRO" & pid=$!
    sleep 3
    # Without a window manager the window sits undecorated at the top left of the screen: select
    # the top row (the definition run above) and run it once more, so every pane shows something.
    xdotool mousemove 60 64 click 1; sleep 0.5
    xdotool mousemove 290 18 click 1; sleep 1
    import -window root -crop 1100x720+0+0 +repage "$OUT"
    kill "$pid"; wait "$pid" 2>/dev/null || true
  '
echo "screenshot: wrote $out"
