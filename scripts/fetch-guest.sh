#!/usr/bin/env bash
# Fetches the small Linux guest that the IDE geometry test boots under QEMU:
# Debian's kernel (only vmlinuz and the modules of the IDE disk path) and
# busybox-static, downloaded with apt-get and unpacked, never installed.
# DIR defaults to build/guest, where the test looks (QUELM_GUEST_DIR names
# another place). Nothing happens when DIR holds them already.
set -euo pipefail
dir=${1:-${QUELM_GUEST_DIR:-build/guest}}
if compgen -G "$dir/boot/vmlinuz-*" >/dev/null && [ -x "$dir/bin/busybox" ]; then exit 0; fi
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download linux-image-amd64 busybox-static >/dev/null 2>&1
kernel=$(dpkg-deb -f linux-image-amd64_*.deb Depends | sed -n 's/^\(linux-image-[^ ,(]*\).*/\1/p')
apt-get download "$kernel" >/dev/null 2>&1
dpkg-deb -x busybox-static_*.deb unpacked
dpkg-deb --fsys-tarfile "$kernel"_*.deb |
  tar -x -C unpacked --wildcards './boot/vmlinuz-*' \
    './lib/modules/*/kernel/drivers/scsi/scsi_common.ko' './lib/modules/*/kernel/drivers/scsi/scsi_mod.ko' \
    './lib/modules/*/kernel/drivers/scsi/sd_mod.ko' './lib/modules/*/kernel/drivers/ata/libata.ko' \
    './lib/modules/*/kernel/drivers/ata/ata_piix.ko' './lib/modules/*/kernel/crypto/crct10dif_common.ko' \
    './lib/modules/*/kernel/lib/crc-t10dif.ko' './lib/modules/*/kernel/lib/crc64.ko' \
    './lib/modules/*/kernel/lib/crc64-rocksoft.ko' './lib/modules/*/kernel/block/t10-pi.ko'
cd - >/dev/null
cp -r "$work"/unpacked/boot "$work"/unpacked/lib "$work"/unpacked/bin "$dir"/
