/*
 * Ties loop devices to their backing files through sysfs, in both directions. One way turns a
 * device number into the path the kernel reports; the other walks the block devices, resolves each
 * reported path to a device and inode with stat, and filters that list by identity, so a hard link
 * to the same file still matches.
 */
#include "host/images/host_loop_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace quelm {

namespace {

// The first line of a small sysfs file, without its line end.
bool ReadLine(const std::string& path, std::string* line) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  close(fd);
  // An empty file and a failed read both count as no line, as does a bare line end further down.
  if (n <= 0) return false;
  line->assign(buffer, static_cast<size_t>(n));
  const size_t end = line->find('\n');
  if (end != std::string::npos) line->resize(end);
  return !line->empty();
}

}  // namespace

bool LoopBackingFile(dev_t rdev, std::string* path) {
  return ReadLine("/sys/dev/block/" + std::to_string(major(rdev)) + ":" +
                      std::to_string(minor(rdev)) + "/loop/backing_file",
                  path);
}

std::vector<AttachedLoop> AttachedLoops() {
  std::vector<AttachedLoop> loops;
  DIR* dir = opendir("/sys/block");
  if (dir == nullptr) return loops;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, 4, "loop") != 0) continue;
    std::string backing;
    struct stat st {};
    // The read fails for a loop with nothing attached, and stat fails for a path that no longer
    // names a file. Either one skips this entry and the walk goes on.
    if (!ReadLine("/sys/block/" + name + "/loop/backing_file", &backing) ||
        stat(backing.c_str(), &st) != 0) {
      continue;
    }
    loops.push_back({"/dev/" + name, st.st_dev, st.st_ino});
  }
  closedir(dir);
  return loops;
}

std::vector<std::string> LoopDevicesOver(const std::vector<AttachedLoop>& loops, dev_t dev,
                                         ino_t ino) {
  std::vector<std::string> devices;
  for (const AttachedLoop& l : loops)
    if (l.dev == dev && l.ino == ino) devices.push_back(l.device);
  return devices;
}

std::vector<std::string> LoopDevicesOver(dev_t dev, ino_t ino) {
  return LoopDevicesOver(AttachedLoops(), dev, ino);
}

}  // namespace quelm
