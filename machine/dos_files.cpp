// DOS file services over one host directory: 8.3 names matched without
// regard to case, handles over host file descriptors, the console devices on
// handles 0-4. A name can never reach outside that directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "machine/dos.h"
#include "machine/machine.h"

namespace machine {

namespace {

constexpr size_t kMaxNameLength = 127;

// Device information words of function 44h/00h.
constexpr uint16_t kConsoleInfo = 0x80D3;  // character device, console in and out, binary
constexpr uint16_t kAuxInfo = 0x80C0;
constexpr uint16_t kPrnInfo = 0xA8C0;
constexpr uint16_t kFileOnDriveC = 0x0002;  // a disk file on drive 2, written to: bit 6 clear

enum class NameCheck { ok, bad_path, bad_name };

bool is_name_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // Bytes above 7Fh are legal on DOS but would reach the host as arbitrary
  // bytes, so they are refused with the rest.
  static const char kSpecial[] = "!#$%&'()-@^_`{}~";
  for (const char* p = kSpecial; *p; ++p)
    if (c == static_cast<unsigned char>(*p)) return true;
  return false;
}

// Splits an 8.3 name: `plain` is the name as given (drive prefix and an
// empty extension's dot dropped), `key` its upper-case form for matching.
NameCheck check_name(const std::string& raw, std::string& plain, std::string& key) {
  std::string s = raw;
  if (s.size() >= 2 && s[1] == ':') {
    if (s[0] != 'C' && s[0] != 'c') return NameCheck::bad_path;
    s = s.substr(2);
  }
  if (s.find_first_of("\\/:") != std::string::npos) return NameCheck::bad_path;
  if (s.find("..") != std::string::npos) return NameCheck::bad_path;
  size_t dot = s.find('.');
  std::string base = s.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return NameCheck::bad_name;
  for (unsigned char c : base + ext)
    if (!is_name_char(c)) return NameCheck::bad_name;
  plain = ext.empty() ? base : base + "." + ext;
  key = plain;
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return NameCheck::ok;
}

// The host file in `directory` that stands for the DOS name with this key:
// the one spelled exactly as given if there is one, else the first in
// sorted order, so the choice is the same on every run.
bool find_host_file(const std::string& directory, const std::string& plain, const std::string& key,
                    std::string& host_name) {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return false;
  bool found = false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::string entry_plain, entry_key;
    // A trailing dot would make two host names one DOS name; such entries
    // are not DOS files at all.
    if (!name.empty() && name.back() == '.') continue;
    if (check_name(name, entry_plain, entry_key) != NameCheck::ok || entry_plain != name) continue;
    if (entry_key != key) continue;
    if (name == plain) {
      host_name = name;
      return true;
    }
    if (!found || name < host_name) host_name = name;
    found = true;
  }
  return found;
}

uint16_t error_from_errno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    default:
      return dos_error::kAccessDenied;
  }
}

}  // namespace

std::string Dos::read_name(uint16_t segment, uint16_t offset) const {
  std::string name;
  const Memory& m = machine_.memory();
  for (uint16_t i = 0; i <= kMaxNameLength; ++i) {
    uint8_t c = m.read8(Memory::linear(segment, uint16_t(offset + i)));
    if (c == 0) return name;
    name.push_back(char(c));
  }
  // Not terminated within the DOS path limit: no valid name.
  return std::string(1, '\x01');
}

Dos::OpenFile* Dos::file_for(uint16_t handle) {
  if (handle < kFirstFileHandle || handle >= kHandleCount) return nullptr;
  OpenFile& f = files_[handle];
  return f.fd >= 0 ? &f : nullptr;
}

int Dos::free_handle() const {
  for (int h = kFirstFileHandle; h < kHandleCount; ++h)
    if (files_[h].fd < 0) return h;
  return -1;
}

// The host path of the existing file named at DS:DX; when there is none,
// sets the DOS error in r and returns false.
bool Dos::existing_file_path(Regs& r, std::string& path) {
  std::string plain, key;
  switch (check_name(read_name(r.x.ds, r.x.dx), plain, key)) {
    case NameCheck::ok:
      break;
    case NameCheck::bad_path:
      fail(r, dos_error::kPathNotFound);
      return false;
    case NameCheck::bad_name:
      fail(r, dos_error::kFileNotFound);
      return false;
  }
  const std::string& directory = machine_.config().directory;
  std::string host_name;
  if (!find_host_file(directory, plain, key, host_name)) {
    fail(r, dos_error::kFileNotFound);
    return false;
  }
  path = (std::filesystem::path(directory) / host_name).string();
  return true;
}

