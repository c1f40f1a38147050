/*
 * Converts between sector numbers, cylinder/head/sector addresses and the INT 13h register
 * packing. Numbers run through the sectors of a track, then the heads of a cylinder, then the
 * cylinders. The register functions check no geometry; SectorsAddressed decides whether a transfer
 * fits.
 */
#include "formats/sector_address.h"

namespace quelm {

ChsAddress ChsOfSector(uint64_t sector, uint16_t heads, uint8_t sectorsPerTrack) {
  ChsAddress a;
  if (heads == 0 || sectorsPerTrack == 0) return a;
  // With 4 heads and 17 sectors, sector 100 lies on track 5: cylinder 1, head 1, sector 16.
  const uint64_t track = sector / sectorsPerTrack;
  a.sector = static_cast<uint8_t>(sector % sectorsPerTrack + 1);
  a.head = static_cast<uint8_t>(track % heads);
  a.cylinder = static_cast<uint32_t>(track / heads);
  return a;
}

uint64_t SectorOfChs(const ChsAddress& at, uint16_t heads, uint8_t sectorsPerTrack) {
  return (static_cast<uint64_t>(at.cylinder) * heads + at.head) * sectorsPerTrack +
         (at.sector == 0 ? 0 : at.sector - 1);
}

uint64_t GeometrySectors(const ChsGeometry& g) {
  return static_cast<uint64_t>(g.cylinders) * g.heads * g.sectorsPerTrack;
}

bool IsOnTrackOf(const ChsAddress& at, const ChsGeometry& g) {
  return at.sector >= 1 && at.sector <= g.sectorsPerTrack && at.head < g.heads;
}

bool SectorsAddressed(const ChsAddress& at, uint8_t count, const ChsGeometry& g, uint64_t* first) {
  if (count == 0 || !IsOnTrackOf(at, g) || at.cylinder >= g.cylinders) return false;
  *first = SectorOfChs(at, g.heads, g.sectorsPerTrack);
  // A run may end exactly at the disk's last sector. `first` is already written when this fails,
  // so it counts only on true.
  return *first + count <= GeometrySectors(g);
}

ChsAddress ChsOfRegisters(const DiskRegisters& r) {
  ChsAddress at;
  at.cylinder = UnpackCylinder(r.cl, r.ch);
  at.head = r.dh;
  at.sector = UnpackSector(r.cl);
  return at;
}

DiskRegisters RegistersOfChs(const ChsAddress& at, uint8_t drive) {
  DiskRegisters r;
  r.ch = static_cast<uint8_t>(at.cylinder & 0xFF);
  // Cylinder bits above 9 are dropped, so 1024 packs as 0.
  r.cl = PackSectorCylinder(at.sector, static_cast<uint16_t>(at.cylinder));
  r.dh = at.head;
  r.dl = drive;
  return r;
}

ChsGeometry GeometryOfParameters(const DiskRegisters& r) {
  ChsGeometry g;
  // The registers hold the largest numbers counted from 0, hence the added one: DH 15 means 16
  // heads.
  g.cylinders = UnpackCylinder(r.cl, r.ch) + 1u;
  g.heads = static_cast<uint16_t>(r.dh + 1);
  g.sectorsPerTrack = UnpackSector(r.cl);
  return g;
}

DiskRegisters ParametersOfGeometry(const ChsGeometry& g, uint8_t diskCount) {
  DiskRegisters r = RegistersOfChs(
      {g.cylinders - 1, static_cast<uint8_t>(g.heads - 1), g.sectorsPerTrack}, diskCount);
  return r;
}

}  // namespace quelm
