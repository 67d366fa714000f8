#!/usr/bin/env bash
# Installs the build into a staging folder, as a package build does, and checks
# the installed tree: programs, menu entry, icons, metadata, manual pages and
# the package's documents. The desktop's own validators judge the menu entry
# and the metadata when they are present. Needs no root.
#
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION APP_ID WITH_WINDOW(ON|OFF)
set -euo pipefail
build=$1 source=$2 version=$3 app_id=$4 with_window=$5

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
usr=$stage/usr

expected=(
  bin/korvessa-merge
  share/man/man1/korvessa-merge.1.gz
  share/doc/korvessa/copyright
  share/doc/korvessa/changelog.gz
)
if [ "$with_window" = ON ]; then
  expected+=(
    bin/korvessa
    share/man/man1/korvessa.1.gz
    "share/applications/$app_id.desktop"
    "share/metainfo/$app_id.metainfo.xml"
    share/icons/hicolor/48x48/apps/korvessa.png
    share/icons/hicolor/128x128/apps/korvessa.png
    share/icons/hicolor/256x256/apps/korvessa.png
    share/icons/hicolor/scalable/apps/korvessa.svg
  )
fi
for file in "${expected[@]}"; do
  [ -f "$usr/$file" ] || fail "missing $file"
done
installed=$(cd "$usr" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$installed" = "$wanted" ] || fail "installed files differ from the expected list:
$(diff <(echo "$wanted") <(echo "$installed") || true)"

# ---- programs
for program in bin/korvessa-merge bin/korvessa; do
  [ -f "$usr/$program" ] || continue
  [ -x "$usr/$program" ] || fail "$program is not executable"
done
got=$("$usr/bin/korvessa-merge" --version) || fail "korvessa-merge --version failed"
[ "$got" = "korvessa-merge $version" ] || fail "korvessa-merge --version printed '$got'"

# ---- manual pages and documents
for page in "$usr"/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  gzip -t "$page" || fail "$name.1.gz is no gzip file"
  zcat "$page" | grep -q "^\.TH ${name^^} 1 .*korvessa $version" ||
    fail "$name.1 has no title line for version $version"
  if command -v man >/dev/null; then
    # The same check as the package checker's: groff's warnings for the page.
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
      man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || fail "man cannot format $name.1"
    [ -z "$warnings" ] || fail "$name.1: $warnings"
  fi
done
head -n 1 "$usr/share/doc/korvessa/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "copyright is not in the machine-readable format"
zcat "$usr/share/doc/korvessa/changelog.gz" | head -n 1 | grep -q "^korvessa ($version) " ||
  fail "changelog does not start with version $version"

if [ "$with_window" = ON ]; then
  # ---- menu entry
  desktop=$usr/share/applications/$app_id.desktop
  for line in 'Type=Application' 'Name=Korvessa' 'Exec=korvessa' 'Icon=korvessa' 'Terminal=false'; do
    grep -qx "$line" "$desktop" || fail "desktop entry lacks '$line'"
  done
  grep -qE '^Name\[zh_CN\]=.+' "$desktop" || fail "desktop entry has no Chinese name"
  grep -qE '^Comment=.+' "$desktop" || fail "desktop entry has no comment"
  grep -qE '^Comment\[zh_CN\]=.+' "$desktop" || fail "desktop entry has no Chinese comment"
  grep -qE '^Categories=Office;[A-Za-z]+;$' "$desktop" || fail "desktop entry's categories"
  if command -v desktop-file-validate >/dev/null; then
    # It reports errors and hints alike on its output; either fails the check.
    if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
      fail "desktop-file-validate: $out"
    fi
  else
    echo "desktop-file-validate not installed: the menu entry is not validated" >&2
  fi

  # ---- metadata
  metainfo=$usr/share/metainfo/$app_id.metainfo.xml
  grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $app_id.desktop"
  grep -q "<release version=\"$version\" date=\"[0-9-]*\"/>" "$metainfo" ||
    fail "metainfo has no release $version"
  if command -v appstreamcli >/dev/null; then
    out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
    # Warnings fail the check too; infos and pedantic notes do not.
    if grep -q '^W:' <<<"$out"; then fail "appstreamcli validate: $out"; fi
  else
    echo "appstreamcli not installed: the metadata is not validated" >&2
  fi

  # ---- icons: PNG files of the size their folder names, the SVG as drawn
  for size in 48 128 256; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/korvessa.png
    [ -f "$png" ] || continue
    signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
    [ "$signature" = 89504e470d0a1a0a ] || fail "${size}x${size} icon is no PNG file"
    # The IHDR chunk holds width and height as big-endian 32-bit numbers.
    width=$(od -An -tu1 -j16 -N4 "$png" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
    height=$(od -An -tu1 -j20 -N4 "$png" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
    [ "$width x $height" = "$size x $size" ] || fail "${size}x${size} icon is $width x $height"
  done
  cmp -s "$source/assets/korvessa-icon.svg" "$usr/share/icons/hicolor/scalable/apps/korvessa.svg" ||
    fail "scalable icon differs from assets/korvessa-icon.svg"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree checked: ${#expected[@]} files"
