// Finding the parent of a differencing VHD on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/images/host_image.h"
#include "host/images/host_vhd_image.h"

namespace quelm {

namespace {

// Picks a parent image for a differencing VHD by building an ordered list of candidate paths and
// trying them until one opens or one fails in a way that ends the search. A candidate is accepted
// by the unique id in its footer, not by its name. A growing parent is opened with this same
// resolver, so a chain of differencing images is followed one link at a time. The request's list
// of device and inode pairs is extended at each link, which lets a loop be noticed.
constexpr uint64_t kSector = 512;

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasDriveLetter(const std::string& path) {
  // The cast is needed because std::isalpha is undefined for negative char values, which bytes of
  // non-ASCII names can be.
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// Where to look, in order, without repeats: the locators' paths (relative
// ones from the child's folder; a Windows drive path cannot name a file
// here), then the parent's name beside the child.
std::vector<std::string> Candidates(const VhdParentRequest& request) {
  std::vector<std::string> paths;
  const auto add = [&](const std::string& p) {
    // Order is priority, and a path already listed keeps its earlier place.
    if (!p.empty() && std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
  };
  const std::string folder = FolderOf(request.childPath);
  for (std::string p : request.locatorPaths) {
    if (HasDriveLetter(p)) continue;
    if (p[0] == '/') {
      add(p);
      continue;
    }
    while (p.compare(0, 2, "./") == 0) p.erase(0, 2);
    add(folder + "/" + p);
  }
  // Only the last component is used, split at either slash, so a stored name of C:\disks\base.vhd
  // becomes base.vhd in the child's folder. If a locator already gave that path, add drops it.
  if (!request.parentName.empty()) add(folder + "/" + BaseName(request.parentName));
  return paths;
}

std::string Listed(const std::vector<std::string>& paths) {
  std::string text;
  for (size_t i = 0; i < paths.size(); ++i) text += (i ? ", " : "") + QuotedPath(paths[i]);
  return text;
}

// kAbsent and kNotIt let the search go on and leave the error unset; kRefused ends it with the
// error already filled in.
enum class Candidate { kOpened, kAbsent, kNotIt, kRefused };

Candidate TryParent(const VhdParentRequest& request, const std::string& path,
                    std::unique_ptr<ImageBackend>* parent, HostError* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Candidate::kAbsent;
    RefuseImage(kExitNoInput, path, std::string("cannot be opened: ") + std::strerror(errno) + ".",
                error);
    return Candidate::kRefused;
  }
  // Closes the descriptor on the early returns below, until Release hands it on.
  OwnedFd guard(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Candidate::kNotIt;
  // Compares device and inode rather than paths, so links and different spellings of one file
  // still match. This comes before locking, so a loop is reported as a loop and not as a file in
  // use.
  for (const auto& link : request.chain) {
    if (link.first == st.st_dev && link.second == st.st_ino) {
      RefuseImage(kExitNoInput, request.childPath,
                  "is a differencing VHD whose chain of parents comes back to itself.", error);
      return Candidate::kRefused;
    }
  }
  bool inUse = false;
  if (!LockWholeFile(fd, FileLock::kShared, &inUse)) {
    RefuseImage(inUse ? kExitInUse : kExitIoError, path,
                inUse
                    ? "is in use: another program writes it, so it cannot serve as the parent of " +
                          QuotedPath(request.childPath) + "."
                    : std::string("cannot be locked: ") + std::strerror(errno) + ".",
                error);
    return Candidate::kRefused;
  }
  VhdImageFile file;
  file.path = path;
  file.fd = fd;
  file.readOnly = true;
  file.bytes = static_cast<uint64_t>(st.st_size);
  file.depth = request.depth;
  file.chain = request.chain;
  // The parent joins the chain before its own parent is sought. With A on B and B on A, the search
  // from B carries both, and reopening A matches.
  file.chain.emplace_back(st.st_dev, st.st_ino);
  // Must precede the read, whose offset is an unsigned subtraction that would wrap for a shorter
  // file.
  if (file.bytes < kVhdFooterSize) return Candidate::kNotIt;
  if (!PreadFully(fd, file.footerBytes.data(), kVhdFooterSize, file.bytes - kVhdFooterSize)) {
    RefuseImage(kExitIoError, path, std::string("cannot be read: ") + std::strerror(errno) + ".",
                error);
    return Candidate::kRefused;
  }
  if (!ReadVhdFooter(file.footerBytes.data(), kVhdFooterSize, &file.footer) ||
      !file.footer.checksumValid || file.footer.uniqueId != request.parentUniqueId)
    return Candidate::kNotIt;
  const uint32_t type = file.footer.diskType;
  const bool fixed = type == static_cast<uint32_t>(VhdDiskType::kFixed);
  // A fixed image's size comes from the file length without the footer: 1048576 bytes of data give
  // 2048 sectors. A growing file's length says nothing of its disk size, so the footer's value is
  // used.
  const uint64_t sectors =
      fixed ? (file.bytes - kVhdFooterSize) / kSector : file.footer.currentSizeBytes / kSector;
  if (sectors < request.childSectors) {
    RefuseImage(kExitNoInput, request.childPath,
                "is a differencing VHD larger than its parent " + QuotedPath(path) + ".", error);
    return Candidate::kRefused;
  }
  if (fixed) {
    *parent = MakeRawImage(fd, true, 0, sectors, true, true);
    guard.Release();
    return Candidate::kOpened;
  }
  if (type != static_cast<uint32_t>(VhdDiskType::kDynamic) &&
      type != static_cast<uint32_t>(VhdDiskType::kDifferencing))
    return Candidate::kNotIt;
  file.ownsFd = true;
  // The descriptor now goes with `file`, marked as owned there; keeping the guard armed would
  // close it under the opened image.
  guard.Release();
  return OpenDynamicVhd(file, ResolveVhdParentOnDisk, parent, error) ? Candidate::kOpened
                                                                     : Candidate::kRefused;
}

}  // namespace

bool ResolveVhdParentOnDisk(const VhdParentRequest& request, std::unique_ptr<ImageBackend>* parent,
                            HostError* error) {
  const std::vector<std::string> candidates = Candidates(request);
  std::vector<std::string> others;
  for (const std::string& path : candidates) {
    switch (TryParent(request, path, parent, error)) {
      case Candidate::kOpened:
        return true;
      case Candidate::kRefused:
        // A refusal is final even if later candidates remain, so the specific error is not
        // replaced by a general one.
        return false;
      case Candidate::kNotIt:
        others.push_back(path);
        break;
      case Candidate::kAbsent:
        break;
    }
  }
  if (candidates.empty()) {
    return RefuseImage(kExitNoInput, request.childPath,
                       "is a differencing VHD that does not say where its parent is.", error);
  }
  // Files that exist but do not match are reported ahead of missing ones, and only they are
  // listed.
  if (!others.empty()) {
    return RefuseImage(kExitNoInput, request.childPath,
                       "is a differencing VHD whose parent is not there: " + Listed(others) +
                           (others.size() == 1 ? " is" : " are") +
                           " not the image it was made from (the unique id differs).",
                       error);
  }
  return RefuseImage(
      kExitNoInput, request.childPath,
      "is a differencing VHD whose parent cannot be found (looked for " + Listed(candidates) + ").",
      error);
}

}  // namespace quelm
