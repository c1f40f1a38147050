#!/usr/bin/env bash
# Builds the Debian package from the working tree (dpkg-buildpackage in a
# copy, so nothing lands beside the tree), checks it with lintian, installs it
# (as root; otherwise only unpacks it) and partitions a fresh image with the
# installed quelm. The package is removed again unless it was installed before.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
version=$(sed -n '1s/^quelm (\([^)]*\)).*/\1/p' debian/changelog)
work=$(mktemp -d)
keep=0
trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT
fail() { keep=1; echo "package test: $*; files kept in $work" >&2; exit 1; }

tree=$work/quelm-$version
mkdir "$tree"
# What git knows (tracked or not ignored), else everything but the builds.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -cf - -T - 2>/dev/null | tar -xf - -C "$tree"
else
  tar --exclude='./build*' --exclude=./obj-* -cf - . | tar -xf - -C "$tree"
fi

# Every package the build needs must be named in Build-Depends: the build
# runs only where they are, so a missing name shows wherever one is missing.
echo "-- dpkg-checkbuilddeps"
(cd "$tree" && dpkg-checkbuilddeps) || fail "the build dependencies are not installed"

echo "-- dpkg-buildpackage"
(cd "$tree" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; fail "dpkg-buildpackage failed"; }
deb=$work/quelm_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"

# And no more than they: every file or folder the configure step found (the
# paths in CMake's cache) comes from a package of Build-Depends, of
# build-essential or an essential one. The paths nothing installed are the
# build's own.
echo "-- the build used only what Build-Depends names"
build_depends=$(awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, "") }
                     on && /^[A-Za-z-]+:/ && !/^Build-Depends:/ { on = 0 }
                     on' debian/control | tr ',|' '\n\n' |
                sed -E 's/\(.*\)//; s/\[.*\]//; s/^[[:space:]]+//; s/[[:space:]]+$//' | grep -v '^$')
build_essential='^(binutils.*|cpp.*|g\+\+.*|gcc.*|libc6-dev|libc-dev-bin|linux-libc-dev|libstdc\+\+.*|libgcc.*|make|dpkg-dev|libgomp.*)$'
cache=$(ls "$tree"/obj-*/CMakeCache.txt 2>/dev/null | head -n 1)
[ -n "$cache" ] || fail "no CMake cache in the package build"
while IFS= read -r path; do
  owners=$(dpkg -S "$path" 2>/dev/null | sed -E 's/: \/.*//' | tr ',' '\n' |
           sed -E 's/^ +//; s/:.*//' || true)
  [ -n "$owners" ] || continue
  ok=0
  for owner in $owners; do
    if grep -qx -- "$owner" <<<"$build_depends" || grep -Eq "$build_essential" <<<"$owner" ||
       [ "$(dpkg-query -W -f='${Essential}' "$owner" 2>/dev/null)" = yes ]; then
      ok=1
      break
    fi
  done
  [ "$ok" = 1 ] || fail "the build found $path (from $(echo $owners)), which Build-Depends does not name"
done < <(sed -nE 's/^[A-Za-z_0-9]+:(FILEPATH|PATH)=(\/.+)$/\2/p' "$cache" | sort -u)

echo "-- lintian"
lintian_status=0
lintian --fail-on error "$work"/quelm_*.changes >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" = 0 ] || fail "lintian reports an error"

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/quelm ./usr/share/man/man1/quelm.1.gz ./usr/share/bash-completion/completions/quelm \
            ./usr/share/doc/quelm/copyright ./usr/share/doc/quelm/README.md.gz; do
  grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done

if [ "$(id -u)" -eq 0 ]; then
  echo "-- install"
  before=$(dpkg-query -W -f='${Status}' quelm 2>/dev/null || true)
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
    >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "the package does not install"; }
  quelm=/usr/bin/quelm
else
  echo "-- not root: the package is unpacked, not installed"
  dpkg-deb -x "$deb" "$work/root"
  quelm=$work/root/usr/bin/quelm
fi

echo "-- the installed quelm on a fresh image"
image=$work/fresh.img
"$quelm" --version | head -n 2
"$quelm" --disk="$image",chs=615/4/17,create 1 /PRI:5 /EXT:10 /LOG:5 /Q || fail "quelm failed"
starts=$(sfdisk --dump "$image" | grep -c 'start=')
[ "$starts" = 3 ] || fail "the fresh image has $starts entries, not 3"
"$quelm" --disk="$image" /STATUS

if [ "$(id -u)" -eq 0 ] && [ "$before" != "install ok installed" ]; then
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quelm >/dev/null 2>&1 ||
    fail "the package does not remove"
fi
echo "-- package test passed"
