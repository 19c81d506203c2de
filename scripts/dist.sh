#!/usr/bin/env bash
# Packs the bundle: scripts/dist.sh LINUX_BUILD WINDOWS_BUILD DIST
#   LINUX_BUILD holds the statically linked lamps and lamps-stats, WINDOWS_BUILD lamps.exe and
#   lamps-stats.exe. DIST is made afresh and gets, named after the version and the commit
#   (as lamps-stats --version tells them):
#     lamps-VERSION-COMMIT-linux-i386.tar.gz   the Linux programs and README.txt
#     lamps-VERSION-COMMIT-windows-i686.zip    the Windows programs and README.txt
#     lamps-VERSION-COMMIT-SHA256SUMS          the SHA-256 of both, as sha256sum writes them
# The archives hold one folder of the same name; their files carry the commit's time, owner 0
# and fixed modes, so that packing the same programs again gives the same bytes.
set -euo pipefail
linux=$1 windows=$2 dist=$3
here=$(cd "$(dirname "$0")" && pwd)

read -r _ version commit < <("$linux/lamps-stats" --version)
name=lamps-$version-$commit
epoch=$(git -C "$here/.." log -1 --format=%ct 2>/dev/null || echo 0)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The text of each bundle, its name and commit filled in; Windows' with CR LF line ends.
text() {
  sed -e "s/@NAME@/$name/g" -e "s/@VERSION@/$version/g" -e "s/@COMMIT@/$commit/g" "$here/bundle/$1"
}
linux_folder=$stage/$name-linux-i386
windows_folder=$stage/$name-windows-i686
mkdir "$linux_folder" "$windows_folder"
install -m 755 "$linux/lamps" "$linux/lamps-stats" "$linux_folder/"
text README-linux.txt > "$linux_folder/README.txt"
install -m 644 "$windows/lamps.exe" "$windows/lamps-stats.exe" "$windows_folder/"
text README-windows.txt | sed 's/$/\r/' > "$windows_folder/README.txt"
chmod 644 "$linux_folder/README.txt" "$windows_folder/README.txt"
chmod 755 "$linux_folder" "$windows_folder"  # not as the packer's umask makes them
touch -d "@$epoch" "$linux_folder" "$windows_folder" "$linux_folder"/* "$windows_folder"/*

rm -rf "$dist"
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
  -cf - "$name-linux-i386" | gzip -9n > "$dist/$name-linux-i386.tar.gz"
# The zip by Python's zipfile, whose entries hold the given time and mode and nothing of the
# packing (libarchive's record its own times).
python3 - "$stage" "$name-windows-i686" "$dist/$name-windows-i686.zip" "$epoch" <<'PYTHON'
import os, sys, time, zipfile
stage, folder, path, epoch = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip's times start in 1980
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for name in sorted(os.listdir(os.path.join(stage, folder))):
        entry = zipfile.ZipInfo(f"{folder}/{name}", stamp)
        entry.external_attr = 0o644 << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(stage, folder, name), "rb") as f:
            archive.writestr(entry, f.read())
PYTHON
(cd "$dist" && sha256sum "$name-linux-i386.tar.gz" "$name-windows-i686.zip" > "$name-SHA256SUMS")
ls -l "$dist"
