// Loop devices and the files behind them, as the kernel reports them in
// sysfs: a loop device and its backing file are one disk, and the host
// locks them as one.
#ifndef QUELM_HOST_IMAGES_HOST_LOOP_DEVICES_H_
#define QUELM_HOST_IMAGES_HOST_LOOP_DEVICES_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace quelm {

// The path of the file behind the block device `rdev`; false when it is no
// loop device or none is attached. A file deleted since it was attached is
// reported with the kernel's " (deleted)" suffix, which names no file.
bool LoopBackingFile(dev_t rdev, std::string* path);

// A loop device attached to a file that exists.
struct AttachedLoop {
  std::string device;  // /dev/loopN
  dev_t dev = 0;       // of the backing file
  ino_t ino = 0;
};

// Every loop device attached now: one walk of sysfs, for a run that opens
// several images.
std::vector<AttachedLoop> AttachedLoops();

// The loop devices (as /dev/loopN) whose backing file is the file with
// device `dev` and inode `ino`, among `loops`.
std::vector<std::string> LoopDevicesOver(const std::vector<AttachedLoop>& loops, dev_t dev,
                                         ino_t ino);
// The same, walking sysfs now.
std::vector<std::string> LoopDevicesOver(dev_t dev, ino_t ino);

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_HOST_LOOP_DEVICES_H_
