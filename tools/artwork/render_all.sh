#!/usr/bin/env bash
# Re-renders every editor picture, the display typeface copy and the contact
# sheets from the scripts beside this file. Output is deterministic: cairo is
# shown only the font files the artwork uses, so nothing else installed on
# the machine can change a glyph.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

for f in /usr/share/fonts/truetype/karmilla/Karmilla-Bold.ttf /usr/share/doc/fonts-karmilla/copyright; do
    if [[ ! -e $f ]]; then
        echo "missing $f: install the Debian package fonts-karmilla (scripts/setup.sh)" >&2
        exit 1
    fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/karmilla</dir>
  <cachedir>$work/cache</cachedir>
</fontconfig>
CONF

export FONTCONFIG_FILE="$work/fonts.conf"
cd "$here"
/usr/bin/python3 -B render.py "$root"
/usr/bin/python3 -B check_images.py "$root"
