#!/usr/bin/env bash
# Installs what is missing, builds, and starts the studio (OVIX Weavro) on this machine's display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${OVIX_BUILD_DIR:-$root/build}"
bash "$root/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<MSG
No display found, so the studio window cannot be shown here.
Run it under a virtual X server instead:
  xvfb-run -a -s "-screen 0 1280x800x24" $build/bin/weavro
MSG
  exit 1
fi
exec "$build/bin/weavro"