void Dos::create_file(Regs& r) {
  std::string plain, key;
  switch (check_name(read_name(r.x.ds, r.x.dx), plain, key)) {
    case NameCheck::ok:
      break;
    case NameCheck::bad_path:
    case NameCheck::bad_name:
      return fail(r, dos_error::kPathNotFound);
  }
  int handle = free_handle();
  if (handle < 0) return fail(r, dos_error::kTooManyOpenFiles);
  const std::string& directory = machine_.config().directory;
  std::string host_name;
  if (!find_host_file(directory, plain, key, host_name)) host_name = plain;
  std::string path = (std::filesystem::path(directory) / host_name).string();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(r, dos_error::kAccessDenied);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(r, error_from_errno(errno));
  files_[handle] = OpenFile{fd, 2};
  r.x.ax = uint16_t(handle);
  succeed(r);
}

void Dos::open_file(Regs& r) {
  uint8_t access = r.h.al & 0x07;
  if (access > 2) return fail(r, dos_error::kInvalidAccess);
  std::string path;
  if (!existing_file_path(r, path)) return;
  int handle = free_handle();
  if (handle < 0) return fail(r, dos_error::kTooManyOpenFiles);
  // Only regular files are DOS files. A named pipe or a device under the
  // name would keep the host's open waiting (for a writer that may never
  // come); it is no file at all. A directory is refused as DOS refuses one.
  auto refuse = [&r](const struct stat& st) {
    fail(r, S_ISDIR(st.st_mode) ? dos_error::kAccessDenied : dos_error::kFileNotFound);
  };
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return fail(r, errno == ENOENT ? dos_error::kFileNotFound : error_from_errno(errno));
  if (!S_ISREG(st.st_mode)) return refuse(st);
  // Without blocking, in case the name was changed to such a file meanwhile.
  static const int kFlags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  int fd = ::open(path.c_str(), kFlags[access] | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(r, errno == ENOENT || errno == ENXIO ? dos_error::kFileNotFound : error_from_errno(errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return refuse(st);
  }
  files_[handle] = OpenFile{fd, access};
  r.x.ax = uint16_t(handle);
  succeed(r);
}

void Dos::close_file(Regs& r) {
  // The standard devices stay open: closing them is accepted and ignored.
  if (r.x.bx < kFirstFileHandle) return succeed(r);
  OpenFile* f = file_for(r.x.bx);
  if (!f) return fail(r, dos_error::kInvalidHandle);
  ::close(f->fd);
  *f = OpenFile{};
  succeed(r);
}

uint32_t Dos::read_handle(Regs& r) {
  Memory& m = machine_.memory();
  uint16_t handle = r.x.bx;
  if (handle == 0) {
    r.x.ax = read_console_line(r.x.ds, r.x.dx, r.x.cx);
    succeed(r);
    return r.x.ax;
  }
  if (handle < kFirstFileHandle) {
    // Nothing ever arrives on CON out/err, AUX or PRN.
    r.x.ax = 0;
    succeed(r);
    return 0;
  }
  OpenFile* f = file_for(handle);
  if (!f) {
    fail(r, dos_error::kInvalidHandle);
    return 0;
  }
  if (f->access == 1) {
    fail(r, dos_error::kAccessDenied);
    return 0;
  }
  std::vector<uint8_t> data(r.x.cx);
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(f->fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (got == 0) {
        fail(r, dos_error::kAccessDenied);
        return 0;
      }
      break;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  // The buffer is DS:DX onwards within its segment, as a REP MOVSB would fill it.
  for (size_t i = 0; i < got; ++i) m.write8(Memory::linear(r.x.ds, uint16_t(r.x.dx + i)), data[i]);
  r.x.ax = uint16_t(got);
  succeed(r);
  return uint32_t(got);
}

uint32_t Dos::write_handle(Regs& r) {
  const Memory& m = machine_.memory();
  uint16_t handle = r.x.bx;
  uint16_t count = r.x.cx;
  if (handle == 1 || handle == 2) {
    for (uint16_t i = 0; i < count; ++i) teletype(m.read8(Memory::linear(r.x.ds, uint16_t(r.x.dx + i))));
    r.x.ax = count;
    succeed(r);
    return count;
  }
  if (handle == 0 || handle == 3 || handle == 4) {
    // No printer or serial line is attached; what goes there is dropped.
    r.x.ax = count;
    succeed(r);
    return count;
  }
  OpenFile* f = file_for(handle);
  if (!f) {
    fail(r, dos_error::kInvalidHandle);
    return 0;
  }
  if (f->access == 0) {
    fail(r, dos_error::kAccessDenied);
    return 0;
  }
  if (count == 0) {
    // A write of nothing sets the file's length to the current position.
    off_t at = ::lseek(f->fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(f->fd, at) != 0) {
      fail(r, dos_error::kAccessDenied);
      return 0;
    }
    r.x.ax = 0;
    succeed(r);
    return 0;
  }
  std::vector<uint8_t> data(count);
  for (uint16_t i = 0; i < count; ++i) data[i] = m.read8(Memory::linear(r.x.ds, uint16_t(r.x.dx + i)));
  size_t put = 0;
  while (put < data.size()) {
    ssize_t n = ::write(f->fd, data.data() + put, data.size() - put);
    if (n < 0 && errno == EINTR) continue;
    // A full disk (or a size limit) ends the write short, without carry,
    // as DOS reports it; the caller compares AX with CX.
    if (n <= 0) break;
    put += size_t(n);
  }
  r.x.ax = uint16_t(put);
  succeed(r);
  return uint32_t(put);
}

void Dos::delete_file(Regs& r) {
  std::string path;
  if (!existing_file_path(r, path)) return;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(r, dos_error::kFileNotFound);
  if (S_ISDIR(st.st_mode)) return fail(r, dos_error::kAccessDenied);
  if (::unlink(path.c_str()) != 0) return fail(r, dos_error::kAccessDenied);
  succeed(r);
}

// 56h: DS:DX old name, ES:DI new name, both in the current directory. The
// new name must not exist yet, as on DOS.
void Dos::rename_file(Regs& r) {
  std::string old_plain, old_key, new_plain, new_key;
  NameCheck old_check = check_name(read_name(r.x.ds, r.x.dx), old_plain, old_key);
  NameCheck new_check = check_name(read_name(r.x.es, r.x.di), new_plain, new_key);
  if (old_check == NameCheck::bad_path || new_check == NameCheck::bad_path) return fail(r, dos_error::kPathNotFound);
  if (old_check != NameCheck::ok) return fail(r, dos_error::kFileNotFound);
  if (new_check != NameCheck::ok) return fail(r, dos_error::kAccessDenied);
  const std::string& directory = machine_.config().directory;
  std::string old_host, new_host;
  if (!find_host_file(directory, old_plain, old_key, old_host)) return fail(r, dos_error::kFileNotFound);
  if (find_host_file(directory, new_plain, new_key, new_host)) return fail(r, dos_error::kAccessDenied);
  std::string from = (std::filesystem::path(directory) / old_host).string();
  std::string to = (std::filesystem::path(directory) / new_plain).string();
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(r, dos_error::kAccessDenied);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(r, error_from_errno(errno));
  succeed(r);
}

void Dos::seek_handle(Regs& r) {
  uint8_t origin = r.h.al;
  if (origin > 2) return fail(r, dos_error::kInvalidFunction);
  if (r.x.bx < kFirstFileHandle) {
    // Devices have no position.
    r.x.ax = 0;
    r.x.dx = 0;
    return succeed(r);
  }
  OpenFile* f = file_for(r.x.bx);
  if (!f) return fail(r, dos_error::kInvalidHandle);
  uint32_t raw = (uint32_t(r.x.cx) << 16) | r.x.dx;
  // From the start the offset is unsigned; from the current position or
  // the end it is a signed distance.
  int64_t distance = origin == 0 ? int64_t(raw) : int64_t(int32_t(raw));
  int64_t base = 0;
  if (origin == 1) {
    base = ::lseek(f->fd, 0, SEEK_CUR);
  } else if (origin == 2) {
    struct stat st;
    base = ::fstat(f->fd, &st) == 0 ? int64_t(st.st_size) : -1;
  }
  if (base < 0) return fail(r, dos_error::kAccessDenied);
  int64_t target = base + distance;
  // A position before the start or past 4 GiB cannot be expressed in DX:AX.
  if (target < 0 || target > int64_t(UINT32_MAX)) return fail(r, dos_error::kSeekError);
  if (::lseek(f->fd, off_t(target), SEEK_SET) < 0) return fail(r, dos_error::kSeekError);
  r.x.ax = uint16_t(target);
  r.x.dx = uint16_t(target >> 16);
  succeed(r);
}

void Dos::device_info(Regs& r) {
  if (r.h.al != 0x00) return fail(r, dos_error::kInvalidFunction);
  switch (r.x.bx) {
    case 0:
    case 1:
    case 2:
      r.x.dx = kConsoleInfo;
      break;
    case 3:
      r.x.dx = kAuxInfo;
      break;
    case 4:
      r.x.dx = kPrnInfo;
      break;
    default:
      if (!file_for(r.x.bx)) return fail(r, dos_error::kInvalidHandle);
      r.x.dx = kFileOnDriveC;
      break;
  }
  r.x.ax = r.x.dx;
  succeed(r);
}

}  // namespace machine
