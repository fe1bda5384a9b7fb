#!/usr/bin/env bash
# Builds the package target of a build, unpacks the .deb into a scratch root and checks
# what a machine installing it gets.
#
#   check-package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
app_id=io.github.pavex.PavexManager
icon_sizes="16 32 48 64 128"
programs="pavex-manager pavex-flash pavex-sim pxfw-pack"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# --- the package ---
arch=$(dpkg --print-architecture)
deb=$build/pavex-manager_${version}_${arch}.deb
rm -f "$deb"
if ! cmake --build "$build" --target package >"$scratch/package.log" 2>&1; then
    cat "$scratch/package.log" >&2
    echo "FAIL: the package target did not build" >&2
    exit 1
fi
[ -f "$deb" ] || { ls "$build"/*.deb >&2 || true; echo "FAIL: no $deb" >&2; exit 1; }
ok "built $(basename "$deb")"

root=$scratch/root
dpkg-deb -x "$deb" "$root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pavex-manager ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"

# Depends: the Qt libraries the programs link (found by dpkg-shlibdeps) and the CAN bus
# plugins, which are loaded at run time.
depends=$(field Depends)
echo "Depends: $depends"
for p in libc6 libqt5core5a libqt5gui5 libqt5widgets5 libqt5network5 libqt5serialbus5 libqt5serialbus5-plugins zlib1g; do
    echo "$depends" | tr ',' '\n' | sed 's/^ *//' | grep -qE "^$p( |$)" || fail "Depends does not name $p"
done

# --- its files ---
expected="usr/share/applications/$app_id.desktop usr/share/metainfo/$app_id.metainfo.xml"
for program in $programs; do
    expected="$expected usr/bin/$program usr/share/man/man1/$program.1.gz"
done
for size in $icon_sizes; do
    expected="$expected usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
for f in $expected; do
    [ -f "$root/$f" ] || fail "missing /$f"
done
# Nothing else: no suite, benchmark, fuzzer, test helper or build tool.
(cd "$root" && find . -type f | sed 's#^\./##' | sort) >"$scratch/files"
for f in $(cat "$scratch/files"); do
    case " $expected " in
        *" $f "*) ;;
        *) fail "unexpected file /$f" ;;
    esac
done
[ "$(ls "$root/usr/bin" | tr '\n' ' ')" = "pavex-flash pavex-manager pavex-sim pxfw-pack " ] \
    || fail "usr/bin holds: $(ls "$root/usr/bin" | tr '\n' ' ')"
ok "$(wc -l <"$scratch/files") files"

# Each icon is a PNG of its size.
for size in $icon_sizes; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [ -f "$png" ] || continue
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$w $h" = "$size $size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
done

# --- the installed programs run, from their installed place, with no help from the build ---
for program in $programs; do
    if readelf -d "$root/usr/bin/$program" | grep -qE 'RPATH|RUNPATH'; then
        fail "$program carries a library path: $(readelf -d "$root/usr/bin/$program" | grep -E 'RPATH|RUNPATH')"
    fi
done
out=$(cd "$scratch" && QT_QPA_PLATFORM=offscreen "$root/usr/bin/pavex-manager" --version 2>"$scratch/err") \
    || fail "pavex-manager --version exited with $?: $(cat "$scratch/err")"
[ "$out" = "pavex-manager $version" ] || fail "pavex-manager --version printed '$out'"
out=$(cd "$scratch" && "$root/usr/bin/pavex-flash" --version 2>"$scratch/err") \
    || fail "pavex-flash --version exited with $?: $(cat "$scratch/err")"
[ "$out" = "pavex-flash $version" ] || fail "pavex-flash --version printed '$out'"
for program in $programs; do
    if ! (cd "$scratch" && "$root/usr/bin/$program" --help >"$scratch/$program.help" 2>"$scratch/err"); then
        fail "$program --help failed: $(cat "$scratch/err")"
        continue
    fi
    grep -q '^Usage: ' "$scratch/$program.help" || fail "$program --help printed no usage"
    # The man page covers every option the program has.
    page=$(gzip -dc "$root/usr/share/man/man1/$program.1.gz" | sed 's/\\-/-/g')
    for option in $(grep -oE '^ +(-[A-Za-z?], )?--[a-z][a-z0-9-]*' "$scratch/$program.help" | grep -oE -- '--[a-z][a-z0-9-]*'); do
        grep -qe "$option\\b" <<<"$page" || fail "man page $program(1) does not mention $option"
    done
    grep -q "^\.TH .*\"Pavex Manager $version\"" <<<"$page" || fail "man page $program(1) is not for $version"
    gzip -t "$root/usr/share/man/man1/$program.1.gz" || fail "$program.1.gz is not gzip"
done
ok "the installed programs run"

# --- the desktop entry and the metainfo ---
desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate: $metainfo"
exec_line=$(grep '^Exec=' "$desktop" | cut -d= -f2 | cut -d' ' -f1)
[ -x "$root/usr/bin/$exec_line" ] || fail "Exec=$exec_line is no installed program"
icon=$(grep '^Icon=' "$desktop" | cut -d= -f2)
[ "$icon" = "$app_id" ] || fail "Icon=$icon is not the installed icon $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
    || fail "the metainfo does not launch $app_id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "the metainfo has no content rating"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "the package is complete"
